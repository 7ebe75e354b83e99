// The script-text pipeline every intake feeds (the editor, documents, the
// clipboard, read addresses, the director): display words, grapheme
// clusters, the statistics' word count, cues, the prepared page and the
// states the phone view and the director are sent. For any text:
// - the clusters are ICU's, and map UTF-16 indices and cluster offsets
//   back and forth;
// - the words are the text's non-blank clusters, in order, none blank;
// - paragraph breaks and cue flags name words that exist;
// - cue ranges are ordered, disjoint and in the text, and moving past cues
//   never moves back nor out of the text;
// - word starts are ordered, inside the text and as many as the count;
// - the prepared page agrees with the above, and its table of script words
//   read gives what counting the read prefix gives;
// - a state carrying the words is JSON that reads back as the words.
#include "FuzzSupport.h"
#include "core/Graphemes.h"
#include "core/ScriptWordCount.h"
#include "core/SpeechTextAlignment.h"
#include "core/WordSplitting.h"
#include "remote/RemoteStates.h"
#include "session/ReadingPage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

QList<int> icuBoundaries(const QString &text)
{
    QList<int> bounds{0};
    if (text.isEmpty())
        return bounds;
    UErrorCode status = U_ZERO_ERROR;
    static std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (!it)
        return {};
    const icu::UnicodeString copy(reinterpret_cast<const char16_t *>(text.utf16()), int32_t(text.size()));
    it->setText(copy);
    it->first();
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
        bounds.append(int(b));
    return bounds;
}

bool isBlank(const pelquin::Graphemes &g, int i)
{
    return u_isUWhiteSpace(UChar32(g.firstCodePoint(i)));
}

// The text's non-blank clusters, in order, as one string.
QString nonBlankClusters(const QString &text)
{
    const pelquin::Graphemes g(text);
    QString out;
    for (int i = 0; i < g.count(); ++i) {
        if (!isBlank(g, i))
            out += g.at(i);
    }
    return out;
}

void checkGraphemes(const QString &text)
{
    const pelquin::Graphemes g(text);
    const QList<int> icu = icuBoundaries(text);
    if (!icu.isEmpty())
        fuzz::check(g.boundaries() == icu, "clusters other than ICU's");
    fuzz::check(g.count() == pelquin::graphemeCount(text), "two counts of one text");
    QString joined;
    for (int i = 0; i < g.count(); ++i) {
        fuzz::check(!g.at(i).isEmpty(), "an empty cluster");
        joined += g.at(i);
        fuzz::check(g.fromUtf16(g.toUtf16(i)) == i, "a cluster offset that does not map back");
    }
    fuzz::check(joined == text, "clusters that do not make the text");
    for (int index = 0; index <= text.size(); ++index) {
        const int offset = g.fromUtf16(index);
        fuzz::check(g.toUtf16(offset) <= index && index <= g.toUtf16(offset + 1), "an index outside its cluster");
    }
}

void checkWords(const QString &text, const QStringList &words)
{
    QString joined;
    for (const QString &word : words) {
        fuzz::check(!word.isEmpty(), "an empty word");
        const pelquin::Graphemes g(word);
        for (int i = 0; i < g.count(); ++i)
            fuzz::check(!isBlank(g, i), "a word holding a blank");
        joined += word;
    }
    fuzz::check(joined == nonBlankClusters(text), "words that are not the text's non-blank clusters");

    for (int index : paragraphBreakWordIndices(text))
        fuzz::check(index > 0 && index < words.size(), "a paragraph break at no word");
    fuzz::check(SpeechTextAlignment::annotationFlags(words).size() == words.size(), "a cue flag per word");

    const QList<int> offsets = wordCharOffsets(words);
    fuzz::check(offsets.size() == words.size(), "an offset per word");
    int total = 0;
    for (qsizetype i = 0; i < words.size(); ++i) {
        fuzz::check(offsets[i] == total, "an offset that is not the words before it");
        total += pelquin::graphemeCount(words[i]) + 1;
    }
    fuzz::check(joinedCharCount(words) == (words.isEmpty() ? 0 : total - 1), "the joined count");
}

void checkCues(const QString &text)
{
    const pelquin::Graphemes g(text);
    const SpeechTextAlignment::AnnotationRanges ranges = SpeechTextAlignment::annotationRanges(g);
    fuzz::check(ranges == SpeechTextAlignment::annotationRanges(text), "two readings of the cues");
    int end = 0;
    for (const auto &r : ranges) {
        fuzz::check(r.lowerBound >= end && r.upperBound > r.lowerBound + 1 && r.upperBound <= g.count(),
                    "cue ranges out of order or out of the text");
        end = r.upperBound;
    }
    for (int offset : {-3, 0, 1, g.count() / 2, g.count() - 1, g.count(), g.count() + 2}) {
        const int moved = SpeechTextAlignment::advancePastAnnotations(g, ranges, offset);
        const int clamped = std::clamp(offset, 0, g.count());
        fuzz::check(moved >= clamped && moved <= g.count(), "moved back or out of the text past cues");
        fuzz::check(SpeechTextAlignment::advancePastAnnotations(g, ranges, moved) == moved || moved == clamped,
                    "moving past cues twice moves again");
    }
}

void checkWordCount(const QString &text)
{
    const QList<int> starts = scriptWordStarts(text);
    fuzz::check(int(starts.size()) == scriptWordCount({text}), "word starts and the word count differ");
    int previous = -1;
    for (int start : starts) {
        fuzz::check(start > previous && start < text.size(), "word starts out of order or out of the text");
        previous = start;
    }
}

void checkPage(const QString &text, const QStringList &words)
{
    const ReadingPage page = ReadingPage::prepare(text);
    fuzz::check(page.words == words, "the page's words");
    fuzz::check(page.totalCharCount == joinedCharCount(words), "the page's count");
    fuzz::check(page.cueFlags.size() == words.size() && page.wordOffsets.size() == words.size(), "the page's tables");
    fuzz::check(page.scriptWordCount == scriptWordCount({text}), "the page's script words");
    // The statistics count the script words of the first n characters of
    // the text as stored; the page's table gives what counting them gives.
    const pelquin::Graphemes clusters(text);
    for (int n : {0, 1, clusters.count() / 3, clusters.count() / 2, clusters.count(), clusters.count() + 3}) {
        const qint64 expected = n <= 0 ? 0 : scriptWordCount({clusters.mid(0, n).toString()});
        fuzz::check(page.scriptWordsBefore(n) == expected, "script words read other than counted in the prefix");
    }
}

void checkStates(const QStringList &words)
{
    const EncodedWords encoded(words);
    const QJsonDocument list = QJsonDocument::fromJson(encoded.json());
    fuzz::check(list.isArray() && list.array().size() == words.size(), "the words' JSON");
    for (qsizetype i = 0; i < words.size(); ++i) {
        fuzz::check(encoded.lengths()[i] == pelquin::graphemeCount(words[i]), "a word's length in the state");
        // Text that is valid Unicode reads back as itself.
        if (QString::fromUtf8(words[i].toUtf8()) == words[i])
            fuzz::check(list.array()[i].toString() == words[i], "a word changed in the state");
    }
    BrowserState browser;
    browser.words = &encoded;
    browser.lastSpokenText = words.isEmpty() ? QString() : words.last();
    DirectorState director;
    director.words = &encoded;
    director.audioLevels = {0.0, 0.5};
    for (const std::optional<QByteArray> &json : {browser.toJson(), director.toJson()}) {
        fuzz::check(json.has_value(), "a state without JSON");
        const QJsonDocument document = QJsonDocument::fromJson(*json);
        fuzz::check(document.isObject() && document.object().value(QLatin1String("words")).toArray() == list.array(),
                    "a state that does not read back");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Odd sizes are read as UTF-8, even ones as UTF-16 too (lone surrogates
    // and all), since a director's JSON can carry any code unit.
    QList<QString> texts{QString::fromUtf8(fuzz::bytes(data, size))};
    if (size % 2 == 0)
        texts.append(QString(reinterpret_cast<const QChar *>(data), qsizetype(size / 2)));
    for (const QString &text : texts) {
        checkGraphemes(text);
        const QStringList words = splitTextIntoWords(text);
        checkWords(text, words);
        checkCues(text);
        checkWordCount(text);
        checkPage(text, words);
        checkStates(words);
    }
    return 0;
}
