#pragma once

#include "overlay/KeepAwake.h"
#include "overlay/OverlayContent.h"
#include "overlay/PrompterPointerFollower.h"
#include "overlay/PrompterTeardown.h"
#include "overlay/PrompterWindowBuilder.h"
#include "session/ReadingPage.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

class NotchFrameTracker;
class PelquinPrompterPointerRouter;
class NotchSettings;
class PrompterPageService;
class PrompterPanel;
class QScreen;
class QWidget;
class ReadingRecognizer;
class ReadingSession;
enum class OverlayMode;

namespace pelquin {
class Clock;
}

// Runs the prompter of a reading session: opens one window in the
// configured mode, answers Esc and Space, acts on the session's requests
// for the next page and the end, keeps the display awake, and tears the
// session down 0.4 s after a dismissal, calling the completion closure once.
// Its parts: the windows come from PrompterWindowBuilder, following the
// pointer is PrompterPointerFollower's, the delayed end PrompterTeardown's.
// Geometry is in the bottom-left screen space (see ScreenGeometry.h).
// Main thread only.
class NotchOverlayController : public QObject
{
    Q_OBJECT
public:
    static constexpr double cursorOffset = PrompterPointerFollower::cursorOffset;
    static constexpr double screenEdgeMargin = PrompterPointerFollower::screenEdgeMargin;
    static constexpr const char *keepAwakeReason = "Quorbell teleprompter reading session";

    // Makes the recogniser the session listens with; the controller owns it.
    using RecognizerFactory = std::function<std::unique_ptr<ReadingRecognizer>()>;

    // settings: nullptr uses NotchSettings::shared(). keepAwake: nullptr uses
    // the desktop's screen saver inhibition. recognizer: null leaves the
    // session without voice following (the timed modes still work).
    // clock: the time of every delay of the prompter; nullptr uses Clock::system().
    explicit NotchOverlayController(NotchSettings *settings = nullptr,
                                    std::unique_ptr<KeepAwakeProvider> keepAwake = {}, QObject *parent = nullptr,
                                    const RecognizerFactory &recognizer = {}, pelquin::Clock *clock = nullptr);
    ~NotchOverlayController() override;

    PrompterPanel *panel() const { return m_panel; }
    ReadingSession *session() const { return m_session; }
    ReadingRecognizer *recognizer() const { return m_recognizer.get(); }
    OverlayContent *overlayContent() const { return m_overlayContent; }
    NotchFrameTracker *frameTracker() const { return m_frameTracker.get(); }
    PrompterPanel *stopButtonPanel() const { return m_stopButtonPanel; }
    quint32 currentScreenID() const { return m_follower->currentScreenID(); }
    bool isDismissing() const { return m_isDismissing; }
    const QString &sourceText() const { return m_sourceText; }
    bool hasKeyMonitor() const { return m_escMonitor; }
    bool hasKeepAwakeActivity() const { return bool(m_keepAwakeActivity); }
    bool isMouseTracking() const { return m_follower->isFollowingScreen(); }
    bool isCursorTracking() const { return m_follower->isFollowingCursor(); }
    // The clock the prompter's delays and its views' animations wait on.
    pelquin::Clock &clock() const { return m_clock; }

    // The settings this controller reads and writes.
    NotchSettings &settingsModel() const { return *m_settings; }
    // Drags and resizes the notch and floating windows; lives as long as the controller.
    PelquinPrompterPointerRouter &pointerRouter();

    // The page service the page requests and the inline editor talk to.
    void setPageService(PrompterPageService *service) { m_pageService = service; }

    std::function<void()> onComplete;
    std::function<void()> onNextPage;

    // Session.
    void show(const QString &text, bool hasNextPage, std::function<void()> onComplete);
    // The same, for a page prepared beforehand (its text is the source text).
    void show(ReadingPage page, bool hasNextPage, std::function<void()> onComplete);
    void updateContent(const QString &text, bool hasNextPage);
    void dismiss();
    bool isShowing() const { return m_panel != nullptr; }
    // The first window of a run loads fonts, styles and tables that every
    // later window finds ready. Builds the window the settings name once,
    // unseen, and throws it away, so that the first session opens as fast
    // as the next; meant for an idle moment after start. Nothing while a
    // session is open or without a screen.
    void warmUp();
    void updateKeepAwakeActivity(bool enabled);
    // Gives the prompter's window the keyboard, so that Esc and Space reach
    // it; until the session ends, every window a switch of presentation
    // opens takes it too. A session nobody gave the keyboard to takes it
    // nowhere.
    void takeKeyboardFocus();
    // The window that holds the keyboard for the prompter (its own, or the
    // stop button's beside the pointer-following one); null when none shows.
    QWidget *keyboardHolder() const;
    // The timed reading position the speaker sees: the full-screen view's
    // own in the fullscreen mode, the content's otherwise.
    double timedWordProgress() const;
    void togglePlayback();
    void toggleMicrophone();
    void toggleInspector(PelquinOverlayInspector requested);
    void closeInspector();
    void saveInlineText();
    // The page edited in place; the read part survives (all of it, or the
    // given count).
    void replaceSourceText(const QString &text);
    void replaceSourceText(const QString &text, int preservingCharCount);
    void replaceSourceText(ReadingPage prepared, int preservingCharCount);
    void restartReading();

    // Windows and geometry.
    QSizeF maximumContentSize() const;
    double contentHeight() const;
    void updateLayout();
    void setPresentation(OverlayMode mode);
    std::optional<QRectF> pointerBodyFrame() const;
    void applyPointerFrame(const QRectF &frame, bool resizing);
    void resizeContent(double width, double height);
    void centerFloatingWindow();
    void moveFloatingWindow(const QPointF &origin);
    QRectF cursorFollowingFrame(const QPointF &mouse, const QSizeF &panelSize, const QScreen *screen) const
    {
        return PrompterPointerFollower::cursorFollowingFrame(mouse, panelSize, screen);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    NotchSettings &settings() const { return *m_settings; }
    double windowWidth() const;
    QScreen *panelScreen() const;
    void showPinned(QScreen *screen);
    void showFloating(const QRectF &screenFrame);
    void showFollowCursor(QScreen *screen);
    void showFullscreen(QScreen *screen);
    void showStopButton(QScreen *screen);
    void removeStopButton();
    // Closes the windows and stops following the pointer.
    void closeWindows();
    void applyFloatingFrame(const QRectF &rect);
    void saveFloatingFrame();
    void windowDidMove();
    void windowDidResize();
    void installKeyMonitor();
    void removeEscMonitor();
    void forceClose();
    void advancePage();
    void jumpToRequestedPage();
    void sessionEndRequested();
    void teardown(bool byDismiss);
    void closePanel();
    // Activates the current window, which holds the keyboard from then on.
    void activatePanel();
    void setContentText(ReadingPage prepared, bool hasNextPage);

    NotchSettings *m_settings;
    pelquin::Clock &m_clock;
    std::unique_ptr<KeepAwakeProvider> m_keepAwakeProvider;
    PrompterPageService *m_pageService = nullptr;
    QPointer<PrompterPanel> m_panel;
    std::unique_ptr<ReadingRecognizer> m_recognizer;
    ReadingSession *m_session;
    OverlayContent *m_overlayContent;
    PrompterPointerFollower *m_follower;
    PrompterWindowBuilder m_windows;
    // Every show starts a new session; the teardown of an older one is dropped.
    PrompterTeardown m_teardown;
    // Requests are acted on while a session is open.
    bool m_sessionOpen = false;
    bool m_isDismissing = false;
    // The session was given the keyboard: its windows hold it.
    bool m_holdsKeyboard = false;
    std::unique_ptr<NotchFrameTracker> m_frameTracker;
    QPointer<PrompterPanel> m_stopButtonPanel;
    bool m_escMonitor = false;
    std::unique_ptr<KeepAwakeActivity> m_keepAwakeActivity;
    bool m_applyingFrame = false;
    bool m_editingWasPaused = false;
    bool m_editingWasListening = false;
    QString m_sourceText;
    std::unique_ptr<PelquinPrompterPointerRouter> m_pointerRouter;
};
