/*
 * Shows a script as a column of words that scrolls to keep the tracked word on the reading line,
 * and lets the user tap a word or scroll by hand. A changed input leads to recalculateTracking(),
 * which turns the tracked word's y into a target; applyTrackingTarget() decides whether the column
 * may move there. The tracking offset and the manual offset each have a logical value, used for
 * decisions, and a displayed one, which an animation moves; painting adds the displayed two.
 * Positions come from the layout through takePositions() and may arrive in parts, so m_wordY can
 * be shorter than the word list.
 */
#include "reading/SpeechScrollView.h"

#include "core/Presets.h"
#include "platform/Clock.h"
#include "platform/Numeric.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

QFont defaultReadingFont()
{
    QFont font;
    font.setPixelSize(18);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Fades a premultiplied image from topAlpha in its first row to
// bottomAlpha in its last, as a vertical gradient masking it would (at
// each row's centre). Most of a band is empty: blank pixels are skipped.
void fadeRows(QImage &image, double topAlpha, double bottomAlpha)
{
    const int rows = image.height(), columns = image.width();
    for (int y = 0; y < rows; ++y) {
        // With ten rows fading from 1 to 0, the first row gets 0.95 and the last 0.05.
        const double alpha = topAlpha + (bottomAlpha - topAlpha) * (y + 0.5) / rows;
        const quint32 a = quint32(std::lround(std::clamp(alpha, 0.0, 1.0) * 256));
        if (a >= 256)
            continue;
        // Each mask picks two alternate channels, leaving eight empty bits above each for its
        // product, so one multiplication scales both. A channel of 200 with a = 128 becomes 25600
        // / 256 = 100.
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < columns; ++x) {
            const quint32 p = row[x];
            if (p == 0)
                continue;
            // All four premultiplied channels scaled by a / 256.
            row[x] = (((p & 0x00ff00ffu) * a >> 8) & 0x00ff00ffu) | (((p >> 8) & 0x00ff00ffu) * a & 0xff00ff00u);
        }
    }
}

// A phase-less wheel (a notched mouse wheel) has no end event: the gesture
// ends after this much quiet.
constexpr std::chrono::milliseconds wheelQuiet{250};

} // namespace

SpeechScrollView::SpeechScrollView(QWidget *parent, pelquin::Clock *clock)
    : QWidget(parent), m_readingPosition(ReadingPosition::centered),
      m_scrollAnimation(new QVariantAnimation(this)), m_manualAnimation(new QVariantAnimation(this)),
      m_maskAnimation(new QVariantAnimation(this)),
      m_clock(clock ? *clock : pelquin::Clock::system()), m_wheelQuiet(m_clock.makeTimer([this] { endScroll(); }, false))
{
    // The view paints words and no background, so whatever lies beneath shows through.
    setAttribute(Qt::WA_TranslucentBackground);
    // setFont() can deliver a FontChange to changeEvent() at once, which uses the animations; they
    // must exist by now.
    setFont(defaultReadingFont());
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_displayedScroll = v.toDouble();
        update();
    });
    connect(m_manualAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_displayedManual = v.toDouble();
        update();
    });
    m_maskAnimation->setObjectName(QStringLiteral("topFade"));
    connect(m_maskAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_topFade = v.toDouble();
        update();
    });
    relayout();
}

SpeechScrollView::~SpeechScrollView() = default;

// ---- inputs ---------------------------------------------------------------

void SpeechScrollView::setWords(const QStringList &words)
{
    if (words == m_words)
        return;
    m_words = words;
    // Both animations stop first; a later step of either would overwrite the offsets set below.
    m_manualAnimation->stop();
    m_scrollAnimation->stop();
    m_scrollOffset = m_displayedScroll = startOffset();
    m_manualOffset = m_displayedManual = 0;
    // Everything measured on the old text is dropped. Clearing m_hasAppliedTrackingTarget lets the
    // first target for the new text move the column in either direction.
    m_stableTopLineCenter.reset();
    m_stableLineAdvance.reset();
    m_allowsNextBackwardTrackingUpdate = false;
    m_hasAppliedTrackingTarget = false;
    m_anchoredLayoutWidth = 0;
    m_anchoredParagraphBreaks.clear();
    // Emptied before relayout(), so that reportPositions() takes the coming positions as a first
    // set and tracks again even where the tracked word has the same y.
    m_wordY.clear();
    relayout();
    update();
}

void SpeechScrollView::setHighlightedCharCount(int count)
{
    if (count == m_highlightedCharCount)
        return;
    const int old = m_highlightedCharCount;
    m_highlightedCharCount = count;
    updateWordsRead(old, count);
    // In smooth mode the column follows setSmoothWordProgress(), so the count changes no offset
    // here.
    if (m_smoothScroll)
        return;
    // A new count ends any hand-made displacement and brings the reading line back to the tracked
    // word.
    setManualOffsetNow(0);
    recalculateTracking(m_containerHeight);
}

void SpeechScrollView::setHighlightColor(const QColor &color)
{
    m_style.highlightColor = color;
    update();
}

void SpeechScrollView::setCueColor(const QColor &color)
{
    m_style.cueColor = color;
    update();
}

void SpeechScrollView::setCueUnreadOpacity(double opacity)
{
    m_style.cueUnreadOpacity = opacity;
    update();
}

void SpeechScrollView::setCueReadOpacity(double opacity)
{
    m_style.cueReadOpacity = opacity;
    update();
}

void SpeechScrollView::setOnWordTap(std::function<void(int)> onWordTap)
{
    m_onWordTap = std::move(onWordTap);
}

void SpeechScrollView::setOnManualScroll(std::function<void(bool, double)> onManualScroll)
{
    m_onManualScroll = std::move(onManualScroll);
}

void SpeechScrollView::setSmoothScroll(bool smooth)
{
    if (smooth == m_smoothScroll)
        return;
    // The column stays where it is; the next progress, count or layout change moves it by the new
    // mode's rule.
    m_smoothScroll = smooth;
    m_style.highlightWords = !smooth;
    update();
}

void SpeechScrollView::setSmoothWordProgress(double progress)
{
    // Besides being unusable as a position, NaN differs from itself, so it would get past the
    // equality test below every time.
    if (!std::isfinite(progress))
        progress = 0;
    if (progress == m_smoothWordProgress)
        return;
    const double old = m_smoothWordProgress;
    // Stored in either mode, so the value is current when smooth scrolling is switched on.
    m_smoothWordProgress = progress;
    if (!m_smoothScroll)
        return;
    // applyTrackingTarget() normally refuses to move the text back; a drop in progress grants one
    // such move.
    if (progress < old)
        m_allowsNextBackwardTrackingUpdate = true;
    setManualOffsetNow(0);
    recalculateTracking(m_containerHeight);
}

void SpeechScrollView::setIsListening(bool listening)
{
    if (listening == m_isListening)
        return;
    m_isListening = listening;
    if (listening) {
        setManualOffsetNow(0);
        recalculateTracking(m_containerHeight);
    }
}

void SpeechScrollView::setReadingPosition(ReadingPosition position)
{
    if (position == m_readingPosition)
        return;
    m_readingPosition = position;
    // The top edge fades only when the line is centred; the fade comes and
    // goes with the same timing as the text's move.
    const double topFade = position == ReadingPosition::centered ? 1.0 : 0.0;
    m_maskAnimation->stop();
    // With no duration, a zero one or a hidden widget, the fade takes its final value at once.
    // Otherwise it starts from the current m_topFade, so a change made midway continues without a
    // jump.
    if (m_transitionDuration && *m_transitionDuration > 0 && isVisible()) {
        m_maskAnimation->setStartValue(m_topFade);
        m_maskAnimation->setEndValue(topFade);
        m_maskAnimation->setDuration(pelquin::checkedRound(*m_transitionDuration * 1000, 0, 60000));
        m_maskAnimation->setEasingCurve(QEasingCurve::OutCubic);
        m_maskAnimation->start();
    } else {
        m_topFade = topFade;
    }
    setManualOffsetNow(0);
    // The reading line has moved, so the line metrics are measured anew and the next target is
    // free to go either way.
    m_stableTopLineCenter.reset();
    m_stableLineAdvance.reset();
    m_allowsNextBackwardTrackingUpdate = false;
    m_hasAppliedTrackingTarget = false;
    // An unset duration differs from zero: the text first heads for its start offset, and tracking
    // follows from the event loop.
    if (!m_transitionDuration) {
        setScrollOffsetAnimated(startOffset());
        recalculateLater();
        update();
        return;
    }
    const double d = *m_transitionDuration;
    captureStableLineMetrics(m_wordY);
    // The number tells an outdated timer from the current one. With 0.5 s transitions begun at 0
    // and 0.1 s, the first timer fires at 0.5 s, finds a newer generation and leaves the flag set
    // until 0.6 s.
    const int generation = ++m_readingPositionAnimationGeneration;
    // Set before recalculateTracking(), because setScrollOffsetAnimated() reads the flag to choose
    // the transition's own duration.
    m_isAnimatingReadingPositionChange = d > 0;
    recalculateTracking(m_containerHeight);
    if (d > 0) {
        m_clock.singleShot(std::chrono::milliseconds(pelquin::checkedRound(d * 1000, 0, 3600000)), this, [this, generation] {
            if (generation == m_readingPositionAnimationGeneration)
                m_isAnimatingReadingPositionChange = false;
        });
    }
    update();
}

void SpeechScrollView::setReadingPositionTransitionDuration(std::optional<double> seconds)
{
    m_transitionDuration = seconds;
}

void SpeechScrollView::setParagraphBreakBeforeWordIndices(const QSet<int> &indices)
{
    if (indices == m_paragraphBreaks)
        return;
    m_paragraphBreaks = indices;
    relayout();
    update();
}

// ---- layout and tracking --------------------------------------------------

double SpeechScrollView::startOffset() const
{
    // Near the top, the column rests unshifted, with its first line at the upper edge.
    if (m_readingPosition == ReadingPosition::nearTop)
        return 0;
    // A height of 300 with a point size of 18 starts the column at 150 - 12.6 = 137.4.
    return m_containerHeight * 0.5 - 0.7 * WordFlowMetrics::of(font()).pointSize;
}

void SpeechScrollView::relayout()
{
    // A long page's first lines come at once, the rest a little later.
    m_layout.setInputs(m_words, font(), m_paragraphBreaks, width(), this, [this] {
        takePositions();
        update();
    });
    m_laidOutWidth = width();
    takePositions();
}

void SpeechScrollView::takePositions()
{
    const QList<double> &positions = m_layout.wordYPositions();
    // QList shares its data, so after reportPositions() m_wordY points at the layout's own buffer.
    // The same address and length mean nothing new, without comparing the values.
    if (positions.constData() != m_wordY.constData() || positions.size() != m_wordY.size())
        reportPositions(positions);
}

int SpeechScrollView::trackedIndex() const
{
    if (m_smoothScroll) {
        const int last = std::max(int(m_words.size()) - 1, 0);
        // Progress 12.7 tracks word 12; the fraction is used later by trackedY(). The upper bound
        // keeps progress past the end on the last word.
        return pelquin::checkedInt(std::floor(m_smoothWordProgress), 0, last);
    }
    return activeWordIndex();
}

void SpeechScrollView::reportPositions(const QList<double> &newPositions)
{
    const int tracked = trackedIndex();
    const bool inOld = tracked < m_wordY.size();
    const bool inNew = tracked < newPositions.size();
    // The tracked word counts as unchanged if its y is the same, or if neither list reaches it
    // yet.
    const bool unchanged = (inOld && inNew && m_wordY[tracked] == newPositions[tracked]) || (!inOld && !inNew);
    const bool widthMoved = std::abs(m_anchoredLayoutWidth - width()) > 0.5;
    const bool breaksDiffer = m_paragraphBreaks != m_anchoredParagraphBreaks;
    // The present offset was worked out from other positions, so the rule against moving back is
    // lifted for the next target.
    if (widthMoved || breaksDiffer || !unchanged)
        m_hasAppliedTrackingTarget = false;
    const bool oldEmpty = m_wordY.isEmpty();
    // Measured before tracking runs, because topReadingAnchor() may read these metrics.
    captureStableLineMetrics(newPositions);
    m_wordY = newPositions;
    // When further lines arrive below a tracked word that has not moved, the list is stored and
    // the column stays still.
    if (newPositions.isEmpty() || (unchanged && !breaksDiffer && !oldEmpty && !widthMoved))
        return;
    m_anchoredLayoutWidth = width();
    m_anchoredParagraphBreaks = m_paragraphBreaks;
    recalculateTracking(m_containerHeight);
}

void SpeechScrollView::updateWordsRead(int before, int after)
{
    // Only the words whose look the read count changes are drawn again: from
    // the word at the smaller count through the word at the larger one and
    // the next word to read at either count (a move of the column redraws
    // everything anyway).
    const WordFlowLines &lines = m_layout.lines();
    const QList<WordItem> &items = lines.items;
    // Without a complete, matching layout the changed rows can't be worked out, so the whole
    // widget is redrawn.
    if (items.isEmpty() || items.size() != m_words.size() || m_wordY.size() != items.size()) {
        update();
        return;
    }
    // Wide integers keep the sums and the subtraction below from overflowing at the ends of the
    // int range.
    const long long low = std::min(before, after), high = std::max(before, after);
    auto firstChanged = std::partition_point(items.begin(), items.end(), [low](const WordItem &item) {
        return (long long)item.charOffset + item.length < low - 1;
    });
    // Finds the first word starting beyond the larger count, which is redrawn as well. With words
    // at offsets 0, 4 and 8, of lengths 3, 3 and 5, going from 3 to 7 covers all three.
    auto lastChanged = std::partition_point(items.begin(), items.end(),
                                            [high](const WordItem &item) { return item.charOffset <= high; });
    int first = int(firstChanged - items.begin());
    int last = int(lastChanged - items.begin());
    first = std::max(first - 1, 0);
    last = std::min(last, int(items.size()) - 1);
    // A negative index means there is no next word. The next word can lie outside the range found
    // above, so the range is widened to hold it.
    for (int next : {m_layout.nextWordIndex(before), m_layout.nextWordIndex(after)}) {
        if (next >= 0) {
            first = std::min(first, next);
            last = std::max(last, next);
        }
    }
    // The lines holding them, with room for glyphs reaching out of their
    // line and for a paragraph's dots above it.
    const WordFlowMetrics &m = lines.metrics;
    const double reach = std::ceil(QFontMetricsF(font()).height() * 0.3) + 2;
    const double offset = displayedOffset();
    // m_wordY holds line centres in column coordinates; half a line height gives the edges, and
    // the displayed offset turns them into widget rows.
    const double top = m_wordY[first] - m.lineHeight * 0.5 - std::max(reach, 16.0) + offset;
    const double bottom = m_wordY[last] + m.lineHeight * 0.5 + reach + offset;
    const QRect rows(0, int(std::floor(top)), width(), int(std::ceil(bottom) - std::floor(top)));
    update(rows.intersected(rect()));
}

int SpeechScrollView::wordIndexAtOffset(int charOffset) const
{
    const QList<WordItem> &items = m_layout.lines().items;
    // A layout made for another number of words can't be searched for this text, so the first word
    // stands in.
    if (items.isEmpty() || m_layout.lines().words.size() != m_words.size())
        return 0;
    // Word ends grow along the page: the first end at or past the offset.
    auto it = std::partition_point(items.begin(), items.end(), [charOffset](const WordItem &item) {
        return (long long)item.charOffset + item.length < charOffset;
    });
    // This index lies past the positions known so far; callers test it against m_wordY and leave
    // the column alone until the line is laid out.
    if (it == items.end() && items.size() < m_words.size())
        return int(m_words.size()) - 1; // past the lines laid out so far: no position yet
    if (it == items.end())
        return items.size() < 2 ? 0 : int(items.size()) - 1;
    return it->id;
}

int SpeechScrollView::activeWordIndex() const
{
    return wordIndexAtOffset(m_highlightedCharCount);
}

std::optional<double> SpeechScrollView::trackedY() const
{
    if (!m_smoothScroll) {
        const int active = activeWordIndex();
        if (active < m_wordY.size())
            return m_wordY[active];
        return std::nullopt;
    }
    const int i = trackedIndex();
    if (i >= m_wordY.size())
        return std::nullopt;
    // The fraction slides the reading line towards the next word: progress 4.25 with word 4 at 100
    // and word 5 at 140 gives 110. Between words of one line y is equal, so the column rests.
    const double f = m_smoothWordProgress - std::floor(m_smoothWordProgress);
    const double y = m_wordY[i];
    const double nextY = i + 1 < m_wordY.size() ? m_wordY[i + 1] : y;
    return y + (std::clamp(f, 0.0, 1.0)) * (nextY - y);
}

double SpeechScrollView::topReadingAnchor() const
{
    const WordFlowMetrics m = WordFlowMetrics::of(font());
    // The anchor is one line advance below the first line's centre, so the tracked line settles in
    // the second row: a line height of 24 and an advance of 30 give 42. Once a transition duration
    // is set, the font's metrics are used instead of the measured ones.
    if (m_transitionDuration)
        return m.lineHeight * 0.5 + m.lineAdvance;
    return m_stableTopLineCenter.value_or(m.lineHeight * 0.5) + m_stableLineAdvance.value_or(m.lineAdvance);
}

void SpeechScrollView::recalculateTracking(double h)
{
    const std::optional<double> y = trackedY();
    // Leaving without a target keeps m_hasAppliedTrackingTarget as it was, so the first position
    // to arrive can still be applied freely.
    if (!y)
        return;
    // Near the top, with the anchor at 42, a line at 12 gives 0 and a line at 102 gives -60: the
    // column stays put until the text reaches the anchor. Centred in a height of 300, a line at
    // 200 gives -50.
    double target;
    if (m_readingPosition == ReadingPosition::nearTop)
        target = std::min(topReadingAnchor(), *y) - *y;
    else
        target = h * 0.5 - *y;
    applyTrackingTarget(target, false);
}

// Lets the text move forward, which is towards smaller offsets, and holds it against small or
// backward corrections. From -100, a target of -130 is followed, while -100.5 and -70 are ignored
// unless this is the first target, the move is forced or a backward step was granted.
void SpeechScrollView::applyTrackingTarget(double target, bool force)
{
    if (!m_hasAppliedTrackingTarget || target < m_scrollOffset - 1 || force || m_allowsNextBackwardTrackingUpdate)
        setScrollOffsetAnimated(target);
    m_hasAppliedTrackingTarget = true;
    // The grant covers a single decision and is used up even when the target would have been
    // followed anyway.
    m_allowsNextBackwardTrackingUpdate = false;
}

void SpeechScrollView::captureStableLineMetrics(const QList<double> &positions)
{
    if (m_readingPosition != ReadingPosition::nearTop)
        return;
    // Values once measured are kept until reset, so the anchor doesn't drift as more lines arrive.
    if (m_stableTopLineCenter && m_stableLineAdvance)
        return;
    // Group (index, y) by line: positions grow with the index.
    QList<std::pair<double, int>> lines; // line y, smallest word index
    // Words whose y lies within half a point of the line's first word belong to that line.
    for (int i = 0; i < positions.size(); ++i) {
        if (lines.isEmpty() || std::abs(positions[i] - lines.last().first) > 0.5)
            lines.append({positions[i], i});
    }
    if (lines.isEmpty())
        return;
    if (!m_stableTopLineCenter)
        m_stableTopLineCenter = lines.first().first;
    if (!m_stableLineAdvance) {
        // A line that opens a paragraph may stand further from the one before, so such pairs are
        // passed over. Lines at 12, 60 and 90 with a break at the second give an advance of 30. If
        // no pair fits, the value stays unset and a later call tries again.
        for (int k = 1; k < lines.size(); ++k) {
            if (m_paragraphBreaks.isEmpty() || !m_paragraphBreaks.contains(lines[k].second)) {
                m_stableLineAdvance = lines[k].first - lines[k - 1].first;
                break;
            }
        }
    }
}

void SpeechScrollView::resetLiveTypographyLayout()
{
    setManualOffsetNow(0);
    m_stableTopLineCenter.reset();
    m_stableLineAdvance.reset();
    // No widget has a width of -1, so the next reportPositions() sees a moved width and tracks
    // again.
    m_anchoredLayoutWidth = -1;
    m_hasAppliedTrackingTarget = false;
}

void SpeechScrollView::recalculateLater()
{
    // Several requests before the event loop runs lead to one recalculation, since only the newest
    // number still matches.
    const int generation = ++m_deferredGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == m_deferredGeneration)
                recalculateTracking(m_containerHeight);
        },
        Qt::QueuedConnection);
}

// ---- animation ------------------------------------------------------------

void SpeechScrollView::setScrollOffsetAnimated(double value)
{
    // The logical offset takes the target at once; later decisions compare against it while the
    // displayed text is still on its way.
    m_scrollOffset = value;
    m_scrollAnimation->stop();
    int duration;
    QEasingCurve curve;
    if (m_isAnimatingReadingPositionChange && m_transitionDuration) {
        duration = pelquin::checkedRound(*m_transitionDuration * 1000, 0, 60000);
        curve = QEasingCurve::OutCubic; // critically damped spring
    } else if (m_smoothScroll) {
        duration = 60;
        curve = QEasingCurve::Linear;
    } else {
        duration = 500;
        curve = QEasingCurve::OutCubic;
    }
    // A hidden widget gets the final value directly, so it appears in place when shown.
    if (duration <= 0 || !isVisible()) {
        m_displayedScroll = value;
        update();
        return;
    }
    m_scrollAnimation->setDuration(duration);
    m_scrollAnimation->setEasingCurve(curve);
    // Starting from the displayed offset, not the old target, lets a new move take over from a
    // running one without a jump.
    m_scrollAnimation->setStartValue(m_displayedScroll);
    m_scrollAnimation->setEndValue(value);
    m_scrollAnimation->start();
}

void SpeechScrollView::setManualOffsetAnimated(double value, int durationMs, bool spring)
{
    m_manualOffset = value;
    // As for the tracking offset, the logical value is already final here and the animation moves
    // the displayed one.
    m_manualAnimation->stop();
    if (!isVisible()) {
        m_displayedManual = value;
        update();
        return;
    }
    m_manualAnimation->setDuration(durationMs);
    QEasingCurve curve(spring ? QEasingCurve::OutBack : QEasingCurve::OutCubic);
    if (spring)
        curve.setOvershoot(0.6); // a spring damped to 0.7 overshoots a little
    m_manualAnimation->setEasingCurve(curve);
    m_manualAnimation->setStartValue(m_displayedManual);
    m_manualAnimation->setEndValue(value);
    m_manualAnimation->start();
}

void SpeechScrollView::setManualOffsetNow(double value)
{
    // A stopped animation has state 0, so this returns when the value is both set and settled.
    // Otherwise a visible text glides there in 150 ms despite the method's name.
    if (value == m_manualOffset && !m_manualAnimation->state())
        return;
    setManualOffsetAnimated(value, 150, false);
}

double SpeechScrollView::displayedOffset() const
{
    return m_displayedScroll + m_displayedManual;
}

bool SpeechScrollView::isAnimating() const
{
    return m_scrollAnimation->state() == QAbstractAnimation::Running
           || m_manualAnimation->state() == QAbstractAnimation::Running
           || m_maskAnimation->state() == QAbstractAnimation::Running;
}

// ---- taps and manual scrolling ----------------------------------------------

double SpeechScrollView::manualLowerLimit() const
{
    // The last line may be pulled up as far as the middle: a greatest y of 1000 in a height of 300
    // gives -850. A text shorter than half the height gives 0.
    const double maxY = m_wordY.isEmpty() ? 0.0 : *std::max_element(m_wordY.begin(), m_wordY.end());
    return -std::max(0.0, maxY - m_containerHeight * 0.5);
}

void SpeechScrollView::tapWord(int c)
{
    // Looked up before the callback runs, since the callback may change the words or the count.
    const int index = wordIndexAtOffset(c);
    setManualOffsetNow(0);
    // If the callback lowers the count in response, tracking is already allowed to go back to it.
    if (c < m_highlightedCharCount)
        m_allowsNextBackwardTrackingUpdate = true;
    if (m_onWordTap)
        m_onWordTap(c);
    if (index < m_wordY.size()) {
        const double y = m_wordY[index];
        const double target = m_readingPosition == ReadingPosition::nearTop ? std::min(topReadingAnchor(), y) - y
                                                                             : m_containerHeight * 0.5 - y;
        // Forced, so a tap moves the column in either direction and even by less than a point.
        applyTrackingTarget(target, true);
    }
}

void SpeechScrollView::scrollBy(double delta)
{
    if (!std::isfinite(delta))
        return;
    // Smooth mode takes hand scrolling while listening, word mode while not listening; in the
    // other states the movement is dropped.
    const bool accepted = m_smoothScroll ? m_isListening : !m_isListening;
    if (!accepted)
        return;
    // The first movement reports the start of the gesture once; endScroll() clears the flag and
    // reports its end.
    if (m_smoothScroll && !m_isUserScrolling) {
        m_isUserScrolling = true;
        if (m_onManualScroll)
            m_onManualScroll(true, 0);
    }
    double m = m_manualOffset + delta;
    // With half = 150, an offset of 200 is drawn in to 160; with a lower limit of -850, one of
    // -900 becomes -860.
    const double half = m_containerHeight * 0.5;
    const double lower = manualLowerLimit();
    // Beyond the ends the text follows only a fifth of the movement.
    if (m > half)
        m = half + (m - half) * 0.2;
    if (m < lower)
        m = lower - (lower - m) * 0.2;
    // Displayed and logical values are set together, so the text stays under the hand with no
    // animation lagging behind.
    m_manualAnimation->stop();
    m_manualOffset = m_displayedManual = m;
    update();
}

void SpeechScrollView::endScroll()
{
    m_wheelQuiet->stop();
    if (m_smoothScroll && m_isUserScrolling) {
        // Read before the manual offset returns to 0, because that offset is part of the position
        // being measured.
        const double progress = wordProgressAtCurrentOffset();
        setManualOffsetAnimated(0, 150, false);
        m_isUserScrolling = false;
        // The user may have gone back in the text, so the next target is allowed to follow there.
        m_allowsNextBackwardTrackingUpdate = true;
        if (m_onManualScroll)
            m_onManualScroll(false, progress);
        return;
    }
    // In word mode the text stays where it was left; only a position beyond an end springs back to
    // that end.
    const double half = m_containerHeight * 0.5;
    const double lower = manualLowerLimit();
    if (m_manualOffset > half)
        setManualOffsetAnimated(half, 300, true);
    else if (m_manualOffset < lower)
        setManualOffsetAnimated(lower, 300, true);
}

double SpeechScrollView::wordProgressAtCurrentOffset() const
{
    if (m_wordY.isEmpty())
        return m_smoothWordProgress;
    // The reverse of tracking: r is the reading line in the view and c the column's y lying on it.
    // A height of 300 with offsets adding up to -50 gives c = 200; words 7 and 8 at 180 and 220
    // then give progress 7.5.
    const double r = m_readingPosition == ReadingPosition::nearTop ? topReadingAnchor() : m_containerHeight * 0.5;
    const double c = r - (m_scrollOffset + m_manualOffset);
    // y grows with the index: bisect for the first pair that brackets c.
    auto after = std::lower_bound(m_wordY.begin(), m_wordY.end(), c);
    // Below the last known line, the last word with a position is reported.
    if (after == m_wordY.end())
        return double(m_wordY.size() - 1);
    const int j = int(after - m_wordY.begin());
    if (j == 0)
        return 0;
    // Words grow downward: (j - 1, j) is the first pair with y(i) <= c <= y(j).
    const double yi = m_wordY[j - 1];
    const double yj = m_wordY[j];
    return (j - 1) + (c - yi) / (yj - yi);
}

// ---- events ---------------------------------------------------------------

void SpeechScrollView::showEvent(QShowEvent *)
{
    // The first showing sets the starting position; hiding and showing again keeps the place
    // reached.
    if (m_shown)
        return;
    m_shown = true;
    m_containerHeight = height();
    m_hasAppliedTrackingTarget = false;
    m_scrollAnimation->stop();
    m_scrollOffset = m_displayedScroll = startOffset();
    recalculateLater();
}

void SpeechScrollView::resizeEvent(QResizeEvent *event)
{
    if (event->size().height() != event->oldSize().height()) {
        m_containerHeight = height();
        m_hasAppliedTrackingTarget = false;
        // With nothing read yet the text goes back to its start offset for the new height;
        // otherwise the tracked word is put on the moved reading line.
        if (m_highlightedCharCount != 0 || m_smoothWordProgress != 0) {
            recalculateTracking(m_containerHeight);
        } else {
            m_scrollAnimation->stop();
            m_scrollOffset = m_displayedScroll = startOffset();
        }
    }
    if (event->size().width() != event->oldSize().width()) {
        // Marks the width as moved before relayout(), so the wrapped positions are tracked afresh.
        m_anchoredLayoutWidth = -1;
        m_hasAppliedTrackingTarget = false;
        relayout();
        recalculateTracking(m_containerHeight);
    }
    m_topBand.image = m_bottomBand.image = QImage();
}

void SpeechScrollView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Family, size and weight all affect wrapping and line height, so a new font invalidates
    // positions and metrics alike; other changes need nothing here.
    if (event->type() != QEvent::FontChange)
        return;
    // Must precede relayout(), which reads the width and the flag reset here when it reports
    // positions.
    resetLiveTypographyLayout();
    relayout();
    recalculateLater();
    update();
}

void SpeechScrollView::wheelEvent(QWheelEvent *event)
{
    // Trackpads report pixels (one point each), notched wheels 120 per notch
    // (ten points each).
    const double delta = !event->pixelDelta().isNull() ? event->pixelDelta().y()
                                                       : event->angleDelta().y() / 120.0 * 10.0;
    scrollBy(delta);
    // A device with phases ends its gesture itself. Without phases, each event restarts the quiet
    // timer, so endScroll() runs 250 ms after the last one.
    if (event->phase() == Qt::ScrollEnd || event->phase() == Qt::ScrollMomentum)
        m_wheelQuiet->stop();
    if (event->phase() == Qt::ScrollEnd)
        endScroll();
    else if (event->phase() == Qt::NoScrollPhase)
        m_wheelQuiet->start(wheelQuiet);
    event->accept();
}

void SpeechScrollView::mousePressEvent(QMouseEvent *event)
{
    m_pressPos = event->position();
    event->accept();
}

void SpeechScrollView::mouseReleaseEvent(QMouseEvent *event)
{
    // Movement is the sum of both axes: 3 right and 2 down make 5, which is a drag and not a tap.
    if (event->button() != Qt::LeftButton || (event->position() - m_pressPos).manhattanLength() > 4) {
        event->ignore();
        return;
    }
    // The displayed offset is used, so a tap during an animation hits the word seen under the
    // pointer.
    const QPointF columnPoint = event->position() - QPointF(0, displayedOffset());
    const int index = m_layout.wordAt(columnPoint);
    if (index < 0 || index >= m_layout.lines().items.size())
        return;
    tapWord(m_layout.lines().items[index].charOffset);
}

void SpeechScrollView::paintEvent(QPaintEvent *event)
{
    const double w = width(), h = height();
    if (w <= 0 || h <= 0)
        return;
    // Only the rows asked for are drawn; a whole frame also forgets the
    // images of lines it no longer shows.
    const QRect exposed = event->rect().intersected(rect());
    m_wordImages.nextFrame(exposed == rect());
    const double offset = displayedOffset();
    const double viewport = m_wordY.isEmpty() ? 0.0 : h;
    // The bottom 5 % always fades out, the top 5 % only when centred. The
    // words between are drawn straight onto the widget; each faded band is
    // drawn into an image of its own and masked there.
    const double band = std::ceil(h * 0.05); // whole pixels: the bands meet the middle without a seam
    // The fade runs against the alpha: m_topFade 1 makes the outermost row almost transparent,
    // while 0 gives alpha 1 and leaves the top rows to the middle part.
    const double topAlpha = 1 - std::clamp(m_topFade, 0.0, 1.0);
    const bool topFades = topAlpha < 1;
    QPainter painter(this);
    // Only the lines that reach into the exposed part of the middle are
    // drawn there; each band draws only its own, and only when exposed.
    const double middleTop = std::max(topFades ? band : 0.0, double(exposed.top()));
    // QRect's bottom() is the last row inside, hence the + 1. At height 300 with both edges faded,
    // the middle runs from 15 to 285.
    const double middleHeight = std::min(h - band, double(exposed.bottom() + 1)) - middleTop;
    if (middleHeight > 0) {
        painter.save();
        painter.setClipRect(QRectF(0, middleTop, w, middleHeight));
        // The shift down is matched by subtracting middleTop from the offset, so words land where
        // they would without it while the layout works from a zero of its own.
        painter.translate(0, middleTop);
        m_layout.paint(painter, offset - middleTop, viewport > 0 ? middleHeight : 0.0, m_highlightedCharCount, m_style,
                       &m_wordImages);
        painter.restore();
    }
    if (topFades && exposed.top() < band)
        paintFadedBand(painter, m_topBand, 0, band, topAlpha, 1);
    if (exposed.bottom() + 1 > h - band)
        paintFadedBand(painter, m_bottomBand, h - band, band, 1, 0);

    // Images are kept for the words in the window the layout draws from.
    const auto [first, end] = m_layout.visibleLines(offset, viewport);
    const WordFlowLines &lines = m_layout.lines();
    // The line range is half-open, so end - 1 is the last visible line; an empty range keeps no
    // images.
    if (first < end)
        m_wordImages.keepOnly(lines.lineStarts[first], lines.lineEnd(end - 1));
    else
        m_wordImages.keepOnly(0, 0);
    // One word of the lines about to scroll in each frame: they are ready
    // long before they show.
    m_layout.prepareImages(m_wordImages, offset, viewport, 1);
}

void SpeechScrollView::paintFadedBand(QPainter &painter, FadedBand &band, double top, double bandHeight,
                                      double topAlpha, double bottomAlpha)
{
    const qreal dpr = painter.device()->devicePixelRatioF();
    // Counted in device pixels and rounded up: 400 x 15 points at a ratio of 2 make an 800 x 30
    // image.
    const QSize pixels(int(std::ceil(width() * dpr)), int(std::ceil(bandHeight * dpr)));
    if (pixels.isEmpty())
        return;
    // The band's own lines only, in the band's coordinates.
    const double offset = displayedOffset() - top;
    const double viewport = m_wordY.isEmpty() ? 0.0 : bandHeight;
    // Comparing the looks of the drawn words shows a change of colour or read state in this band,
    // so changes elsewhere in the text don't rebuild it.
    QList<QRgb> looks = m_layout.drawnLooks(offset, viewport, m_highlightedCharCount, m_style);
    const std::shared_ptr<const WordFlowLines> &lines = m_layout.sharedLines();
    // Every input of the image must match for it to be reused. The lines are held weakly: the band
    // keeps no old layout alive, and an expired one compares unequal.
    const bool same = band.image.size() == pixels && band.image.devicePixelRatio() == dpr && band.offset == offset
                      && band.viewport == viewport && band.topAlpha == topAlpha && band.bottomAlpha == bottomAlpha
                      && band.lines.lock() == lines && band.looks == looks;
    const Qt::Orientations axes = WordImageCache::flips(painter);
    if (!same) {
        if (band.image.size() != pixels) {
            band.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            band.image.setDevicePixelRatio(dpr);
        }
        band.image.setDevicePixelRatio(dpr);
        // The image's memory is reused between frames, so the previous words have to be cleared
        // first.
        band.image.fill(Qt::transparent);
        {
            // The inner scope ends this painter before fadeRows() writes to the image's pixels
            // directly.
            QPainter p(&band.image);
            m_layout.paint(p, offset, viewport, m_highlightedCharCount, m_style, &m_wordImages);
        }
        fadeRows(band.image, topAlpha, bottomAlpha);
        band.offset = offset;
        band.viewport = viewport;
        band.topAlpha = topAlpha;
        band.bottomAlpha = bottomAlpha;
        band.lines = lines;
        band.looks = std::move(looks);
        // The mirrored copy was made from the old image; dropping it makes the check below build a
        // new one when it is needed.
        band.mirrored = QImage();
    }
    // The copy is made once and kept while the image and the flipped axes stay the same; an
    // unflipped painter needs none.
    if (axes && (band.mirrored.isNull() || band.mirroredAxes != axes)) {
        band.mirrored = band.image.mirrored(axes.testFlag(Qt::Horizontal), axes.testFlag(Qt::Vertical));
        band.mirroredAxes = axes;
    }
    WordImageCache::drawUnflipped(painter, QRectF(0, top, width(), bandHeight), band.image, band.mirrored);
}
