/*
 * Draws the model screens' small icons in code and supplies their colours, fonts, icon-and-text
 * rows, a spinner and a status dot. icon() prepares a transparent pixmap and scales the painter,
 * and draw() then picks the shape by its name on a fixed grid. Some shapes erase parts of
 * themselves to let the background through, which works because the pixmap has an alpha channel.
 * The two widgets paint themselves from a colour or step they hold and ask for a repaint when it
 * changes.
 */
#include "models/ModelSymbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>

#include <cmath>

namespace ModelSymbols {

QColor accent() { return QColor(0x0A, 0x84, 0xFF); }
QColor red() { return QColor(0xFF, 0x3B, 0x30); }
QColor green() { return QColor(0x28, 0xA7, 0x45); }
QColor secondary() { return QColor(0x86, 0x86, 0x8B); }

namespace {

QFont sized(int px, QFont::Weight weight = QFont::Normal)
{
    QFont f;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

// Clear mode erases whatever the disc covers, so the main shape has to be drawn first. The pen and
// brush are left changed, which is harmless as long as the badge is the last thing drawn.
void drawBadgePlus(QPainter &p, const QColor &color, double cx, double cy)
{
    // A plus on a knocked-out disc, bottom right.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(cx, cy), 4.2, 4.2);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(cx - 2.6, cy), QPointF(cx + 2.6, cy));
    p.drawLine(QPointF(cx, cy - 2.6), QPointF(cx, cy + 2.6));
}

// Draws on a 16 by 16 grid.
void draw(QPainter &p, const QString &name, const QColor &c)
{
    const QPen line(c, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    // A name that matches no branch draws nothing, so icon() then returns a fully transparent
    // icon.
    if (name == QLatin1String("waveform")) {
        const double heights[] = {4, 8, 12, 7, 10, 5};
        p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
        // Bars are centred on y = 8 and run from x = 2.5 to 2.5 + 5 * 2.2 = 13.5; the tallest, 12,
        // spans y = 2 to 14.
        for (int i = 0; i < 6; ++i) {
            const double x = 2.5 + i * 2.2;
            p.drawLine(QPointF(x, 8 - heights[i] / 2), QPointF(x, 8 + heights[i] / 2));
        }
    } else if (name == QLatin1String("star.fill")) {
        QPainterPath star;
        // Ten corners 36 degrees apart alternate between radius 7 and 3. The first is at -90
        // degrees, the top tip at (8, 1.5).
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 ? 3.0 : 7.0;
            const double a = -M_PI / 2 + i * M_PI / 5;
            const QPointF pt(8 + r * std::cos(a), 8.5 + r * std::sin(a));
            i ? star.lineTo(pt) : star.moveTo(pt);
        }
        star.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(star);
    } else if (name == QLatin1String("person.badge.plus")) {
        p.drawEllipse(QPointF(6.5, 5), 2.6, 2.6);
        // Qt measures arcs in sixteenths of a degree: 180 * 16 is a half circle, here the upper
        // half, for the shoulders.
        p.drawArc(QRectF(1.5, 9, 10, 8), 0, 180 * 16);
        drawBadgePlus(p, c, 12.2, 11.5);
    } else if (name == QLatin1String("globe")) {
        p.drawEllipse(QRectF(2, 2, 12, 12));
        p.drawEllipse(QRectF(5.5, 2, 5, 12));
        p.drawLine(QPointF(2, 8), QPointF(14, 8));
    } else if (name == QLatin1String("link") || name == QLatin1String("link.badge.plus")) {
        // The links are laid out flat around the centre, overlapping by one unit, and turned by 45
        // degrees. The restore puts the badge back into upright grid coordinates.
        p.save();
        p.translate(8, 8);
        p.rotate(-45);
        p.drawRoundedRect(QRectF(-6.5, -2.2, 7, 4.4), 2.2, 2.2);
        p.drawRoundedRect(QRectF(-0.5, -2.2, 7, 4.4), 2.2, 2.2);
        p.restore();
        if (name != QLatin1String("link"))
            drawBadgePlus(p, c, 12.2, 11.8);
    } else if (name == QLatin1String("shippingbox")) {
        p.drawRect(QRectF(2.5, 5, 11, 8.5));
        p.drawLine(QPointF(2.5, 5), QPointF(4.5, 2.5));
        p.drawLine(QPointF(4.5, 2.5), QPointF(11.5, 2.5));
        p.drawLine(QPointF(11.5, 2.5), QPointF(13.5, 5));
        p.drawLine(QPointF(8, 2.5), QPointF(8, 8));
    } else if (name == QLatin1String("pause.circle")) {
        p.drawEllipse(QRectF(2, 2, 12, 12));
        p.drawLine(QPointF(6.5, 5.5), QPointF(6.5, 10.5));
        p.drawLine(QPointF(9.5, 5.5), QPointF(9.5, 10.5));
    } else if (name == QLatin1String("exclamationmark.triangle.fill")) {
        QPainterPath tri;
        tri.moveTo(8, 1.5);
        tri.lineTo(15, 14);
        tri.lineTo(1, 14);
        tri.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(tri);
        // In Clear mode the pen's colour does not matter, only its coverage: the exclamation mark
        // becomes a hole in the triangle.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 5.5), QPointF(8, 9.5));
        p.drawPoint(QPointF(8, 12));
    } else if (name == QLatin1String("checkmark.circle.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        // The tick is cut out of the disc in the same way. The mode stays on Clear afterwards, so
        // nothing may be drawn after it with this painter.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        QPainterPath tick;
        tick.moveTo(5, 8.3);
        tick.lineTo(7.2, 10.5);
        tick.lineTo(11, 5.8);
        p.drawPath(tick);
    } else if (name == QLatin1String("ellipsis.circle")) {
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        for (int i = -1; i <= 1; ++i)
            p.drawEllipse(QPointF(8 + i * 3.2, 8), 1.1, 1.1);
    } else if (name == QLatin1String("plus")) {
        p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3, 8), QPointF(13, 8));
        p.drawLine(QPointF(8, 3), QPointF(8, 13));
    } else if (name == QLatin1String("folder")) {
        QPainterPath f;
        f.moveTo(1.5, 4);
        f.lineTo(6, 4);
        f.lineTo(7.5, 5.5);
        f.lineTo(14.5, 5.5);
        f.lineTo(14.5, 13.5);
        f.lineTo(1.5, 13.5);
        f.closeSubpath();
        p.drawPath(f);
    } else if (name == QLatin1String("xmark")) {
        p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
    } else if (name == QLatin1String("doc.badge.plus")) {
        QPainterPath d;
        d.moveTo(3, 1.5);
        d.lineTo(9, 1.5);
        d.lineTo(12, 4.5);
        d.lineTo(12, 14.5);
        d.lineTo(3, 14.5);
        d.closeSubpath();
        p.drawPath(d);
        drawBadgePlus(p, c, 12.2, 11.8);
    }
}

} // namespace

QIcon icon(const QString &symbolName, const QColor &color, int size)
{
    // Rendered at twice the logical size for sharp edges on dense screens: size 16 gives a pixmap
    // of 32 by 32 pixels.
    const qreal dpr = 2;
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap's contents are undefined; this fill clears them and gives the pixmap its alpha
    // channel.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Maps the 16-unit grid to the wanted size: at size 24 one unit is 1.5 logical pixels, and pen
    // widths grow with it.
    p.scale(size / 16.0, size / 16.0);
    draw(p, symbolName, color);
    // The painter has to let go of the pixmap before the icon takes a copy of it.
    p.end();
    return QIcon(pixmap);
}

QFont headline() { return sized(13, QFont::DemiBold); }
QFont callout() { return sized(12); }
QFont caption() { return sized(10); }
QFont title2() { return sized(17, QFont::DemiBold); }
QFont title3() { return sized(15); }

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette pal = widget->palette();
    // Labels, text fields and buttons each take their text colour from a different role, so all
    // three are set; the rest of the palette is kept.
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    pal.setColor(QPalette::ButtonText, color);
    widget->setPalette(pal);
}

// The returned row belongs to `parent`, or to the caller when that is null. `textLabel` may be
// null; otherwise it receives the inner label, which the row owns, for later changes of text.
QWidget *label(const QString &symbolName, const QString &text, const QColor &color, const QFont &font,
               QLabel **textLabel, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto *image = new QLabel(box);
    // The icon follows the font: a line height of 16 gives an icon of 14.
    const int side = QFontMetrics(font).height() - 2;
    image->setPixmap(icon(symbolName, color, side).pixmap(side, side));
    image->setFixedSize(side, side);
    auto *words = new QLabel(text, box);
    // Without this, QLabel could take text that looks like HTML for markup.
    words->setTextFormat(Qt::PlainText);
    words->setFont(font);
    setTextColor(words, color);
    // Top alignment keeps the icon beside the first line when the text is taller than the icon.
    row->addWidget(image, 0, Qt::AlignTop);
    row->addWidget(words, 1);
    if (textLabel)
        *textLabel = words;
    return box;
}

} // namespace ModelSymbols

SpinnerWidget::SpinnerWidget(int side, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
    , m_timer(new QTimer(this))
{
    setFixedSize(side, side);
    // Twelve steps of 80 ms make one turn in 960 ms.
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

QSize SpinnerWidget::sizeHint() const { return {m_side, m_side}; }

void SpinnerWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The timer runs between show and hide, so a hidden spinner causes no wake-ups.
    m_timer->start();
}

void SpinnerWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void SpinnerWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const double r = m_side / 2.0;
    for (int i = 0; i < 12; ++i) {
        QColor c = ModelSymbols::secondary();
        // Adding 12 keeps the remainder from going negative. At step 0 spoke 11 has full opacity
        // and spoke 0 has 0.15; at step 1 spoke 0 gets (0 + 12 - 1) % 12 = 11 and is the full one,
        // so the bright spoke moves clockwise by one each tick.
        c.setAlphaF(0.15 + 0.85 * double((i + 12 - m_step) % 12) / 11.0);
        p.setPen(QPen(c, std::max(1.2, m_side / 9.0), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.95));
        // Turning the painter by 30 degrees lets the same upright line serve for all twelve
        // spokes.
        p.rotate(30);
    }
}

StatusDot::StatusDot(int side, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
    , m_color(ModelSymbols::secondary())
{
    setFixedSize(side, side);
}

void StatusDot::setColor(const QColor &color)
{
    // Setting the same colour again costs no repaint.
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(rect());
}
