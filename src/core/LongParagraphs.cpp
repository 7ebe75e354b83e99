#include "core/LongParagraphs.h"

#include "core/CueIndex.h"
#include "core/Graphemes.h"
#include "core/ScriptLimits.h"
#include "core/WordSplitting.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace LongParagraphs {

// What the program puts in does not count against the script's limit.
static_assert(ScriptLimits::isUncounted(u'\n') && ScriptLimits::isUncounted(clusterCut));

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

// Creating a break iterator loads ICU's rules: one of each kind per thread.
enum class Rules { sentence, line };

icu::BreakIterator *iterator(Rules rules)
{
    const auto make = [](Rules kind) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            kind == Rules::sentence ? icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status)
                                    : icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            it.reset();
        return it;
    };
    thread_local std::unique_ptr<icu::BreakIterator> sentence = make(Rules::sentence);
    thread_local std::unique_ptr<icu::BreakIterator> line = make(Rules::line);
    return rules == Rules::sentence ? sentence.get() : line.get();
}

// Calls visit(boundary) for the boundaries of text by the rules (0 and
// text.size() included), read in place. False when ICU has no such rules.
template <typename Visit>
bool forEachRuleBoundary(Rules rules, QStringView text, Visit &&visit)
{
    icu::BreakIterator *it = iterator(rules);
    if (!it)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    UText *ut = utext_openUChars(nullptr, reinterpret_cast<const UChar *>(text.utf16()), text.size(), &status);
    if (U_SUCCESS(status))
        it->setText(ut, status);
    const bool read = U_SUCCESS(status);
    if (read) {
        for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next())
            visit(qsizetype(b));
    }
    // The iterator must not keep pointing at a text that may go away.
    UErrorCode resetStatus = U_ZERO_ERROR;
    UText *empty = utext_openUChars(nullptr, nullptr, 0, &resetStatus);
    it->setText(empty, resetStatus);
    utext_close(empty);
    utext_close(ut);
    return read;
}

char32_t codePointBefore(QStringView text, qsizetype at)
{
    if (at <= 0)
        return 0;
    const QChar last = text[at - 1];
    if (last.isLowSurrogate() && at >= 2 && text[at - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[at - 2], last);
    return last.unicode();
}

// Calls cut(position) where a cluster longer than maxClusterCodePoints
// gets a dotted circle: before its 31st code point, and after every thirty
// more. Only stretches without a place where a cluster surely ends are
// read for their clusters.
template <typename Cut>
void forEachClusterCut(QStringView text, Cut &&cut)
{
    const qsizetype n = text.size();
    const pelquin::ClusterPairs pairs;
    qsizetype sure = 0;
    for (qsizetype i = 1; i <= n; ++i) {
        if (i < n && !pairs.surelyEndsBetween(text[i - 1].unicode(), text[i].unicode()))
            continue;
        if (i - sure > maxClusterCodePoints) {
            // A stretch of text between two sure ends, read from its start
            // (a cluster rule looks back no further than a sure end).
            const QStringView stretch = text.sliced(sure, i - sure);
            qsizetype start = 0;
            pelquin::forEachGraphemeBoundary(stretch, [&](qsizetype end) {
                if (end - start > maxClusterCodePoints) {
                    int codePoints = 0;
                    for (qsizetype k = start; k < end; ++k) {
                        if (stretch[k].isLowSurrogate() && k > start && stretch[k - 1].isHighSurrogate())
                            continue;
                        if (codePoints == maxClusterCodePoints
                            || (codePoints > maxClusterCodePoints
                                && (codePoints - maxClusterCodePoints) % (maxClusterCodePoints - 1) == 0))
                            cut(sure + k);
                        ++codePoints;
                    }
                }
                start = end;
            });
        }
        sure = i;
    }
}

// Where a line break goes: in place of the blank before `position`, or put
// in before it.
struct Break
{
    qsizetype position = 0;
    bool replaces = false;
};

class Breaker
{
public:
    Breaker(QStringView text, qsizetype from, qsizetype to, qsizetype max)
        : m_text(text), m_from(from), m_to(to), m_max(std::max<qsizetype>(max, 2))
    {}

    std::vector<Break> run()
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
        return std::move(m_breaks);
    }

private:
    // How far past a part's end the rules read (a sentence ends only where
    // what follows says so), and how much of a stretch read from the middle
    // of a sentence is taken as its start.
    static constexpr qsizetype kAhead = 256;
    static constexpr qsizetype kBehind = 64;
    // The stretch before a part's end where a sentence end is looked for first.
    static constexpr qsizetype kNear = 1024;

    // What a place is, for the choice between places (lower is better).
    enum Tier {
        sentenceKeepingWords,      // a sentence end where the words stay, in a part of half the length or more
        lineKeepingWords,          // a line-break opportunity where the words stay
        shortPartKeepingWords,     // either, in a shorter part
        changingWords,             // either, where the words change (Thai, after a hyphen)
        shortPartChangingWords,    // that, in a shorter part
        withinCue,                 // either, inside a cue as long as the part
        betweenCharacters,         // no rule gave a place: between two clusters
        betweenCharactersInsideCue,
        none,
    };

    enum : quint8 { cluster = 1, sentence = 2, line = 4 };

    struct Window
    {
        qsizetype start = 0;       // the part's start
        qsizetype limit = 0;       // the last place a line break may go
        qsizetype longFrom = 0;    // places from here make a part of half the length or more
        qsizetype first = 0;       // the first place a line break may go
        qsizetype last = 0;        // the last place a line break may be put in (not in place of a blank)
    };

    void breakParagraph(qsizetype start, qsizetype end)
    {
        qsizetype s = start;
        while (end - s > m_max) {
            // A part of the paragraph before the stretch that may change
            // is as long as it is: the first break goes early in the stretch.
            Window w;
            w.start = s;
            w.limit = s + m_max;
            if (w.limit < m_from)
                w.limit = m_from + m_max / 2;
            w.longFrom = w.limit - m_max / 2;
            w.first = std::max(s + 1, m_from);
            w.last = std::min({w.limit, m_to, end - 1});
            // A blank just past the part's end may still become its break.
            const qsizetype lastReplaced = std::min({w.limit + 1, m_to, end - 1});
            if (w.first > lastReplaced)
                return;
            std::optional<Break> b = nearSentenceEnd(w, end, lastReplaced);
            if (!b)
                b = bestPlace(w, end, lastReplaced);
            if (!b)
                return;
            m_breaks.push_back(*b);
            s = b->position + (b->replaces ? 1 : 0);
        }
    }

    // The usual case, found cheaply: a sentence end where the words stay
    // shortly before the part's end, between characters that each stand
    // alone. nullopt leaves the choice to bestPlace().
    std::optional<Break> nearSentenceEnd(const Window &w, qsizetype end, qsizetype lastReplaced)
    {
        const qsizetype from = std::max(w.start, lastReplaced - kNear);
        const qsizetype to = std::min(end, lastReplaced + kAhead);
        const qsizetype trusted = from == w.start ? from : from + kBehind;
        std::vector<qsizetype> ends;
        forEachRuleBoundary(Rules::sentence, m_text.sliced(from, to - from), [&](qsizetype b) {
            if (from + b > trusted && from + b >= w.first && from + b <= lastReplaced)
                ends.push_back(from + b);
        });
        for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
            const qsizetype p = *it;
            // Each of the two characters before the place a cluster alone.
            if (p < 2 || !m_pairs.surelyEndsBetween(m_text[p - 1].unicode(), m_text[p].unicode())
                || !m_pairs.surelyEndsBetween(m_text[p - 2].unicode(), m_text[p - 1].unicode()))
                return std::nullopt;
            const std::optional<Break> b = placeAt(w, p, true);
            if (b && tierOf(w, *b, sentence | cluster, p, m_text[p - 1].unicode()) == sentenceKeepingWords)
                return b;
        }
        return std::nullopt;
    }

    // Every place of the part read by the rules, and the best of them.
    std::optional<Break> bestPlace(const Window &w, qsizetype end, qsizetype lastReplaced)
    {
        const qsizetype s = w.start;
        const qsizetype to = std::min(end, lastReplaced + kAhead);
        const QStringView part = m_text.sliced(s, to - s);
        m_kinds.assign(size_t(part.size() + 1), 0);
        m_kinds[0] = cluster;
        pelquin::forEachGraphemeBoundary(part, [&](qsizetype b) { m_kinds[size_t(b)] |= cluster; });
        forEachRuleBoundary(Rules::sentence, part, [&](qsizetype b) { m_kinds[size_t(b)] |= sentence; });
        const bool lines =
            forEachRuleBoundary(Rules::line, part, [&](qsizetype b) { m_kinds[size_t(b)] |= line; });
        if (!lines) {
            // Without ICU's rules: after each blank.
            for (qsizetype i = 1; i < part.size(); ++i) {
                if (isBreakableBlank(part[i - 1]))
                    m_kinds[size_t(i)] |= line;
            }
        }
        std::optional<Break> best;
        Tier bestTier = none;
        qsizetype clusterStart = lastReplaced; // of the cluster that ends at p, once known
        for (qsizetype p = lastReplaced; p >= w.first && bestTier != sentenceKeepingWords; --p) {
            const quint8 kinds = m_kinds[size_t(p - s)];
            if (!(kinds & cluster))
                continue;
            // Only a place that may be of a better kind is looked at.
            const Tier atBest = (kinds & sentence) ? sentenceKeepingWords
                                : (kinds & line)   ? lineKeepingWords
                                                   : betweenCharacters;
            if (atBest >= bestTier)
                continue;
            const std::optional<Break> b = placeAt(w, p, m_kinds[size_t(p - 1 - s)] & cluster);
            if (!b)
                continue;
            clusterStart = std::min(clusterStart, p - 1);
            while (clusterStart > s && !(m_kinds[size_t(clusterStart - s)] & cluster))
                --clusterStart;
            const Tier tier = tierOf(w, *b, kinds, p, pelquin::firstCodePoint(m_text.sliced(clusterStart)));
            // The latest place of the best kind.
            if (tier < bestTier) {
                best = b;
                bestTier = tier;
            }
        }
        return best;
    }

    // The break at place p (a cluster boundary): in place of a blank that
    // stands alone before it, else put in; nullopt when neither may go there.
    std::optional<Break> placeAt(const Window &w, qsizetype p, bool blankStandsAlone) const
    {
        if (p - 1 > w.start && p - 1 >= m_from && p - 1 <= w.limit && blankStandsAlone
            && isBreakableBlank(m_text[p - 1]))
            return Break{p - 1, true};
        if (p <= w.last && p >= m_from)
            return Break{p, false};
        return std::nullopt;
    }

    // kinds: what the rules say of place p; before: the first code point
    // of the cluster before it.
    Tier tierOf(const Window &w, const Break &b, quint8 kinds, qsizetype p, char32_t before)
    {
        const bool cue = insideCue(p);
        if (!(kinds & (sentence | line)))
            return cue ? betweenCharactersInsideCue : betweenCharacters;
        if (cue)
            return withinCue;
        const bool longPart = b.position >= w.longFrom;
        if (keepsWords(b, p, before))
            return !longPart ? shortPartKeepingWords : (kinds & sentence) ? sentenceKeepingWords : lineKeepingWords;
        return longPart ? changingWords : shortPartChangingWords;
    }

    // Whether the display words stay the same with the break: a blank
    // becomes it, or a blank, an ideograph or a cue's edge is beside it.
    bool keepsWords(const Break &b, qsizetype p, char32_t clusterBefore)
    {
        if (b.replaces)
            return true;
        const char32_t after = pelquin::firstCodePoint(m_text.sliced(p));
        if (u_isUWhiteSpace(UChar32(codePointBefore(m_text, p))) || u_isUWhiteSpace(UChar32(after))
            || isWordOfItsOwn(after) || isWordOfItsOwn(clusterBefore))
            return true;
        return atCueEdge(p);
    }

    const std::vector<CueIndex::Range> &cues()
    {
        if (!m_cues)
            m_cues.emplace(m_text);
        return m_cues->cues();
    }

    // Whether a cue holds p (a break at p would fall inside it).
    bool insideCue(qsizetype p)
    {
        const std::vector<CueIndex::Range> &all = cues();
        const auto it = std::upper_bound(all.begin(), all.end(), p,
                                         [](qsizetype at, const CueIndex::Range &r) { return at < r.end; });
        return it != all.end() && it->start < p;
    }

    bool atCueEdge(qsizetype p)
    {
        const std::vector<CueIndex::Range> &all = cues();
        const auto it = std::lower_bound(all.begin(), all.end(), p,
                                         [](const CueIndex::Range &r, qsizetype at) { return r.end < at; });
        return it != all.end() && (it->start == p || it->end == p);
    }

    QStringView m_text;
    qsizetype m_from;
    qsizetype m_to;
    qsizetype m_max;
    const pelquin::ClusterPairs m_pairs;
    std::optional<CueIndex> m_cues;
    std::vector<quint8> m_kinds;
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

bool hasLongCluster(QStringView text)
{
    bool found = false;
    forEachClusterCut(text, [&](qsizetype) { found = true; });
    return found;
}

Result split(QStringView text, qsizetype max)
{
    return splitWithin(text, 0, text.size(), max);
}

Result splitWithin(QStringView text, qsizetype from, qsizetype to, qsizetype max)
{
    from = std::clamp<qsizetype>(from, 0, text.size());
    to = std::clamp<qsizetype>(to, from, text.size());
    Result result;
    // Long clusters cut first, so that the paragraphs find places between
    // clusters.
    QString cutText;
    std::vector<qsizetype> cuts;
    forEachClusterCut(text, [&](qsizetype at) {
        if (at >= from && at <= to)
            cuts.push_back(at);
    });
    if (!cuts.empty()) {
        cutText.reserve(text.size() + qsizetype(cuts.size()));
        qsizetype at = 0;
        for (qsizetype cut : cuts) {
            cutText.append(text.sliced(at, cut - at));
            cutText.append(QChar(clusterCut));
            at = cut;
        }
        cutText.append(text.sliced(at));
        text = cutText;
        to += qsizetype(cuts.size());
        result.cuts = int(cuts.size());
    }
    if (!hasLongParagraph(text, max)) {
        result.text = text.sliced(from, to - from).toString();
        return result;
    }
    const std::vector<Break> breaks = Breaker(text, from, to, max).run();
    result.breaks = int(breaks.size());
    QString &out = result.text;
    out.reserve(to - from + result.breaks);
    qsizetype at = from;
    for (const Break &b : breaks) {
        out.append(text.sliced(at, b.position - at));
        out.append(u'\n');
        at = b.position + (b.replaces ? 1 : 0);
    }
    out.append(text.sliced(at, to - at));
    return result;
}

} // namespace LongParagraphs
