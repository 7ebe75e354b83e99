#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <memory>

class ExternalDisplayView;
class NotchSettings;
class OverlayContent;
class PrompterPanel;
class QScreen;
class ReadingSession;
class ScreenProvider;

namespace pelquin {
class Clock;
class Timer;
} // namespace pelquin

// The running session on a second display, full screen: a plain copy for a
// presenter's monitor or flipped for prompter glass. Chooses the display,
// opens one black panel over all of it with the external display view, and
// closes it when the session ends. It has its own content model, which the
// prompter service fills while a session runs; the session's recogniser is
// only read through the session. Main thread only.
class ExternalDisplayController : public QObject
{
    Q_OBJECT
public:
    static constexpr int watchIntervalMs = 100;
    static constexpr int closeAfterEndMs = 1000;

    // settings: nullptr uses NotchSettings::shared(). playback: the prompter's
    // own content, whose paused flag holds the scroll here too. clock: the
    // watcher's and the view's time (nullptr: the system clock). screens:
    // nullptr uses the desktop's.
    explicit ExternalDisplayController(NotchSettings *settings = nullptr, OverlayContent *playback = nullptr,
                                       pelquin::Clock *clock = nullptr, ScreenProvider *screens = nullptr,
                                       QObject *parent = nullptr);
    ~ExternalDisplayController() override;

    OverlayContent *overlayContent() const { return m_overlayContent; }
    PrompterPanel *panel() const;
    ExternalDisplayView *view() const;
    bool isShowing() const;
    // The dismiss watcher of the open panel runs.
    bool isWatching() const;

    // The display the panel goes to: the first display other than the main
    // one whose id is the setting externalScreenID, else the first display
    // other than the main one; nullptr when there is none.
    QScreen *targetScreen() const;

    // Opens the panel for a session's page, replacing an open one. Does
    // nothing (and leaves an open panel as it is) while the setting is off
    // or no second display exists.
    void show(ReadingSession *session, const QStringList &words, int totalCharCount,
              const QSet<int> &paragraphBreakBeforeWordIndices, bool hasNextPage);
    // Closes the panel and stops its watcher; safe at any time.
    void dismiss();

private:
    void watch();

    NotchSettings *m_settings;
    QPointer<OverlayContent> m_playback;
    pelquin::Clock &m_clock;
    ScreenProvider &m_screens;
    OverlayContent *m_overlayContent;
    QPointer<PrompterPanel> m_panel;
    QPointer<ExternalDisplayView> m_view;
    QPointer<ReadingSession> m_session;
    std::unique_ptr<pelquin::Timer> m_watcher;
};
