/*
 * Joins, compares and trims recognised text to build one running transcript. Partial results pass
 * through updateLocalTranscript, which, while trimLocalWindowOverlap is set, cuts words repeated
 * from the previous window, and merges the rest into the accumulator, whose display becomes the
 * current segment. Committing moves that segment to the end of the completed text.
 * commitLocalSegment also sets the trim flag for the updates that follow, so it has to come before
 * the new window's text.
 */
#include "transcription/GuidanceTranscript.h"

#include <algorithm>

namespace GuidanceText {
namespace {

// Characters that take no space before them, and after which none follows.
constexpr char16_t kNoSpaceBefore[] = u".,!?;:%\u2026)]}\u00BB\u201D\u2019\u3001\u3002\uFF01\uFF1F\uFF1B\uFF1A\uFF09"
                                      u"\u300D\u300F\u3011\u300B\uFF05";
constexpr char16_t kNoSpaceAfter[] = u"([{\u201C\u2018";

bool isOneOf(QStringView character, std::u16string_view set)
{
    return character.size() == 1 && set.find(character[0].unicode()) != std::u16string_view::npos;
}

// Thai, Hiragana and Katakana, and the Chinese ideograph blocks. Hangul is left out, so Korean
// text is joined with spaces.
bool inNoSpaceRange(char32_t c)
{
    return (c >= 0x0E00 && c <= 0x0E7F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF)
           || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F);
}

} // namespace

bool isNoSpaceScript(QStringView character)
{
    const QList<uint> scalars = character.toUcs4();
    return std::any_of(scalars.begin(), scalars.end(), [](uint c) { return inNoSpaceRange(char32_t(c)); });
}

QString joinedText(const QString &a, const QString &b)
{
    const QString ta = TranscriptText::trimmed(a);
    const QString tb = TranscriptText::trimmed(b);
    if (ta.isEmpty())
        return tb;
    if (tb.isEmpty())
        return ta;
    const TranscriptText::Characters ca = TranscriptText::characters(ta);
    const TranscriptText::Characters cb = TranscriptText::characters(tb);
    const QString &last = ca.last();
    const QString &first = cb.first();
    // "Hello" and "world" get a space, "Hello" and ", world" do not, nor does "(" before "yes".
    // One side in a no-space script is enough to drop it.
    const bool noSpace = isNoSpaceScript(last) || isNoSpaceScript(first)
                         || isOneOf(first, std::u16string_view(kNoSpaceBefore))
                         || isOneOf(last, std::u16string_view(kNoSpaceAfter));
    return noSpace ? ta + tb : ta + QLatin1Char(' ') + tb;
}

QString comparisonWord(QStringView word)
{
    const QList<uint> scalars = word.toUcs4();
    qsizetype start = 0, end = scalars.size();
    while (start < end && TranscriptText::isPunctuationOrSymbol(char32_t(scalars[start])))
        ++start;
    while (end > start && TranscriptText::isPunctuationOrSymbol(char32_t(scalars[end - 1])))
        --end;
    // A word made only of marks keeps its own text; an empty comparison would make all such words
    // equal.
    if (start == end)
        return word.toString().toLower();
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData()) + start, end - start).toLower();
}

std::vector<TextWord> words(const QString &text)
{
    std::vector<TextWord> out;
    for (const TranscriptText::Range &r : TranscriptText::wordRangesUtf16(text))
        out.push_back({comparisonWord(QStringView(text).mid(r.start, r.end - r.start)), r.end});
    return out;
}

} // namespace GuidanceText

using namespace GuidanceText;

QString GuidanceTranscript::removingWindowOverlap(const QString &text, const std::optional<QString> &expected) const
{
    // No expected prefix means the overlap is unknown and is guessed from the completed text; an
    // empty one means it is known that nothing repeats.
    if (!expected)
        return removingRepeatedWindowPrefix(text);
    if (expected->isEmpty())
        return text;
    const QString t = TranscriptText::trimmed(*expected);
    if (!t.isEmpty()) {
        const TranscriptText::Characters chars = TranscriptText::characters(text);
        const TranscriptText::Characters prefix = TranscriptText::characters(t);
        if (TranscriptText::startsWith(chars, prefix))
            return TranscriptText::trimmed(TranscriptText::joined(chars, prefix.size()));
    }
    // The exact match failed, so the words are compared without case and outer marks: expected
    // "Hello there" still trims "hello, there we go" to "we go". One differing word leaves the
    // text whole.
    const std::vector<TextWord> ow = words(t);
    const std::vector<TextWord> tw = words(text);
    if (ow.empty() || tw.size() < ow.size())
        return text;
    for (size_t i = 0; i < ow.size(); ++i)
        if (ow[i].comparison != tw[i].comparison)
            return text;
    return TranscriptText::trimmed(QStringView(text).mid(tw[ow.size() - 1].endIndex));
}

QString GuidanceTranscript::removingRepeatedWindowPrefix(const QString &text) const
{
    const std::vector<TextWord> pw = words(completedTranscript);
    const std::vector<TextWord> tw = words(text);
    // Bounds the overlap to 12 words and to the shorter of the two texts, which also keeps
    // pw.size() - k from going below zero; with either side empty the loop does not run.
    const size_t n = std::min({pw.size(), tw.size(), size_t(12)});
    for (size_t k = 1; k <= n; ++k) {
        bool same = true;
        for (size_t i = 0; i < k && same; ++i)
            same = pw[pw.size() - k + i].comparison == tw[i].comparison;
        if (same)
            return TranscriptText::trimmed(QStringView(text).mid(tw[k - 1].endIndex));
    }
    return text;
}

void GuidanceTranscript::updateLocalTranscript(const QString &text, const QString &stablePrefix,
                                               const std::optional<QString> &windowOverlapPrefix)
{
    QString t = text;
    QString s = stablePrefix;
    if (trimLocalWindowOverlap) {
        t = removingWindowOverlap(text, windowOverlapPrefix);
        s = removingWindowOverlap(stablePrefix, windowOverlapPrefix);
        // The update held only repeated words: nothing is shown and the accumulator is not
        // touched.
        if (TranscriptText::trimmed(t).isEmpty()) {
            currentTranscript.clear();
            return;
        }
    }
    localAccumulator.merge(t, s);
    currentTranscript = localAccumulator.display;
}

void GuidanceTranscript::appendCompleted(const QString &text)
{
    const QString t = TranscriptText::trimmed(text);
    if (!t.isEmpty())
        completedTranscript = joinedText(completedTranscript, t);
}

void GuidanceTranscript::commitCurrentSegment()
{
    const QString t = TranscriptText::trimmed(currentTranscript);
    if (t.isEmpty())
        return;
    appendCompleted(t);
    currentTranscript.clear();
}

void GuidanceTranscript::commitLocalSegment(bool hasWindowOverlap)
{
    // Unlike commitCurrentSegment, this also starts a fresh accumulator; the old one still holds
    // the text just completed.
    appendCompleted(currentTranscript);
    currentTranscript.clear();
    localAccumulator = LocalTranscriptAccumulator();
    trimLocalWindowOverlap = hasWindowOverlap;
}

void GuidanceTranscript::resetLocalTranscriptTracking()
{
    localAccumulator = LocalTranscriptAccumulator();
    trimLocalWindowOverlap = false;
}
