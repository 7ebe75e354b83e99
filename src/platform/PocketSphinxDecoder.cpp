/*
 * Turns float audio into words with pocketsphinx, favouring the words of a given page. load() must
 * succeed first: it reads the pronunciations, ranks the general words and starts the library with
 * a reduced dictionary. setPageText() then selects a search built for the page, or the general one
 * when no word of the page is in the dictionary. beginStream(), process() and endStream() carry
 * the audio; finished utterances gather in m_committed and the running one in m_hypothesis, and
 * transcript() joins them. Errors are returned as text, empty on success.
 */
#include "platform/PocketSphinxDecoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>
#include <sphinxbase/ngram_model.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

Q_LOGGING_CATEGORY(lcPocketSphinx, "pelquin.voice.pocketsphinx", QtWarningMsg)

namespace pelquin {

namespace {

// pocketsphinx calls exit() after a fatal message. While a guarded call runs
// on this thread the log callback jumps back to the guard instead. Only C
// frames lie between the guard and the jump, so nothing is skipped that
// would need destroying.
// The search that ps_init() builds from the -lm model.
constexpr const char *kDefaultSearch = "_default";

// Null while no guarded call runs on this thread. It is per thread because a jump may only go back
// to a frame on the same stack.
thread_local std::jmp_buf *t_fatalGuard = nullptr;
// A plain array and not a QString, since the jump out of the log callback would skip a destructor.
thread_local char t_fatalMessage[512];

void sphinxLog(void *, err_lvl_t level, const char *format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (level == ERR_FATAL && t_fatalGuard) {
        // The line buffer is twice as large as the message, so a long message is cut to 511 bytes
        // and ended by hand.
        std::memcpy(t_fatalMessage, line, sizeof t_fatalMessage - 1);
        t_fatalMessage[sizeof t_fatalMessage - 1] = '\0';
        std::longjmp(*t_fatalGuard, 1);
    }
    qCDebug(lcPocketSphinx).noquote() << QString::fromUtf8(line).trimmed();
}

void installLogRouting()
{
    // The callback serves the whole process, so only the first decoder made installs it.
    static std::once_flag once;
    std::call_once(once, [] { err_set_callback(sphinxLog, nullptr); });
}

// A readable reason from a library message (model files may hold anything).
QString cleanMessage(const char *raw)
{
    QString text = QString::fromUtf8(raw).trimmed();
    QString out;
    for (QChar c : text) {
        // Caps the text at 160 characters, which is enough for a message shown to a user;
        // unprintable characters become question marks.
        if (out.size() >= 160)
            break;
        out.append(c.isPrint() ? c : QChar(u'?'));
    }
    return out;
}

// Runs a call into pocketsphinx; false when it raised a fatal error, with
// the message in *fatal. Call must leave nothing to destroy on its stack.
template <typename Call>
bool guarded(Call call, QString *fatal)
{
    std::jmp_buf buffer;
    // The outer guard is put back on both ways out, so guarded calls may nest. The pointer is
    // stored before setjmp() and not changed after it, which keeps its value defined after a jump.
    std::jmp_buf *previous = t_fatalGuard;
    t_fatalGuard = &buffer;
    // setjmp() gives 0 when first called and the 1 from sphinxLog() when a fatal message jumps
    // back here. The buffer is valid only while this function runs, so the guard must be reset
    // before returning.
    if (setjmp(buffer) != 0) {
        t_fatalGuard = previous;
        *fatal = cleanMessage(t_fatalMessage);
        return false;
    }
    call();
    t_fatalGuard = previous;
    return true;
}

// Brings a piece of page text to the form used to look it up in the dictionary: lower case, with
// only letters, digits and inner apostrophes. "'Don't!'" becomes "don't", and a piece of pure
// punctuation becomes empty, which pageWords() drops.
QString normaliseWord(const QString &piece)
{
    QString word;
    for (char32_t c : piece.toLower().toUcs4()) {
        if (QChar::isLetterOrNumber(c) || c == U'\'')
            word.append(QString::fromUcs4(&c, 1));
    }
    while (word.startsWith(u'\''))
        word.remove(0, 1);
    while (word.endsWith(u'\''))
        word.chop(1);
    return word;
}

QString formatLogProb(double probability)
{
    // The floor keeps a zero probability from becoming minus infinity, which a model file could
    // not carry: 0 is written as -9.0000, while 0.3 gives -0.5229.
    return QString::number(std::log10(std::max(probability, 1e-9)), 'f', 4);
}

// The dictionary's name of a word's pronunciation: "word", then "word(2)", ...
QString variantName(const QString &word, qsizetype variant)
{
    return variant == 0 ? word : word + QStringLiteral("(%1)").arg(variant + 1);
}

} // namespace

// Starts from names derived from the folder's own: a folder en-us is expected to hold en-us,
// en-us.lm.bin and cmudict-en-us.dict. Each one that is absent is looked for by pattern, in name
// order. When nothing fits, the expected path stays, so that load() can name it in its error.
PocketSphinxModelFiles PocketSphinxModelFiles::inFolder(const QString &folder)
{
    const QString name = QFileInfo(folder).fileName();
    const QDir dir(folder);
    PocketSphinxModelFiles files{dir.filePath(name), dir.filePath(name + QStringLiteral(".lm.bin")),
                                 dir.filePath(QStringLiteral("cmudict-") + name + QStringLiteral(".dict"))};
    if (!QFileInfo(files.acousticModel).isDir()) {
        for (const QString &sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            // A subfolder counts as an acoustic model when it holds an mdef file, whatever the
            // folder is called.
            if (QFileInfo(dir.filePath(sub + QStringLiteral("/mdef"))).isFile()) {
                files.acousticModel = dir.filePath(sub);
                break;
            }
        }
    }
    const auto firstFile = [&dir](const QString &pattern, const QString &skipSuffix) -> QString {
        for (const QString &file : dir.entryList({pattern}, QDir::Files, QDir::Name)) {
            if (skipSuffix.isEmpty() || !file.endsWith(skipSuffix))
                return dir.filePath(file);
        }
        return {};
    };
    if (!QFileInfo(files.languageModel).isFile()) {
        if (const QString found = firstFile(QStringLiteral("*.lm.bin"), QStringLiteral("-phone.lm.bin"));
            !found.isEmpty())
            files.languageModel = found;
    }
    if (!QFileInfo(files.dictionary).isFile()) {
        if (const QString found = firstFile(QStringLiteral("*.dict"), {}); !found.isEmpty())
            files.dictionary = found;
    }
    return files;
}

PocketSphinxDecoder::PocketSphinxDecoder()
{
    installLogRouting();
}

PocketSphinxDecoder::~PocketSphinxDecoder()
{
    QString ignored;
    ps_decoder_t *ps = m_ps;
    cmd_ln_t *config = m_config;
    // Freeing is a library call as well, so a fatal message here must not end the program; the
    // text has nowhere to go from a destructor.
    guarded(
        [ps, config] {
            if (ps)
                ps_free(ps);
            if (config)
                cmd_ln_free_r(config);
        },
        &ignored);
}

PocketSphinxDecoderSettings PocketSphinxDecoderSettings::forReading()
{
    PocketSphinxDecoderSettings settings;
    // Chosen by measurement: see PocketSphinxDecoderSettings.md.
    settings.options = {
        // The second passes cost time and only refine the final hypothesis
        // of an utterance; following a reader needs the first pass only.
        {"-fwdflat", "no"},
        {"-bestpath", "no"},
        {"-beam", "1e-40"},
        {"-wbeam", "1e-30"},
        {"-pbeam", "1e-40"},
        {"-lpbeam", "1e-30"},
        {"-lponlybeam", "1e-30"},
        {"-pl_window", "5"},
        {"-topn", "4"},
        {"-maxhmmpf", "10000"},
        // A pause of 0.3 s closes an utterance (the library waits 0.5 s):
        // the end of a sentence that was said but not heard is covered
        // that much sooner.
        {"-vad_postspeech", "30"},
    };
    // The two counts work together: the 5000 likeliest general words go into the decoder's
    // dictionary at load, and the first 400 of them share a tenth of the probability in each page
    // model.
    settings.generalWords = 400;
    settings.generalShare = 0.1;
    settings.dictionaryWords = 5000;
    return settings;
}

// Works in a fixed order: find the files, read the pronunciations, rank the general words against
// them, write the reduced dictionary, then start the library on it. The members m_config and m_ps
// are set only when all of that succeeded, so after a failure the decoder still counts as unloaded
// and load() may be called again.
QString PocketSphinxDecoder::load(const QString &modelFolder, const PocketSphinxDecoderSettings &settings)
{
    if (m_ps)
        return QStringLiteral("A model is already loaded.");
    const PocketSphinxModelFiles files = PocketSphinxModelFiles::inFolder(modelFolder);
    if (!QFileInfo(files.acousticModel).isDir())
        return QStringLiteral("The acoustic model %1 is missing.").arg(files.acousticModel);
    for (const QString &file : {files.languageModel, files.dictionary}) {
        if (!QFileInfo(file).isFile())
            return QStringLiteral("The model file %1 is missing.").arg(file);
    }
    m_settings = settings;
    // The decoder's own dictionary holds only the words its searches use:
    // building a search costs time in proportion to the dictionary (a
    // second and more for the whole one), so a page's words join it when
    // the page comes.
    QString error = readPronunciations(files.dictionary);
    if (error.isEmpty())
        error = readGeneralWords(files.languageModel);
    if (!error.isEmpty())
        return error;
    QTemporaryFile dictionary(QDir::temp().filePath(QStringLiteral("pelquin-dict-XXXXXX.dict")));
    if (!dictionary.open())
        return QStringLiteral("The dictionary could not be written: %1").arg(dictionary.errorString());
    {
        QTextStream out(&dictionary);
        for (const QString &word : std::as_const(m_generalWords)) {
            // Each general word was checked against m_pronunciations when it was chosen, so this
            // lookup finds an entry and does not add an empty one.
            const QList<QByteArray> &variants = m_pronunciations[word];
            for (qsizetype i = 0; i < variants.size(); ++i)
                out << variantName(word, i) << ' ' << variants[i] << '\n';
            m_inDecoder.insert(word);
        }
        out.flush();
        if (out.status() != QTextStream::Ok)
            return QStringLiteral("The dictionary could not be written.");
    }
    // Closed so that the library can read it by name. The file itself is removed when this object
    // goes out of scope, so the object has to live until ps_init() has returned.
    dictionary.close();

    QList<QByteArray> arguments{"pelquin",
                                "-hmm",
                                QFile::encodeName(files.acousticModel),
                                "-lm",
                                QFile::encodeName(files.languageModel),
                                "-dict",
                                QFile::encodeName(dictionary.fileName()),
                                "-logfn",
                                "/dev/null"};
    for (const auto &[name, value] : settings.options)
        arguments << name << value;
    // These pointers lead into the byte arrays of the arguments list, which must neither change
    // nor go away before the parse is done.
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    char **argvData = argv.data();
    const int argc = int(argv.size());
    cmd_ln_t *config = nullptr;
    ps_decoder_t *ps = nullptr;
    cmd_ln_t **configOut = &config;
    ps_decoder_t **psOut = &ps;
    QString fatal;
    // The lambda copies plain pointers only and writes its results through them. A jump out of the
    // library therefore leaves no object undestroyed.
    const bool ok = guarded(
        [=] {
            *configOut = cmd_ln_parse_r(nullptr, ps_args(), argc, argvData, TRUE);
            if (*configOut)
                *psOut = ps_init(*configOut);
        },
        &fatal);
    if (!ok)
        return fatal.isEmpty() ? QStringLiteral("The model could not be read.") : fatal;
    // Parsing is strict, so an option name that the library does not know ends here.
    if (!config)
        return QStringLiteral("The decoder could not be configured.");
    if (!ps) {
        cmd_ln_free_r(config);
        return QStringLiteral("The model could not be read.");
    }
    m_config = config;
    m_ps = ps;
    return {};
}

// Fills m_pronunciations, which later decides which words of a page can be recognised at all. The
// order of a word's variants matters, because variantName() numbers them by position.
QString PocketSphinxDecoder::readPronunciations(const QString &dictionaryPath)
{
    QFile file(dictionaryPath);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("The dictionary %1 could not be read.").arg(dictionaryPath);
    m_pronunciations.clear();
    m_pronunciations.reserve(140000);
    // "word PH O NES", alternatives as "word(2) ...", in file order.
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const qsizetype space = line.indexOf(' ');
        // Blank lines and lines without a phone list are passed over.
        if (space <= 0)
            continue;
        QByteArray word = line.left(space);
        // Gathers the alternatives under one key: "read(2)" is cut to "read" and its phones are
        // appended to that entry. An entry that begins with a parenthesis keeps its whole name.
        if (const qsizetype paren = word.indexOf('('); paren > 0)
            word.truncate(paren);
        m_pronunciations[QString::fromUtf8(word)].append(line.mid(space + 1).trimmed());
    }
    if (m_pronunciations.isEmpty())
        return QStringLiteral("The dictionary %1 holds no words.").arg(dictionaryPath);
    return {};
}

// Lists the likeliest words of the general model that also have a pronunciation, best first.
// readPronunciations() has to run before it, or no word would pass that test.
QString PocketSphinxDecoder::readGeneralWords(const QString &languageModelPath)
{
    m_generalWords.clear();
    m_inDecoder.clear();
    // One ranked list serves both uses, so it is as long as the larger of the two: with 400 and
    // 5000 it holds up to 5000 words. When both are zero or less, no general words are used and
    // the model is not read here.
    const int wanted = std::max(m_settings.generalWords, m_settings.dictionaryWords);
    if (wanted <= 0)
        return {};
    const QByteArray path = QFile::encodeName(languageModelPath);
    const char *pathData = path.constData();
    std::vector<std::pair<int32, QByteArray>> scored;
    // The results live outside the guarded call and are reached by pointer, so the vector is
    // destroyed normally even after a jump.
    std::vector<std::pair<int32, QByteArray>> *scoredOut = &scored;
    QString fatal;
    // Ranked by unigram probability; the search itself reads the model again.
    const bool ok = guarded(
        [=] {
            logmath_t *lmath = logmath_init(1.0001, 0, 0);
            ngram_model_t *general = ngram_model_read(nullptr, pathData, NGRAM_AUTO, lmath);
            logmath_free(lmath);
            if (!general)
                return;
            const uint32 *counts = ngram_model_get_counts(general);
            const int32 unigramCount = counts ? int32(counts[0]) : 0;
            for (int32 wid = 0; wid < unigramCount; ++wid) {
                const char *word = ngram_word(general, wid);
                // Entries such as <s> are markers of the model and not words that a reader says.
                if (!word || word[0] == '<' || word[0] == '[')
                    continue;
                int32 used = 0;
                scoredOut->emplace_back(ngram_ng_prob(general, wid, nullptr, 0, &used), QByteArray(word));
            }
            ngram_model_free(general);
        },
        &fatal);
    if (!ok)
        return fatal.isEmpty() ? QStringLiteral("The language model could not be read.") : fatal;
    if (scored.empty())
        return QStringLiteral("The language model %1 could not be read.").arg(languageModelPath);
    std::sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &[score, word] : scored) {
        // Words without a pronunciation do not count towards the limit, so lower ranks move up to
        // fill their places.
        if (m_generalWords.size() >= wanted)
            break;
        const QString text = QString::fromUtf8(word);
        if (m_pronunciations.contains(text))
            m_generalWords.append(text);
    }
    return {};
}

// Gives the decoder the words it does not hold yet, with each of their pronunciations. Repeated
// words on a page cost nothing, since m_inDecoder is checked first.
QString PocketSphinxDecoder::addToDecoder(const QStringList &words)
{
    for (const QString &word : words) {
        if (m_inDecoder.contains(word))
            continue;
        const QList<QByteArray> variants = m_pronunciations.value(word);
        for (qsizetype i = 0; i < variants.size(); ++i) {
            const QByteArray name = variantName(word, i).toUtf8();
            const char *nameData = name.constData();
            const char *phones = variants[i].constData();
            ps_decoder_t *ps = m_ps;
            QString fatal;
            // FALSE leaves the running search as it is, which avoids updating it for each word.
            // The words come into use with the page search that is built afterwards.
            if (!guarded([=] { ps_add_word(ps, nameData, phones, FALSE); }, &fatal))
                return fatal;
        }
        // Marked only after all its variants went in, so a word that raised a fatal error is tried
        // again next time.
        m_inDecoder.insert(word);
    }
    return {};
}

// Splits at blanks, hyphens, both dashes and slashes before cleaning the pieces, so
// "well-known/old" gives three words and not one joined word that no dictionary has. Order and
// repeats are kept, because pageModelArpa() counts them.
QStringList PocketSphinxDecoder::pageWords(const QString &pageText)
{
    QStringList words;
    static const QRegularExpression separators(QStringLiteral("[\\s\\-\\x{2014}\\x{2013}/]+"));
    const QStringList pieces = pageText.split(separators, Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        const QString word = normaliseWord(piece);
        if (!word.isEmpty())
            words.append(word);
    }
    return words;
}

QStringList PocketSphinxDecoder::pageWordsInDictionary(const QString &pageText)
{
    QStringList words;
    if (!m_ps)
        return words;
    for (const QString &word : pageWords(pageText)) {
        // A word without a pronunciation is left out, so in the page model its two neighbours
        // follow each other directly.
        if (m_pronunciations.contains(word))
            words.append(word);
    }
    return words;
}

bool PocketSphinxDecoder::hasPageModel(const QString &pageText) const
{
    return std::any_of(m_pages.cbegin(), m_pages.cend(), [&](const PageModel &page) { return page.text == pageText; });
}

// Returns the name of the page's search, from the cache or newly built, and does not switch the
// decoder to it. An empty name without an error means that no word of the page is in the
// dictionary, and such a page is cached too. m_pages is kept with the most recently used page in
// front.
QString PocketSphinxDecoder::pageSearch(const QString &pageText, QString *error)
{
    for (qsizetype i = 0; i < m_pages.size(); ++i) {
        if (m_pages[i].text == pageText) {
            m_pages.move(i, 0);
            return m_pages.front().search;
        }
    }
    const QStringList words = pageWordsInDictionary(pageText);
    QString search;
    if (!words.isEmpty()) {
        // The number only grows, so a new search does not take the name of one that was removed.
        // The words must be in the dictionary before the model's search is built over it, hence
        // the order of the next two steps.
        search = QStringLiteral("page%1").arg(++m_searchNumber);
        *error = addToDecoder(words);
        if (error->isEmpty())
            *error = buildPageModel(words, search);
        if (!error->isEmpty())
            return {};
        m_pageModelBuilds += 1;
    }
    m_pages.prepend({pageText, search});
    // The least recently used model goes, never the one in use.
    for (qsizetype i = m_pages.size() - 1; i >= 0 && m_pages.size() > keptPageModels; --i) {
        // m_pageText still names the page of the active search here, since setPageText() updates
        // it only after switching. Removing that search would pull it from under the decoder.
        if (m_hasPage && m_pages[i].text == m_pageText)
            continue;
        const PageModel oldest = m_pages.takeAt(i);
        if (!oldest.search.isEmpty()) {
            const QByteArray name = oldest.search.toUtf8();
            ps_unset_search(m_ps, name.constData());
        }
    }
    return search;
}

// Builds a page's model ahead of time, so that a later setPageText() has only to switch. The
// active search stays selected. A page that is already cached keeps its place in the order of use.
QString PocketSphinxDecoder::preparePage(const QString &pageText)
{
    if (!m_ps)
        return QStringLiteral("No model is loaded.");
    // New words change the dictionary the running search was built over.
    if (m_inUtterance)
        return QStringLiteral("The page cannot be prepared during an utterance.");
    if (hasPageModel(pageText))
        return {};
    QString error;
    pageSearch(pageText, &error);
    return error;
}

QString PocketSphinxDecoder::setPageText(const QString &pageText)
{
    if (!m_ps)
        return QStringLiteral("No model is loaded.");
    // Tested before the comparison below, so during an utterance even the page already set is
    // refused.
    if (m_inUtterance)
        return QStringLiteral("The page cannot change during an utterance.");
    if (m_hasPage && pageText == m_pageText)
        return {};
    QString error;
    const QString search = pageSearch(pageText, &error);
    if (!error.isEmpty()) {
        // Falls back to the general search so that recognition can go on. With m_hasPage cleared,
        // a later call with the same text tries again and does not return early.
        m_hasPage = false;
        ps_set_search(m_ps, kDefaultSearch);
        return error;
    }
    const QByteArray name = search.isEmpty() ? QByteArray(kDefaultSearch) : search.toUtf8();
    if (ps_set_search(m_ps, name.constData()) < 0) {
        m_hasPage = false;
        return search.isEmpty() ? QStringLiteral("The general model is unavailable.")
                                : QStringLiteral("The page model could not be used.");
    }
    m_pageText = pageText;
    m_hasPage = true;
    return {};
}

// Writes a bigram model in ARPA text form. For the page "the cat the dog" the word "the" has 2 of
// 4 unigrams and is followed once each by "cat" and "dog", so each of those bigrams gets 0.7 * 1 /
// 2 = 0.35. The remaining 0.3 is the back-off weight, which leaves room for a reader who jumps or
// leaves the script.
QByteArray PocketSphinxDecoder::pageModelArpa(const QStringList &words, const QStringList &generalWords,
                                              double generalShare)
{
    // Unigrams and bigrams of the page in reading order, with fixed back-off:
    // the page model only has to favour the script's words and their order.
    // The general words share a small part of the unigram mass, by rank.
    QHash<QString, int> unigrams;
    QHash<QString, QHash<QString, int>> bigrams;
    // The whole page counts as one sentence: the first word follows <s>, and after the loop the
    // last word leads to </s>.
    QString previous = QStringLiteral("<s>");
    for (const QString &word : words) {
        unigrams[word] += 1;
        bigrams[previous][word] += 1;
        previous = word;
    }
    bigrams[previous][QStringLiteral("</s>")] += 1;
    qsizetype pageTotal = 0;
    for (int count : std::as_const(unigrams))
        pageTotal += count;

    QHash<QString, double> generalProbability;
    // General words that also stand on the page are skipped in both loops, since a word may have
    // only one unigram line. The sum over the others makes their parts add up to share: two words
    // at ranks 1 and 2 with a share of 0.1 sum to 1.5 and get 0.067 and 0.033.
    double harmonic = 0;
    for (qsizetype rank = 0; rank < generalWords.size(); ++rank) {
        if (!unigrams.contains(generalWords[rank]))
            harmonic += 1.0 / double(rank + 1);
    }
    // With no general word left the share is zero, which gives the whole mass to the page. The
    // upper limit of 0.9 keeps at least a tenth for the page, whatever the setting says.
    const double share = harmonic > 0 ? std::clamp(generalShare, 0.0, 0.9) : 0.0;
    for (qsizetype rank = 0; rank < generalWords.size(); ++rank) {
        if (!unigrams.contains(generalWords[rank]))
            generalProbability.insert(generalWords[rank], share / (double(rank + 1) * harmonic));
    }
    // With a share of 0.1 the page's words get 0.9 * 0.95 = 0.855 and </s> the remaining 0.045.
    const double pageShare = (1.0 - share) * 0.95; // the rest ends sentences

    qsizetype bigramCount = 0;
    for (const auto &next : std::as_const(bigrams))
        bigramCount += next.size();

    QByteArray arpa;
    QTextStream out(&arpa);
    const QString backoff = formatLogProb(0.3);
    out << "\\data\\\n"
        << "ngram 1=" << (unigrams.size() + generalProbability.size() + 2) << "\n"
        << "ngram 2=" << bigramCount << "\n\n";
    out << "\\1-grams:\n";
    // <s> only begins a sentence and is not predicted, so it gets -99, the customary ARPA value
    // for a probability of zero.
    out << "-99 <s> " << backoff << '\n';
    out << formatLogProb(1.0 - share - pageShare) << " </s>\n";
    for (auto it = unigrams.cbegin(); it != unigrams.cend(); ++it)
        out << formatLogProb(pageShare * double(it.value()) / double(pageTotal)) << ' ' << it.key() << ' ' << backoff
            << '\n';
    for (auto it = generalProbability.cbegin(); it != generalProbability.cend(); ++it)
        out << formatLogProb(it.value()) << ' ' << it.key() << ' ' << backoff << '\n';
    out << "\n\\2-grams:\n";
    for (auto it = bigrams.cbegin(); it != bigrams.cend(); ++it) {
        // Counts how often this word is followed by anything, so that its bigram probabilities add
        // up to 0.7.
        int from = 0;
        for (int count : it.value())
            from += count;
        for (auto next = it.value().cbegin(); next != it.value().cend(); ++next)
            out << formatLogProb(0.7 * double(next.value()) / double(from)) << ' ' << it.key() << ' ' << next.key()
                << '\n';
    }
    out << "\n\\end\\\n";
    out.flush();
    return arpa;
}

// Writes the model to a temporary file, because the library reads it by path, and registers it as
// a search under searchName. The words must already be in the decoder's dictionary. The file is
// removed on return, when the search has been built.
QString PocketSphinxDecoder::buildPageModel(const QStringList &words, const QString &searchName)
{
    // m_generalWords is sorted by rank, so its first entries are the likeliest ones. A negative
    // setting counts as zero.
    const qsizetype generalCount = std::min<qsizetype>(m_generalWords.size(), std::max(m_settings.generalWords, 0));
    const QByteArray model = pageModelArpa(words, m_generalWords.mid(0, generalCount), m_settings.generalShare);
    QTemporaryFile arpa(QDir::temp().filePath(QStringLiteral("pelquin-page-XXXXXX.arpa")));
    if (!arpa.open())
        return QStringLiteral("The page model could not be written: %1").arg(arpa.errorString());
    if (arpa.write(model) != model.size() || !arpa.flush())
        return QStringLiteral("The page model could not be written.");
    arpa.close();

    const QByteArray path = QFile::encodeName(arpa.fileName());
    const QByteArray name = searchName.toUtf8();
    const char *pathData = path.constData();
    const char *nameData = name.constData();
    ps_decoder_t *ps = m_ps;
    cmd_ln_t *config = m_config;
    // Stays negative when the model cannot be read, so both that and a refused search end in the
    // same error below.
    int result = -1;
    int *resultOut = &result;
    const double pageWeight = m_settings.pageLanguageWeight;
    QString fatal;
    const bool ok = guarded(
        [=] {
            ngram_model_t *page =
                ngram_model_read(config, pathData, NGRAM_ARPA, logmath_retain(ps_get_logmath(ps)));
            if (!page)
                return;
            // The search keeps its own reference.
            *resultOut = ps_set_lm(ps, nameData, page);
            // The weight goes on the search's own model, so the general
            // model's search keeps the one it has.
            if (*resultOut >= 0 && pageWeight > 0) {
                if (ngram_model_t *searched = ps_get_lm(ps, nameData))
                    ngram_model_apply_weights(searched, float32(pageWeight), float32(cmd_ln_float_r(config, "-wip")));
            }

            ngram_model_free(page);
        },
        &fatal);
    if (!ok)
        return fatal;
    if (result < 0)
        return QStringLiteral("The page model could not be built.");
    return {};
}

// Expects a loaded model, which its callers check. It also resets the speech flag, so silence at
// the start of a new utterance is not taken for a pause after speech.
QString PocketSphinxDecoder::startUtterance()
{
    ps_decoder_t *ps = m_ps;
    int result = -1;
    int *resultOut = &result;
    QString fatal;
    if (!guarded([=] { *resultOut = ps_start_utt(ps); }, &fatal))
        return fatal;
    if (result < 0)
        return QStringLiteral("The decoder could not start an utterance.");
    m_inUtterance = true;
    m_wasInSpeech = false;
    m_hypothesis.clear();
    return {};
}

// Ends the running utterance and moves its final words from m_hypothesis to m_committed. Without a
// running utterance it does nothing, so endStream() may be called twice.
QString PocketSphinxDecoder::finishUtterance()
{
    if (!m_inUtterance)
        return {};
    // Cleared before the library is called, so a failure does not leave the page locked; the next
    // process() starts a new utterance.
    m_inUtterance = false;
    ps_decoder_t *ps = m_ps;
    int result = -1;
    const char *hypothesis = nullptr;
    int *resultOut = &result;
    const char **hypothesisOut = &hypothesis;
    QString fatal;
    if (!guarded(
            [=] {
                *resultOut = ps_end_utt(ps);
                if (*resultOut >= 0)
                    *hypothesisOut = ps_get_hyp(ps, nullptr);
            },
            &fatal))
        return fatal;
    if (result < 0)
        return QStringLiteral("The decoder could not end an utterance.");
    // Copied into a QString at once, since the text belongs to the decoder. A null hypothesis
    // means that nothing was recognised and adds no words.
    const QString words = QString::fromUtf8(hypothesis ? hypothesis : "").simplified();
    if (!words.isEmpty())
        m_committed = m_committed.isEmpty() ? words : m_committed + u' ' + words;
    m_hypothesis.clear();
    return {};
}

QString PocketSphinxDecoder::beginStream()
{
    if (!m_ps)
        return QStringLiteral("No model is loaded.");
    if (m_inUtterance) {
        const QString error = finishUtterance();
        if (!error.isEmpty())
            return error;
    }
    // Must follow finishUtterance(), which appends the old utterance's last words to m_committed;
    // cleared earlier, they would show up in the new stream's transcript.
    m_committed.clear();
    m_hypothesis.clear();
    m_atPause = false;
    m_pauseBegan = false;
    return startUtterance();
}

// Decodes one piece of audio and refreshes m_hypothesis. When speech has just stopped, the same
// call also closes the utterance and opens the next one. An utterance is started on demand, for
// example after endStream() or after a failed ending.
QString PocketSphinxDecoder::process(std::span<const float> samples)
{
    m_pauseBegan = false;
    if (!m_ps)
        return QStringLiteral("No model is loaded.");
    if (!m_inUtterance) {
        const QString error = startUtterance();
        if (!error.isEmpty())
            return error;
    }
    std::vector<int16> pcm(samples.size());
    std::transform(samples.begin(), samples.end(), pcm.begin(), [](float s) {
        // Samples beyond full scale are clamped before the conversion, so they cannot wrap round
        // to the opposite sign; NaN and infinity become silence. 0.25 gives 8191.75 and is rounded
        // to 8192.
        const float scaled = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) * 32767.0f : 0.0f;
        return static_cast<int16>(std::lrint(scaled));
    });
    ps_decoder_t *ps = m_ps;
    const int16 *data = pcm.data();
    const size_t count = pcm.size();
    int result = -1;
    int inSpeech = 0;
    const char *hypothesis = nullptr;
    int *resultOut = &result;
    int *inSpeechOut = &inSpeech;
    const char **hypothesisOut = &hypothesis;
    QString fatal;
    if (!guarded(
            [=] {
                *resultOut = ps_process_raw(ps, data, count, FALSE, FALSE);
                if (*resultOut >= 0) {
                    *inSpeechOut = ps_get_in_speech(ps);
                    *hypothesisOut = ps_get_hyp(ps, nullptr);
                }
            },
            &fatal))
        return fatal;
    if (result < 0)
        return QStringLiteral("The decoder could not process audio.");
    m_hypothesis = QString::fromUtf8(hypothesis ? hypothesis : "").simplified();
    // A pause after speech closes the utterance: its words join the
    // transcript and the next utterance starts empty.
    if (m_wasInSpeech && !inSpeech) {
        m_atPause = true;
        // True only for the call in which the pause was found, since each call clears it first.
        // m_atPause, in contrast, lasts through the silence.
        m_pauseBegan = true;
        const QString error = finishUtterance();
        if (!error.isEmpty())
            return error;
        return startUtterance();
    }
    m_wasInSpeech = inSpeech != 0;
    // The state of pause ends as soon as speech is heard again. It is not set here, so silence
    // before the first word does not count as a pause.
    m_atPause = m_atPause && !m_wasInSpeech;
    return {};
}

QString PocketSphinxDecoder::endStream()
{
    if (!m_ps)
        return QStringLiteral("No model is loaded.");
    return finishUtterance();
}

QString PocketSphinxDecoder::transcript() const
{
    // One of the parts is often empty, just after a pause or before the first one, and joining
    // them then would leave a stray space.
    if (m_hypothesis.isEmpty())
        return m_committed;
    if (m_committed.isEmpty())
        return m_hypothesis;
    return m_committed + u' ' + m_hypothesis;
}

} // namespace pelquin
