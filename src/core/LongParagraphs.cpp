#include "core/LongParagraphs.h"

#include "core/CueIndex.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>
#include <vector>

namespace LongParagraphs {

namespace {

// What ends a paragraph of the text view (a CR becomes a line end there).
bool endsParagraph(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator;
}

// A blank that may become a line break: not a line end, and not a no-break
// space, which is there to keep its neighbours together.
bool isBreakableBlank(QChar c)
{
    switch (c.unicode()) {
    case 0x00A0:
    case 0x2007:
    case 0x202F:
    case 0xFEFF:
        return false;
    default:
        return c.isSpace() && !endsParagraph(c) && c != QChar::LineSeparator;
    }
}

// A character that never joins its neighbour into one cluster.
bool standsApart(QChar c)
{
    if (c.isSurrogate() || c.unicode() == 0x200D)
        return false;
    switch (c.category()) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return false;
    default:
        return true;
    }
}

class Splitter
{
public:
    Splitter(QStringView text, qsizetype from, qsizetype to, qsizetype max)
        : m_text(text), m_from(from), m_to(to), m_max(std::max<qsizetype>(max, 2))
    {}

    Result run()
    {
        const qsizetype n = m_text.size();
        qsizetype start = 0;
        for (qsizetype i = 0; i <= n; ++i) {
            if (i < n && !endsParagraph(m_text[i]))
                continue;
            if (i - start > m_max && i > m_from && start < m_to)
                breakParagraph(start, i);
            start = i + 1;
        }
        Result result;
        result.breaks = int(m_breaks.size());
        QString &out = result.text;
        out.reserve(m_to - m_from + result.breaks);
        qsizetype at = m_from;
        for (const Break &b : m_breaks) {
            out.append(m_text.mid(at, b.position - at));
            out.append(u'\n');
            at = b.position + (b.replaces ? 1 : 0);
        }
        out.append(m_text.mid(at, m_to - at));
        return result;
    }

private:
    struct Break
    {
        qsizetype position = 0;
        // The blank at position becomes the line break; else one is put in
        // before position.
        bool replaces = true;
    };

    void breakParagraph(qsizetype start, qsizetype end)
    {
        qsizetype s = start;
        while (end - s > m_max) {
            // A part of half the bound up to the bound; a part before the
            // stretch that may change is as long as it is.
            qsizetype lo = s + m_max / 2, hi = s + m_max;
            if (hi < m_from) {
                lo = m_from;
                hi = m_from + m_max / 2;
            }
            lo = std::max(lo, std::max(m_from, s + 1));
            hi = std::min(hi, std::min(m_to, end) - 1);
            if (lo > hi)
                return;
            const std::optional<Break> b = find(s, lo, hi);
            if (!b)
                return;
            m_breaks.push_back(*b);
            const qsizetype next = b->position + (b->replaces ? 1 : 0);
            if (next <= s)
                return;
            s = next;
        }
    }

    std::optional<Break> find(qsizetype s, qsizetype lo, qsizetype hi)
    {
        // A sentence end, else the last blank, outside cues.
        std::optional<qsizetype> blank;
        for (qsizetype p = hi; p >= lo; --p) {
            if (!isBreakableBlank(m_text[p]) || insideCue(p) || !blankStandsAlone(p))
                continue;
            if (endsSentence(p))
                return Break{p, true};
            if (!blank)
                blank = p;
        }
        if (blank)
            return Break{*blank, true};
        // A shorter part, still outside cues.
        const qsizetype first = std::max(s + 1, m_from);
        for (qsizetype p = lo - 1; p >= first; --p) {
            if (isBreakableBlank(m_text[p]) && !insideCue(p) && blankStandsAlone(p))
                return Break{p, true};
        }
        // A cue this long takes a line break as it is (a cue may span lines).
        for (qsizetype p = hi; p >= first; --p) {
            if (isBreakableBlank(m_text[p]) && blankStandsAlone(p))
                return Break{p, true};
        }
        // No blank at all: a line break between two characters.
        for (qsizetype p = hi; p > s && p >= m_from; --p) {
            if (isClusterBoundary(p))
                return Break{p, false};
        }
        return std::nullopt;
    }

    bool endsSentence(qsizetype blank) const
    {
        qsizetype q = blank - 1;
        // Closing quotes and brackets after the sentence's last mark.
        for (int skipped = 0; q >= 0 && skipped < 3; ++skipped, --q) {
            const char16_t c = m_text[q].unicode();
            if (c != u'"' && c != u'\'' && c != u')' && c != u'»' && c != u'”' && c != u'’')
                break;
        }
        if (q < 0)
            return false;
        const char16_t c = m_text[q].unicode();
        return c == u'.' || c == u'!' || c == u'?' || c == u'…';
    }

    bool insideCue(qsizetype at)
    {
        if (!m_cues)
            m_cues.emplace(m_text);
        const std::vector<CueIndex::Range> &cues = m_cues->cues();
        const auto it = std::upper_bound(cues.begin(), cues.end(), at,
                                         [](qsizetype p, const CueIndex::Range &r) { return p < r.end; });
        return it != cues.end() && it->start < at;
    }

    bool blankStandsAlone(qsizetype p) const
    {
        const bool before = p == 0 || standsApart(m_text[p - 1]);
        const bool after = p + 1 >= m_text.size() || standsApart(m_text[p + 1]);
        if (before && after)
            return true;
        return isClusterBoundary(p) && isClusterBoundary(p + 1);
    }

    // Whether a cluster ends at `at`, judged from the characters near it
    // (no cluster of a real text is longer than this window).
    bool isClusterBoundary(qsizetype at) const
    {
        if (at <= 0 || at >= m_text.size())
            return true;
        constexpr qsizetype kReach = 32;
        const qsizetype from = std::max<qsizetype>(0, at - kReach);
        const qsizetype to = std::min(m_text.size(), at + kReach);
        const QStringView window = m_text.mid(from, to - from);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window.data(), int(window.size()));
        finder.setPosition(int(at - from));
        return finder.isAtBoundary();
    }

    QStringView m_text;
    qsizetype m_from;
    qsizetype m_to;
    qsizetype m_max;
    std::optional<CueIndex> m_cues;
    std::vector<Break> m_breaks;
};

} // namespace

bool hasLongParagraph(QStringView text, qsizetype max)
{
    const qsizetype n = text.size();
    if (n <= max)
        return false;
    // Line feeds are found a vector at a time; only a stretch between two
    // of them longer than max is read for the other paragraph ends.
    for (qsizetype start = 0; start <= n;) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = n;
        if (end - start > max) {
            qsizetype from = start;
            for (qsizetype i = start; i < end; ++i) {
                if (endsParagraph(text[i])) {
                    if (i - from > max)
                        return true;
                    from = i + 1;
                }
            }
            if (end - from > max)
                return true;
        }
        start = end + 1;
    }
    return false;
}

Result split(QStringView text, qsizetype max)
{
    return splitWithin(text, 0, text.size(), max);
}

Result splitWithin(QStringView text, qsizetype from, qsizetype to, qsizetype max)
{
    from = std::clamp<qsizetype>(from, 0, text.size());
    to = std::clamp<qsizetype>(to, from, text.size());
    if (!hasLongParagraph(text, max))
        return Result{text.mid(from, to - from).toString(), 0};
    return Splitter(text, from, to, max).run();
}

} // namespace LongParagraphs
