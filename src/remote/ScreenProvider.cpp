/*
 * Answers display queries straight from QGuiApplication through one shared object that holds no
 * state, so the application object has to exist before screens are asked for.
 */
#include "remote/ScreenProvider.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace {

class DesktopScreens final : public ScreenProvider
{
public:
    QList<QScreen *> screens() const override { return QGuiApplication::screens(); }
    QScreen *mainScreen() const override
    {
        // A focused window that has no screen also falls through to the primary display.
        if (QWindow *focused = QGuiApplication::focusWindow())
            if (QScreen *screen = focused->screen())
                return screen;
        return QGuiApplication::primaryScreen();
    }
};

} // namespace

ScreenProvider &ScreenProvider::system()
{
    static DesktopScreens screens;
    return screens;
}
