/*
 * Turns clicks and arrow keys into the chosen signal without touching the current index; the
 * highlight moves only when the owner answers with setCurrent. Painting and hit testing both take
 * their geometry from segment, so what is drawn and what reacts to a click stay aligned.
 */
#include "style/PelquinSegmentedControl.h"

#include "style/PelquinPalette.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

QFont segmentFont(QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(12);
    font.setWeight(weight);
    return font;
}

} // namespace

PelquinSegmentedControl::PelquinSegmentedControl(const QStringList &labels, QWidget *parent)
    : QWidget(parent), m_labels(labels)
{
    setFont(segmentFont(QFont::Medium));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Accepts -1 for no choice and ignores any other index outside the labels. It emits nothing, so an
// owner can call it from its chosen handler without a loop.
void PelquinSegmentedControl::setCurrent(int index)
{
    if (index < -1 || index >= m_labels.size() || index == m_current)
        return;
    m_current = index;
    // The control is one widget, so its description is what tells assistive technology which
    // choice is current.
    setAccessibleDescription(index >= 0 ? m_labels.at(index) : QString());
    update();
}

// Measures in the heavier weight so that the control keeps its size when the choice moves. Every
// segment is as wide as the widest label plus 28: three labels with a widest of 40 give 3 * 68 + 4
// = 208.
QSize PelquinSegmentedControl::sizeHint() const
{
    const QFontMetrics metrics(segmentFont(QFont::DemiBold));
    int widest = 0;
    for (const QString &label : m_labels)
        widest = std::max(widest, metrics.horizontalAdvance(label));
    return {int(m_labels.size()) * (widest + 28) + 4, metrics.height() + 14};
}

QRectF PelquinSegmentedControl::segment(int index) const
{
    // Splits the width inside a 2 px margin evenly: 208 px and three labels give (208 - 4) / 3 =
    // 68 each, starting at 2, 70 and 138. The lower bound of 1 avoids dividing by zero when there
    // are no labels.
    const double width = (this->width() - 4.0) / std::max<qsizetype>(1, m_labels.size());
    return {2 + index * width, 2, width, height() - 4.0};
}

QRect PelquinSegmentedControl::segmentRect(int index) const
{
    // Rounds outwards to whole pixels, so neighbouring rectangles can overlap by a pixel when the
    // segment width is fractional.
    return segment(index).toAlignedRect();
}

int PelquinSegmentedControl::indexAt(const QPoint &point) const
{
    // Neighbours share an edge, and the first match wins: with segments at 2 and 70, x = 70
    // belongs to the first. A point in the outer margin gives -1.
    for (int i = 0; i < m_labels.size(); ++i)
        if (segment(i).contains(point))
            return i;
    return -1;
}

void PelquinSegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.45);
    const QPalette &colours = palette();
    const bool dark = PelquinPalette::isDark(colours);
    QColor track = colours.color(QPalette::WindowText);
    track.setAlphaF(dark ? 0.1f : 0.07f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    if (m_current >= 0) {
        const QRectF chosen = segment(m_current);
        if (dark) {
            painter.setBrush(QColor(255, 255, 255, 56));
        } else {
            // A faint shadow under a white segment.
            painter.setBrush(QColor(0, 0, 0, 18));
            painter.drawRoundedRect(chosen.translated(0, 0.8), 6, 6);
            // The outline pen is set only after the shadow is drawn, which keeps the shadow
            // borderless.
            painter.setPen(QPen(PelquinPalette::line(colours), 0.8));
            painter.setBrush(Qt::white);
        }
        painter.drawRoundedRect(chosen, 6, 6);
    }
    if (m_keyboardFocus) {
        painter.setPen(QPen(PelquinPalette::link(colours), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
    for (int i = 0; i < m_labels.size(); ++i) {
        const bool isCurrent = i == m_current;
        painter.setFont(segmentFont(isCurrent ? QFont::DemiBold : QFont::Medium));
        // On the white segment the text is the light appearance's ink.
        painter.setPen(isCurrent ? (dark ? colours.color(QPalette::WindowText) : QColor(0x1d, 0x1d, 0x1f))
                                 : PelquinPalette::secondary(colours));
        painter.drawText(segment(i), Qt::AlignCenter, m_labels.at(i));
    }
}

void PelquinSegmentedControl::mouseReleaseEvent(QMouseEvent *event)
{
    // The release position decides, so a press dragged off the control chooses nothing, and one
    // dragged to another segment chooses that one.
    const int index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index >= 0)
        emit chosen(index);
}

void PelquinSegmentedControl::keyPressEvent(QKeyEvent *event)
{
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    // Keys not handled here go to the base class. An empty list must leave here too, since the
    // clamp below needs an upper bound of at least 0.
    if (step == 0 || m_labels.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Stops at the ends without wrapping: of three choices, right from 2 gives 2 again and still
    // emits. With no choice yet (-1), either arrow gives 0.
    emit chosen(std::clamp(m_current + step, 0, int(m_labels.size()) - 1));
}

void PelquinSegmentedControl::focusInEvent(QFocusEvent *event)
{
    // Only focus gained by Tab or Backtab shows the ring; a click focuses the control without one.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QWidget::focusInEvent(event);
    update();
}

void PelquinSegmentedControl::focusOutEvent(QFocusEvent *event)
{
    m_keyboardFocus = false;
    QWidget::focusOutEvent(event);
    update();
}
