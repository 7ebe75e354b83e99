#pragma once

#include <QList>

class QScreen;

// The displays the program may put a window on, and which of them is the
// main one. The program asks the desktop; tests hand in their own list.
class ScreenProvider
{
public:
    virtual ~ScreenProvider() = default;

    // Every display, in the desktop's order.
    virtual QList<QScreen *> screens() const = 0;
    // The display of the focused window, else the primary display; nullptr
    // when there is none.
    virtual QScreen *mainScreen() const = 0;

    // The desktop's displays.
    static ScreenProvider &system();
};
