/*
 * Paints small symbols, chosen by name, with vector strokes in one of three sets, and wraps them
 * as icons. The lists in names() decide which set owns a name: draw() looks there first, borrows
 * from another set if needed, fits a square into the box and calls that set's painter. The editor
 * set is a chain of functions in which an unmatched name is handed to the next, while the library
 * set works on a scaled 16-unit grid and ends in the account symbols. A new symbol therefore needs
 * both a branch in a painter and an entry in the matching list. icon() prefers a desktop theme's
 * icon when no colour is given and otherwise renders through draw().
 */
#include "style/PelquinSymbols.h"

#include "platform/Numeric.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace PelquinSymbols {

namespace {

// The prompter overlay: bold strokes, sized to the square b.

void drawOverlayMic(QPainter &p, const QRectF &b, const QColor &c, bool slash)
{
    // Everything is an offset from the centre in units of the shorter side, so the microphone
    // keeps its proportions in any box.
    const double s = std::min(b.width(), b.height());
    const QPointF o = b.center();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The corner radius is half the body's width, which turns the rectangle into a capsule.
    p.drawRoundedRect(QRectF(o.x() - s * 0.18, o.y() - s * 0.5, s * 0.36, s * 0.62), s * 0.18, s * 0.18);
    QPen pen(c, std::max(1.0, s * 0.09), Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. From 200
    // over 140 degrees is the lower bow of the ellipse, whose bottom at 0.28 is where the stem
    // starts.
    p.drawArc(QRectF(o.x() - s * 0.32, o.y() - s * 0.3, s * 0.64, s * 0.58), 200 * 16, 140 * 16);
    p.drawLine(QPointF(o.x(), o.y() + s * 0.28), QPointF(o.x(), o.y() + s * 0.46));
    p.drawLine(QPointF(o.x() - s * 0.16, o.y() + s * 0.46), QPointF(o.x() + s * 0.16, o.y() + s * 0.46));
    if (slash)
        p.drawLine(QPointF(o.x() - s * 0.42, o.y() - s * 0.42), QPointF(o.x() + s * 0.42, o.y() + s * 0.42));
}

// Draws two letters side by side and tells the two symbols apart by their order: small then big
// for larger, big then small for smaller.
void drawOverlayTextSize(QPainter &p, const QRectF &b, const QColor &c, bool larger)
{
    const double s = std::min(b.width(), b.height());
    QFont f;
    // QFont accepts only pixel sizes above zero, so the outer max holds the size at 1 or more even
    // for a tiny box.
    f.setPixelSize(std::max(1, pelquin::checkedRound(s * 0.8, 1, 1000)));
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(c);
    QFont small = f;
    small.setPixelSize(std::max(1, pelquin::checkedRound(s * 0.5, 1, 1000)));
    // The two boxes overlap slightly, the left ending at 0.45 of the width and the right starting
    // at 0.4, which pulls the letters together.
    const QRectF left(b.left(), b.top(), b.width() * 0.45, b.height());
    const QRectF right(b.left() + b.width() * 0.4, b.top(), b.width() * 0.6, b.height());
    p.setFont(larger ? small : f);
    p.drawText(left, Qt::AlignCenter, QStringLiteral("A"));
    p.setFont(larger ? f : small);
    p.drawText(right, Qt::AlignCenter, QStringLiteral("A"));
}

// Expects a square, since it scales by the width alone; draw() provides one. A name without a
// branch here paints nothing.
void drawOverlay(QPainter &p, const QString &name, const QRectF &b, const QColor &c)
{
    const double s = b.width();
    const QPointF o = b.center();
    // This is the heaviest stroke of the set. Branches that want a finer one change the width
    // first and only then call setPen, because the painter keeps its own copy of the pen.
    QPen pen(c, std::max(1.0, s * 0.12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (name == QLatin1String("mic.fill") || name == QLatin1String("mic.slash.fill")) {
        drawOverlayMic(p, b, c, name == QLatin1String("mic.slash.fill"));
    } else if (name == QLatin1String("xmark")) {
        p.setPen(pen);
        const double r = s * 0.32;
        p.drawLine(QPointF(o.x() - r, o.y() - r), QPointF(o.x() + r, o.y() + r));
        p.drawLine(QPointF(o.x() + r, o.y() - r), QPointF(o.x() - r, o.y() + r));
    } else if (name == QLatin1String("textformat.size.smaller")) {
        drawOverlayTextSize(p, b, c, false);
    } else if (name == QLatin1String("textformat.size.larger")) {
        drawOverlayTextSize(p, b, c, true);
    } else if (name == QLatin1String("square.and.pencil")) {
        pen.setWidthF(std::max(1.0, s * 0.08));
        p.setPen(pen);
        p.drawRoundedRect(QRectF(b.left() + s * 0.1, b.top() + s * 0.2, s * 0.65, s * 0.65), s * 0.1, s * 0.1);
        p.drawLine(QPointF(b.left() + s * 0.45, b.top() + s * 0.55), QPointF(b.right() - s * 0.08, b.top() + s * 0.1));
    } else if (name == QLatin1String("pin") || name == QLatin1String("pin.fill")) {
        pen.setWidthF(std::max(1.0, s * 0.08));
        p.setPen(pen);
        // Both pins share one outline; only the brush differs.
        p.setBrush(name == QLatin1String("pin.fill") ? QBrush(c) : QBrush(Qt::NoBrush));
        // The head narrows from a half-width of 0.22 at the top to 0.16 at the waist, then flares
        // to 0.3, where the needle begins.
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
        // With a round cap a single point comes out as a dot as wide as the pen, which makes the
        // foot of the exclamation mark.
        p.drawPoint(QPointF(o.x(), b.top() + s * 0.76));
    } else if (name == QLatin1String("forward.fill") || name == QLatin1String("play.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // Height is the same for each triangle, 0.2 to 0.8 of the square with the tip on the
        // middle line; only the left edge and the width vary.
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
            // The first triangle runs from 0.05 to 0.5 and the second from 0.5 to 0.95, so the
            // first one's tip touches the second one's base.
            triangle(b.left() + s * 0.05, s * 0.45);
            triangle(o.x(), s * 0.45);
        }
    } else if (name == QLatin1String("checkmark.circle.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(b.adjusted(s * 0.04, s * 0.04, -s * 0.04, -s * 0.04));
        // The tick is painted white over the disc whatever colour was asked for. The library's
        // symbol of the same name cuts its tick out instead, which would also erase the background
        // when drawn straight onto a widget.
        QPen tick(Qt::white, std::max(1.0, s * 0.11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(tick);
        p.setBrush(Qt::NoBrush);
        QPainterPath check;
        check.moveTo(b.left() + s * 0.28, o.y());
        check.lineTo(b.left() + s * 0.44, b.top() + s * 0.66);
        check.lineTo(b.left() + s * 0.72, b.top() + s * 0.34);
        p.drawPath(check);
    }
}

// The editor: regular strokes, placed by fractions of the square b.
void drawPractice(QPainter &p, const QString &name, const QRectF &b, const QColor &c);
// Each function of the chain is called before its definition, hence the declarations. The order is
// editor, practice, workspace, settings, controls, and the first branch that matches a name wins,
// so repeating a name further down has no effect.
void drawWorkspace(QPainter &p, const QString &name, const QRectF &b, const QColor &c);
void drawSettings(QPainter &p, const QString &name, const QRectF &b, const QColor &c);
void drawControls(QPainter &p, const QString &name, const QRectF &b, const QColor &c);

// Starts with a filled brush and no pen, which suits the solid symbols; the outlined ones swap to
// the pen and drop the brush. The later functions of the chain start the other way round.
void drawEditor(QPainter &p, const QString &name, const QRectF &b, const QColor &c)
{
    const double s = b.width();
    // The floor of 1.2 holds up to a side of 14.4; above that the stroke grows with the square, to
    // 2 at a side of 24.
    QPen pen(c, std::max(1.2, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Maps fractions of the square to painter coordinates, with y growing downwards: (0, 0) is the
    // top left corner and (1, 1) the bottom right.
    auto at = [&](double x, double y) { return QPointF(b.left() + x * s, b.top() + y * s); };

    if (name == QLatin1String("play.fill")) {
        QPainterPath path;
        path.moveTo(at(0.25, 0.12));
        path.lineTo(at(0.88, 0.5));
        path.lineTo(at(0.25, 0.88));
        path.closeSubpath();
        p.drawPath(path);
    } else if (name == QLatin1String("stop.fill")) {
        // Built from two points, a QRectF takes them as its top left and bottom right corners, so
        // the second pair is a position and not a size. The same form is used throughout the
        // chain.
        p.drawRoundedRect(QRectF(at(0.18, 0.18), at(0.82, 0.82)), s * 0.1, s * 0.1);
    } else if (name == QLatin1String("pause.fill")) {
        p.drawRoundedRect(QRectF(at(0.2, 0.12), at(0.4, 0.88)), s * 0.05, s * 0.05);
        p.drawRoundedRect(QRectF(at(0.6, 0.12), at(0.8, 0.88)), s * 0.05, s * 0.05);
    } else if (name == QLatin1String("mic.fill")) {
        p.drawRoundedRect(QRectF(at(0.35, 0.05), at(0.65, 0.62)), s * 0.15, s * 0.15);
        p.setBrush(Qt::NoBrush);
        p.setPen(pen);
        // The lower half of the ellipse forms the cradle; its lowest point is at 0.78, where the
        // stem starts.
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
        // The path stays open, leaving a gap between 0.32 and 0.68 in the top edge for the arrow
        // to pass through.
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
            // The rails lie at 0.22, 0.5 and 0.78; the knobs sit at 0.34, 0.66 and 0.34 so that
            // the middle one stands apart. The pen is still set while a knob is filled, so half
            // its width adds to the knob's radius.
            const double y = 0.22 + 0.28 * i;
            p.drawLine(at(0.08, y), at(0.92, y));
            const double x = i == 1 ? 0.66 : 0.34;
            p.setBrush(c);
            p.drawEllipse(at(x, y), s * 0.08, s * 0.08);
        }
    } else if (name == QLatin1String("trash")) {
        p.setBrush(Qt::NoBrush);
        p.setPen(pen);
        // The lid's line lies on the top edge of the can below and reaches past it on both sides;
        // the short line above it is the handle.
        p.drawLine(at(0.12, 0.22), at(0.88, 0.22));
        p.drawLine(at(0.38, 0.1), at(0.62, 0.1));
        p.drawRoundedRect(QRectF(at(0.22, 0.22), at(0.78, 0.92)), s * 0.06, s * 0.06);
    } else if (name == QLatin1String("doc.text") || name == QLatin1String("doc.on.doc")) {
        p.setBrush(Qt::NoBrush);
        p.setPen(pen);
        if (name == QLatin1String("doc.on.doc")) {
            // Neither sheet is filled, so where they overlap both outlines stay visible.
            p.drawRoundedRect(QRectF(at(0.12, 0.08), at(0.62, 0.7)), s * 0.06, s * 0.06);
            p.drawRoundedRect(QRectF(at(0.38, 0.3), at(0.88, 0.92)), s * 0.06, s * 0.06);
        } else {
            p.drawRoundedRect(QRectF(at(0.2, 0.06), at(0.8, 0.94)), s * 0.08, s * 0.08);
            for (int i = 0; i < 3; ++i)
                p.drawLine(at(0.32, 0.34 + 0.18 * i), at(0.68, 0.34 + 0.18 * i));
        }
    } else if (name == QLatin1String("megaphone.fill")) {
        // The horn and its handle use the brush and the missing pen set at the top of the
        // function, and so come out solid.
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
    } else {
        // No branch above has matched, so nothing has been painted yet; the next function sets its
        // own pen and brush.
        drawPractice(p, name, b, c);
    }
}

// The workspace's statistics and notes: the editor's strokes, on the same
// unit square.
void drawPractice(QPainter &p, const QString &name, const QRectF &b, const QColor &c)
{
    const double s = b.width();
    QPen pen(c, std::max(1.2, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // When called from drawEditor the painter has a solid brush and no pen, so both must be set
    // here or the outlines below would come out as filled shapes.
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    auto at = [&](double x, double y) { return QPointF(b.left() + x * s, b.top() + y * s); };

    if (name == QLatin1String("chart.bar") || name == QLatin1String("chart.bar.xaxis")) {
        const bool axis = name == QLatin1String("chart.bar.xaxis");
        // With an axis the bars stand higher, on 0.78 instead of 0.9, to leave room for the line
        // at 0.92.
        const double base = axis ? 0.78 : 0.9;
        const double heights[] = {0.32, 0.6, 0.45};
        for (int i = 0; i < 3; ++i) {
            // Bars start at 0.14, 0.4 and 0.66 and are 0.2 wide, leaving gaps of 0.06. The tallest
            // reaches up to 0.3, or to 0.18 above an axis.
            const double x = 0.14 + 0.26 * i;
            p.drawRoundedRect(QRectF(at(x, base - heights[i]), at(x + 0.2, base)), s * 0.04, s * 0.04);
        }
        if (axis)
            p.drawLine(at(0.06, 0.92), at(0.94, 0.92));
    } else if (name == QLatin1String("clock")) {
        p.drawEllipse(QRectF(at(0.08, 0.08), at(0.92, 0.92)));
        p.drawLine(at(0.5, 0.5), at(0.5, 0.24));
        p.drawLine(at(0.5, 0.5), at(0.68, 0.62));
    } else if (name == QLatin1String("text.word.spacing")) {
        QFont f;
        // The letters take the upper part of the square, down to 0.62. Below them lies a measuring
        // line with a tick at each end.
        f.setPixelSize(std::max(1, pelquin::checkedRound(s * 0.5, 1, 1000)));
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.drawText(QRectF(at(0.0, 0.0), at(0.45, 0.62)), Qt::AlignCenter, QStringLiteral("A"));
        p.drawText(QRectF(at(0.55, 0.0), at(1.0, 0.62)), Qt::AlignCenter, QStringLiteral("B"));
        p.drawLine(at(0.18, 0.8), at(0.82, 0.8));
        p.drawLine(at(0.18, 0.7), at(0.18, 0.9));
        p.drawLine(at(0.82, 0.7), at(0.82, 0.9));
    } else if (name == QLatin1String("flame")) {
        QPainterPath flame;
        // The outline runs from the bottom centre up the left side, dips into a notch at (0.44,
        // 0.6), rises to the tip at (0.6, 0.06) and returns down the right side. The last curve
        // ends on the starting point, so the path needs no closing.
        flame.moveTo(at(0.5, 0.94));
        flame.cubicTo(at(0.2, 0.94), at(0.12, 0.68), at(0.28, 0.48));
        flame.cubicTo(at(0.34, 0.6), at(0.4, 0.62), at(0.44, 0.6));
        flame.cubicTo(at(0.38, 0.38), at(0.48, 0.18), at(0.6, 0.06));
        flame.cubicTo(at(0.62, 0.3), at(0.88, 0.44), at(0.86, 0.68));
        flame.cubicTo(at(0.84, 0.86), at(0.7, 0.94), at(0.5, 0.94));
        p.drawPath(flame);
    } else if (name == QLatin1String("arrow.clockwise")) {
        // An open circle turning right, its head at the top.
        p.drawArc(QRectF(at(0.14, 0.14), at(0.86, 0.86)), 70 * 16, -320 * 16);
        // The arc starts at 70 degrees, which on a radius of 0.36 is about (0.62, 0.16), so the
        // head sits on that end. Its barbs reach back to the left into the 40 degree gap, which
        // makes it point clockwise.
        const QPointF tip = at(0.62, 0.15);
        p.drawLine(tip, at(0.44, 0.04));
        p.drawLine(tip, at(0.46, 0.3));
    } else if (name == QLatin1String("icloud")) {
        QPainterPath cloud;
        // Goes from the left end of the base around the bumps to the right end; closing the path
        // draws the flat base.
        cloud.moveTo(at(0.26, 0.78));
        cloud.cubicTo(at(0.1, 0.78), at(0.04, 0.62), at(0.14, 0.52));
        cloud.cubicTo(at(0.18, 0.46), at(0.24, 0.44), at(0.3, 0.46));
        cloud.cubicTo(at(0.34, 0.26), at(0.62, 0.2), at(0.72, 0.4));
        cloud.cubicTo(at(0.9, 0.4), at(0.98, 0.56), at(0.92, 0.68));
        cloud.cubicTo(at(0.88, 0.76), at(0.82, 0.78), at(0.76, 0.78));
        cloud.closeSubpath();
        p.drawPath(cloud);
    } else if (name == QLatin1String("wifi.slash")) {
        // The three arcs share this centre, which is also the dot. Each covers the quarter turn
        // from 45 to 135 degrees, centred on straight up; the widest reaches 0.62 above the
        // centre, to 0.18.
        const QPointF o = at(0.5, 0.8);
        for (double r : {0.62, 0.42, 0.22}) {
            const double d = r * s;
            p.drawArc(QRectF(o.x() - d, o.y() - d, 2 * d, 2 * d), 45 * 16, 90 * 16);
        }
        p.setBrush(c);
        p.drawEllipse(o, s * 0.05, s * 0.05);
        p.drawLine(at(0.14, 0.1), at(0.86, 0.9));
    } else if (name == QLatin1String("desktopcomputer")) {
        p.drawRoundedRect(QRectF(at(0.06, 0.12), at(0.94, 0.7)), s * 0.06, s * 0.06);
        p.drawLine(at(0.44, 0.7), at(0.4, 0.88));
        p.drawLine(at(0.56, 0.7), at(0.6, 0.88));
        p.drawLine(at(0.3, 0.9), at(0.7, 0.9));
    } else if (name == QLatin1String("play.rectangle")) {
        p.drawRoundedRect(QRectF(at(0.06, 0.16), at(0.94, 0.84)), s * 0.12, s * 0.12);
        QPainterPath play;
        play.moveTo(at(0.41, 0.34));
        play.lineTo(at(0.65, 0.5));
        play.lineTo(at(0.41, 0.66));
        play.closeSubpath();
        // The pen goes off so that the small triangle keeps its exact size, without a stroke
        // thickening it inside the frame.
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(play);
    } else {
        drawWorkspace(p, name, b, c);
    }
}

// The workspace's sidebar and home page: finer strokes than the editor's, on
// the same unit square.
void drawWorkspace(QPainter &p, const QString &name, const QRectF &b, const QColor &c)
{
    const double s = b.width();
    // The difference from the editor's pen shows mainly at small sizes because of the lower floor:
    // a side of 12 gives 1.0 here and 1.2 there, a side of 24 gives 1.92 and 2.
    QPen pen(c, std::max(1.0, s * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    auto at = [&](double x, double y) { return QPointF(b.left() + s * x, b.top() + s * y); };
    if (name == QLatin1String("house")) {
        QPainterPath roof;
        roof.moveTo(at(0.08, 0.5));
        roof.lineTo(at(0.5, 0.12));
        roof.lineTo(at(0.92, 0.5));
        p.drawPath(roof);
        QPainterPath body;
        // The walls start at 0.4, where the slope of the roof passes over x = 0.2 and 0.8 (about
        // 0.39), so they meet it without a line across the top.
        body.moveTo(at(0.2, 0.4));
        body.lineTo(at(0.2, 0.88));
        body.lineTo(at(0.8, 0.88));
        body.lineTo(at(0.8, 0.4));
        p.drawPath(body);
        p.drawRect(QRectF(at(0.41, 0.62), at(0.59, 0.88)));
    } else if (name == QLatin1String("text.alignleft")) {
        // Line lengths as fractions of the side, measured from a common left margin at 0.1; the
        // rows lie at 0.2, 0.4, 0.6 and 0.8.
        const double widths[] = {0.8, 0.56, 0.8, 0.44};
        for (int i = 0; i < 4; ++i)
            p.drawLine(at(0.1, 0.2 + i * 0.2), at(0.1 + widths[i], 0.2 + i * 0.2));
    } else if (name == QLatin1String("person")) {
        p.drawEllipse(QRectF(at(0.32, 0.1), at(0.68, 0.46)));
        QPainterPath shoulders;
        shoulders.moveTo(at(0.12, 0.92));
        // One curve makes both shoulders. Its control points at 0.58 only pull it upwards: the top
        // of the curve lies near 0.67, well below the head, which ends at 0.46.
        shoulders.cubicTo(at(0.14, 0.58), at(0.86, 0.58), at(0.88, 0.92));
        shoulders.closeSubpath();
        p.drawPath(shoulders);
    } else if (name == QLatin1String("chevron.right")) {
        // A lone chevron has little ink, so it gets a heavier stroke than the rest of this group.
        pen.setWidthF(std::max(1.0, s * 0.12));
        p.setPen(pen);
        QPainterPath chevron;
        chevron.moveTo(at(0.36, 0.15));
        chevron.lineTo(at(0.68, 0.5));
        chevron.lineTo(at(0.36, 0.85));
        p.drawPath(chevron);
    } else if (name == QLatin1String("arrow.up.right")) {
        pen.setWidthF(std::max(1.0, s * 0.1));
        p.setPen(pen);
        p.drawLine(at(0.2, 0.8), at(0.8, 0.2));
        QPainterPath head;
        // The corner of the head is the end of the shaft, and its two arms run back along the top
        // and the right side.
        head.moveTo(at(0.36, 0.2));
        head.lineTo(at(0.8, 0.2));
        head.lineTo(at(0.8, 0.64));
        p.drawPath(head);
    } else {
        drawSettings(p, name, b, c);
    }
}

// The preferences and the connection settings: the workspace's strokes.
void drawSettings(QPainter &p, const QString &name, const QRectF &b, const QColor &c)
{
    const double s = b.width();
    QPen pen(c, std::max(1.0, s * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    auto at = [&](double x, double y) { return QPointF(b.left() + s * x, b.top() + s * y); };
    // Returns the path without drawing it; the tip lies on the right edge, halfway between top and
    // bottom.
    auto triangle = [&](double left, double top, double right, double bottom) {
        QPainterPath t;
        t.moveTo(at(left, top));
        t.lineTo(at(right, (top + bottom) / 2));
        t.lineTo(at(left, bottom));
        t.closeSubpath();
        return t;
    };
    if (name == QLatin1String("textformat")) {
        // "Aa": a capital and a small letter on one baseline.
        QFont f;
        // This size is only a starting point, since the outline is scaled to the square below; the
        // result therefore fits whatever font the system supplies.
        f.setPixelSize(std::max(1, pelquin::checkedRound(s * 0.78, 1, 1000)));
        f.setWeight(QFont::DemiBold);
        QPainterPath letters;
        letters.addText(QPointF(0, 0), f, QStringLiteral("Aa"));
        const QRectF bounds = letters.boundingRect();
        // Taking the smaller ratio keeps both limits without distorting the letters. With a side
        // of 20 and an outline of 20 by 14, the ratios are 18.4 / 20 = 0.92 and 16 / 14 = 1.14, so
        // 0.92 is used.
        const double scale = std::min(s * 0.92 / bounds.width(), s * 0.8 / bounds.height());
        QTransform place;
        // Each call applies before the ones already made, so points go through these from the last
        // to the first: the outline's centre moves to the origin, is scaled there, and then moves
        // to the centre of the square. Another order would scale the offset as well and push the
        // letters aside.
        place.translate(b.center().x(), b.center().y());
        place.scale(scale, scale);
        place.translate(-bounds.center().x(), -bounds.center().y());
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(place.map(letters));
    } else if (name == QLatin1String("macwindow")) {
        p.drawRoundedRect(QRectF(at(0.06, 0.14), at(0.94, 0.86)), s * 0.1, s * 0.1);
        p.drawLine(at(0.06, 0.34), at(0.94, 0.34));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // Three dots at 0.17, 0.27 and 0.37, on the middle of the title bar, which spans 0.14 to
        // 0.34.
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(at(0.17 + i * 0.1, 0.24), s * 0.035, s * 0.035);
    } else if (name == QLatin1String("book.closed")) {
        p.drawRoundedRect(QRectF(at(0.18, 0.08), at(0.84, 0.92)), s * 0.07, s * 0.07);
        p.drawLine(at(0.32, 0.08), at(0.32, 0.92));
        p.drawLine(at(0.44, 0.3), at(0.72, 0.3));
    } else if (name == QLatin1String("display") || name == QLatin1String("display.2")) {
        const bool two = name == QLatin1String("display.2");
        // With two screens the front one is shorter at the top and right, making room for the
        // other behind it.
        const double right = two ? 0.76 : 0.94;
        p.drawRoundedRect(QRectF(at(0.06, two ? 0.24 : 0.14), at(right, 0.72)), s * 0.06, s * 0.06);
        // The middle of the front screen: (0.06 + 0.76) / 2 = 0.41 for two, (0.06 + 0.94) / 2 =
        // 0.5 for one.
        const double stand = two ? 0.41 : 0.5;
        p.drawLine(at(stand, 0.72), at(stand, 0.86));
        p.drawLine(at(stand - 0.16, 0.88), at(stand + 0.16, 0.88));
        if (two) {
            // The second screen behind the first, seen at its top and right.
            QPainterPath back;
            // The path starts on the front screen's top edge and ends on its right edge, leaving
            // out the covered part. The front screen has no fill, so anything drawn behind it
            // would show through.
            back.moveTo(at(0.22, 0.24));
            back.lineTo(at(0.22, 0.1));
            back.lineTo(at(0.94, 0.1));
            back.lineTo(at(0.94, 0.58));
            back.lineTo(at(0.76, 0.58));
            p.drawPath(back);
        }
    } else if (name == QLatin1String("play")) {
        p.drawPath(triangle(0.26, 0.14, 0.86, 0.86));
    } else if (name == QLatin1String("pause")) {
        p.drawRoundedRect(QRectF(at(0.24, 0.14), at(0.4, 0.86)), s * 0.04, s * 0.04);
        p.drawRoundedRect(QRectF(at(0.6, 0.14), at(0.76, 0.86)), s * 0.04, s * 0.04);
    } else if (name == QLatin1String("waveform.circle")) {
        p.drawEllipse(QRectF(at(0.05, 0.05), at(0.95, 0.95)));
        // Full heights of the bars, halved when drawn so that each is centred on the middle line;
        // they stand at 0.3 to 0.7 in steps of 0.1.
        const double heights[] = {0.16, 0.34, 0.5, 0.3, 0.18};
        for (int i = 0; i < 5; ++i) {
            const double x = 0.3 + i * 0.1;
            p.drawLine(at(x, 0.5 - heights[i] / 2), at(x, 0.5 + heights[i] / 2));
        }
    } else if (name == QLatin1String("arrow.up.left.and.arrow.down.right")) {
        p.drawLine(at(0.16, 0.16), at(0.84, 0.84));
        QPainterPath heads;
        // Both heads live in one path; the second moveTo starts a separate piece, so no line joins
        // them.
        heads.moveTo(at(0.16, 0.48));
        heads.lineTo(at(0.16, 0.16));
        heads.lineTo(at(0.48, 0.16));
        heads.moveTo(at(0.52, 0.84));
        heads.lineTo(at(0.84, 0.84));
        heads.lineTo(at(0.84, 0.52));
        p.drawPath(heads);
    } else if (name == QLatin1String("text.aligncenter")) {
        // Half of each width goes to either side of 0.5, so the longest rows run from 0.1 to 0.9.
        const double widths[] = {0.8, 0.5, 0.8, 0.4};
        for (int i = 0; i < 4; ++i)
            p.drawLine(at(0.5 - widths[i] / 2, 0.2 + i * 0.2), at(0.5 + widths[i] / 2, 0.2 + i * 0.2));
    } else if (name == QLatin1String("align.vertical.top")) {
        p.drawLine(at(0.08, 0.1), at(0.92, 0.1));
        // Both bars hang from the same height below the line and differ in length only, which is
        // what shows the alignment.
        p.drawRoundedRect(QRectF(at(0.2, 0.24), at(0.42, 0.9)), s * 0.05, s * 0.05);
        p.drawRoundedRect(QRectF(at(0.58, 0.24), at(0.8, 0.64)), s * 0.05, s * 0.05);
    } else if (name == QLatin1String("info.circle")) {
        p.drawEllipse(QRectF(at(0.06, 0.06), at(0.94, 0.94)));
        p.drawLine(at(0.5, 0.44), at(0.5, 0.74));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(at(0.5, 0.28), s * 0.065, s * 0.065);
    } else {
        drawControls(p, name, b, c);
    }
}

// The small marks of controls and sheets: steppers, chevrons, ticks, the
// search field, the microphone and the two recognisers.
void drawControls(QPainter &p, const QString &name, const QRectF &b, const QColor &c)
{
    // This is the end of the editor's chain: a name that matches nothing here paints nothing. The
    // pen is the chain's heaviest default, a ninth of the side, with the floor of 1.2 holding up
    // to a side of 10.8.
    const double s = b.width();
    QPen pen(c, std::max(1.2, s / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    auto at = [&](double x, double y) { return QPointF(b.left() + x * s, b.top() + y * s); };
    if (name == QLatin1String("minus")) {
        p.drawLine(at(0.15, 0.5), at(0.85, 0.5));
    } else if (name == QLatin1String("chevron.down")) {
        p.drawPolyline(QList<QPointF>{at(0.2, 0.35), at(0.5, 0.65), at(0.8, 0.35)});
    } else if (name == QLatin1String("chevron.left")) {
        p.drawPolyline(QList<QPointF>{at(0.65, 0.2), at(0.35, 0.5), at(0.65, 0.8)});
    } else if (name == QLatin1String("checkmark")) {
        p.drawPolyline(QList<QPointF>{at(0.15, 0.55), at(0.4, 0.8), at(0.85, 0.25)});
    } else if (name == QLatin1String("circle")) {
        p.drawEllipse(b.adjusted(s * 0.08, s * 0.08, -s * 0.08, -s * 0.08));
    } else if (name == QLatin1String("magnifyingglass")) {
        p.drawEllipse(QRectF(at(0.12, 0.12), at(0.68, 0.68)));
        // The lens has its centre at 0.4 and a radius of 0.28, so its rim crosses the diagonal
        // near 0.6. Starting at 0.62, the handle joins the rim without entering the glass.
        p.drawLine(at(0.62, 0.62), at(0.88, 0.88));
    } else if (name == QLatin1String("mic")) {
        // The outlined microphone has more detail than the marks above, so its stroke is thinner.
        pen.setWidthF(std::max(1.2, s * 0.09));
        p.setPen(pen);
        p.drawRoundedRect(QRectF(at(0.32, 0.02), at(0.68, 0.64)), s * 0.18, s * 0.18);
        p.drawArc(QRectF(at(0.18, 0.2), at(0.82, 0.8)), 180 * 16, 180 * 16);
        p.drawLine(at(0.5, 0.8), at(0.5, 0.96));
        p.drawLine(at(0.34, 0.96), at(0.66, 0.96));
    } else if (name == QLatin1String("cpu")) {
        pen.setWidthF(std::max(1.2, s * 0.09));
        p.setPen(pen);
        const QRectF chip(at(0.2, 0.2), at(0.8, 0.8));
        p.drawRoundedRect(chip, s * 0.08, s * 0.08);
        p.drawRect(chip.adjusted(s * 0.16, s * 0.16, -s * 0.16, -s * 0.16));
        // Each position gives four pins, one per side, all 0.12 long and starting on the edge of
        // the chip.
        for (double t : {0.35, 0.5, 0.65}) {
            p.drawLine(at(t, 0.2), at(t, 0.08));
            p.drawLine(at(t, 0.8), at(t, 0.92));
            p.drawLine(at(0.2, t), at(0.08, t));
            p.drawLine(at(0.8, t), at(0.92, t));
        }
    }
}

// The model library: fine strokes on a 16 by 16 grid. Badges and ticks are
// knocked out of the shape, so these are meant for icons (their own pixmap).
void drawLibraryBadgePlus(QPainter &p, const QColor &color, double cx, double cy)
{
    // A plus on a knocked-out disc, bottom right.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    // In Clear mode the painter erases whatever the shape covers, down to full transparency. The
    // brush colour plays no part, but a brush has to be set for the disc to cover anything.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(cx, cy), 4.2, 4.2);
    // Back to normal painting, or the plus would be erased as well. Its arms reach 2.6, or 3.4
    // with the round cap, inside a cleared disc of 4.2, which leaves a clear rim between the badge
    // and the symbol.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(cx - 2.6, cy), QPointF(cx + 2.6, cy));
    p.drawLine(QPointF(cx, cy - 2.6), QPointF(cx, cy + 2.6));
}

// The sign-in and account screens' symbols, on the library's 16-point grid.
void drawAccountSymbol(QPainter &p, const QString &name, const QColor &c)
{
    // Relies on the pen of 1.4 and the empty brush that drawLibrary sets before calling. As the
    // last stop of the library set it paints nothing for an unknown name.
    if (name == QLatin1String("envelope")) {
        p.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 1.5, 1.5);
        QPainterPath flap;
        flap.moveTo(2, 4.2);
        flap.lineTo(8, 8.8);
        flap.lineTo(14, 4.2);
        p.drawPath(flap);
    } else if (name == QLatin1String("paperplane.fill")) {
        QPainterPath plane;
        plane.moveTo(14.5, 1.5);
        plane.lineTo(1.5, 7.2);
        plane.lineTo(6.2, 9.2);
        plane.lineTo(8.2, 14.5);
        plane.closeSubpath();
        p.setBrush(c);
        p.drawPath(plane);
        // The crease lies on a body filled with the symbol's own colour, so it needs a contrasting
        // one: white on a dark plane, black on a light one.
        p.setPen(QPen(c.lightnessF() > 0.5 ? Qt::black : Qt::white, 0.9, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6.2, 9.2), QPointF(13.5, 2.5));
    } else if (name == QLatin1String("person.crop.circle")) {
        // A finer pen than the set's usual 1.4, as the ring here takes nearly the whole grid and
        // still has to hold a head and shoulders.
        p.setPen(QPen(c, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.drawEllipse(QPointF(8, 6.4), 2.6, 2.6);
        QPainterPath shoulders;
        // The ends lie about 6.6 from the centre of the ring, whose stroke begins at 6.5, so the
        // shoulders touch the ring and need no base line.
        shoulders.moveTo(3.6, 12.9);
        shoulders.cubicTo(4.6, 10.3, 6.2, 9.9, 8, 9.9);
        shoulders.cubicTo(9.8, 9.9, 11.4, 10.3, 12.4, 12.9);
        p.drawPath(shoulders);
    } else if (name == QLatin1String("exclamationmark.circle") || name == QLatin1String("checkmark.circle")) {
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        if (name == QLatin1String("checkmark.circle")) {
            QPainterPath tick;
            tick.moveTo(5, 8.2);
            tick.lineTo(7.2, 10.4);
            tick.lineTo(11.2, 5.8);
            p.drawPath(tick);
        } else {
            p.drawLine(QPointF(8, 4.6), QPointF(8, 9));
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawEllipse(QPointF(8, 11.4), 0.9, 0.9);
        }
    }
}

// Works in grid units: draw() has already moved the origin to the square's corner and scaled it.
// Pen widths scale too, so 1.4 becomes 2.1 in a square of 24, and unlike in the other sets no
// minimum width applies.
void drawLibrary(QPainter &p, const QString &name, const QColor &c)
{
    const QPen line(c, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    if (name == QLatin1String("waveform")) {
        const double heights[] = {4, 8, 12, 7, 10, 5};
        p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 6; ++i) {
            // Six bars from 2.5 to 13.5 in steps of 2.2, each centred on the grid's middle line.
            const double x = 2.5 + i * 2.2;
            p.drawLine(QPointF(x, 8 - heights[i] / 2), QPointF(x, 8 + heights[i] / 2));
        }
    } else if (name == QLatin1String("star.fill")) {
        QPainterPath star;
        for (int i = 0; i < 10; ++i) {
            // Ten corners, 36 degrees apart and starting straight up, alternate between the points
            // at radius 7 and the notches at radius 3. The first is (8, 1.5), the second about
            // (9.8, 6.1).
            const double r = i % 2 ? 3.0 : 7.0;
            const double a = -M_PI / 2 + i * M_PI / 5;
            // The centre is lowered to 8.5 because the star reaches 7 above it but only about 5.7
            // below.
            const QPointF pt(8 + r * std::cos(a), 8.5 + r * std::sin(a));
            // The first corner has to be a moveTo: a lineTo on an empty path would begin with a
            // line from (0, 0).
            i ? star.lineTo(pt) : star.moveTo(pt);
        }
        star.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(star);
    } else if (name == QLatin1String("person.badge.plus")) {
        p.drawEllipse(QPointF(6.5, 5), 2.6, 2.6);
        // Half a turn from three o'clock is the upper half of the ellipse, so only y from 9 to 13
        // is drawn of a rectangle that extends past the grid.
        p.drawArc(QRectF(1.5, 9, 10, 8), 0, 180 * 16);
        // The badge comes last because it erases what lies under it; strokes added afterwards
        // would run into the cleared disc.
        drawLibraryBadgePlus(p, c, 12.2, 11.5);
    } else if (name == QLatin1String("globe")) {
        p.drawEllipse(QRectF(2, 2, 12, 12));
        p.drawEllipse(QRectF(5.5, 2, 5, 12));
        p.drawLine(QPointF(2, 8), QPointF(14, 8));
    } else if (name == QLatin1String("link") || name == QLatin1String("link.badge.plus")) {
        // The rotation is confined to the two rings, so that the badge below is placed in plain
        // grid coordinates again.
        p.save();
        p.translate(8, 8);
        p.rotate(-45);
        // Along the turned axis the rings run from -6.5 to 0.5 and from -0.5 to 6.5; the shared
        // unit in the middle makes them interlock.
        p.drawRoundedRect(QRectF(-6.5, -2.2, 7, 4.4), 2.2, 2.2);
        p.drawRoundedRect(QRectF(-0.5, -2.2, 7, 4.4), 2.2, 2.2);
        p.restore();
        if (name != QLatin1String("link"))
            drawLibraryBadgePlus(p, c, 12.2, 11.8);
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
        // The mark is cut out of the triangle, so the background shows through it. The pen's
        // colour is irrelevant here, and the restore in draw() brings back the normal mode.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 5.5), QPointF(8, 9.5));
        p.drawPoint(QPointF(8, 12));
    } else if (name == QLatin1String("checkmark.circle.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Without a brush only the stroke of the tick is cut out; with one, drawPath would also
        // erase the area between its arms.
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
        // The dots lie at 4.8, 8 and 11.2, evenly about the centre.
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
        drawLibraryBadgePlus(p, c, 12.2, 11.8);
    } else {
        drawAccountSymbol(p, name, c);
    }
}

// The sets in the order a missing name is looked up in.
constexpr Style kStyles[] = {Style::Overlay, Style::Editor, Style::Library};

// Freedesktop icon names of the symbols a desktop theme is likely to have.
QString themeName(const QString &symbol)
{
    // Built on the first call and kept from then on. Different symbols may share a theme name, as
    // the two warning triangles do.
    static const QHash<QString, QString> names{
        {QStringLiteral("folder"), QStringLiteral("document-open")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("document-save")},
        {QStringLiteral("trash"), QStringLiteral("edit-delete")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        {QStringLiteral("xmark"), QStringLiteral("window-close")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start")},
        {QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("stop.fill"), QStringLiteral("media-playback-stop")},
        {QStringLiteral("mic.fill"), QStringLiteral("audio-input-microphone")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning")},
    };
    // A symbol that is not listed gives an empty string, which icon() takes as having no
    // counterpart in the theme.
    return names.value(symbol);
}

} // namespace

// These lists must agree with the branches of the painters. A listed name without a branch draws
// as blank, and a branch whose name is not listed is never reached through draw(). The lists are
// built once and live until the program ends, so the returned reference stays valid.
const QStringList &names(Style style)
{
    static const QStringList overlay{"mic.fill",         "mic.slash.fill",          "xmark",
                                     "textformat.size.smaller", "textformat.size.larger", "square.and.pencil",
                                     "pin",              "pin.fill",                "exclamationmark.triangle",
                                     "forward.fill",     "play.fill",               "checkmark.circle.fill"};
    // Covers the whole chain from drawEditor to drawControls, grouped by the function that draws
    // each name. The order within a list has no effect on drawing, as it is only searched for
    // membership.
    static const QStringList editor{"play.fill", "stop.fill",     "pause.fill",          "mic.fill",
                                    "plus",      "xmark",         "folder",              "square.and.arrow.down",
                                    "slider.horizontal.3", "trash", "doc.text",          "doc.on.doc",
                                    "megaphone.fill",
                                    // the workspace's statistics and notes
                                    "chart.bar", "chart.bar.xaxis", "clock", "text.word.spacing", "flame",
                                    "arrow.clockwise", "icloud", "wifi.slash", "desktopcomputer", "play.rectangle",
                                    // the workspace's sidebar and home page
                                    "house", "text.alignleft", "person", "chevron.right", "arrow.up.right",
                                    // the preferences and the connection settings
                                    "textformat", "macwindow", "book.closed", "display", "display.2", "play", "pause",
                                    "waveform.circle", "arrow.up.left.and.arrow.down.right", "text.aligncenter",
                                    "align.vertical.top", "info.circle",
                                    // controls and sheets
                                    "minus", "chevron.down", "chevron.left", "checkmark", "circle", "magnifyingglass",
                                    "mic", "cpu"};
    // The names from the envelope on are drawn by drawAccountSymbol, the others by drawLibrary
    // itself.
    static const QStringList library{"waveform",         "star.fill",
                                     "person.badge.plus", "globe",
                                     "link",             "link.badge.plus",
                                     "shippingbox",      "pause.circle",
                                     "exclamationmark.triangle.fill", "checkmark.circle.fill",
                                     "ellipsis.circle",  "plus",
                                     "folder",           "xmark",
                                     "doc.badge.plus",
                                     "envelope",         "paperplane.fill",
                                     "person.crop.circle", "exclamationmark.circle",
                                     "checkmark.circle"};
    switch (style) {
    case Style::Overlay:
        return overlay;
    case Style::Editor:
        return editor;
    case Style::Library:
        // Leaves the switch for the shared return below, so the function ends with a list whatever
        // value it was given.
        break;
    }
    return library;
}

// True if some set has the name, which is the same condition under which draw() finds a painter,
// whatever style it is asked for.
bool isKnown(const QString &name)
{
    return std::any_of(std::begin(kStyles), std::end(kStyles),
                       [&](Style style) { return names(style).contains(name); });
}

// The requested set wins if it has the name; otherwise the first set in the order of kStyles that
// has it is used. Asked for in the overlay style, the folder is the editor's and not the
// library's, since the editor comes earlier.
void draw(QPainter &p, const QString &name, const QRectF &box, const QColor &c, Style style)
{
    Style set = style;
    if (!names(style).contains(name)) {
        const auto *other = std::find_if(std::begin(kStyles), std::end(kStyles),
                                         [&](Style s) { return names(s).contains(name); });
        // An unknown name returns before the painter is touched.
        if (other == std::end(kStyles))
            return;
        set = *other;
    }
    // The largest square that fits, centred: a box of 30 by 20 gives a side of 20, starting 5 from
    // the left. The set painters count on this, as they scale both directions by one side.
    const double s = std::min(box.width(), box.height());
    const QRectF b(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    // The painters change the pen, brush, font, transform and composition mode freely; this pair
    // of save and restore is what hides it all from the caller.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    switch (set) {
    case Style::Overlay:
        drawOverlay(p, name, b, c);
        break;
    case Style::Editor:
        drawEditor(p, name, b, c);
        break;
    case Style::Library:
        // The move must come before the scaling, or the corner's offset would be scaled as well. A
        // side of 24 then makes each grid unit 1.5 wide.
        p.translate(b.topLeft());
        p.scale(s / 16.0, s / 16.0);
        drawLibrary(p, name, c);
        break;
    }
    p.restore();
}

// A valid colour skips the theme, since a theme's icon could not be counted on to have it. The
// rendered icon is a fixed picture: it keeps the ink of the moment and does not follow a later
// change of palette. An unknown name gives a fully transparent one.
QIcon icon(const QString &name, const QColor &colour, int size, Style style)
{
    QColor ink = colour;
    if (!ink.isValid()) {
        const QString theme = themeName(name);
        // The theme's icon is returned as it is, so size and style matter only for icons rendered
        // here.
        if (!theme.isEmpty() && QIcon::hasThemeIcon(theme))
            return QIcon::fromTheme(theme);
        ink = QGuiApplication::palette().color(QPalette::WindowText);
    }
    // Twice the pixels with a ratio of 2 keep the strokes sharp on dense screens. A size of 16
    // gives 32 by 32 pixels, while the painter still works in 16 by 16 units.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    // A new pixmap's contents are undefined, so it has to be filled first; the transparent fill
    // also provides the alpha channel into which the library's badges and marks are cut.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // The editor's icons keep a 1 px margin; the library's grid has its own.
    const double margin = style == Style::Editor ? 1 : 0;
    // The margin follows the style asked for, not the set that ends up drawing, so a symbol the
    // editor borrows is inset as well: at size 16 it gets a square of 14.
    draw(painter, name, QRectF(margin, margin, size - 2 * margin, size - 2 * margin), ink, style);
    // Painting has to finish before the pixmap is handed over, as it should not be copied while a
    // painter is still active on it.
    painter.end();
    return QIcon(pixmap);
}

} // namespace PelquinSymbols
