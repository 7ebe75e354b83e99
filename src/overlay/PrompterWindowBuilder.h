#pragma once

#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>

class NotchFrameTracker;
class NotchOverlayController;
class NotchSettings;
class OverlayContent;
class PrompterPanel;
class QScreen;
class ReadingSession;

namespace pelquin {
class Clock;
}

// Makes the prompter's windows, one per overlay mode, each with its view
// fed from the session's content: the pinned notch, the floating card, the
// pointer-following card, the full screen and the stop button. The panels
// come back placed but not yet shown; the caller wires them and orders them
// front. Geometry is in the bottom-left screen space (see ScreenGeometry.h).
class PrompterWindowBuilder
{
public:
    PrompterWindowBuilder(OverlayContent *content, ReadingSession *session, NotchSettings *settings,
                          NotchOverlayController *controller, pelquin::Clock &clock);

    struct Pinned
    {
        PrompterPanel *panel = nullptr;
        std::unique_ptr<NotchFrameTracker> tracker;
    };
    // Hangs from the top centre of the screen, below its menu-bar strip.
    Pinned pinned(QScreen *screen, double width, double contentHeight) const;
    // At the saved top-left corner, else a little below the centre of
    // screenFrame; kept inside that screen's visible frame.
    PrompterPanel *floating(const QRectF &screenFrame, double width, double height, const QSizeF &maximumSize) const;
    PrompterPanel *pointerFollowing(const QRectF &frame) const;
    PrompterPanel *fullscreen(QScreen *screen) const;
    PrompterPanel *stopButton(QScreen *screen, std::function<void()> onStop) const;

private:
    OverlayContent *m_content;
    ReadingSession *m_session;
    NotchSettings *m_settings;
    NotchOverlayController *m_controller;
    pelquin::Clock &m_clock;
};
