/*
 * Draws small reading-status widgets: a running time, two kinds of level-bar row and a round stop
 * button. The bar rows share a base that holds where the bars started, where they are going and
 * what is shown now; setLevels() starts a blend, and each animation step updates the shown levels
 * and repaints. The derived rows supply size and colour through the callback of paintBars(). The
 * time view stores no text: its timer asks for a repaint, and the text is worked out from the
 * clock while painting.
 */
#include "reading/SessionViews.h"

#include "platform/Clock.h"
#include "platform/Numeric.h"

#include <QEasingCurve>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

// Reading time counts from construction. The members are initialised in their declared order, so
// m_clock must stay declared before the start date and the timer that use it.
ElapsedTimeView::ElapsedTimeView(double fontSize, QWidget *parent, pelquin::Clock *clock)
    : QWidget(parent), m_fontSize(fontSize), m_clock(clock ? *clock : pelquin::Clock::system()),
      m_startDate(m_clock.currentDateTimeUtc()), m_repaint(m_clock.makeTimer([this] { update(); }, true))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_repaint->start(std::chrono::seconds(1));
}

// Defined here because the header only forward-declares Timer, and unique_ptr needs the complete
// type to delete it.
ElapsedTimeView::~ElapsedTimeView() = default;

QString ElapsedTimeView::format(double elapsedSeconds)
{
    // Fractions are dropped before the split: 3725.9 s becomes 3725, shown as "62:05".
    const long long n = pelquin::checkedInt<long long>(std::floor(elapsedSeconds), 0, 1LL << 40);
    return QString::asprintf("%02lld:%02lld", n / 60, n % 60);
}

QString ElapsedTimeView::text() const
{
    return format(m_startDate.msecsTo(m_clock.currentDateTimeUtc()) / 1000.0);
}

QSize ElapsedTimeView::sizeHint() const
{
    return {pelquin::checkedRound(m_fontSize * 4), pelquin::checkedRound(m_fontSize * 1.5)};
}

void ElapsedTimeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(std::max(1, pelquin::checkedRound(m_fontSize)));
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.5f));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

namespace LevelBars {

double plainHeight(double level)
{
    // Level 0 gives 3 points, 0.5 gives 17 and 1 gives 31, the height sizeHint() asks for.
    return std::max(28.0 * pelquin::clampFinite(level, 0, 1, 0) + 3.0, 3.0);
}

double progressHeight(double level)
{
    // Without the base, levels below about 0.11 all draw the 3-point minimum; 0.5 gives 14.
    return std::max(28.0 * pelquin::clampFinite(level, 0, 1, 0), 3.0);
}

bool progressFilled(int index, int count, double progress)
{
    // The last bar needs progress 1: five bars fill at 0, 0.25, 0.5, 0.75 and 1, so 0.6 fills
    // three. The divisor of at least 1 keeps a single bar from dividing by zero.
    const double f = double(index) / std::max(count - 1, 1);
    return progress >= f;
}

int progressFilledCount(int count, double progress)
{
    // Counted with the same test that painting uses, so setProgress() can rely on equal counts
    // meaning an equal picture.
    int filled = 0;
    for (int i = 0; i < count; ++i)
        filled += progressFilled(i, count, progress) ? 1 : 0;
    return filled;
}

} // namespace LevelBars

LevelBarsView::LevelBarsView(QWidget *parent) : QWidget(parent), m_animation(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation->setDuration(80);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // The animation runs a fraction from 0 to 1 rather than a level, so one animation drives any
    // number of bars.
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const double t = value.toDouble();
        for (int i = 0; i < m_shown.size(); ++i) {
            // A bar without an earlier level grows from 0. Halfway, a bar going from 0.2 to 0.6
            // stands at 0.4.
            const double from = i < m_from.size() ? m_from[i] : 0.0;
            m_shown[i] = from + (m_target[i] - from) * t;
        }
        update(barsRect());
    });
}

QRect LevelBarsView::barsRect() const
{
    // The bars are centred; round outwards so that antialiased edges are included.
    const int n = int(m_shown.size());
    if (n == 0)
        return {};
    // One gap fewer than bars: five bars take 15 + 8 = 23 points. paintBars() uses the same sum,
    // and the two must agree or repaints would miss the bars.
    const double total = n * LevelBars::barWidth + (n - 1) * LevelBars::barSpacing;
    const double x = (width() - total) * 0.5;
    return QRectF(x, 0, total, height()).toAlignedRect().adjusted(-1, 0, 1, 0) & rect();
}

void LevelBarsView::setLevels(const QList<double> &levels)
{
    if (levels == m_target)
        return;
    const bool resized = levels.size() != m_target.size();
    if (!resized) {
        // Levels that draw the same bars as the ones shown or on their way
        // (a quiet room keeps them at their floor) start no animation and
        // no repaint.
        bool same = true;
        for (int i = 0; i < levels.size() && same; ++i)
            same = std::abs(barHeight(levels[i]) - barHeight(m_target[i])) < 0.25;
        if (same) {
            // The new levels are still stored, so levels() reports them and a running animation
            // ends on them.
            m_target = levels;
            if (m_animation->state() != QAbstractAnimation::Running)
                m_shown = levels;
            return;
        }
    }
    // Starting from what is on screen keeps an interrupted animation from jumping.
    m_from = m_shown;
    m_target = levels;
    // The animation step indexes m_target by positions in m_shown, so both lists must have one
    // length before start().
    m_shown.resize(levels.size());
    for (int i = 0; i < m_shown.size(); ++i)
        if (i >= m_from.size())
            m_shown[i] = levels[i];
    // start() does nothing while the animation is running; stopping first makes it begin again at
    // 0.
    m_animation->stop();
    m_animation->start();
    if (resized) {
        // Another number of bars changes the wanted width and shifts the centred row, so the whole
        // widget is redrawn.
        updateGeometry();
        update();
    } else {
        // Only the bars change: the window around them is not drawn again.
        update(barsRect());
    }
}

QSize LevelBarsView::sizeHint() const
{
    const int n = int(m_target.size());
    return {std::max(0, n * 5 - 2), 31};
}

void LevelBarsView::paintBars(const std::function<void(int, double, QRectF &, QColor &)> &style)
{
    if (m_shown.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int n = int(m_shown.size());
    const double total = n * LevelBars::barWidth + (n - 1) * LevelBars::barSpacing;
    double x = (width() - total) * 0.5;
    for (int i = 0; i < n; ++i) {
        QRectF bar;
        QColor colour;
        // The callback sets the size and colour; any position it gives is replaced by the next
        // line, which centres the bar vertically so that it grows both ways.
        style(i, m_shown[i], bar, colour);
        bar.moveTo(x, (height() - bar.height()) * 0.5);
        painter.setBrush(colour);
        painter.drawRoundedRect(bar, LevelBars::cornerRadius, LevelBars::cornerRadius);
        x += LevelBars::barWidth + LevelBars::barSpacing;
    }
}

double LevelBarsView::barHeight(double level) const
{
    return LevelBars::plainHeight(level);
}

AudioWaveformView::AudioWaveformView(const QList<double> &levels, const QColor &color, QWidget *parent)
    : LevelBarsView(parent), m_color(color)
{
    setLevels(levels);
}

void AudioWaveformView::setColor(const QColor &color)
{
    if (color != m_color) {
        m_color = color;
        update();
    }
}

void AudioWaveformView::paintEvent(QPaintEvent *)
{
    paintBars([this](int, double level, QRectF &bar, QColor &colour) {
        bar.setSize({LevelBars::barWidth, barHeight(level)});
        colour = m_color;
        // Louder bars are also more opaque: level 0 gives 0.4, 0.5 gives 0.7 and 1 gives 1.
        colour.setAlphaF(float(0.4 + 0.6 * pelquin::clampFinite(level, 0, 1, 0)));
    });
}

AudioWaveformProgressView::AudioWaveformProgressView(const QList<double> &levels, double progress, QWidget *parent)
    : LevelBarsView(parent), m_progress(progress)
{
    setLevels(levels);
}

// setLevels() compares heights through this override too, so its test for unchanged bars follows
// the progress row's own heights.
double AudioWaveformProgressView::barHeight(double level) const
{
    return LevelBars::progressHeight(level);
}

void AudioWaveformProgressView::setProgress(double progress)
{
    if (progress == m_progress)
        return;
    // The progress shows only as how many bars are filled: a step that
    // fills no other bar draws nothing (on a mirrored display, that would
    // draw the whole bottom bar again with the page).
    const int n = int(m_shown.size());
    // With 21 bars, going from 0.51 to 0.54 leaves 11 filled, so the value is stored without a
    // repaint.
    const bool sameBars = LevelBars::progressFilledCount(n, progress) == LevelBars::progressFilledCount(n, m_progress);
    m_progress = progress;
    if (!sameBars)
        update(barsRect());
}

void AudioWaveformProgressView::paintEvent(QPaintEvent *)
{
    const int n = int(m_shown.size());
    paintBars([this, n](int index, double level, QRectF &bar, QColor &colour) {
        bar.setSize({LevelBars::barWidth, barHeight(level)});
        if (LevelBars::progressFilled(index, n, m_progress)) {
            colour = PelquinColors::yellow;
            colour.setAlphaF(0.9f);
        } else {
            colour = QColor::fromRgbF(1, 1, 1, 0.15f);
        }
    });
}

StopButtonView::StopButtonView(std::function<void()> onStop, QWidget *parent) : QAbstractButton(parent)
{
    setFixedSize(36, 36);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // The callback may be empty, and calling an empty std::function throws, so it is tested at
    // each click.
    connect(this, &QAbstractButton::clicked, this, [onStop = std::move(onStop)] {
        if (onStop)
            onStop();
    });
}

void StopButtonView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor background = PelquinColors::red;
    background.setAlphaF(0.85f);
    painter.setBrush(background);
    painter.drawEllipse(QRectF(0, 0, 36, 36));
    // "stop.fill": a white rounded square, about the size of a bold 14 pt glyph.
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(18 - 5.5, 18 - 5.5, 11, 11), 2, 2);
}
