#pragma once

class QWindow;

// Window-manager states that Qt has no call for, asked of the X11 window
// manager through the EWMH client messages. Nothing happens on other
// platforms or when the window manager does not support the state.
namespace X11WindowState {

// Shown on every virtual desktop (_NET_WM_STATE_STICKY and _NET_WM_DESKTOP
// 0xFFFFFFFF): set on the window before it is shown, asked of the window
// manager once it is.
void makeSticky(QWindow *window);

// Moves the keyboard straight to a shown window of the program's own, as an
// application may between its own windows while it has the keyboard. False
// where that is not done: not on X11, or the window not mapped.
bool giveInputFocus(QWindow *window);

} // namespace X11WindowState
