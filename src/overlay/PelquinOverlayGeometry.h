#pragma once

#include <QRectF>
#include <QStringList>

// Pure helpers of the prompter windows. Frames are in the screen space with
// the origin at the bottom left and y growing upward (see ScreenGeometry.h for
// the conversion to Qt's top-left space).
namespace PelquinOverlayGeometry {

// Margin kept between a fitted frame and its screen's edges.
inline constexpr double screenMargin = 8.0;

// Fits frame into screenFrame inset by the margin: the size is settled first
// (at least the prompter's minimum size, at most the inset area), then the
// origin is pulled inside. The area wins over the minimum on a tiny screen.
QRectF clamped(const QRectF &frame, const QRectF &screenFrame);

// Character offset (in user-perceived characters of the words joined by
// single blanks) reached by a fractional word progress of the timed modes.
int characterOffset(const QStringList &words, double progress);

// Which edges a resize drag moves.
enum class ResizeEdge { left = 1, right = 2, bottom = 4, top = 8 };

// Frame of a window resized by dragging `edges` by (dx, dy) from `start`.
// The edge that is not dragged stays where it is, also when the size runs
// into the minimum or the maximum.
QRectF resized(const QRectF &start, int edges, double dx, double dy, double minWidth,
               double minHeight, double maxWidth, double maxHeight);

} // namespace PelquinOverlayGeometry
