#include "core/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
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

// Code units that never join a neighbour into one cluster: Latin up to the
// combining marks, and Cyrillic without its combining marks (U+0483..U+0489).
// CR LF is the only pair among them that forms one cluster.
bool isSimpleUnit(char16_t u)
{
    return u < 0x0300 || (u >= 0x0400 && u <= 0x0482) || (u >= 0x048A && u <= 0x052F);
}

// Calls sink(boundary) for every cluster end after 0, up to text.size().
template <typename Sink>
void forEachBoundary(QStringView text, Sink &&sink)
{
    if (text.isEmpty())
        return;
    // Most scripts are Latin or Cyrillic: find their clusters without ICU.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return isSimpleUnit(c.unicode()); })) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                continue;
            sink(int(i + 1));
        }
        return;
    }
    icu::BreakIterator *it = characterIterator();
    if (!it) {
        // Without ICU data, fall back to code points so counts stay sane.
        qsizetype i = 0;
        while (i < text.size()) {
            const bool pair = i + 1 < text.size() && text[i].isHighSurrogate() && text[i + 1].isLowSurrogate();
            i += pair ? 2 : 1;
            sink(int(i));
        }
        return;
    }
    // Read-only alias: no copy of the text.
    const icu::UnicodeString alias(false, reinterpret_cast<const char16_t *>(text.utf16()),
                                   int32_t(text.size()));
    it->setText(alias);
    it->first();
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
        sink(int(b));
    // The iterator must not keep pointing at a text that may go away.
    it->setText(icu::UnicodeString());
}

} // namespace

Graphemes::Graphemes(const QString &text)
    : m_text(text)
{
    m_bounds.reserve(text.size() + 1);
    forEachBoundary(m_text, [this](int b) { m_bounds.append(b); });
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

int graphemeCount(QStringView text)
{
    int n = 0;
    forEachBoundary(text, [&n](int) { ++n; });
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
        forEachBoundary(part, [&](int b) {
            if (++seen == count)
                end = b;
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
