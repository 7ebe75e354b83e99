#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

// The application's colour set, shared by the workspace, the sign-in screens,
// the preferences and the prompter's controls. The appearance-dependent
// colours are asked again on every call: they take the dark value while the
// given palette (the application's by default) is a dark one, so a switch
// between light and dark redraws with the other value without a restart.
namespace PelquinPalette {

// Whether a palette is a dark appearance: its window colour is darker than
// its window text.
bool isDark(const QPalette &palette);
bool isDark();

// Opaque sRGB (0.16, 0.36, 0.83) in both appearances: the window's tint and
// the primary button's fill.
const QColor &accent();
// The background of the whole window: (0.955, 0.96, 0.97) light,
// (0.12, 0.13, 0.15) dark.
QColor sidebar(const QPalette &palette);
QColor sidebar();
// The text of the application's palette: titles and values.
QColor primary();
// Captions and subtitles: grey 0.32 light, 0.73 dark.
QColor secondary(const QPalette &palette);
QColor secondary();
// Links and the brand symbol: (0.16, 0.36, 0.83) light, (0.55, 0.70, 0.98) dark.
QColor link(const QPalette &palette);
QColor link();
// The text background of the appearance (the palette's base colour).
QColor canvas(const QPalette &palette);
QColor canvas();
// The foreground at 3.5 % (the secondary button's fill) and at 10 % (lines).
QColor inset(const QPalette &palette);
QColor inset();
QColor line(const QPalette &palette);
QColor line();

// A colour as a style sheet value, alpha included.
QString css(const QColor &colour);

} // namespace PelquinPalette
