/*
 * Turns a shape in a view into a region of its window and writes that region as an X11 property.
 * request() maps the shape and drops repeats, while apply() converts to device pixels and talks to
 * the X server.
 */
#include "overlay/BlurBehind.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Asking for the atom costs a round trip to the server, so it is kept for the connection it came
// from. A failed lookup is not kept and is tried again on the next call.
xcb_atom_t blurAtom(xcb_connection_t *connection)
{
    static xcb_atom_t atom = XCB_ATOM_NONE;
    static xcb_connection_t *atomConnection = nullptr;
    if (atomConnection == connection && atom != XCB_ATOM_NONE)
        return atom;
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, uint16_t(strlen(BlurBehind::propertyName)), BlurBehind::propertyName);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    atom = reply ? reply->atom : XCB_ATOM_NONE;
    atomConnection = connection;
    free(reply);
    return atom;
}

} // namespace

void BlurBehind::request(QWidget *view, const std::optional<QPainterPath> &shape)
{
    QWidget *window = view->window();
    if (!window || window == view || !window->windowHandle())
        return;
    std::optional<QRegion> region;
    if (shape)
        region = QRegion(shape->toFillPolygon().toPolygon()).translated(view->mapTo(window, QPoint(0, 0)));
    // Compared after mapping to the window, so the same shape in a view that has moved counts as
    // new.
    if (region == m_region)
        return;
    m_region = region;
    apply(window, region);
}

void BlurBehind::apply(QWidget *window, const std::optional<QRegion> &region)
{
    if (!window || !window->isWindow() || !window->windowHandle())
        return;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *connection = x11->connection();
    const xcb_atom_t atom = blurAtom(connection);
    if (atom == XCB_ATOM_NONE)
        return;
    const auto id = xcb_window_t(window->windowHandle()->winId());
    if (!region) {
        xcb_delete_property(connection, id, atom);
        xcb_flush(connection);
        return;
    }
    // Rectangles as x, y, width, height in device pixels.
    const double dpr = window->devicePixelRatioF();
    // Each rectangle gives four values. At a ratio of 1.5, the rectangle 10, 20, 100, 40 becomes
    // 15, 30, 150, 60.
    std::vector<uint32_t> values;
    for (const QRect &r : *region) {
        values.push_back(uint32_t(std::lround(r.x() * dpr)));
        values.push_back(uint32_t(std::lround(r.y() * dpr)));
        values.push_back(uint32_t(std::lround(r.width() * dpr)));
        values.push_back(uint32_t(std::lround(r.height() * dpr)));
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom, XCB_ATOM_CARDINAL, 32, uint32_t(values.size()),
                        values.data());
    // xcb buffers requests, so the change is sent now.
    xcb_flush(connection);
}
