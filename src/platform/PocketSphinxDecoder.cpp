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

thread_local std::jmp_buf *t_fatalGuard = nullptr;
thread_local char t_fatalMessage[512];

void sphinxLog(void *, err_lvl_t level, const char *format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (level == ERR_FATAL && t_fatalGuard) {
        std::memcpy(t_fatalMessage, line, sizeof t_fatalMessage - 1);
        t_fatalMessage[sizeof t_fatalMessage - 1] = '\0';
        std::longjmp(*t_fatalGuard, 1);
    }
    qCDebug(lcPocketSphinx).noquote() << QString::fromUtf8(line).trimmed();
}

void installLogRouting()
{
    static std::once_flag once;
    std::call_once(once, [] { err_set_callback(sphinxLog, nullptr); });
}

// A readable reason from a library message (model files may hold anything).
QString cleanMessage(const char *raw)
{
    QString text = QString::fromUtf8(raw).trimmed();
    QString out;
    for (QChar c : text) {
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
    std::jmp_buf *previous = t_fatalGuard;
    t_fatalGuard = &buffer;
    if (setjmp(buffer) != 0) {
        t_fatalGuard = previous;
        *fatal = cleanMessage(t_fatalMessage);
        return false;
    }
    call();
    t_fatalGuard = previous;
    return true;
}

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
    return QString::number(std::log10(std::max(probability, 1e-9)), 'f', 4);
}

} // namespace

PocketSphinxModelFiles PocketSphinxModelFiles::inFolder(const QString &folder)
{
    const QString name = QFileInfo(folder).fileName();
    const QDir dir(folder);
    return {dir.filePath(name), dir.filePath(name + QStringLiteral(".lm.bin")),
            dir.filePath(QStringLiteral("cmudict-") + name + QStringLiteral(".dict"))};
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
    guarded(
        [ps, config] {
            if (ps)
                ps_free(ps);
            if (config)
                cmd_ln_free_r(config);
        },
        &ignored);
}

QString PocketSphinxDecoder::load(const QString &modelFolder)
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
    const QByteArray hmm = QFile::encodeName(files.acousticModel);
    const QByteArray lm = QFile::encodeName(files.languageModel);
    const QByteArray dict = QFile::encodeName(files.dictionary);
    const char *hmmPath = hmm.constData();
    const char *lmPath = lm.constData();
    const char *dictPath = dict.constData();
    cmd_ln_t *config = nullptr;
    ps_decoder_t *ps = nullptr;
    cmd_ln_t **configOut = &config;
    ps_decoder_t **psOut = &ps;
    QString fatal;
    // The second passes cost time and only refine the final hypothesis of an
    // utterance; following a reader needs the first pass only.
    const bool ok = guarded(
        [=] {
            *configOut = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmmPath, "-lm", lmPath, "-dict", dictPath,
                                     "-fwdflat", "no", "-bestpath", "no", "-logfn", "/dev/null", nullptr);
            if (*configOut)
                *psOut = ps_init(*configOut);
        },
        &fatal);
    if (!ok)
        return fatal.isEmpty() ? QStringLiteral("The model could not be read.") : fatal;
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

QStringList PocketSphinxDecoder::pageWordsInDictionary(const QString &pageText)
{
    QStringList words;
    if (!m_ps)
        return words;
    QHash<QString, bool> known;
    const QStringList pieces = pageText.split(QRegularExpression(QStringLiteral("[\\s\\-\\x{2014}\\x{2013}/]+")),
                                              Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        const QString word = normaliseWord(piece);
        if (word.isEmpty())
            continue;
        auto it = known.find(word);
        if (it == known.end()) {
            const QByteArray utf8 = word.toUtf8();
            char *phones = ps_lookup_word(m_ps, utf8.constData());
            it = known.insert(word, phones != nullptr);
            ckd_free(phones);
        }
        if (*it)
            words.append(word);
    }
    return words;
}

QString PocketSphinxDecoder::setPageText(const QString &pageText)
{
    if (!m_ps)
        return QStringLiteral("No model is loaded.");
    if (m_inUtterance)
        return QStringLiteral("The page cannot change during an utterance.");
    if (pageText == m_pageText)
        return {};
    m_pageText = pageText;

    const QStringList words = pageWordsInDictionary(pageText);
    if (words.isEmpty()) {
        m_pageModelActive = false;
        return ps_set_search(m_ps, kDefaultSearch) < 0 ? QStringLiteral("The general model is unavailable.")
                                                          : QString();
    }

    // Unigrams and bigrams of the page in reading order, with fixed back-off:
    // the page model only has to favour the script's words and their order.
    QHash<QString, int> unigrams;
    QHash<QString, QHash<QString, int>> bigrams;
    QString previous = QStringLiteral("<s>");
    unigrams[previous] += 1;
    for (const QString &word : words) {
        unigrams[word] += 1;
        bigrams[previous][word] += 1;
        previous = word;
    }
    bigrams[previous][QStringLiteral("</s>")] += 1;
    unigrams[QStringLiteral("</s>")] += 1;

    qsizetype total = 0;
    for (int count : std::as_const(unigrams))
        total += count;
    qsizetype bigramCount = 0;
    for (const auto &next : std::as_const(bigrams))
        bigramCount += next.size();

    QTemporaryFile arpa(QDir::temp().filePath(QStringLiteral("pelquin-page-XXXXXX.arpa")));
    if (!arpa.open())
        return QStringLiteral("The page model could not be written: %1").arg(arpa.errorString());
    {
        QTextStream out(&arpa);
        out << "\\data\\\n" << "ngram 1=" << unigrams.size() << "\n" << "ngram 2=" << bigramCount << "\n\n";
        out << "\\1-grams:\n";
        const QString backoff = formatLogProb(0.3);
        for (auto it = unigrams.cbegin(); it != unigrams.cend(); ++it) {
            const bool isStart = it.key() == QLatin1String("<s>");
            out << (isStart ? QStringLiteral("-99") : formatLogProb(double(it.value()) / double(total))) << ' '
                << it.key();
            if (it.key() != QLatin1String("</s>"))
                out << ' ' << backoff;
            out << '\n';
        }
        out << "\n\\2-grams:\n";
        for (auto it = bigrams.cbegin(); it != bigrams.cend(); ++it) {
            int from = 0;
            for (int count : it.value())
                from += count;
            for (auto next = it.value().cbegin(); next != it.value().cend(); ++next)
                out << formatLogProb(0.7 * double(next.value()) / double(from)) << ' ' << it.key() << ' '
                    << next.key() << '\n';
        }
        out << "\n\\end\\\n";
        out.flush();
        if (out.status() != QTextStream::Ok)
            return QStringLiteral("The page model could not be written.");
    }
    arpa.close();

    const QByteArray path = QFile::encodeName(arpa.fileName());
    const char *pathData = path.constData();
    ps_decoder_t *ps = m_ps;
    cmd_ln_t *config = m_config;
    int result = -1;
    int *resultOut = &result;
    QString fatal;
    const bool ok = guarded(
        [=] {
            ngram_model_t *page =
                ngram_model_read(config, pathData, NGRAM_ARPA, logmath_retain(ps_get_logmath(ps)));
            ngram_model_t *general = ps_get_lm(ps, kDefaultSearch);
            if (!page || !general)
                return;
            ngram_model_t *models[2] = {general, page};
            char generalName[] = "general";
            char pageName[] = "page";
            char *names[2] = {generalName, pageName};
            const float32 weights[2] = {1.0f - pageModelWeight, pageModelWeight};
            // The set and the search each keep their own references.
            ngram_model_t *set = ngram_model_set_init(config, models, names, weights, 2);
            ngram_model_free(page);
            if (!set)
                return;
            if (ps_set_lm(ps, "page", set) >= 0 && ps_set_search(ps, "page") >= 0)
                *resultOut = 0;
            ngram_model_free(set);
        },
        &fatal);
    if (!ok)
        return fatal;
    if (result < 0) {
        m_pageModelActive = false;
        ps_set_search(m_ps, kDefaultSearch);
        return QStringLiteral("The page model could not be built.");
    }
    m_pageModelActive = true;
    m_pageModelBuilds += 1;
    return {};
}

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

QString PocketSphinxDecoder::finishUtterance()
{
    if (!m_inUtterance)
        return {};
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
    m_committed.clear();
    m_hypothesis.clear();
    return startUtterance();
}

QString PocketSphinxDecoder::process(std::span<const float> samples)
{
    if (!m_ps)
        return QStringLiteral("No model is loaded.");
    if (!m_inUtterance) {
        const QString error = startUtterance();
        if (!error.isEmpty())
            return error;
    }
    std::vector<int16> pcm(samples.size());
    std::transform(samples.begin(), samples.end(), pcm.begin(), [](float s) {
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
        const QString error = finishUtterance();
        if (!error.isEmpty())
            return error;
        return startUtterance();
    }
    m_wasInSpeech = inSpeech != 0;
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
    if (m_hypothesis.isEmpty())
        return m_committed;
    if (m_committed.isEmpty())
        return m_hypothesis;
    return m_committed + u' ' + m_hypothesis;
}

} // namespace pelquin
