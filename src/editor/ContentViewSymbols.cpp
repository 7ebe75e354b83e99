/*
 * Supplies the editor's colours and fonts and paints its round buttons from a cached picture. The
 * button's setters only store a value and ask for a repaint; paintEvent() gathers what the picture
 * depends on into a Look and calls draw() only when that differs from the last one. While
 * spinning, a timer advances m_spinStep, which is part of the Look, so each tick draws a new
 * picture. Anything new that draw() reads has to join Look too, or the button keeps showing the
 * old picture.
 */
#include "editor/ContentViewSymbols.h"

#include "style/PaletteFollower.h"
#include "style/PelquinSymbols.h"

#include <QApplication>
#include <QPainter>
#include <QTimerEvent>

#include <cmath>

namespace EditorSymbols {

QColor accent()
{
    return QColor(0, 122, 255);
}
QColor red()
{
    return QColor(255, 59, 48);
}
QColor green()
{
    return QColor(52, 199, 89);
}

QFont pixelFont(int pixels, QFont::Weight weight)
{
    QFont f = QApplication::font();
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

QColor primaryText(const QWidget *widget)
{
    // The colour of the enabled look: a part behind a page is disabled when
    // its colours are taken, and keeps them after.
    return widget->palette().color(QPalette::Active, QPalette::WindowText);
}

QColor secondaryText(const QWidget *widget)
{
    return withAlpha(primaryText(widget), 0.6);
}

// Only WindowText is replaced; the label's other colours stay. The source is held as a bare
// pointer and read again on later palette switches, so it has to live as long as the label follows
// it.
void followSecondaryText(QWidget *label, const QWidget *source, double alpha)
{
    followPalette(label, [label, source, alpha] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, withAlpha(primaryText(source), alpha));
        label->setPalette(palette);
    });
}

} // namespace EditorSymbols

RoundSymbolButton::RoundSymbolButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // A click on the button leaves the keyboard focus where it was, for instance in the text being
    // edited.
    setFocusPolicy(Qt::NoFocus);
}

void RoundSymbolButton::setSymbol(const QString &symbol)
{
    if (m_symbol == symbol)
        return;
    m_symbol = symbol;
    update();
}

void RoundSymbolButton::setColours(const QColor &foreground, const QColor &circle)
{
    if (m_foreground == foreground && m_circle == circle)
        return;
    m_foreground = foreground;
    m_circle = circle;
    update();
}

// A timer id of 0 means no timer runs. Twelve steps of 80 ms make one turn in 960 ms. The step is
// not reset, so a new spin goes on from where the last one stopped.
void RoundSymbolButton::setSpinning(bool spinning)
{
    if (m_spinning == spinning)
        return;
    m_spinning = spinning;
    if (spinning && !m_spinTimer)
        m_spinTimer = startTimer(80);
    if (!spinning && m_spinTimer) {
        killTimer(m_spinTimer);
        m_spinTimer = 0;
    }
    update();
}

void RoundSymbolButton::timerEvent(QTimerEvent *event)
{
    // QAbstractButton runs timers of its own, for auto-repeat and animated clicks, so foreign ids
    // have to reach it.
    if (event->timerId() != m_spinTimer)
        return QAbstractButton::timerEvent(event);
    m_spinStep = (m_spinStep + 1) % 12;
    update();
}

void RoundSymbolButton::paintEvent(QPaintEvent *)
{
    const Look look{m_symbol,           m_foreground, m_circle,    palette().color(QPalette::Base),
                    m_spinning,         m_spinStep,   isEnabled(), size(),
                    devicePixelRatioF()};
    if (m_drawn.isNull() || look != m_drawnLook) {
        // The pixmap is sized in device pixels, while draw() keeps working in widget units: 52 x
        // 56 at a ratio of 2 gives 104 x 112.
        m_drawn = QPixmap(size() * look.pixelRatio);
        m_drawn.setDevicePixelRatio(look.pixelRatio);
        m_drawn.fill(Qt::transparent);
        QPainter p(&m_drawn);
        draw(p);
        m_drawnLook = look;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_drawn);
}

void RoundSymbolButton::draw(QPainter &p) const
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    // Sits 2 px above the middle to leave room for the shadow. At the 52 x 56 size hint the circle
    // covers 4 to 48 both ways, and the widest shadow ellipse reaches 0 to 52 across and 4 to 56
    // down, just inside the widget.
    const QRectF circle(width() / 2.0 - 22, height() / 2.0 - 24, 44, 44);
    // Shadow: black at 0.2, about 8 px soft, 4 px down.
    for (int i = 4; i >= 1; --i) {
        // The ellipses overlap, widest first, so their faint layers add up near the circle and
        // fade outwards.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 12));
        p.drawEllipse(circle.translated(0, 4).adjusted(-i, -i, i, i));
    }
    // The page's colour first, whole: a see-through circle (the dictation
    // button's faint one, any button while disabled) shows that, not the
    // text under it.
    p.save();
    p.setOpacity(1.0);
    p.setBrush(palette().color(QPalette::Base));
    p.drawEllipse(circle);
    p.restore();
    p.setBrush(m_circle);
    p.drawEllipse(circle);
    if (m_spinning) {
        const QPointF c = circle.center();
        for (int i = 0; i < 12; ++i) {
            QColor tick = m_foreground;
            // The brightest tick is the one just before m_spinStep, with a tail fading behind it.
            // At step 3, tick 2 gets 0.15 + 0.85 = 1.0, tick 1 about 0.92 and tick 3 only 0.15. As
            // the step grows, the bright tick moves clockwise.
            tick.setAlphaF(float(0.15 + 0.85 * ((i + 12 - m_spinStep) % 12) / 11.0));
            p.setPen(QPen(tick, 2, Qt::SolidLine, Qt::RoundCap));
            const double a = i * M_PI / 6.0;
            p.drawLine(c + QPointF(std::cos(a) * 5, std::sin(a) * 5), c + QPointF(std::cos(a) * 9, std::sin(a) * 9));
        }
        return;
    }
    PelquinSymbols::draw(p, m_symbol, QRectF(circle.center() - QPointF(8, 8), QSizeF(16, 16)), m_foreground,
                         PelquinSymbols::Style::Editor);
}
