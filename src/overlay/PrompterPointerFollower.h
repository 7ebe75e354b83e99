#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <chrono>
#include <memory>

class NotchFrameTracker;
class NotchSettings;
class PrompterPanel;
class QScreen;

namespace pelquin {
class Clock;
class Timer;
} // namespace pelquin

// Keeps a prompter window with the pointer: the pinned notch moves to the
// screen the pointer is on (checked every 0.3 s, and only while there is a
// second screen to move to), the pointer-following card sits beside the
// pointer (60 times a second). Also picks the screen a session opens on.
// Geometry is in the bottom-left screen space (see ScreenGeometry.h).
class PrompterPointerFollower : public QObject
{
    Q_OBJECT
public:
    static constexpr double cursorOffset = 8;
    static constexpr double screenEdgeMargin = 5;
    static constexpr std::chrono::milliseconds screenCheckInterval{300};
    static constexpr std::chrono::milliseconds cursorInterval{1000 / 60};

    explicit PrompterPointerFollower(pelquin::Clock &clock, QObject *parent = nullptr);
    ~PrompterPointerFollower() override;

    // The screen a new session opens on: the pinned screen for a fixed
    // display, else the one under the pointer; the main or first screen when
    // that one is gone. Null without any screen.
    static QScreen *sessionScreen(const NotchSettings &settings);
    static QScreen *screenUnderMouse();
    // The card's frame beside the pointer, kept inside the screen.
    static QRectF cursorFollowingFrame(const QPointF &mouse, const QSizeF &size, const QScreen *screen);

    // Moves the pinned panel, through its tracker, to the screen the pointer
    // goes to.
    void followScreen(PrompterPanel *panel, NotchFrameTracker *tracker);
    // Keeps the panel beside the pointer.
    void followCursor(PrompterPanel *panel);
    void stop();

    bool isFollowingScreen() const { return bool(m_screenTimer); }
    bool isFollowingCursor() const { return bool(m_cursorTimer); }
    // The screen the pinned notch hangs from.
    quint32 currentScreenID() const { return m_currentScreenID; }
    void setCurrentScreenID(quint32 id) { m_currentScreenID = id; }

private:
    // One look at the pointer's screen.
    void checkMouseScreen();
    void stopFollowingScreen();
    void stopFollowingCursor();
    void updateScreenTimer();
    void moveWithCursor();

    pelquin::Clock &m_clock;
    QPointer<PrompterPanel> m_panel;
    QPointer<NotchFrameTracker> m_tracker;
    std::unique_ptr<pelquin::Timer> m_screenTimer;
    std::unique_ptr<pelquin::Timer> m_cursorTimer;
    quint32 m_currentScreenID = 0;
};
