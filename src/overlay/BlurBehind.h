#pragma once

#include <QPainterPath>
#include <QRegion>

#include <optional>

class QWidget;

// Asks the desktop's compositor to blur what lies behind part of a window.
// On X11 this is KWin's blur-behind region property on the window; other
// compositors ignore it and the window stays as it is drawn. Without X11
// nothing happens.
class BlurBehind
{
public:
    // The X11 property the compositor reads.
    static constexpr const char *propertyName = "_KDE_NET_WM_BLUR_BEHIND_REGION";

    // Asks for the blur behind `shape`, in `view`'s own coordinates, on the
    // window that holds the view; no shape withdraws the request. Asks
    // nothing when the request is the one last made, or before the window
    // has its native window.
    void request(QWidget *view, const std::optional<QPainterPath> &shape);
    // The window was shown again: the next request is made whatever it is.
    void forget() { m_region.reset(); }

    // `region` in the window's own coordinates; no region withdraws it.
    static void apply(QWidget *window, const std::optional<QRegion> &region);

private:
    std::optional<QRegion> m_region;
};
