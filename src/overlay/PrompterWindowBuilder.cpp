/*
 * Builds the prompter's windows: each builder method makes a panel of one kind, gives it a frame
 * and fills it with the matching view. Frames are in the bottom-left screen space, so a top edge
 * is y plus height and a larger y is higher up. The builder keeps no reference to the panels and
 * does not show them; both are left to the caller.
 */
#include "overlay/PrompterWindowBuilder.h"

#include "core/NotchSettings.h"
#include "overlay/ExternalDisplayView.h"
#include "overlay/FloatingOverlayView.h"
#include "overlay/NotchFrameTracker.h"
#include "overlay/NotchOverlayView.h"
#include "overlay/PelquinOverlayGeometry.h"
#include "overlay/PrompterPanel.h"
#include "overlay/PrompterReadingSurface.h"
#include "overlay/ScreenGeometry.h"
#include "platform/Numeric.h"
#include "platform/PreferencesStore.h"
#include "reading/SessionViews.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Adding the content to the layout makes it a child of the panel, which then deletes it. Call it
// once for a panel, since a widget takes only one layout.
void setContent(PrompterPanel *panel, QWidget *content)
{
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

} // namespace

PrompterWindowBuilder::PrompterWindowBuilder(OverlayContent *content, ReadingSession *session, NotchSettings *settings,
                                             NotchOverlayController *controller, pelquin::Clock &clock)
    : m_content(content), m_session(session), m_settings(settings), m_controller(controller), m_clock(clock)
{}

PrompterWindowBuilder::Pinned PrompterWindowBuilder::pinned(QScreen *screen, double w, double c) const
{
    const QRectF f = ScreenGeometry::frame(screen);
    const QRectF v = ScreenGeometry::visibleFrame(screen);
    // The strip at the top that the visible frame leaves out: a screen top of 1080 and a visible
    // top of 1055 give 25.
    const double m = (f.y() + f.height()) - (v.y() + v.height());

    Pinned result;
    result.tracker = std::make_unique<NotchFrameTracker>();
    NotchFrameTracker *tracker = result.tracker.get();
    tracker->setScreenMidX(f.center().x());
    tracker->setScreenMaxY(f.y() + f.height());
    tracker->setMenuBarHeight(m);
    tracker->setVisibleWidth(w);
    tracker->setVisibleHeight(c + m);

    auto *panel = new PrompterPanel(PrompterPanel::Kind::pinned);
    // The content height c comes below the strip, so the panel is c + m high. With c 150, m 25 and
    // a screen top of 1080, it is 175 high and starts at y 905.
    panel->setFrame(QRectF(f.center().x() - w * 0.5, f.y() + f.height() - (c + m), w, c + m));
    tracker->setPanel(panel);
    panel->setPointerOwner(m_controller);
    // The view gets a bare pointer while the result owns the tracker, so the caller must keep the
    // tracker for as long as the view uses it.
    setContent(panel, new NotchOverlayView(m_content, m_session, m_settings, m_controller, m, tracker));
    result.panel = panel;
    return result;
}

PrompterPanel *PrompterWindowBuilder::floating(const QRectF &screenFrame, double w, double h,
                                               const QSizeF &maxSize) const
{
    QScreen *screen = nullptr;
    // The screen is looked up by its frame; if none matches any more, the main or first screen
    // supplies the visible frame.
    for (QScreen *candidate : QGuiApplication::screens())
        if (ScreenGeometry::frame(candidate) == screenFrame) {
            screen = candidate;
            break;
        }
    if (!screen)
        screen = ScreenGeometry::mainScreen();
    if (!screen)
        screen = ScreenGeometry::firstScreen();
    const QRectF v = ScreenGeometry::visibleFrame(screen);

    double x = screenFrame.center().x() - w * 0.5;
    // The default place is 100 above the centre. On a 1920 x 1080 screen at the origin, a 400 x
    // 200 window gets x 760 and y 540.
    double y = screenFrame.center().y() - h * 0.5 + 100;
    if (const std::optional<QString> saved = m_settings->store().string(NotchSettings::floatingFrameKey)) {
        const QRectF r = ScreenGeometry::rectFromString(*saved);
        // Only the saved top-left corner comes back; the size is the current one.
        if (r.width() > 0 && r.height() > 0 && std::isfinite(r.x()) && std::isfinite(r.y())
            && std::isfinite(r.height())) {
            x = r.x();
            // Keeps the top edge when the height has changed: a saved y of 300 and height of 200
            // put the top at 500, so a window now 150 high gets y 350.
            y = r.y() + r.height() - h;
        }
    }
    // A saved corner may come from another screen layout, so it too goes through the clamp against
    // this screen's visible frame.
    const QRectF frame = PelquinOverlayGeometry::clamped(QRectF(x, y, w, h), v);

    auto *panel = new PrompterPanel(PrompterPanel::Kind::floating);
    panel->setPointerOwner(m_controller);
    panel->setMinimumSize(pelquin::checkedRound(NotchSettings::minWidth),
                          pelquin::checkedRound(NotchSettings::minHeight));
    // Widget sizes are whole numbers, and QWIDGETSIZE_MAX is the largest that Qt accepts.
    panel->setMaximumSize(pelquin::checkedRound(maxSize.width(), 0, QWIDGETSIZE_MAX),
                          pelquin::checkedRound(maxSize.height(), 0, QWIDGETSIZE_MAX));
    panel->setFrame(frame);
    setContent(panel, new FloatingOverlayView(m_content, m_session, m_settings, m_controller, h, false));
    return panel;
}

PrompterPanel *PrompterWindowBuilder::pointerFollowing(const QRectF &frame) const
{
    auto *panel = new PrompterPanel(PrompterPanel::Kind::pointerFollowing);
    // The frame is used as given, with no clamping here, so the caller must already have fitted it
    // to the screen.
    panel->setFrame(frame);
    setContent(panel, new FloatingOverlayView(m_content, m_session, m_settings, m_controller, frame.height(), true));
    return panel;
}

PrompterPanel *PrompterWindowBuilder::fullscreen(QScreen *screen) const
{
    // The prompter itself in the full-screen reading view: never mirrored,
    // and it counts the page down.
    auto *panel = new PrompterPanel(PrompterPanel::Kind::fullscreen);
    const QRectF f = ScreenGeometry::frame(screen);
    panel->setFrame(f);
    setContent(panel, new ExternalDisplayView(m_content, m_session, std::nullopt, true, m_settings, m_content, m_clock));
    // The content's layout can impose its own size on the panel, so the screen's frame is set
    // again once the content is in.
    panel->setFrame(f);
    return panel;
}

PrompterPanel *PrompterWindowBuilder::stopButton(QScreen *screen, std::function<void()> onStop) const
{
    const QRectF f = ScreenGeometry::frame(screen);
    const QRectF v = ScreenGeometry::visibleFrame(screen);
    auto *panel = new PrompterPanel(PrompterPanel::Kind::stopButton);
    // Half of 36 centres the button, and 44 is its height plus a gap of 8. With a visible top of
    // 1055 it runs from 1011 to 1047.
    panel->setFrame(QRectF(f.center().x() - 18, v.y() + v.height() - 44, 36, 36));
    setContent(panel, new StopButtonView(std::move(onStop)));
    return panel;
}
