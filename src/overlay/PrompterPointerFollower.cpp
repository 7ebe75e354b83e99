/*
 * Two repeating timers move a prompter panel after the pointer. One compares the display under the
 * pointer with the stored ID and, when it differs, hangs the pinned panel from the top centre of
 * the new display; the other places the card beside the pointer. Both work on the same m_panel,
 * and a timer that exists means its kind of following is on, even while it is not ticking.
 */
#include "overlay/PrompterPointerFollower.h"

#include "core/NotchSettings.h"
#include "overlay/NotchFrameTracker.h"
#include "overlay/PrompterPanel.h"
#include "overlay/ScreenGeometry.h"
#include "platform/Clock.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

PrompterPointerFollower::PrompterPointerFollower(pelquin::Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock)
{
    connect(qApp, &QGuiApplication::screenAdded, this, &PrompterPointerFollower::updateScreenTimer);
    connect(qApp, &QGuiApplication::screenRemoved, this, &PrompterPointerFollower::updateScreenTimer);
}

PrompterPointerFollower::~PrompterPointerFollower() = default;

QScreen *PrompterPointerFollower::sessionScreen(const NotchSettings &settings)
{
    QScreen *screen = nullptr;
    if (settings.notchDisplayMode() == NotchDisplayMode::fixedDisplay)
        screen = ScreenGeometry::screenWithID(settings.pinnedScreenID());
    else
        screen = screenUnderMouse();
    if (!screen)
        screen = ScreenGeometry::mainScreen();
    if (!screen)
        screen = ScreenGeometry::firstScreen();
    return screen;
}

QScreen *PrompterPointerFollower::screenUnderMouse()
{
    return ScreenGeometry::screenContaining(ScreenGeometry::mouseLocation());
}

QRectF PrompterPointerFollower::cursorFollowingFrame(const QPointF &mouse, const QSizeF &size, const QScreen *screen)
{
    const QRectF f = ScreenGeometry::frame(screen);
    const QRectF v = ScreenGeometry::visibleFrame(screen);
    const double w = size.width(), h = size.height();
    const double lowX = f.x() + screenEdgeMargin;
    // The upper limit never drops below the lower one, so a card wider than the screen sits at the
    // left margin. On a screen from 0 to 1920, a 300 wide card has highX 1615, and a pointer at
    // 1800 gives 1808, cut to 1615.
    const double highX = std::max(lowX, f.x() + f.width() - w - screenEdgeMargin);
    const double x = std::min(std::max(mouse.x() + cursorOffset, lowX), highX);
    const double lowY = f.y() + screenEdgeMargin;
    const double highY = std::max(lowY, v.y() + v.height() - h);
    // y is the card's bottom edge, so subtracting h puts its top level with the pointer. The lower
    // limit comes from the full frame, the upper one from the visible frame.
    const double y = std::min(std::max(mouse.y() - h, lowY), highY);
    return QRectF(x, y, w, h);
}

void PrompterPointerFollower::followScreen(PrompterPanel *panel, NotchFrameTracker *tracker)
{
    stopFollowingScreen();
    m_panel = panel;
    m_tracker = tracker;
    // Created idle: updateScreenTimer starts it once there are two screens.
    m_screenTimer = m_clock.makeTimer([this] { checkMouseScreen(); }, true);
    updateScreenTimer();
}

void PrompterPointerFollower::followCursor(PrompterPanel *panel)
{
    stopFollowingCursor();
    m_panel = panel;
    m_cursorTimer = m_clock.makeTimer([this] { moveWithCursor(); }, true);
    m_cursorTimer->start(cursorInterval);
}

void PrompterPointerFollower::stop()
{
    stopFollowingScreen();
    stopFollowingCursor();
    m_panel = nullptr;
    m_tracker = nullptr;
}

void PrompterPointerFollower::stopFollowingScreen()
{
    // Destroying the timer, not just stopping it, turns isFollowingScreen false and makes
    // updateScreenTimer return early.
    m_screenTimer.reset();
}

void PrompterPointerFollower::stopFollowingCursor()
{
    m_cursorTimer.reset();
}

void PrompterPointerFollower::updateScreenTimer()
{
    if (!m_screenTimer)
        return;
    // Asking for the pointer is a round trip to the display server; with one
    // screen there is no other screen to follow it to.
    if (QGuiApplication::screens().size() > 1) {
        if (!m_screenTimer->isActive())
            m_screenTimer->start(screenCheckInterval);
    } else {
        m_screenTimer->stop();
    }
}

void PrompterPointerFollower::checkMouseScreen()
{
    if (!m_panel || !m_tracker)
        return;
    QScreen *screen = screenUnderMouse();
    if (!screen)
        return;
    const quint32 id = ScreenGeometry::displayID(screen);
    // Without this the panel would be placed again on every check.
    if (id == m_currentScreenID)
        return;
    m_currentScreenID = id;
    const QRectF f = ScreenGeometry::frame(screen);
    m_tracker->setScreenMidX(f.center().x());
    m_tracker->setScreenMaxY(f.y() + f.height());
    const double vw = m_tracker->visibleWidth(), vh = m_tracker->visibleHeight();
    // The tracker's current size is kept across the move. A 400 wide panel on a screen from 0 to
    // 1920 starts at 960 - 200 = 760.
    m_panel->setFrame(QRectF(f.center().x() - vw * 0.5, f.y() + f.height() - vh, vw, vh));
}

void PrompterPointerFollower::moveWithCursor()
{
    if (!m_panel)
        return;
    QScreen *screen = screenUnderMouse();
    if (!screen)
        screen = m_panel->screen();
    if (!screen)
        screen = ScreenGeometry::mainScreen();
    if (!screen)
        screen = ScreenGeometry::firstScreen();
    if (!screen)
        return;
    m_panel->setFrame(cursorFollowingFrame(ScreenGeometry::mouseLocation(), QSizeF(m_panel->size()), screen));
}
