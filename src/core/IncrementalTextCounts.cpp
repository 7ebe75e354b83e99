#include "core/IncrementalTextCounts.h"

#include "core/Graphemes.h"
#include "core/ScriptWordCount.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace {

// Pieces are at least this long (UTF-16 units) unless the text ends first:
// short enough that a keystroke recounts little, long enough that a page of
// many short lines is not a long list.
constexpr int kPieceLength = 1024;

// Whether both counts of text[0, i) plus those of text[i, end) equal the
// counts of the whole text. A line feed ends every word and every cluster.
// A blank followed by a letter or digit that joins nothing before it (not
// an extending mark, format character, joiner or another blank) is a word
// and cluster boundary too, and no rule looks across it.
bool isCut(QStringView text, int i)
{
    if (i <= 0 || i >= text.size())
        return false;
    const char16_t before = text[i - 1].unicode();
    if (before == u'\n')
        return true;
    if (before != u' ')
        return false;
    const char16_t after = text[i].unicode();
    if (QChar::isSurrogate(after) || !QChar::isLetterOrNumber(after))
        return false;
    if (u_getIntPropertyValue(after, UCHAR_GRAPHEME_CLUSTER_BREAK) != U_GCB_OTHER)
        return false;
    switch (u_getIntPropertyValue(after, UCHAR_WORD_BREAK)) {
    case U_WB_EXTEND:
    case U_WB_FORMAT:
    case U_WB_ZWJ:
    case U_WB_WSEGSPACE:
    case U_WB_NEWLINE:
    case U_WB_CR:
    case U_WB_LF:
    case U_WB_REGIONAL_INDICATOR:
        return false;
    default:
        return true;
    }
}

} // namespace

void IncrementalTextCounts::countRange(QStringView text, int from, int to, std::vector<Piece> &out) const
{
    int start = from;
    while (start < to) {
        int end = std::min(start + kPieceLength, to);
        while (end < to && !isCut(text, end))
            ++end;
        const QStringView piece = text.mid(start, end - start);
        out.push_back({end - start, (m_kept & words) ? textWordCount(piece) : 0,
                       (m_kept & characters) ? pelquin::graphemeCount(piece) : 0});
        start = end;
    }
}

void IncrementalTextCounts::reset(QStringView text)
{
    m_pieces.clear();
    countRange(text, 0, int(text.size()), m_pieces);
    m_length = int(text.size());
    m_words = 0;
    m_characters = 0;
    for (const Piece &p : m_pieces) {
        m_words += p.words;
        m_characters += p.characters;
    }
}

void IncrementalTextCounts::edit(QStringView text, int position, int removed, int added)
{
    const int oldLength = m_length;
    if (position < 0 || removed < 0 || added < 0 || position + removed > oldLength
        || oldLength - removed + added != text.size()) {
        reset(text); // not an edit of the text counted
        return;
    }
    // The pieces to recount: from the one holding position - 1 (a cut at
    // position itself may no longer hold) up to the first cut after the
    // removed stretch, whose two sides the edit left alone.
    const int touchFrom = std::max(position - 1, 0);
    const int touchTo = position + removed;
    size_t first = 0;
    int firstStart = 0;
    while (first < m_pieces.size() && firstStart + m_pieces[first].length <= touchFrom) {
        firstStart += m_pieces[first].length;
        ++first;
    }
    size_t last = first;
    int lastEnd = firstStart;
    while (last < m_pieces.size() && lastEnd <= touchTo) {
        lastEnd += m_pieces[last].length;
        ++last;
    }
    lastEnd = std::max(lastEnd, touchTo);
    for (size_t i = first; i < last; ++i) {
        m_words -= m_pieces[i].words;
        m_characters -= m_pieces[i].characters;
    }
    std::vector<Piece> fresh;
    countRange(text, firstStart, lastEnd - removed + added, fresh);
    for (const Piece &p : fresh) {
        m_words += p.words;
        m_characters += p.characters;
    }
    m_pieces.erase(m_pieces.begin() + qsizetype(first), m_pieces.begin() + qsizetype(last));
    m_pieces.insert(m_pieces.begin() + qsizetype(first), fresh.begin(), fresh.end());
    m_length = int(text.size());
}
