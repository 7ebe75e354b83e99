/*
 * Puts the reading on a second screen and takes it away again after the session ends. show() picks
 * a screen, closes the panel before it, fills the content model and opens a new panel, then starts
 * a timer that polls the session through watch(). Once the session is ending, watch() stops
 * polling and schedules dismiss(), which show() also uses. The panel, view and session are held as
 * guarded pointers, which turn null when their objects are deleted.
 */
#include "remote/ExternalDisplayController.h"

#include "core/NotchSettings.h"
#include "overlay/ExternalDisplayView.h"
#include "overlay/OverlayContent.h"
#include "overlay/PrompterPanel.h"
#include "overlay/ScreenGeometry.h"
#include "platform/Clock.h"
#include "remote/ScreenProvider.h"
#include "session/ReadingSession.h"

#include <QScreen>
#include <QVBoxLayout>

#include <optional>

ExternalDisplayController::ExternalDisplayController(NotchSettings *settings, OverlayContent *playback,
                                                     pelquin::Clock *clock, ScreenProvider *screens, QObject *parent)
    : QObject(parent), m_settings(settings ? settings : &NotchSettings::shared()), m_playback(playback),
      m_clock(clock ? *clock : pelquin::Clock::system()), m_screens(screens ? *screens : ScreenProvider::system()),
      m_overlayContent(new OverlayContent(this))
{
}

ExternalDisplayController::~ExternalDisplayController()
{
    // The panel has no parent, so it is deleted here, and at once, because deleteLater() would
    // depend on the event loop running again. Its view goes with it, ahead of the content model it
    // was given, which dies later as a child of this object.
    m_watcher.reset();
    delete m_panel;
}

PrompterPanel *ExternalDisplayController::panel() const
{
    return m_panel;
}

ExternalDisplayView *ExternalDisplayController::view() const
{
    return m_view;
}

bool ExternalDisplayController::isShowing() const
{
    return m_panel != nullptr;
}

bool ExternalDisplayController::isWatching() const
{
    return m_watcher && m_watcher->isActive();
}

QScreen *ExternalDisplayController::targetScreen() const
{
    QScreen *main = m_screens.mainScreen();
    QList<QScreen *> others;
    for (QScreen *screen : m_screens.screens())
        if (screen && screen != main)
            others.append(screen);
    if (others.isEmpty())
        return nullptr;
    // An id of 0 means no choice. With other screens 7 and 9, a setting of 9 gives the second; a
    // setting of 5, or the main screen's id, matches none and gives 7.
    if (const quint32 id = m_settings->externalScreenID(); id != 0)
        for (QScreen *screen : others)
            if (ScreenGeometry::displayID(screen) == id)
                return screen;
    return others.first();
}

void ExternalDisplayController::show(ReadingSession *session, const QStringList &words, int totalCharCount,
                                     const QSet<int> &paragraphBreakBeforeWordIndices, bool hasNextPage)
{
    const ExternalDisplayMode mode = m_settings->externalDisplayMode();
    if (mode == ExternalDisplayMode::off)
        return;
    QScreen *screen = targetScreen();
    if (!screen)
        return;
    dismiss();

    m_overlayContent->setWords(words);
    m_overlayContent->setParagraphBreakBeforeWordIndices(paragraphBreakBeforeWordIndices);
    m_overlayContent->setTotalCharCount(totalCharCount);
    m_overlayContent->setHasNextPage(hasNextPage);

    const std::optional<MirrorAxis> axis =
        mode == ExternalDisplayMode::mirror ? std::optional<MirrorAxis>(m_settings->mirrorAxis()) : std::nullopt;
    // The whole display, panels and docks included.
    const QRect frame = screen->geometry();

    auto *panel = new PrompterPanel(PrompterPanel::Kind::externalDisplay);
    panel->setObjectName(QStringLiteral("externalDisplayPanel"));
    // Without a playback content, or once it has been destroyed, the view gets this object's own
    // content instead.
    auto *view = new ExternalDisplayView(m_overlayContent, session, axis, false, m_settings,
                                         m_playback ? m_playback.data() : m_overlayContent, m_clock);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    panel->setScreen(screen);
    panel->setGeometry(frame);
    panel->orderFront();

    // Set after dismiss(), which clears all three, and before the timer starts, since watch()
    // reads them.
    m_panel = panel;
    m_view = view;
    m_session = session;
    m_watcher = m_clock.makeTimer([this] { watch(); }, true);
    m_watcher->start(std::chrono::milliseconds(watchIntervalMs));
}

void ExternalDisplayController::watch()
{
    if (!m_session || !m_session->isEnding())
        return;
    // The first sighting ends the watch; the panel goes a second later
    // unless the service has closed it by then. Only this panel: one opened
    // for a new session within that second stays.
    m_watcher.reset();
    QPointer<PrompterPanel> panel = m_panel;
    // With a poll every 100 ms, the panel closes roughly 1000 to 1100 ms after the session starts
    // ending.
    m_clock.singleShot(std::chrono::milliseconds(closeAfterEndMs), this, [this, panel] {
        if (panel && panel == m_panel)
            dismiss();
    });
}

void ExternalDisplayController::dismiss()
{
    m_watcher.reset();
    if (PrompterPanel *panel = m_panel) {
        // Cleared before the panel is hidden, so isShowing() is already false by then and a
        // repeated call finds nothing to close.
        m_panel = nullptr;
        m_view = nullptr;
        panel->orderOut();
        panel->deleteLater();
    }
    m_session = nullptr;
}
