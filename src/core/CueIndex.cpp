#include "core/CueIndex.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

namespace {

// How far a bracket's own-character test reaches: one code point, which may
// be a surrogate pair, on either side.
constexpr int kReach = 2;

char32_t codePointBefore(QStringView text, int index)
{
    const char16_t low = text[index - 1].unicode();
    if (QChar::isLowSurrogate(low) && index >= 2 && QChar::isHighSurrogate(text[index - 2].unicode()))
        return QChar::surrogateToUcs4(text[index - 2].unicode(), low);
    return low;
}

char32_t codePointAt(QStringView text, int index)
{
    const char16_t high = text[index].unicode();
    if (QChar::isHighSurrogate(high) && index + 1 < text.size() && QChar::isLowSurrogate(text[index + 1].unicode()))
        return QChar::surrogateToUcs4(high, text[index + 1].unicode());
    return high;
}

} // namespace

bool CueIndex::isBracketAt(QStringView text, int index)
{
    if (index < 0 || index >= text.size())
        return false;
    const char16_t c = text[index].unicode();
    if (c != u'[' && c != u']')
        return false;
    // A prepended mark before it, or an extending mark, joiner or spacing
    // mark after it, makes it part of a larger character. None of them is
    // below U+0300 (the first combining mark): a script's usual neighbours
    // of a bracket, a letter, a space or a line end, need no lookup.
    constexpr char16_t firstMark = 0x300;
    if (index > 0 && text[index - 1].unicode() >= firstMark
        && u_getIntPropertyValue(UChar32(codePointBefore(text, index)), UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_PREPEND)
        return false;
    if (index + 1 < text.size() && text[index + 1].unicode() >= firstMark) {
        switch (u_getIntPropertyValue(UChar32(codePointAt(text, index + 1)), UCHAR_GRAPHEME_CLUSTER_BREAK)) {
        case U_GCB_EXTEND:
        case U_GCB_ZWJ:
        case U_GCB_SPACING_MARK:
            return false;
        default:
            break;
        }
    }
    return true;
}

void CueIndex::scan(QStringView text, int from, int to, std::vector<Bracket> &out) const
{
    from = std::max(from, 0);
    to = std::min(to, int(text.size()));
    if (from >= to)
        return;
    // Brackets are few in a script: each kind is found with a fast search
    // (a long script is scanned whole when it is opened).
    const QStringView range = text.first(to);
    qsizetype opening = range.indexOf(u'[', from);
    qsizetype closing = range.indexOf(u']', from);
    while (opening >= 0 || closing >= 0) {
        const bool open = closing < 0 || (opening >= 0 && opening < closing);
        const int i = int(open ? opening : closing);
        if (isBracketAt(text, i))
            out.push_back({i, open});
        if (open)
            opening = range.indexOf(u'[', i + 1);
        else
            closing = range.indexOf(u']', i + 1);
    }
}

void CueIndex::rebuildCues()
{
    m_cues.clear();
    bool inside = false;
    int start = 0;
    for (const Bracket &b : m_brackets) {
        if (!inside && b.opening) {
            inside = true;
            start = b.position;
        } else if (inside && !b.opening) {
            m_cues.push_back({start, b.position + 1});
            inside = false;
        }
    }
}

void CueIndex::reset(QStringView text)
{
    m_brackets.clear();
    scan(text, 0, int(text.size()), m_brackets);
    m_length = int(text.size());
    rebuildCues();
}

std::optional<CueIndex::Range> CueIndex::edit(QStringView text, int position, int removed, int added)
{
    if (position < 0 || removed < 0 || added < 0 || position + removed > m_length
        || m_length - removed + added != text.size()) {
        const std::vector<Range> before = std::exchange(m_cues, {});
        reset(text);
        return changedStretch(before, m_cues, position, removed, added);
    }
    // Brackets near the edit may have joined or left a neighbour: look at
    // them again together with the new text. Those after it only move.
    const int oldFrom = position - kReach;
    const int oldTo = position + removed + kReach; // exclusive
    const int delta = added - removed;
    const auto byPosition = [](const Bracket &b, int p) { return b.position < p; };
    const auto first = std::lower_bound(m_brackets.begin(), m_brackets.end(), oldFrom, byPosition);
    const auto last = std::lower_bound(first, m_brackets.end(), oldTo, byPosition);
    for (auto it = last; it != m_brackets.end(); ++it)
        it->position += delta;
    std::vector<Bracket> fresh;
    scan(text, oldFrom, position + added + kReach, fresh);
    const size_t firstFresh = size_t(first - m_brackets.begin());
    if (size_t(last - first) == fresh.size()) {
        std::copy(fresh.begin(), fresh.end(), first);
    } else {
        const auto at = m_brackets.erase(first, last);
        m_brackets.insert(at, fresh.begin(), fresh.end());
    }
    m_length = int(text.size());

    // The cues are paired again only from the last closing bracket before
    // the edit (after which no cue is open) to the first closing one after
    // it (after which the pairing is as before); those beyond only move.
    const size_t freshEnd = firstFresh + fresh.size();
    size_t from = firstFresh;
    while (from > 0 && m_brackets[from - 1].opening)
        --from;
    size_t to = freshEnd;
    while (to < m_brackets.size() && m_brackets[to].opening)
        ++to;
    const bool toEnd = to == m_brackets.size();
    std::vector<Range> paired;
    bool inside = false;
    int start = 0;
    for (size_t i = from; i < std::min(to + 1, m_brackets.size()); ++i) {
        const Bracket &b = m_brackets[i];
        if (!inside && b.opening) {
            inside = true;
            start = b.position;
        } else if (inside && !b.opening) {
            paired.push_back({start, b.position + 1});
            inside = false;
        }
    }
    // The old cues of that stretch, in the old text: from the first
    // bracket looked at (one before the edit, or where the edit was) to the
    // closing bracket it ends at, where it stood before the edit.
    const int lowest = from < firstFresh ? m_brackets[from].position : oldFrom;
    const auto oldFirst = std::lower_bound(m_cues.begin(), m_cues.end(), lowest,
                                           [](const Range &r, int p) { return r.start < p; });
    auto oldLast = m_cues.end();
    if (!toEnd) {
        const int closedAt = m_brackets[to].position - delta + 1;
        oldLast = std::upper_bound(oldFirst, m_cues.end(), closedAt,
                                   [](int p, const Range &r) { return p < r.end; });
    }
    const std::vector<Range> before(oldFirst, oldLast);
    for (auto it = oldLast; it != m_cues.end(); ++it) {
        it->start += delta;
        it->end += delta;
    }
    if (before.size() == paired.size()) {
        std::copy(paired.begin(), paired.end(), oldFirst);
    } else {
        const auto at = m_cues.erase(oldFirst, oldLast);
        m_cues.insert(at, paired.begin(), paired.end());
    }
    return changedStretch(before, paired, position, removed, added);
}

std::optional<CueIndex::Range> CueIndex::changedStretch(const std::vector<Range> &before,
                                                        const std::vector<Range> &after, int position, int removed,
                                                        int added)
{
    // Compare the lists from both ends, the old one moved by the edit.
    const int delta = added - removed;
    const auto moved = [&](Range r) {
        if (r.start >= position + removed)
            return Range{r.start + delta, r.end + delta};
        return r;
    };
    size_t head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head] && before[head].end <= position)
        ++head;
    size_t tailBefore = before.size(), tailAfter = after.size();
    while (tailBefore > head && tailAfter > head && before[tailBefore - 1].start >= position + removed
           && moved(before[tailBefore - 1]) == after[tailAfter - 1]) {
        --tailBefore;
        --tailAfter;
    }
    std::optional<Range> changed;
    const auto cover = [&](Range r) {
        changed = changed ? Range{std::min(changed->start, r.start), std::max(changed->end, r.end)} : r;
    };
    for (size_t i = head; i < tailBefore; ++i)
        cover(moved(before[i]));
    for (size_t i = head; i < tailAfter; ++i)
        cover(after[i]);
    return changed;
}
