#include "editor/ContentViewSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimerEvent>

#include <cmath>

namespace EditorSymbols {

QColor accent() { return QColor(0, 122, 255); }
QColor red() { return QColor(255, 59, 48); }
QColor green() { return QColor(52, 199, 89); }

void draw(QPainter &p, const QString &name, const QRectF &box, const QColor &c)
{
    const double s = std::min(box.width(), box.height());
    const QRectF b(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(c, std::max(1.2, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    auto at = [&](double x, double y) { return QPointF(b.left() + x * s, b.top() + y * s); };

    if (name == QLatin1String("play.fill")) {
        QPainterPath path;
        path.moveTo(at(0.25, 0.12));
        path.lineTo(at(0.88, 0.5));
        path.lineTo(at(0.25, 0.88));
        path.closeSubpath();
        p.drawPath(path);
    } else if (name == QLatin1String("stop.fill")) {
        p.drawRoundedRect(QRectF(at(0.18, 0.18), at(0.82, 0.82)), s * 0.1, s * 0.1);
    } else if (name == QLatin1String("pause.fill")) {
        p.drawRoundedRect(QRectF(at(0.2, 0.12), at(0.4, 0.88)), s * 0.05, s * 0.05);
        p.drawRoundedRect(QRectF(at(0.6, 0.12), at(0.8, 0.88)), s * 0.05, s * 0.05);
    } else if (name == QLatin1String("mic.fill")) {
        p.drawRoundedRect(QRectF(at(0.35, 0.05), at(0.65, 0.62)), s * 0.15, s * 0.15);
        p.setBrush(Qt::NoBrush);
        p.setPen(pen);
        p.drawArc(QRectF(at(0.22, 0.3), at(0.78, 0.78)), 180 * 16, 180 * 16);
        p.drawLine(at(0.5, 0.78), at(0.5, 0.95));
    } else if (name == QLatin1String("plus")) {
        p.setPen(pen);
        p.drawLine(at(0.5, 0.15), at(0.5, 0.85));
        p.drawLine(at(0.15, 0.5), at(0.85, 0.5));
    } else if (name == QLatin1String("xmark")) {
        p.setPen(pen);
        p.drawLine(at(0.22, 0.22), at(0.78, 0.78));
        p.drawLine(at(0.78, 0.22), at(0.22, 0.78));
    } else if (name == QLatin1String("folder")) {
        p.setBrush(Qt::NoBrush);
        p.setPen(pen);
        QPainterPath path;
        path.moveTo(at(0.08, 0.25));
        path.lineTo(at(0.38, 0.25));
        path.lineTo(at(0.46, 0.35));
        path.lineTo(at(0.92, 0.35));
        path.lineTo(at(0.92, 0.82));
        path.lineTo(at(0.08, 0.82));
        path.closeSubpath();
        p.drawPath(path);
    } else if (name == QLatin1String("square.and.arrow.down")) {
        p.setBrush(Qt::NoBrush);
        p.setPen(pen);
        QPainterPath tray;
        tray.moveTo(at(0.32, 0.4));
        tray.lineTo(at(0.15, 0.4));
        tray.lineTo(at(0.15, 0.92));
        tray.lineTo(at(0.85, 0.92));
        tray.lineTo(at(0.85, 0.4));
        tray.lineTo(at(0.68, 0.4));
        p.drawPath(tray);
        p.drawLine(at(0.5, 0.06), at(0.5, 0.66));
        p.drawLine(at(0.34, 0.5), at(0.5, 0.66));
        p.drawLine(at(0.66, 0.5), at(0.5, 0.66));
    } else if (name == QLatin1String("slider.horizontal.3")) {
        p.setPen(pen);
        for (int i = 0; i < 3; ++i) {
            const double y = 0.22 + 0.28 * i;
            p.drawLine(at(0.08, y), at(0.92, y));
            const double x = i == 1 ? 0.66 : 0.34;
            p.setBrush(c);
            p.drawEllipse(at(x, y), s * 0.08, s * 0.08);
        }
    } else if (name == QLatin1String("trash")) {
        p.setBrush(Qt::NoBrush);
        p.setPen(pen);
        p.drawLine(at(0.12, 0.22), at(0.88, 0.22));
        p.drawLine(at(0.38, 0.1), at(0.62, 0.1));
        p.drawRoundedRect(QRectF(at(0.22, 0.22), at(0.78, 0.92)), s * 0.06, s * 0.06);
    } else if (name == QLatin1String("doc.text") || name == QLatin1String("doc.on.doc")) {
        p.setBrush(Qt::NoBrush);
        p.setPen(pen);
        if (name == QLatin1String("doc.on.doc")) {
            p.drawRoundedRect(QRectF(at(0.12, 0.08), at(0.62, 0.7)), s * 0.06, s * 0.06);
            p.drawRoundedRect(QRectF(at(0.38, 0.3), at(0.88, 0.92)), s * 0.06, s * 0.06);
        } else {
            p.drawRoundedRect(QRectF(at(0.2, 0.06), at(0.8, 0.94)), s * 0.08, s * 0.08);
            for (int i = 0; i < 3; ++i)
                p.drawLine(at(0.32, 0.34 + 0.18 * i), at(0.68, 0.34 + 0.18 * i));
        }
    } else if (name == QLatin1String("megaphone.fill")) {
        QPainterPath horn;
        horn.moveTo(at(0.12, 0.38));
        horn.lineTo(at(0.4, 0.38));
        horn.lineTo(at(0.85, 0.12));
        horn.lineTo(at(0.85, 0.82));
        horn.lineTo(at(0.4, 0.6));
        horn.lineTo(at(0.12, 0.6));
        horn.closeSubpath();
        p.drawPath(horn);
        p.drawRect(QRectF(at(0.22, 0.6), at(0.36, 0.86)));
    }
    p.restore();
}

QIcon icon(const QString &name, const QColor &colour, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    draw(painter, name, QRectF(1, 1, size - 2, size - 2), colour);
    painter.end();
    return QIcon(pixmap);
}

} // namespace EditorSymbols

RoundSymbolButton::RoundSymbolButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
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
    m_foreground = foreground;
    m_circle = circle;
    update();
}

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
    if (event->timerId() != m_spinTimer)
        return QAbstractButton::timerEvent(event);
    m_spinStep = (m_spinStep + 1) % 12;
    update();
}

void RoundSymbolButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    const QRectF circle(width() / 2.0 - 22, height() / 2.0 - 24, 44, 44);
    // Shadow: black at 0.2, about 8 px soft, 4 px down.
    for (int i = 4; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 12));
        p.drawEllipse(circle.translated(0, 4).adjusted(-i, -i, i, i));
    }
    p.setBrush(m_circle);
    p.drawEllipse(circle);
    if (m_spinning) {
        const QPointF c = circle.center();
        for (int i = 0; i < 12; ++i) {
            QColor tick = m_foreground;
            tick.setAlphaF(float(0.15 + 0.85 * ((i + 12 - m_spinStep) % 12) / 11.0));
            p.setPen(QPen(tick, 2, Qt::SolidLine, Qt::RoundCap));
            const double a = i * M_PI / 6.0;
            p.drawLine(c + QPointF(std::cos(a) * 5, std::sin(a) * 5), c + QPointF(std::cos(a) * 9, std::sin(a) * 9));
        }
        return;
    }
    EditorSymbols::draw(p, m_symbol, QRectF(circle.center() - QPointF(8, 8), QSizeF(16, 16)), m_foreground);
}
