/*
 * Lays out and paints an on/off row: the label at the left, the capsule at the right edge. Checked
 * state, clicks and toggling come from QAbstractButton; painting reads that state and passes it to
 * the static paintTrack, which needs no widget. The focus handlers record how focus arrived, and
 * paintEvent turns that into the ring.
 */
#include "style/PelquinSwitch.h"

#include "style/PelquinPalette.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int labelGap = 12;

QFont labelFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

PelquinSwitch::PelquinSwitch(const QString &label, QWidget *parent) : QAbstractButton(parent)
{
    setText(label);
    setAccessibleName(label);
    setCheckable(true);
    setFont(labelFont());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Multiplies the painter's opacity instead of replacing it, so a caller's own fading survives;
// save and restore keep the other changes from leaking out.
void PelquinSwitch::paintTrack(QPainter &painter, const QRectF &track, bool on, bool enabled, bool focused,
                               const QPalette &palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(painter.opacity() * (enabled ? 1.0 : 0.45));
    QColor off = palette.color(QPalette::WindowText);
    off.setAlphaF(PelquinPalette::isDark(palette) ? 0.24f : 0.16f);
    QPainterPath capsule;
    capsule.addRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.fillPath(capsule, on ? PelquinPalette::accent() : off);
    // A 20 high track gives a 16 wide knob, 2 in from the edge on whichever side it rests.
    const double knob = track.height() - 4;
    const QRectF knobRect(on ? track.right() - 2 - knob : track.left() + 2, track.top() + 2, knob, knob);
    painter.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
    if (focused) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(PelquinPalette::accent(), 1.5));
        const double radius = track.height() / 2 + 2;
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), radius, radius);
    }
    painter.restore();
}

QSize PelquinSwitch::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int label = text().isEmpty() ? 0 : metrics.horizontalAdvance(text()) + labelGap;
    // A label 60 wide asks for 60 + 12 + 34 + 4 = 110; the 4 covers the 2 px that paintEvent keeps
    // right of the capsule.
    return {label + trackWidth + 4, std::max(trackHeight + 6, metrics.height() + 6)};
}

bool PelquinSwitch::hitButton(const QPoint &point) const
{
    return rect().contains(point);
}

void PelquinSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(width() - trackWidth - 2, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
    if (!text().isEmpty()) {
        QColor ink = palette().color(QPalette::WindowText);
        if (!isEnabled())
            ink = PelquinPalette::secondary(palette());
        painter.setPen(ink);
        painter.setFont(font());
        painter.drawText(QRectF(0, 0, track.left() - labelGap, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    paintTrack(painter, track, isChecked(), isEnabled(), hasFocus() && m_keyboardFocus, palette());
}

void PelquinSwitch::focusInEvent(QFocusEvent *event)
{
    // Only Tab and Shift+Tab count as the keyboard; focus from a click or a shortcut shows no
    // ring.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void PelquinSwitch::focusOutEvent(QFocusEvent *event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}
