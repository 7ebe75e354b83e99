/*
 * Talks to the X server over Qt's own xcb connection, and compiles to stubs without
 * PELQUIN_HAVE_XCB. makeSticky() either writes window properties or messages the root window,
 * depending on whether the window is visible. giveInputFocus() sends its request to the server
 * directly and waits for the outcome.
 */
#include "overlay/X11WindowState.h"

#include <QGuiApplication>
#include <QWindow>

#if defined(PELQUIN_HAVE_XCB)
#include <xcb/xcb.h>

#include <cstring>
#include <cstdlib>

namespace {

// Waits for the server's reply, which the caller of xcb must free. The 0 asks for the atom to be
// created if it does not exist yet, so XCB_ATOM_NONE means the request failed.
xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
}

void sendToRoot(xcb_connection_t *connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                const uint32_t (&data)[5])
{
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (int i = 0; i < 5; ++i)
        event.data.data32[i] = data[i];
    // The event goes to the root with these two masks because the window manager selects them
    // there; event.window tells it which window is meant.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
}

} // namespace
#endif

namespace X11WindowState {

void makeSticky(QWindow *window)
{
#if defined(PELQUIN_HAVE_XCB)
    // Only under the xcb platform is winId() an X11 window id.
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    // winId() creates the native window if there is none yet, so properties can be set before the
    // first show.
    const auto id = xcb_window_t(window->winId());
    // The root of the window's own X screen: a second display may be one.
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    if (!geometry)
        return;
    const xcb_window_t root = geometry->root;
    std::free(geometry);
    const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
    const xcb_atom_t sticky = atom(connection, "_NET_WM_STATE_STICKY");
    const xcb_atom_t desktop = atom(connection, "_NET_WM_DESKTOP");
    const uint32_t allDesktops = 0xFFFFFFFFu;
    if (!window->isVisible()) {
        // Not mapped yet: the window manager reads the states when it maps
        // the window (Qt adds its own to the list and keeps the others).
        if (state != XCB_ATOM_NONE && sticky != XCB_ATOM_NONE)
            xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
        // The desktop is a single value and is replaced, while the state above is a list and is
        // appended to.
        if (desktop != XCB_ATOM_NONE)
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1,
                                &allDesktops);
    } else {
        // After the action come the state, no second state, and 1 for a request from a normal
        // application.
        if (state != XCB_ATOM_NONE && sticky != XCB_ATOM_NONE)
            sendToRoot(connection, root, id, state, {1 /* add */, sticky, 0, 1, 0});
        if (desktop != XCB_ATOM_NONE)
            sendToRoot(connection, root, id, desktop, {allDesktops, 1, 0, 0, 0});
    }
    // xcb queues requests, so without the flush these could sit unsent.
    xcb_flush(connection);
#else
    Q_UNUSED(window);
#endif
}

bool giveInputFocus(QWindow *window)
{
#if defined(PELQUIN_HAVE_XCB)
    if (!window || !window->isExposed() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    // Checked, and waited for: the window the next request unmaps must no
    // longer have the keyboard by then.
    const xcb_void_cookie_t cookie = xcb_set_input_focus_checked(
        connection, XCB_INPUT_FOCUS_PARENT, xcb_window_t(window->winId()), XCB_CURRENT_TIME);
    // Blocks until the server has handled the request. A refusal, such as for a window that is not
    // viewable, comes back as an error and gives false; freeing a null error is harmless.
    xcb_generic_error_t *error = xcb_request_check(connection, cookie);
    const bool given = !error;
    std::free(error);
    return given;
#else
    Q_UNUSED(window);
    return false;
#endif
}

} // namespace X11WindowState
