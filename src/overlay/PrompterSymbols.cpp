#include "overlay/PrompterSymbols.h"

#include "platform/Numeric.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include <cmath>

namespace PrompterSymbols {

namespace {

const QStringList &knownNames()
{
    static const QStringList names{"mic.fill",         "mic.slash.fill",          "xmark",
                                   "textformat.size.smaller", "textformat.size.larger", "square.and.pencil",
                                   "pin",              "pin.fill",                "exclamationmark.triangle",
                                   "forward.fill",     "play.fill",               "checkmark.circle.fill"};
    return names;
}

void drawMic(QPainter &p, const QRectF &b, const QColor &c, bool slash)
{
    const double s = std::min(b.width(), b.height());
    const QPointF o = b.center();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(o.x() - s * 0.18, o.y() - s * 0.5, s * 0.36, s * 0.62), s * 0.18, s * 0.18);
    QPen pen(c, std::max(1.0, s * 0.09), Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(o.x() - s * 0.32, o.y() - s * 0.3, s * 0.64, s * 0.58), 200 * 16, 140 * 16);
    p.drawLine(QPointF(o.x(), o.y() + s * 0.28), QPointF(o.x(), o.y() + s * 0.46));
    p.drawLine(QPointF(o.x() - s * 0.16, o.y() + s * 0.46), QPointF(o.x() + s * 0.16, o.y() + s * 0.46));
    if (slash)
        p.drawLine(QPointF(o.x() - s * 0.42, o.y() - s * 0.42), QPointF(o.x() + s * 0.42, o.y() + s * 0.42));
}

void drawTextSize(QPainter &p, const QRectF &b, const QColor &c, bool larger)
{
    const double s = std::min(b.width(), b.height());
    QFont f;
    f.setPixelSize(std::max(1, pelquin::checkedRound(s * 0.8, 1, 1000)));
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(c);
    QFont small = f;
    small.setPixelSize(std::max(1, pelquin::checkedRound(s * 0.5, 1, 1000)));
    const QRectF left(b.left(), b.top(), b.width() * 0.45, b.height());
    const QRectF right(b.left() + b.width() * 0.4, b.top(), b.width() * 0.6, b.height());
    p.setFont(larger ? small : f);
    p.drawText(left, Qt::AlignCenter, QStringLiteral("A"));
    p.setFont(larger ? f : small);
    p.drawText(right, Qt::AlignCenter, QStringLiteral("A"));
}

} // namespace

bool isKnown(const QString &name)
{
    return knownNames().contains(name);
}

void draw(QPainter &p, const QString &name, const QRectF &box, const QColor &c)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height());
    const QRectF b(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    const QPointF o = b.center();
    QPen pen(c, std::max(1.0, s * 0.12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (name == QLatin1String("mic.fill") || name == QLatin1String("mic.slash.fill")) {
        drawMic(p, b, c, name == QLatin1String("mic.slash.fill"));
    } else if (name == QLatin1String("xmark")) {
        p.setPen(pen);
        const double r = s * 0.32;
        p.drawLine(QPointF(o.x() - r, o.y() - r), QPointF(o.x() + r, o.y() + r));
        p.drawLine(QPointF(o.x() + r, o.y() - r), QPointF(o.x() - r, o.y() + r));
    } else if (name == QLatin1String("textformat.size.smaller")) {
        drawTextSize(p, b, c, false);
    } else if (name == QLatin1String("textformat.size.larger")) {
        drawTextSize(p, b, c, true);
    } else if (name == QLatin1String("square.and.pencil")) {
        pen.setWidthF(std::max(1.0, s * 0.08));
        p.setPen(pen);
        p.drawRoundedRect(QRectF(b.left() + s * 0.1, b.top() + s * 0.2, s * 0.65, s * 0.65), s * 0.1, s * 0.1);
        p.drawLine(QPointF(b.left() + s * 0.45, b.top() + s * 0.55), QPointF(b.right() - s * 0.08, b.top() + s * 0.1));
    } else if (name == QLatin1String("pin") || name == QLatin1String("pin.fill")) {
        pen.setWidthF(std::max(1.0, s * 0.08));
        p.setPen(pen);
        p.setBrush(name == QLatin1String("pin.fill") ? QBrush(c) : QBrush(Qt::NoBrush));
        QPainterPath head;
        head.moveTo(o.x() - s * 0.22, b.top() + s * 0.1);
        head.lineTo(o.x() + s * 0.22, b.top() + s * 0.1);
        head.lineTo(o.x() + s * 0.16, b.top() + s * 0.38);
        head.lineTo(o.x() + s * 0.3, b.top() + s * 0.58);
        head.lineTo(o.x() - s * 0.3, b.top() + s * 0.58);
        head.lineTo(o.x() - s * 0.16, b.top() + s * 0.38);
        head.closeSubpath();
        p.drawPath(head);
        p.drawLine(QPointF(o.x(), b.top() + s * 0.58), QPointF(o.x(), b.bottom() - s * 0.04));
    } else if (name == QLatin1String("exclamationmark.triangle")) {
        pen.setWidthF(std::max(1.0, s * 0.09));
        p.setPen(pen);
        QPainterPath t;
        t.moveTo(o.x(), b.top() + s * 0.08);
        t.lineTo(b.right() - s * 0.05, b.bottom() - s * 0.1);
        t.lineTo(b.left() + s * 0.05, b.bottom() - s * 0.1);
        t.closeSubpath();
        p.drawPath(t);
        p.drawLine(QPointF(o.x(), b.top() + s * 0.38), QPointF(o.x(), b.top() + s * 0.62));
        p.drawPoint(QPointF(o.x(), b.top() + s * 0.76));
    } else if (name == QLatin1String("forward.fill") || name == QLatin1String("play.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        auto triangle = [&](double left, double width) {
            QPainterPath t;
            t.moveTo(left, b.top() + s * 0.2);
            t.lineTo(left + width, o.y());
            t.lineTo(left, b.bottom() - s * 0.2);
            t.closeSubpath();
            p.drawPath(t);
        };
        if (name == QLatin1String("play.fill")) {
            triangle(b.left() + s * 0.22, s * 0.6);
        } else {
            triangle(b.left() + s * 0.05, s * 0.45);
            triangle(o.x(), s * 0.45);
        }
    } else if (name == QLatin1String("checkmark.circle.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(b.adjusted(s * 0.04, s * 0.04, -s * 0.04, -s * 0.04));
        QPen tick(Qt::white, std::max(1.0, s * 0.11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(tick);
        p.setBrush(Qt::NoBrush);
        QPainterPath check;
        check.moveTo(b.left() + s * 0.28, o.y());
        check.lineTo(b.left() + s * 0.44, b.top() + s * 0.66);
        check.lineTo(b.left() + s * 0.72, b.top() + s * 0.34);
        p.drawPath(check);
    }
    p.restore();
}

} // namespace PrompterSymbols

PrompterSymbolButton::PrompterSymbolButton(const QString &symbol, double symbolSize, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_symbolSize(symbolSize)
{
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
    if (spinning == m_spinning)
        return;
    m_spinning = spinning;
    if (spinning) {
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
    p.setOpacity(labelOpacity());
    if (m_spinning) {
        // A mini spinner: eight strokes, the leading one brightest.
        for (int i = 0; i < 8; ++i) {
            QColor c = m_colour;
            c.setAlphaF(float(c.alphaF() * (0.25 + 0.75 * (((i - m_spinStep + 8) % 8) / 7.0))));
            p.save();
            p.translate(r.center());
            p.rotate(i * 45);
            p.setPen(QPen(c, 1.5, Qt::SolidLine, Qt::RoundCap));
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
    PrompterSymbols::draw(p, m_symbol, QRectF(r.center().x() - s / 2, r.center().y() - s / 2, s, s), m_colour);
}
