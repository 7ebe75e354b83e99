#pragma once

#include <QRegion>

#include <optional>

class QWidget;

// Asks the desktop's compositor to blur what lies behind part of a window.
// On X11 this is KWin's blur-behind region property on the window; other
// compositors ignore it and the window stays as it is drawn. Without X11
// nothing happens.
namespace BlurBehind {

// The X11 property the compositor reads.
inline constexpr const char *propertyName = "_KDE_NET_WM_BLUR_BEHIND_REGION";

// `region` in the window's own coordinates; no region withdraws the request.
// The window must have been shown (it needs its native window).
void apply(QWidget *window, const std::optional<QRegion> &region);

} // namespace BlurBehind
