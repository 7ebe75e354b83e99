/*
 * Paints a small button in layers: an optional circle, then one label, where the spinner wins over
 * text and text over the symbol. The setters store a value and ask for a repaint. The spinner is
 * driven by a Qt timer that runs only while spinning is on and moves the step that painting reads.
 */
#include "overlay/PrompterSymbols.h"

#include "platform/Numeric.h"
#include "style/PelquinSymbols.h"

#include <QPainter>
#include <QTimerEvent>

PrompterSymbolButton::PrompterSymbolButton(const QString &symbol, double symbolSize, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_symbolSize(symbolSize)
{
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

void PrompterSymbolButton::setSymbol(const QString &symbol)
{
    if (symbol != m_symbol) {
        m_symbol = symbol;
        update();
    }
}

void PrompterSymbolButton::setColour(const QColor &colour)
{
    if (colour != m_colour) {
        m_colour = colour;
        update();
    }
}

void PrompterSymbolButton::setCircle(const QColor &fill)
{
    m_circle = fill;
    update();
}

void PrompterSymbolButton::setSpinning(bool spinning)
{
    // A repeated true would start a second timer and lose the first one's ID, so that one could no
    // longer be killed.
    if (spinning == m_spinning)
        return;
    m_spinning = spinning;
    if (spinning) {
        // Eight steps of 80 ms make one turn in 0.64 s.
        m_spinTimer = startTimer(80);
    } else if (m_spinTimer) {
        killTimer(m_spinTimer);
        m_spinTimer = 0;
    }
    update();
}

void PrompterSymbolButton::setTextSize(double pixels, QFont::Weight weight)
{
    QFont f = font();
    // Qt needs a pixel size above 0.
    f.setPixelSize(pelquin::checkedRound(pixels, 1, 200));
    f.setWeight(weight);
    setFont(f);
}

double PrompterSymbolButton::labelOpacity() const
{
    if (!isEnabled())
        return 0.35;
    return isDown() ? 0.55 : 1.0;
}

QSize PrompterSymbolButton::sizeHint() const
{
    if (!text().isEmpty()) {
        const QFontMetrics metrics(font());
        // The text is drawn centred, so the extra 8 leaves 4 pixels on either side.
        return QSize(metrics.horizontalAdvance(text()) + 8, 24);
    }
    return QSize(24, 24);
}

void PrompterSymbolButton::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_spinTimer) {
        m_spinStep = (m_spinStep + 1) % 8;
        update();
    }
}

void PrompterSymbolButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    if (m_circle.isValid()) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_circle);
        const double d = std::min(r.width(), r.height());
        p.drawEllipse(QRectF(r.center().x() - d / 2, r.center().y() - d / 2, d, d));
    }
    // Set after the circle is drawn, so pressing or disabling dims the label and not the circle.
    p.setOpacity(labelOpacity());
    if (m_spinning) {
        // A mini spinner: eight strokes, the leading one brightest.
        for (int i = 0; i < 8; ++i) {
            QColor c = m_colour;
            // Adding 8 keeps the remainder from going negative. At step 2, stroke 1 gives 7/7 and
            // full strength, stroke 0 gives 6/7 and about 0.89, and stroke 2 gives 0 and 0.25. The
            // bright stroke moves on clockwise with the step.
            c.setAlphaF(float(c.alphaF() * (0.25 + 0.75 * (((i - m_spinStep + 8) % 8) / 7.0))));
            p.save();
            p.translate(r.center());
            p.rotate(i * 45);
            p.setPen(QPen(c, 1.5, Qt::SolidLine, Qt::RoundCap));
            // Drawn upwards from the centre, between radius 3 and 6; the rotation turns it into
            // place.
            p.drawLine(QPointF(0, -3), QPointF(0, -6));
            p.restore();
        }
        return;
    }
    if (!text().isEmpty()) {
        p.setPen(m_colour);
        p.setFont(font());
        p.drawText(r, Qt::AlignCenter, text());
        return;
    }
    const double s = m_symbolSize;
    PelquinSymbols::draw(p, m_symbol, QRectF(r.center().x() - s / 2, r.center().y() - s / 2, s, s), m_colour,
                         PelquinSymbols::Style::Overlay);
}
