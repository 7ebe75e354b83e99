#include "core/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace pelquin {
namespace {

// Creating a break iterator loads ICU's rules, which costs far more than
// walking a page; keep one per thread.
icu::BreakIterator *characterIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            it.reset();
        return it;
    }();
    return iterator.get();
}

const quint8 *buildPairTable()
{
    static quint8 table[0x10000];
    for (UChar32 c = 0; c < 0x10000; ++c) {
        if (U16_IS_SURROGATE(c))
            continue;
        const int kind = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
        quint8 bits = 0;
        // No rule joins what follows to these (a prepended mark, an
        // extending mark or joiner, which a consonant or pictograph may follow).
        if (kind != U_GCB_PREPEND && kind != U_GCB_EXTEND && kind != U_GCB_ZWJ)
            bits |= ClusterPairs::endsBefore;
        // Nor these to what precedes them.
        if (kind != U_GCB_EXTEND && kind != U_GCB_ZWJ && kind != U_GCB_SPACING_MARK)
            bits |= ClusterPairs::startsAfter;
        if (kind == U_GCB_L || kind == U_GCB_V || kind == U_GCB_T || kind == U_GCB_LV || kind == U_GCB_LVT)
            bits |= ClusterPairs::hangul;
        table[c] = bits;
    }
    return table;
}

// A run of this many pairs a cluster surely ends between ends the stretch
// ICU reads; shorter runs between other units are read with them (one ICU
// pass, not many).
constexpr qsizetype kSimpleGap = 16;

// Calls sink(boundary) for every cluster end after 0, up to text.size().
template <typename Sink>
void forEachBoundary(QStringView text, Sink &&sink)
{
    const qsizetype n = text.size();
    if (n == 0)
        return;
    const ClusterPairs pairs;
    icu::BreakIterator *it = characterIterator();
    qsizetype i = 0; // every boundary up to i is given
    while (i < n) {
        if (i + 1 == n) {
            sink(n);
            break;
        }
        if (pairs.surelyEndsBetween(text[i].unicode(), text[i + 1].unicode())) {
            sink(qsizetype(i + 1));
            ++i;
            continue;
        }
        if (text[i] == u'\r' && text[i + 1] == u'\n') {
            ++i; // one cluster; nothing looks back past a line end
            continue;
        }
        // Else ICU reads from i (a sure end, before which no cluster rule
        // looks back, or the start) to the next long run of sure ends.
        qsizetype end = i + 1;
        for (qsizetype run = 0; end + 1 < n; ++end) {
            run = pairs.surelyEndsBetween(text[end].unicode(), text[end + 1].unicode()) ? run + 1 : 0;
            if (run == kSimpleGap) {
                end -= kSimpleGap - 1;
                break;
            }
        }
        if (end + 1 >= n)
            end = n;
        // The boundaries of [i, end], end included when it is the text's.
        const QStringView part = text.sliced(i, std::min(n, end + 1) - i);
        const qsizetype last = end >= n - 1 ? n : end;
        if (!it) {
            // Without ICU data, code points, so counts stay sane.
            for (qsizetype k = 0; k < part.size();) {
                const bool pair = k + 1 < part.size() && part[k].isHighSurrogate() && part[k + 1].isLowSurrogate();
                k += pair ? 2 : 1;
                if (i + k <= last)
                    sink(qsizetype(i + k));
            }
        } else {
            // Read-only alias: no copy of the text.
            const icu::UnicodeString alias(false, reinterpret_cast<const char16_t *>(part.utf16()),
                                           int32_t(part.size()));
            it->setText(alias);
            it->first();
            for (int32_t b = it->next(); b != icu::BreakIterator::DONE && i + b <= last; b = it->next())
                sink(qsizetype(i + b));
            // The iterator must not keep pointing at a text that may go away.
            it->setText(icu::UnicodeString());
        }
        i = last;
    }
}

} // namespace

Graphemes::Graphemes(const QString &text)
    : m_text(text)
{
    m_bounds.reserve(text.size() + 1);
    forEachBoundary(m_text, [this](qsizetype b) { m_bounds.append(int(b)); });
}

int Graphemes::toUtf16(int offset) const
{
    offset = std::clamp(offset, 0, count());
    return m_bounds[offset];
}

int Graphemes::fromUtf16(int index) const
{
    if (index <= 0)
        return 0;
    if (index >= m_bounds.last())
        return count();
    // Last boundary <= index.
    const auto it = std::upper_bound(m_bounds.cbegin(), m_bounds.cend(), index);
    return int(it - m_bounds.cbegin()) - 1;
}

QStringView Graphemes::at(int offset) const
{
    if (offset < 0 || offset >= count())
        return {};
    return QStringView(m_text).mid(m_bounds[offset], m_bounds[offset + 1] - m_bounds[offset]);
}

QStringView Graphemes::mid(int offset, int length) const
{
    const int start = std::clamp(offset, 0, count());
    const int end = start + std::clamp(length, 0, count() - start);
    return QStringView(m_text).mid(m_bounds[start], m_bounds[end] - m_bounds[start]);
}

char32_t Graphemes::firstCodePoint(int offset) const
{
    return pelquin::firstCodePoint(at(offset));
}

void forEachGraphemeBoundary(QStringView text, const std::function<void(qsizetype)> &sink)
{
    forEachBoundary(text, sink);
}

const quint8 *ClusterPairs::table()
{
    static const quint8 *const built = buildPairTable();
    return built;
}

int graphemeCount(QStringView text)
{
    int n = 0;
    forEachBoundary(text, [&n](qsizetype) { ++n; });
    return n;
}

QStringView leadingGraphemes(QStringView text, int count)
{
    if (count <= 0)
        return text.first(0);
    // A cluster boundary depends only on the text around it, so every
    // boundary of a window but its last is one of the whole text: widen the
    // window until it holds a boundary past the wanted clusters, or is the
    // whole text.
    for (qsizetype window = qsizetype(count) * 4 + 16;; window *= 2) {
        const QStringView part = window < text.size() ? text.first(window) : text;
        int seen = 0;
        int end = int(part.size());
        forEachBoundary(part, [&](qsizetype b) {
            if (++seen == count)
                end = int(b);
        });
        if (seen > count || part.size() == text.size())
            return text.first(end);
    }
}

int graphemeOffsetToUtf16(const QString &text, int offset)
{
    return Graphemes(text).toUtf16(offset);
}

int utf16ToGraphemeOffset(const QString &text, int index)
{
    return Graphemes(text).fromUtf16(index);
}

char32_t firstCodePoint(QStringView text)
{
    if (text.isEmpty())
        return 0;
    const char16_t first = text[0].unicode();
    if (QChar::isHighSurrogate(first) && text.size() > 1 && QChar::isLowSurrogate(text[1].unicode()))
        return QChar::surrogateToUcs4(first, text[1].unicode());
    return first;
}

} // namespace pelquin
