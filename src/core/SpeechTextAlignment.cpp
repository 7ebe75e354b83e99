/*
 * Finds cues in square brackets and moves a reading position past them. annotationRanges() gives
 * the cues of a running text, which advancePastAnnotations() needs to step over them;
 * annotationFlags() answers the same question for a text already split into words. Brackets are
 * compared as whole grapheme clusters, and offsets count clusters, not UTF-16 units. The QString
 * overloads only build the clusters and pass them on.
 */
#include "core/SpeechTextAlignment.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace SpeechTextAlignment {
namespace {

bool isCluster(QStringView cluster, char16_t c)
{
    return cluster.size() == 1 && cluster[0] == QChar(c);
}

// A word "starts with" or "contains" a bracket only as a whole character: a
// bracket carrying a combining mark is another character.
bool startsWithBracket(const QString &word)
{
    // A cheap look at the code units first: the word is split into clusters only when it has a
    // bracket to verify.
    if (!word.startsWith(u'['))
        return false;
    return isCluster(pelquin::Graphemes(word).at(0), u'[');
}

bool containsClosingBracket(const QString &word)
{
    if (!word.contains(u']'))
        return false;
    const pelquin::Graphemes g(word);
    for (int i = 0; i < g.count(); ++i) {
        if (isCluster(g.at(i), u']'))
            return true;
    }
    return false;
}

// Only the cluster's first code point is tested, so a blank carrying a combining mark is
// whitespace too. The offset must be below count().
bool isWhitespaceCluster(const pelquin::Graphemes &text, int offset)
{
    return u_isUWhiteSpace(UChar32(text.firstCodePoint(offset)));
}

} // namespace

AnnotationRanges annotationRanges(const QString &text)
{
    if (!text.contains(u'['))
        return {};
    return annotationRanges(pelquin::Graphemes(text));
}

AnnotationRanges annotationRanges(const pelquin::Graphemes &text)
{
    AnnotationRanges ranges;
    bool inside = false;
    int start = 0;
    for (int i = 0; i < text.count(); ++i) {
        const QStringView c = text.at(i);
        // Inside a cue another "[" matches neither branch and leaves start alone: "[a[b]c]" gives
        // the one range 0 to 5, and its last "]" is ordinary text.
        if (!inside && isCluster(c, u'[')) {
            inside = true;
            start = i;
        } else if (inside && isCluster(c, u']')) {
            ranges.append({start, i + 1});
            inside = false;
        }
    }
    return ranges;
}

QList<bool> annotationFlags(const QStringList &words)
{
    QList<bool> flags;
    if (words.isEmpty())
        return flags;
    const qsizetype n = words.size();
    // closingFollows[i]: word i or a later one holds a "]".
    QList<bool> hasClosing(n);
    QList<bool> closingFollows(n);
    bool seen = false;
    // Going backwards answers "is there a closing bracket from here on" for every word in one
    // pass.
    for (qsizetype i = n - 1; i >= 0; --i) {
        hasClosing[i] = containsClosingBracket(words[i]);
        seen = seen || hasClosing[i];
        closingFollows[i] = seen;
    }
    flags.reserve(n);
    bool inCue = false;
    for (qsizetype i = 0; i < n; ++i) {
        // "[long", "pause]", "now" give true, true, false. A "[" with no "]" in its own or a later
        // word opens nothing, so an unclosed bracket does not flag the rest of the text.
        const bool flagged = inCue || (closingFollows[i] && startsWithBracket(words[i]));
        flags.append(flagged);
        // The word that holds the "]" is still flagged; the cue ends after it.
        inCue = flagged && !hasClosing[i];
    }
    return flags;
}

int advancePastAnnotations(const QString &text, const AnnotationRanges &ranges, int offset)
{
    return advancePastAnnotations(pelquin::Graphemes(text), ranges, offset);
}

int advancePastAnnotations(const pelquin::Graphemes &text, const AnnotationRanges &ranges, int offset)
{
    const int n = text.count();
    int position = std::clamp(offset, 0, n);
    if (position == n)
        return position;
    const int clamped = position;
    bool moved = false;
    for (;;) {
        // Out of any cue the position lies in (cues may chain).
        for (bool again = true; again;) {
            // After each jump the ranges are searched again, because another cue may begin right
            // where this one ended.
            again = false;
            for (const AnnotationRange &r : ranges) {
                if (r.contains(position)) {
                    position = std::min(r.upperBound, n);
                    moved = true;
                    if (position >= n)
                        return n;
                    again = true;
                    break;
                }
            }
        }
        // Whitespace is skipped on trial in next, leaving position alone, since it may be passed
        // over only if a cue is involved.
        int next = position;
        while (next < n && isWhitespaceCluster(text, next))
            ++next;
        const auto following = std::find_if(ranges.cbegin(), ranges.cend(),
                                             [next](const AnnotationRange &r) { return r.lowerBound == next; });
        // The upper bound must lie beyond next, or an empty range would keep the loop from
        // advancing.
        if (following != ranges.cend() && following->upperBound > next) {
            position = std::min(following->upperBound, n);
            moved = true;
            if (position >= n)
                return n;
            continue;
        }
        // In "a [b] c" offset 1 finds the cue at 2, jumps to 5 and returns 6, the "c". In "a b"
        // offset 1 meets no cue and comes back as 1, not 2.
        return moved ? next : clamped;
    }
}

} // namespace SpeechTextAlignment
