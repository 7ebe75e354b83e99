#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

class QScreen;

// Window geometry of the prompter is worked out with the origin at the
// bottom left of the main screen and y growing upward, so the formulas keep
// their published form. These helpers are the one boundary to Qt's top-left
// space.
namespace ScreenGeometry {

// Height of the main (primary) screen's frame in Qt's space: the flip axis.
double flipHeight();

QRectF toQt(const QRectF &bottomLeftRect);
QRectF fromQt(const QRectF &qtRect);
QPointF pointFromQt(const QPointF &qtPoint);

// A screen's frame and visible frame (without panels and docks), bottom-left space.
QRectF frame(const QScreen *screen);
QRectF visibleFrame(const QScreen *screen);

// Pointer location in bottom-left space.
QPointF mouseLocation();

// Stable 32-bit id of a screen from its name and serial number; never 0.
quint32 displayID(const QScreen *screen);
quint32 displayID(const QString &name, const QString &serialNumber);
// The name a screen is listed under: maker and model as the desktop reports
// them, else the output's name.
QString displayName(const QScreen *screen);

// The screen whose frame contains a bottom-left point; nullptr when none.
QScreen *screenContaining(const QPointF &point);
QScreen *screenWithID(quint32 id);
QScreen *mainScreen();
QScreen *firstScreen();

// Rectangle text as the settings keep it: "{{x, y}, {width, height}}".
QString rectToString(const QRectF &rect);
// Reads the four numbers of such a text in order; missing numbers are 0.
QRectF rectFromString(const QString &text);

} // namespace ScreenGeometry
