#pragma once

#include <QColor>

// The application's colour set, shared by the workspace, the preferences and
// the prompter's controls.
namespace PelquinPalette {

// Opaque sRGB (0.16, 0.36, 0.83).
const QColor &accent();

} // namespace PelquinPalette
