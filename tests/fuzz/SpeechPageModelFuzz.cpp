// What a script (from the editor, a document or a director) becomes for
// the speech decoder: the words looked up in the pronouncing dictionary
// and the page's language model. Every page word is one dictionary-style
// token; the model is well-formed ARPA that sphinxbase reads with the
// counts it announces; and with the installed English model a page of any
// text gets its model.
#include "FuzzSupport.h"
#include "platform/PocketSphinxDecoder.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QTemporaryFile>

#include <pocketsphinx.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

#include <cmath>

namespace {

pelquin::PocketSphinxDecoder *englishDecoder()
{
    static pelquin::PocketSphinxDecoder *decoder = [] {
        auto *d = new pelquin::PocketSphinxDecoder;
        const QString folder = QStringLiteral(PELQUIN_POCKETSPHINX_MODEL_DIR "/en-us");
        if (QDir(folder).exists() && d->load(folder).isEmpty())
            return d;
        delete d;
        return static_cast<pelquin::PocketSphinxDecoder *>(nullptr);
    }();
    return decoder;
}

void checkWord(const QString &word)
{
    fuzz::check(!word.isEmpty(), "an empty page word");
    fuzz::check(word == word.toLower(), "a page word that is not lower-cased");
    fuzz::check(!word.startsWith(u'\'') && !word.endsWith(u'\''), "an apostrophe at a word's edge");
    for (const char32_t c : word.toUcs4())
        fuzz::check(QChar::isLetterOrNumber(c) || c == U'\'',
                    "a page word holding more than letters, digits and apostrophes");
}

// Reads the ARPA text back the way its format goes; returns the words of
// its unigrams.
QSet<QString> checkArpa(const QByteArray &arpa, qsizetype *unigramCount, qsizetype *bigramCount)
{
    const QList<QByteArray> lines = arpa.split('\n');
    fuzz::check(lines.value(0) == "\\data\\", "no data header");
    fuzz::check(lines.value(1).startsWith("ngram 1=") && lines.value(2).startsWith("ngram 2="), "no counts");
    *unigramCount = lines[1].mid(8).toLongLong();
    *bigramCount = lines[2].mid(8).toLongLong();
    QSet<QString> unigrams;
    qsizetype bigrams = 0;
    int section = 0;
    double mass = 0;
    for (const QByteArray &line : lines) {
        if (line == "\\1-grams:") {
            section = 1;
            continue;
        }
        if (line == "\\2-grams:") {
            section = 2;
            continue;
        }
        if (line == "\\end\\")
            section = 3;
        if (line.isEmpty() || section == 0 || section == 3)
            continue;
        const QList<QByteArray> fields = line.split(' ');
        bool ok = false;
        const double probability = fields[0].toDouble(&ok);
        fuzz::check(ok && std::isfinite(probability) && probability <= 0, "a probability that is not a log");
        if (section == 1) {
            fuzz::check(fields.size() == 2 || fields.size() == 3, "a unigram line of other fields");
            const QString word = QString::fromUtf8(fields[1]);
            fuzz::check(!unigrams.contains(word), "a unigram twice");
            unigrams.insert(word);
            if (word != QLatin1String("<s>"))
                mass += std::pow(10.0, probability);
        } else {
            fuzz::check(fields.size() == 3, "a bigram line of other fields");
            fuzz::check(unigrams.contains(QString::fromUtf8(fields[1]))
                            && unigrams.contains(QString::fromUtf8(fields[2])),
                        "a bigram of words without unigrams");
            ++bigrams;
        }
    }
    fuzz::check(section == 3, "no end");
    fuzz::check(unigrams.size() == *unigramCount && bigrams == *bigramCount, "counts other than announced");
    fuzz::check(mass < 1.0001, "unigram probabilities above one");
    return unigrams;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const QStringList words = pelquin::PocketSphinxDecoder::pageWords(text);
    for (const QString &word : words)
        checkWord(word);

    // The model of these words with a few general words beside them.
    const QStringList general{QStringLiteral("the"), QStringLiteral("and"), QStringLiteral("of")};
    if (!words.isEmpty()) {
        const QByteArray arpa = pelquin::PocketSphinxDecoder::pageModelArpa(words, general, 0.1);
        qsizetype unigrams = 0;
        qsizetype bigrams = 0;
        const QSet<QString> vocabulary = checkArpa(arpa, &unigrams, &bigrams);
        for (const QString &word : words)
            fuzz::check(vocabulary.contains(word), "a page word missing from its model");
        QTemporaryFile file(QDir::temp().filePath(QStringLiteral("fuzz-page-XXXXXX.arpa")));
        fuzz::check(file.open() && file.write(arpa) == arpa.size() && file.flush(), "cannot write the model");
        static logmath_t *lmath = logmath_init(1.0001, 0, 0);
        const QByteArray path = QFile::encodeName(file.fileName());
        ngram_model_t *model = ngram_model_read(nullptr, path.constData(), NGRAM_ARPA, lmath);
        fuzz::check(model != nullptr, "sphinxbase cannot read the page model");
        const uint32 *counts = ngram_model_get_counts(model);
        fuzz::check(qsizetype(counts[0]) == unigrams && qsizetype(counts[1]) == bigrams,
                    "sphinxbase reads other counts than the model's");
        ngram_model_free(model);
    }

    // The real decoder: the page's known words join its dictionary and the
    // page gets its model. Building a search takes a tenth of a second, so
    // only inputs whose first byte is a multiple of eight ("H", "P", "X",
    // "h", "p", "x", ...) go this far.
    pelquin::PocketSphinxDecoder *decoder = size > 0 && data[0] % 8 == 0 ? englishDecoder() : nullptr;
    if (decoder) {
        for (const QString &word : decoder->pageWordsInDictionary(text))
            fuzz::check(words.contains(word), "a dictionary word that is not a page word");
        fuzz::check(decoder->preparePage(text).isEmpty(), "a page without its model");
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Loads the model once; its decoder also routes the library's log.
    englishDecoder();
    return 0;
}
