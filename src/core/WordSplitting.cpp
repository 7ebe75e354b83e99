/*
 * Cuts a page's text into display words and works out where they stand. Bracketed cues are first
 * padded with blanks, the text is then cut at whitespace, and pieces holding ideographs are cut
 * further by cluster. Paragraph breaks come from the same helpers run line by line, so their
 * indices match the full split. Nothing is kept between calls.
 */
#include "core/WordSplitting.h"

#include "core/Graphemes.h"
#include "core/SpeechTextAlignment.h"

#include <unicode/uchar.h>

namespace {

// Hiragana, Katakana, the unified ideographs with Extensions A and B, and the compatibility
// ideographs. Hangul is not included, so Korean is split at whitespace.
bool isIdeographic(char32_t c)
{
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF)
           || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2A6DF);
}

bool containsIdeograph(QStringView piece)
{
    // Extension B lies beyond 16 bits, so code points are tested and not the string's UTF-16
    // units.
    for (const char32_t c : piece.toUcs4()) {
        if (isIdeographic(c))
            return true;
    }
    return false;
}

// A blank before and after every cue, so that "Hello[smile]world." gives
// three words; surplus blanks vanish in the whitespace split.
QString separatingBracketCues(const QString &text)
{
    if (!text.contains(u'['))
        return text;
    const pelquin::Graphemes g(text);
    const auto ranges = SpeechTextAlignment::annotationRanges(g);
    if (ranges.isEmpty())
        return text;
    QString out;
    out.reserve(text.size() + 2 * ranges.size());
    int cursor = 0;
    // Ranges count clusters, exclude their upper bound and must come in ascending order. In
    // "Hello[smile]world." the cue is 5 to 12: the text before it is copied, then the padded cue,
    // and the cursor moves to 12.
    for (const auto &r : ranges) {
        out += g.mid(cursor, r.lowerBound - cursor);
        out += u' ';
        out += g.mid(r.lowerBound, r.length());
        out += u' ';
        cursor = r.upperBound;
    }
    out += g.mid(cursor, g.count() - cursor);
    return out;
}

// The piece must be the clusters from firstCluster up to, not including, endCluster. Two letters,
// two ideographs and two letters in a row give four words.
void appendWordsOfPiece(QStringView piece, const pelquin::Graphemes &g, int firstCluster, int endCluster,
                        QStringList &words)
{
    if (!containsIdeograph(piece)) {
        words.append(piece.toString());
        return;
    }
    // Kana and CJK ideographs are one word each; runs of anything else
    // between them stay together.
    QString pending;
    for (int i = firstCluster; i < endCluster; ++i) {
        const QStringView c = g.at(i);
        if (isIdeographic(pelquin::firstCodePoint(c))) {
            if (!pending.isEmpty()) {
                words.append(pending);
                pending.clear();
            }
            words.append(c.toString());
        } else {
            pending += c;
        }
    }
    if (!pending.isEmpty())
        words.append(pending);
}

QStringList wordsInPromptText(const QString &text)
{
    QStringList words;
    const pelquin::Graphemes g(text);
    int start = -1;
    // The pass goes one step beyond the last cluster, so that the end closes a last word as a
    // blank would.
    for (int i = 0; i <= g.count(); ++i) {
        const bool separator = i == g.count() || u_isUWhiteSpace(UChar32(g.firstCodePoint(i)));
        if (!separator) {
            if (start < 0)
                start = i;
            continue;
        }
        if (start >= 0) {
            appendWordsOfPiece(g.mid(start, i - start), g, start, i, words);
            start = -1;
        }
    }
    return words;
}

} // namespace

bool isWordOfItsOwn(char32_t c)
{
    return isIdeographic(c);
}

QStringList splitTextIntoWords(const QString &text)
{
    return wordsInPromptText(separatingBracketCues(text));
}

QSet<int> paragraphBreakWordIndices(const QString &text)
{
    QString prepared = separatingBracketCues(text);
    prepared.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    prepared.replace(u'\r', u'\n');
    QSet<int> breaks;
    int counter = 0;
    bool seenWords = false;
    for (const QString &line : prepared.split(u'\n')) {
        // A line end is whitespace to the full split too, so the counts of the lines add up to its
        // indices. For "a b", an empty line and "c" the result is 2 alone.
        const int count = int(wordsInPromptText(line).size());
        if (count == 0)
            continue;
        if (seenWords)
            breaks.insert(counter);
        seenWords = true;
        counter += count;
    }
    return breaks;
}

int joinedCharCount(const QStringList &words)
{
    if (words.isEmpty())
        return 0;
    // One blank between neighbours: "ab" and "c" give 1 + 2 + 1 = 4, and their offsets are 0 and
    // 3.
    int total = int(words.size()) - 1;
    for (const QString &w : words)
        total += pelquin::graphemeCount(w);
    return total;
}

QList<int> wordCharOffsets(const QStringList &words)
{
    QList<int> offsets;
    offsets.reserve(words.size());
    int offset = 0;
    for (const QString &w : words) {
        offsets.append(offset);
        offset += pelquin::graphemeCount(w) + 1;
    }
    return offsets;
}
