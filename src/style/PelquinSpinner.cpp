/*
 * Paints a three-quarter arc whose starting angle advances by one step per timer tick. Showing the
 * widget starts the timer and hiding it stops it; the step is kept, so the arc resumes where it
 * stopped.
 */
#include "style/PelquinSpinner.h"

#include "platform/Clock.h"
#include "style/PelquinPalette.h"

#include <QPainter>

#include <algorithm>

PelquinSpinner::PelquinSpinner(pelquin::Clock &clock, int size, QWidget *parent) : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
    m_timer = clock.makeTimer(
        [this] {
            // Twelve steps of 30 degrees make a full turn, so the wrap to 0 is seamless.
            m_step = (m_step + 1) % 12;
            update();
        },
        true);
}

// Defined here because unique_ptr needs the complete Timer type to delete it, and the header only
// declares it.
PelquinSpinner::~PelquinSpinner() = default;

void PelquinSpinner::setColour(const QColor &colour)
{
    m_colour = colour;
    update();
}

QSize PelquinSpinner::sizeHint() const
{
    return {m_size, m_size};
}

void PelquinSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke scales with the size but stays at least 1.5 px: size 16 gives 2, size 8 would
    // give 1 and gets 1.5.
    const double pen = std::max(1.5, m_size / 8.0);
    p.setPen(
        QPen(m_colour.isValid() ? m_colour : PelquinPalette::secondary(palette()), pen, Qt::SolidLine, Qt::RoundCap));
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // QPainter counts angles in sixteenths of a degree, anticlockwise, so the minus sign turns the
    // arc clockwise: step 3 starts at -90 degrees.
    p.drawArc(box, -m_step * 30 * 16, 270 * 16);
}

void PelquinSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start(std::chrono::milliseconds(80));
}

void PelquinSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}
