/*
 * Merges successive transcripts of the same window into committed text plus a provisional tail.
 * Each merge first finds where the committed text ends in the new transcript, trying a prefix
 * match, then ever shorter suffixes, then a word count. It then commits as much of the remainder
 * as two runs agree on, as precedes the last word, or as the stable prefix covers, whichever
 * reaches furthest. Text that cannot be aligned leaves the state as it was.
 */
#include "transcription/LocalTranscriptAccumulator.h"

#include <algorithm>
#include <vector>

using TranscriptText::Characters;

namespace {

constexpr qsizetype kMaxSuffix = 80;
constexpr qsizetype kMinSuffix = 6;

} // namespace

namespace {

// A text folded for loose comparison once, character by character, with
// where each character's folded form starts: a window of characters
// matches a needle when its folded characters spell the folded needle.
struct FoldedText
{
    // If three characters fold to "a", nothing and "b", folded is "ab", bounds is 0, 1, 1, 2 and
    // firstChar is 0, 1, 3. The last entry is the character count, not a character, so users must
    // check it against count().
    QString folded;
    std::vector<qsizetype> bounds;    // count + 1 offsets into folded
    std::vector<qsizetype> firstChar; // per offset: first character starting there, or -1

    explicit FoldedText(const Characters &chars)
    {
        bounds.reserve(size_t(chars.size()) + 1);
        for (const QString &c : chars) {
            bounds.push_back(folded.size());
            folded += TranscriptText::looseKey(c);
        }
        bounds.push_back(folded.size());
        firstChar.assign(size_t(folded.size()) + 1, -1);
        // Going backwards lets the lowest index win where several characters share an offset.
        // Offsets inside a longer folded character stay -1, so a match cannot begin halfway
        // through one.
        for (qsizetype i = qsizetype(bounds.size()) - 1; i >= 0; --i)
            firstChar[size_t(bounds[size_t(i)])] = i;
    }
    qsizetype count() const { return qsizetype(bounds.size()) - 1; }
};

// End of the window of n characters whose folded form is key, nearest to
// expectedEnd (the earlier of two equally near ones). Each start is looked
// at once, so the cost is linear in the haystack.
std::optional<qsizetype> nearestMatchEnd(const FoldedText &hay, QStringView key, qsizetype n, qsizetype expectedEnd)
{
    if (n == 0 || n > hay.count())
        return std::nullopt;
    std::optional<qsizetype> best;
    qsizetype bestDistance = 0;
    auto consider = [&](qsizetype i) {
        // The key is already known to occur at this offset; equal folded length then makes the n
        // characters spell exactly the key and not merely start with it.
        if (i + n > hay.count() || hay.bounds[size_t(i + n)] - hay.bounds[size_t(i)] != key.size())
            return;
        const qsizetype distance = std::abs(i + n - expectedEnd);
        // Starts are visited in ascending order, so the strict comparison keeps the earlier of two
        // equally near ends.
        if (!best || distance < bestDistance) {
            best = i + n;
            bestDistance = distance;
        }
    };
    const QStringView folded(hay.folded);
    // An empty key would be found at every offset, so windows whose characters all fold to nothing
    // are sought directly by character.
    if (key.isEmpty()) {
        for (qsizetype i = 0; i + n <= hay.count(); ++i)
            consider(i);
        return best;
    }
    for (qsizetype at = folded.indexOf(key); at >= 0; at = folded.indexOf(key, at + 1)) {
        // Every character that starts at this offset starts a window here
        // (characters that fold to nothing share their neighbour's offset).
        for (qsizetype i = hay.firstChar[size_t(at)]; i >= 0 && i < hay.count() && hay.bounds[size_t(i)] == at; ++i)
            consider(i);
    }
    return best;
}

} // namespace

std::optional<qsizetype> LocalTranscriptAccumulator::bestMatchEnd(const Characters &needle, const Characters &haystack,
                                                                  qsizetype expectedEnd)
{
    const qsizetype n = needle.size();
    if (n == 0 || n > haystack.size())
        return std::nullopt;
    return nearestMatchEnd(FoldedText(haystack), TranscriptText::looseKey(TranscriptText::joined(needle)), n,
                           expectedEnd);
}

// Returns the part of text that follows the committed text, with its start offset in text, or
// nothing when no alignment is found. Committed wording is kept even where the match was only
// loose.
std::optional<LocalTranscriptAccumulator::TailAlignment>
LocalTranscriptAccumulator::unrepresentedTail(const Characters &text) const
{
    const qsizetype c = committed.size();
    if (c == 0)
        return TailAlignment{text, 0};
    if (TranscriptText::startsWith(text, committed)
        || (text.size() >= c
            && TranscriptText::looselyEqual(TranscriptText::joined(text, 0, c), TranscriptText::joined(committed))))
        return TailAlignment{text.mid(c), c};
    if (c >= kMinSuffix) {
        // The new text is folded once for all the suffix lengths tried.
        std::optional<FoldedText> folded;
        // The longest suffix goes first because it is the strongest evidence, and the first hit
        // ends the search. With 100 committed characters, lengths 80 down to 6 are tried; if the
        // last 40 match ending at 97, the tail starts at 97, even though 100 was expected.
        for (qsizetype k = std::min(c, kMaxSuffix); k >= kMinSuffix; --k) {
            const Characters suffix = committed.mid(c - k);
            // A suffix without any word-bearing character says too little about the position to
            // align on.
            if (std::none_of(suffix.begin(), suffix.end(),
                             [](const QString &ch) { return TranscriptText::isWordBearing(ch); }))
                continue;
            if (k > text.size())
                continue;
            if (!folded)
                folded.emplace(text);
            const QString key = TranscriptText::looseKey(TranscriptText::joined(suffix));
            if (const std::optional<qsizetype> e = nearestMatchEnd(*folded, key, k, c))
                return TailAlignment{text.mid(*e), *e};
        }
    }
    return fallbackAlignment(text);
}

// Last resort when the wording has changed too much: skip as many words as are committed. With
// three committed words and five in text, the tail starts at the fourth; with three or fewer in
// text there is nothing new to take.
std::optional<LocalTranscriptAccumulator::TailAlignment>
LocalTranscriptAccumulator::fallbackAlignment(const Characters &text) const
{
    const auto w = qsizetype(wordRanges(committed).size());
    if (w == 0) {
        if (text.size() > committed.size())
            return TailAlignment{text.mid(committed.size()), committed.size()};
        return std::nullopt;
    }
    const std::vector<TranscriptText::Range> words = wordRanges(text);
    if (qsizetype(words.size()) <= w)
        return std::nullopt;
    qsizetype s = words[size_t(w - 1)].end;
    while (s < text.size() && TranscriptText::isSeparatorCharacter(text[s]))
        ++s;
    return TailAlignment{text.mid(s), s};
}

// Limit is how far the new tail agrees with the previous one. A word touching the limit may still
// be growing, so it counts only if a separator follows it in the tail. For "the cat sat", limit 6
// gives 4, just after "the ", and limit 7 gives 7, since "cat" is complete.
qsizetype LocalTranscriptAccumulator::confirmedWordBoundary(const Characters &tail, qsizetype limit)
{
    const qsizetype m = std::min(tail.size(), limit);
    if (m < 1)
        return 0;
    const qsizetype l = m;
    const std::vector<TranscriptText::Range> words = wordRanges(tail);
    if (words.empty())
        return 0;
    std::optional<qsizetype> candidate;
    for (const TranscriptText::Range &word : words) {
        if (word.end < l || (word.end == l && l != tail.size() && TranscriptText::isSeparatorCharacter(tail[l])))
            candidate = word.end;
    }
    if (!candidate)
        return 0;
    qsizetype pos = *candidate;
    while (pos < l && TranscriptText::isSeparatorCharacter(tail[pos]))
        ++pos;
    return pos;
}

// Leaves only the last word open, as later audio may still change it: "the cat sat" gives 8, the
// start of "sat". A single word gives 0 and stays provisional.
qsizetype LocalTranscriptAccumulator::provisionalWordBoundary(const Characters &tail)
{
    const std::vector<TranscriptText::Range> words = wordRanges(tail);
    if (words.size() < 2)
        return 0;
    const qsizetype lastStart = words.back().start;
    qsizetype pos = words[words.size() - 2].end;
    while (pos < lastStart && TranscriptText::isSeparatorCharacter(tail[pos]))
        ++pos;
    return pos;
}

void LocalTranscriptAccumulator::merge(const Characters &text, const QString &stablePrefix)
{
    if (text.isEmpty())
        return;
    const std::optional<TailAlignment> a = unrepresentedTail(text);
    if (!a)
        return;
    const Characters &tail = a->tail;
    const qsizetype start = a->start;
    qsizetype k = 0;
    while (k < previousTail.size() && k < tail.size() && previousTail[k] == tail[k])
        ++k;
    const qsizetype confirmed = confirmedWordBoundary(tail, k);
    const qsizetype provisional = provisionalWordBoundary(tail);
    qsizetype stable = 0;
    // The stable prefix is measured from the start of text, so start is subtracted to get a tail
    // length: 12 stable characters with start 8 allow 4. A prefix that text does not begin with is
    // ignored.
    const Characters p = TranscriptText::characters(stablePrefix);
    if (p.size() >= start && text.size() >= p.size() && TranscriptText::startsWith(text, p))
        stable = std::min(p.size() - start, tail.size());
    // Example: with nothing committed, a previous tail "the ca" and new text "the cat sat", the
    // confirmed boundary is 4 and the provisional one 8, so "the cat " is committed and "sat"
    // remains replaceable.
    const qsizetype commit = std::min(tail.size(), std::max({confirmed, provisional, stable}));
    committed += tail.mid(0, commit);
    previousTail = tail.mid(commit);
    display = TranscriptText::joined(committed) + TranscriptText::joined(previousTail);
}
