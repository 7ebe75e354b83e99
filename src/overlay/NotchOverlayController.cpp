/*
 * Runs a reading session's windows. A show closes the previous session, loads the page into the
 * session and the overlay content, builds the window for the current mode and, outside the classic
 * mode, starts listening. Both a dismissal and an end requested by the session schedule a
 * teardown, which closes the windows and then calls the completion. m_sessionOpen and
 * m_isDismissing turn away requests that come too late, and m_applyingFrame tells frames set by
 * this code from those the user drags.
 */
#include "overlay/NotchOverlayController.h"

#include "core/Graphemes.h"
#include "core/NotchSettings.h"
#include "overlay/ExternalDisplayView.h"
#include "overlay/KeepAwake.h"
#include "overlay/NotchFrameTracker.h"
#include "overlay/PelquinOverlayInspectorView.h"
#include "overlay/PelquinPrompterPointerRouter.h"
#include "overlay/PelquinOverlayGeometry.h"
#include "overlay/PrompterPageService.h"
#include "overlay/PrompterPanel.h"
#include "overlay/ScreenGeometry.h"
#include "platform/Clock.h"
#include "platform/Numeric.h"
#include "platform/PreferencesStore.h"
#include "reading/SessionViews.h"
#include "session/ReadingSession.h"
#include "voice/ReadingRecognizer.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QLayout>
#include <QLoggingCategory>
#include <QScreen>
#include <QWindow>

#include <cmath>

Q_LOGGING_CATEGORY(lcPrompterWindows, "pelquin.prompter")

NotchOverlayController::NotchOverlayController(NotchSettings *settings, std::unique_ptr<KeepAwakeProvider> keepAwake,
                                               QObject *parent, const RecognizerFactory &recognizer,
                                               pelquin::Clock *clock)
    : QObject(parent), m_settings(settings ? settings : &NotchSettings::shared()),
      m_clock(clock ? *clock : pelquin::Clock::system()),
      m_keepAwakeProvider(keepAwake ? std::move(keepAwake) : std::make_unique<ScreenSaverKeepAwake>()),
      m_recognizer(recognizer ? recognizer() : nullptr), m_session(new ReadingSession(m_recognizer.get(), this)),
      m_overlayContent(new OverlayContent(this)), m_follower(new PrompterPointerFollower(m_clock, this)),
      m_windows(m_overlayContent, m_session, m_settings, this, m_clock), m_teardown(m_clock, this)
{
    // Requests are made from inside a view's handlers; they are acted on
    // after those have returned.
    connect(m_session, &ReadingSession::advancePageRequested, this, &NotchOverlayController::advancePage,
            Qt::QueuedConnection);
    // By the time a queued call runs the session may have ended or moved on, so the slots check
    // the state again.
    connect(m_session, &ReadingSession::endRequested, this, &NotchOverlayController::sessionEndRequested,
            Qt::QueuedConnection);
    connect(m_overlayContent, &OverlayContent::jumpToPageIndexChanged, this,
            &NotchOverlayController::jumpToRequestedPage, Qt::QueuedConnection);
    // The reading font's first load (the font files found and opened) is
    // done once the program is idle, not when the first reading starts.
    QMetaObject::invokeMethod(
        this, [this] { QFontMetricsF(m_settings->font()).ascent(); }, Qt::QueuedConnection);
}

NotchOverlayController::~NotchOverlayController()
{
    // The windows go before the session, because their views were built with a pointer to it.
    m_pointerRouter.reset();
    removeEscMonitor();
    delete m_panel;
    delete m_stopButtonPanel;
    // As a child object the session would otherwise be deleted by the QObject base, after the
    // member m_recognizer it was given is already gone.
    delete m_session;
    m_session = nullptr;
}

// Created on first use, then kept until the destructor.
PelquinPrompterPointerRouter &NotchOverlayController::pointerRouter()
{
    if (!m_pointerRouter)
        m_pointerRouter = std::make_unique<PelquinPrompterPointerRouter>(this);
    return *m_pointerRouter;
}

// ---- session ----------------------------------------------------------------

void NotchOverlayController::setContentText(ReadingPage prepared, bool hasNextPage)
{
    // The page is moved into the session and then read back from there, since the parameter is no
    // longer usable after the move.
    m_session->setPage(std::move(prepared));
    const ReadingPage &page = m_session->page();
    m_overlayContent->setWords(page.words);
    m_overlayContent->setParagraphBreakBeforeWordIndices(page.paragraphBreaks);
    m_overlayContent->setTotalCharCount(page.totalCharCount);
    m_overlayContent->setHasNextPage(hasNextPage);
}

void NotchOverlayController::show(const QString &text, bool hasNextPage, std::function<void()> completion)
{
    show(ReadingPage::prepare(text), hasNextPage, std::move(completion));
}

void NotchOverlayController::show(ReadingPage page, bool hasNextPage, std::function<void()> completion)
{
    // Copied now, because the page itself is moved away further down.
    const QString text = page.text;
    // forceClose runs no completion, so a session that is replaced by this call ends without its
    // own being called.
    onComplete = std::move(completion);
    onNextPage = [this] {
        if (m_pageService)
            m_pageService->advanceToNextPage();
    };
    m_isDismissing = false;
    forceClose();
    m_holdsKeyboard = false;
    m_teardown.beginSession();
    m_sessionOpen = true;
    m_sourceText = text;

    m_overlayContent->setInspector(PelquinOverlayInspector::none);
    m_overlayContent->setEditError(std::nullopt);
    m_overlayContent->setTimerWordProgress(0);
    m_overlayContent->setIsPlaybackPaused(false);
    setContentText(std::move(page), hasNextPage);

    QScreen *screen = PrompterPointerFollower::sessionScreen(settings());

    // Without any screen there is nowhere to show a window; the session still
    // runs so that the other outputs follow it.
    if (screen) {
        // Following the pointer counts in the floating mode alone: a pinned or fullscreen prompter
        // ignores that setting.
        const OverlayMode mode = settings().overlayMode();
        const bool follow = settings().followCursorWhenUndocked();
        if (mode == OverlayMode::fullscreen) {
            // An ID of 0 means no screen was chosen. A chosen screen that is not found falls back
            // to the session's screen.
            QScreen *target = settings().fullscreenScreenID() != 0
                                  ? ScreenGeometry::screenWithID(settings().fullscreenScreenID())
                                  : nullptr;
            showFullscreen(target ? target : screen);
        } else if (mode == OverlayMode::floating && follow) {
            showFollowCursor(screen);
        } else if (mode == OverlayMode::pinned) {
            showPinned(screen);
        } else {
            showFloating(ScreenGeometry::frame(screen));
        }
        // The pointer-following window takes no clicks, so stopping by mouse needs a window of its
        // own.
        if (mode == OverlayMode::floating && follow && !m_stopButtonPanel)
            showStopButton(screen);
    }

    // Comes after the window is built, because the activity is begun only while isShowing holds.
    updateKeepAwakeActivity(settings().keepScreenAwake());
    if (settings().listeningMode() != ListeningMode::classic)
        m_session->startListening();
}

// Changes the page inside the open window: the windows, the pause flag and the completion stay as
// they are.
void NotchOverlayController::updateContent(const QString &text, bool hasNextPage)
{
    m_sourceText = text;
    m_overlayContent->setTimerWordProgress(0);
    // The new page clears the position, the last spoken text and a pending end.
    setContentText(ReadingPage::prepare(text), hasNextPage);
    if (settings().listeningMode() != ListeningMode::classic)
        m_session->startListening();
}

void NotchOverlayController::advancePage()
{
    if (m_sessionOpen && onNextPage)
        onNextPage();
}

void NotchOverlayController::jumpToRequestedPage()
{
    const std::optional<int> index = m_overlayContent->jumpToPageIndex();
    if (!index)
        return;
    // Cleared before the jump, so that asking for the same page again counts as a change. If
    // clearing calls this slot once more, it finds no index and returns.
    m_overlayContent->setJumpToPageIndex(std::nullopt);
    if (m_sessionOpen && m_pageService)
        m_pageService->jumpToPage(*index);
}

// The ending flag is tested again because a page set in the meantime clears a pending end.
void NotchOverlayController::sessionEndRequested()
{
    if (!m_sessionOpen || m_isDismissing || !m_session->isEnding())
        return;
    m_isDismissing = true;
    m_teardown.schedule([this] { teardown(false); });
}

void NotchOverlayController::closeWindows()
{
    // Stopped first, so that it no longer moves a window that is being closed.
    m_follower->stop();
    removeStopButton();
    removeEscMonitor();
    closePanel();
    m_frameTracker.reset();
}

// The state is cleared before the completion runs, and the completion is called through a copy,
// because a show from inside it assigns onComplete anew.
void NotchOverlayController::teardown(bool byDismiss)
{
    m_sessionOpen = false;
    m_holdsKeyboard = false;
    closeWindows();
    m_keepAwakeActivity.reset();
    m_session->setEnding(false);
    // After an end requested by the session the flag stays set until the next show, so a late
    // dismiss is ignored.
    if (byDismiss)
        m_isDismissing = false;
    // A new session may be started from inside the closure.
    if (auto completion = onComplete)
        completion();
}

// Ends the session in two steps. Raising the ending flag lets the view fade out, and the scheduled
// teardown closes the windows later; further calls in between return at the guard.
void NotchOverlayController::dismiss()
{
    if (m_isDismissing)
        return;
    m_isDismissing = true;
    pointerRouter().cancel();
    // Has to happen while the panel still exists and has its final frame.
    saveFloatingFrame();
    m_session->setEnding(true);
    m_session->forceStop();
    m_teardown.schedule([this] { teardown(true); });
}

// Ends a session at once, with no fade and no completion. The floating frame is not saved here
// either.
void NotchOverlayController::forceClose()
{
    pointerRouter().cancel();
    m_sessionOpen = false;
    m_session->forceStop();
    m_session->resetPosition();
    closeWindows();
    m_keepAwakeActivity.reset();
    m_session->setEnding(false);
}

void NotchOverlayController::closePanel()
{
    if (!m_panel)
        return;
    PrompterPanel *panel = m_panel;
    // Cleared before the window is hidden, so that code running during orderOut finds no panel.
    m_panel = nullptr;
    // Keeps moves and resizes reported during closing from being saved as the user's.
    panel->disconnect(this);
    panel->orderOut();
    // The request to close may come from a handler of this very window, so deletion waits for the
    // event loop.
    panel->deleteLater();
}

void NotchOverlayController::updateKeepAwakeActivity(bool enabled)
{
    if (enabled && isShowing()) {
        // The old activity is released before the new one begins; a plain assignment would hold
        // both for a moment. If begin returns nullptr, reading goes on without one.
        m_keepAwakeActivity.reset();
        m_keepAwakeActivity = m_keepAwakeProvider->begin(QString::fromLatin1(keepAwakeReason));
    } else {
        m_keepAwakeActivity.reset();
    }
}

// Flips the shared pause flag, which is enough in the classic mode; in the other modes the session
// is stopped or resumed as well. While the text editor is open nothing happens, as it holds its
// own pause.
void NotchOverlayController::togglePlayback()
{
    if (m_overlayContent->inspector() == PelquinOverlayInspector::text)
        return;
    const bool paused = !m_overlayContent->isPlaybackPaused();
    m_overlayContent->setIsPlaybackPaused(paused);
    if (settings().listeningMode() == ListeningMode::classic)
        return;
    if (paused)
        m_session->stop();
    else
        m_session->resume();
}

void NotchOverlayController::takeKeyboardFocus()
{
    if (!m_sessionOpen || m_isDismissing)
        return;
    // Remembered so that setPresentation can pass the keyboard on to the window it builds.
    m_holdsKeyboard = true;
    activatePanel();
}

QWidget *NotchOverlayController::keyboardHolder() const
{
    // The pointer-following window lets every click and key through: its
    // stop button's window holds the keyboard for it.
    return m_panel && m_panel->kind() == PrompterPanel::Kind::pointerFollowing ? m_stopButtonPanel.data()
                                                                               : m_panel.data();
}

void NotchOverlayController::activatePanel()
{
    QWidget *holder = keyboardHolder();
    if (!holder)
        return;
    // A window not yet mapped is activated once it is.
    holder->raise();
    holder->activateWindow();
}

// An open fullscreen view keeps its own timed position, so it is asked before the content.
double NotchOverlayController::timedWordProgress() const
{
    if (m_panel && m_panel->kind() == PrompterPanel::Kind::fullscreen)
        if (const auto *view = m_panel->findChild<ExternalDisplayView *>())
            return view->timerWordProgress();
    return m_overlayContent->timerWordProgress();
}

void NotchOverlayController::toggleMicrophone()
{
    if (m_overlayContent->inspector() == PelquinOverlayInspector::text)
        return;
    if (settings().listeningMode() == ListeningMode::classic) {
        // Turns the timed position into a character offset before the mode changes, so that word
        // tracking picks up at the word the timer had reached.
        const int offset = PelquinOverlayGeometry::characterOffset(m_overlayContent->words(),
                                                                   m_overlayContent->timerWordProgress());
        settings().setListeningMode(ListeningMode::wordTracking);
        m_overlayContent->setIsPlaybackPaused(false);
        m_session->startListening();
        m_session->jumpTo(offset);
        return;
    }
    // A start still under way counts as on, so a second press cancels it.
    if (m_session->isListening() || m_session->isStarting()) {
        m_overlayContent->setIsPlaybackPaused(true);
        m_session->stop();
    } else {
        m_overlayContent->setIsPlaybackPaused(false);
        m_session->resume();
    }
}

void NotchOverlayController::toggleInspector(PelquinOverlayInspector requested)
{
    // Asking for the open inspector again closes it.
    if (m_overlayContent->inspector() == requested) {
        closeInspector();
        return;
    }
    // Closing the other inspector first puts the reader's own pause state back. Without that, the
    // pause made for the first inspector would be stored below as the reader's choice, and reading
    // would stay paused at the end.
    if (m_overlayContent->inspector() != PelquinOverlayInspector::none)
        closeInspector();
    m_overlayContent->setShowPagePicker(false);
    if (requested != PelquinOverlayInspector::none) {
        // Both flags must be read before the pause and the stop below change them; closeInspector
        // restores from them.
        m_editingWasPaused = m_overlayContent->isPlaybackPaused();
        m_editingWasListening = m_session->isListening() || m_session->isStarting();
        m_overlayContent->setIsPlaybackPaused(true);
        if (m_editingWasListening)
            m_session->stop();
        if (requested == PelquinOverlayInspector::text) {
            // The draft starts from the full source text, not from the prepared words.
            m_overlayContent->setEditDraft(m_sourceText);
            m_overlayContent->setEditError(std::nullopt);
        }
    }
    m_overlayContent->setInspector(requested);
    // An open inspector raises the minimum height to 310, so the window may have to grow before
    // the editor gets the focus.
    updateLayout();
    if (requested == PelquinOverlayInspector::text && m_panel) {
        // Typing must reach the editor.
        m_panel->raise();
        m_panel->activateWindow();
        if (auto *editor = m_panel->findChild<PelquinOverlayInspectorView *>())
            editor->focusEditor();
    }
}

void NotchOverlayController::closeInspector()
{
    // Read first, because a call with nothing open must not apply flags left from an earlier
    // inspector.
    const bool wasOpen = m_overlayContent->inspector() != PelquinOverlayInspector::none;
    m_overlayContent->setInspector(PelquinOverlayInspector::none);
    m_overlayContent->setEditError(std::nullopt);
    if (wasOpen) {
        m_overlayContent->setIsPlaybackPaused(m_editingWasPaused);
        // A reader who had paused before opening the inspector stays paused, even if the session
        // was listening.
        if (m_editingWasListening && !m_editingWasPaused)
            m_session->resume();
    }
    updateLayout();
}

// Hands the draft to the page service. On success the inspector closes and reading resumes as it
// was; on an error the editor stays open with the draft and shows the message.
void NotchOverlayController::saveInlineText()
{
    if (m_overlayContent->inspector() != PelquinOverlayInspector::text || !m_pageService)
        return;
    const std::optional<QString> error = m_pageService->applyOverlayText(m_overlayContent->editDraft());
    if (!error)
        closeInspector();
    m_overlayContent->setEditError(error);
}

// Keeps the place by the number of characters recognized so far.
void NotchOverlayController::replaceSourceText(const QString &text)
{
    replaceSourceText(text, m_session->recognizedCharCount());
}

void NotchOverlayController::replaceSourceText(const QString &text, int preservingCharCount)
{
    replaceSourceText(ReadingPage::prepare(text), preservingCharCount);
}

// Swaps the text under a running session and keeps the reader's place, unlike updateContent, which
// starts the new page from the beginning.
void NotchOverlayController::replaceSourceText(ReadingPage prepared, int preservingCharCount)
{
    m_sourceText = prepared.text;
    const double oldProgress = m_overlayContent->timerWordProgress();
    m_session->replacePage(std::move(prepared));
    const ReadingPage &page = m_session->page();
    m_overlayContent->setWords(page.words);
    m_overlayContent->setParagraphBreakBeforeWordIndices(page.paragraphBreaks);
    m_overlayContent->setTotalCharCount(page.totalCharCount);
    // An edit can shorten the page: a position of 120.5 words on a page that now has 100 becomes
    // 100.
    m_overlayContent->setTimerWordProgress(std::min(oldProgress, double(page.words.size())));
    m_session->followEditedPage(preservingCharCount);
}

void NotchOverlayController::restartReading()
{
    m_overlayContent->setTimerWordProgress(0);
    // The position may already be 0, in which case setting it changes nothing; the raised revision
    // is a change even then.
    m_overlayContent->setReadingLayoutRevision(m_overlayContent->readingLayoutRevision() + 1);
    m_session->jumpTo(0);
}

// ---- key monitor ------------------------------------------------------------

void NotchOverlayController::installKeyMonitor()
{
    // Removing first keeps the flag and the installed filter in step when windows are replaced.
    removeEscMonitor();
    qApp->installEventFilter(this);
    m_escMonitor = true;
}

void NotchOverlayController::removeEscMonitor()
{
    if (!m_escMonitor)
        return;
    qApp->removeEventFilter(this);
    m_escMonitor = false;
}

// Sees the key presses of the whole application. Escape acts whichever of its windows has the
// focus, while the space bar counts just in the prompter's windows.
bool NotchOverlayController::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_escMonitor || event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // Backs out one level per press: the inspector first, then the page picker, then the session
    // itself.
    if (key->key() == Qt::Key_Escape) {
        if (m_overlayContent->inspector() != PelquinOverlayInspector::none)
            closeInspector();
        else if (m_overlayContent->showPagePicker())
            m_overlayContent->setShowPagePicker(false);
        else
            dismiss();
        return true;
    }
    if (key->key() == Qt::Key_Space) {
        // The key window (the platform window, or the widget's top-level) is
        // the prompter's, or the stop button's holding the keyboard for it.
        bool inPanel = false;
        for (const PrompterPanel *panel : {m_panel.data(), m_stopButtonPanel.data()}) {
            if (!panel)
                continue;
            if (auto *window = qobject_cast<QWindow *>(watched))
                inPanel = inPanel || window == panel->windowHandle();
            else if (auto *widget = qobject_cast<QWidget *>(watched))
                inPanel = inPanel || widget->window() == panel;
        }
        // Shift is left out, so Shift with the space bar toggles playback too.
        const Qt::KeyboardModifiers blocking = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
        // With an inspector or the page picker open the space bar must reach its controls, such as
        // the text editor.
        if (m_overlayContent->inspector() == PelquinOverlayInspector::none && !m_overlayContent->showPagePicker()
            && inPanel && !(key->modifiers() & blocking)) {
            // Consuming the press at the platform window keeps it from being delivered again to
            // the widget, which would toggle playback back.
            togglePlayback();
            return true;
        }
    }
    return false;
}

// ---- sizes ------------------------------------------------------------------

QScreen *NotchOverlayController::panelScreen() const
{
    // Falls back from the panel's screen to the main one and then to the first. The result can
    // still be null, so callers that need a screen check it.
    QScreen *screen = m_panel ? m_panel->screen() : nullptr;
    if (!screen)
        screen = ScreenGeometry::mainScreen();
    if (!screen)
        screen = ScreenGeometry::firstScreen();
    return screen;
}

// Leaves 16 free on the visible area, within the limits of the settings: 1920 by 1050 allows 1904
// by 1034 before those limits. On a tiny screen the minimum size wins.
QSizeF NotchOverlayController::maximumContentSize() const
{
    const QRectF v = ScreenGeometry::visibleFrame(panelScreen());
    return QSizeF(std::max(NotchSettings::minWidth, std::min(v.width() - 16, NotchSettings::maxWidth)),
                  std::max(NotchSettings::minHeight, std::min(v.height() - 16, NotchSettings::maxHeight)));
}

double NotchOverlayController::contentHeight() const
{
    const double floor = m_overlayContent->inspector() == PelquinOverlayInspector::none ? NotchSettings::minHeight : 310;
    // The screen limit is applied last: a stored height of 150 becomes 310 with an inspector open,
    // but less if the screen allows less.
    return std::min(maximumContentSize().height(), std::max(settings().textAreaHeight(), floor));
}

double NotchOverlayController::windowWidth() const
{
    return std::min(maximumContentSize().width(), settings().notchWidth());
}

// ---- window builders ----------------------------------------------------------

void NotchOverlayController::warmUp()
{
    if (m_sessionOpen || m_panel)
        return;
    QScreen *screen = PrompterPointerFollower::sessionScreen(settings());
    if (!screen)
        return;
    // The pinned window's view points at its tracker: the tracker outlives it.
    std::unique_ptr<NotchFrameTracker> tracker;
    // Declared after the tracker and therefore destroyed before it.
    std::unique_ptr<PrompterPanel> panel;
    switch (settings().overlayMode()) {
    case OverlayMode::fullscreen:
        panel.reset(m_windows.fullscreen(screen));
        break;
    case OverlayMode::pinned: {
        PrompterWindowBuilder::Pinned pinned = m_windows.pinned(screen, windowWidth(), contentHeight());
        panel.reset(pinned.panel);
        tracker = std::move(pinned.tracker);
        break;
    }
    // Also stands in for the pointer-following variant.
    default:
        panel.reset(m_windows.floating(ScreenGeometry::frame(screen), windowWidth(), contentHeight(),
                                       maximumContentSize()));
        break;
    }
    // Laid out and drawn once off the screen, as a first showing would.
    panel->ensurePolished();
    if (QLayout *layout = panel->layout())
        layout->activate();
    // The cap of 4096 per side bounds the memory used. An empty size gives a null image, and
    // drawing is skipped.
    QImage frame(panel->size().boundedTo(QSize(4096, 4096)), QImage::Format_ARGB32_Premultiplied);
    if (!frame.isNull()) {
        frame.fill(Qt::transparent);
        panel->render(&frame);
    }
    qCDebug(lcPrompterWindows) << "Prompter window built once ahead of the first session";
}

void NotchOverlayController::showPinned(QScreen *screen)
{
    PrompterWindowBuilder::Pinned pinned = m_windows.pinned(screen, windowWidth(), contentHeight());
    // Kept for as long as the window is pinned, since updateLayout resizes the panel through it.
    m_frameTracker = std::move(pinned.tracker);
    m_follower->setCurrentScreenID(ScreenGeometry::displayID(screen));
    pinned.panel->orderFront();
    m_panel = pinned.panel;
    // Otherwise the prompter stays on the screen it was opened on.
    if (settings().notchDisplayMode() == NotchDisplayMode::followMouse)
        m_follower->followScreen(m_panel, m_frameTracker.get());
    installKeyMonitor();
}

void NotchOverlayController::showFloating(const QRectF &screenFrame)
{
    PrompterPanel *panel = m_windows.floating(screenFrame, windowWidth(), contentHeight(), maximumContentSize());
    connect(panel, &PrompterPanel::moved, this, &NotchOverlayController::windowDidMove);
    connect(panel, &PrompterPanel::resized, this, &NotchOverlayController::windowDidResize);
    // Moves and resizes reported while the window first appears are not the user's. Without the
    // flag they would overwrite the saved frame and size.
    m_applyingFrame = true;
    panel->orderFront();
    m_applyingFrame = false;
    m_panel = panel;
    installKeyMonitor();
}

void NotchOverlayController::showFollowCursor(QScreen *screen)
{
    // The window starts at the pointer, so the screen below the pointer comes before the session's
    // screen.
    QScreen *under = PrompterPointerFollower::screenUnderMouse();
    const QRectF frame = cursorFollowingFrame(ScreenGeometry::mouseLocation(), QSizeF(windowWidth(), contentHeight()),
                                              under ? under : screen);
    PrompterPanel *panel = m_windows.pointerFollowing(frame);
    panel->orderFront();
    m_panel = panel;
    m_follower->followCursor(panel);
    installKeyMonitor();
}

void NotchOverlayController::showFullscreen(QScreen *screen)
{
    PrompterPanel *panel = m_windows.fullscreen(screen);
    panel->orderFront();
    m_panel = panel;
    installKeyMonitor();
}

void NotchOverlayController::showStopButton(QScreen *screen)
{
    PrompterPanel *panel = m_windows.stopButton(screen, [this] { dismiss(); });
    panel->orderFront();
    m_stopButtonPanel = panel;
}

void NotchOverlayController::removeStopButton()
{
    if (!m_stopButtonPanel)
        return;
    PrompterPanel *panel = m_stopButtonPanel;
    // Cleared before hiding, as in closePanel; show tests this pointer before it makes a new
    // button.
    m_stopButtonPanel = nullptr;
    panel->orderOut();
    panel->deleteLater();
}

// ---- layout and presentation ------------------------------------------------------

void NotchOverlayController::updateLayout()
{
    if (!m_panel || m_isDismissing)
        return;
    const double w = windowWidth();
    const OverlayMode mode = settings().overlayMode();
    if (mode == OverlayMode::pinned && m_frameTracker) {
        m_frameTracker->setVisibleWidth(w);
        // The part beside the menu bar comes on top of the content: 150 of content under a bar of
        // 24 makes a window 174 high.
        m_frameTracker->setVisibleHeight(contentHeight() + m_frameTracker->menuBarHeight());
    } else if (mode == OverlayMode::floating && !settings().followCursorWhenUndocked()) {
        const QRectF f = m_panel->frame();
        const double h = contentHeight();
        // Keeps the top edge in place: a frame at y 500 with height 150 has its top at 650, so
        // growing to 310 moves y to 340.
        applyFloatingFrame(QRectF(f.x(), f.y() + f.height() - h, w, h));
    }
}

// Replaces the window while the session goes on. Choosing a mode also ends the following of the
// pointer, so even the same mode gets a new window if that was on.
void NotchOverlayController::setPresentation(OverlayMode mode)
{
    if (!m_panel || m_isDismissing)
        return;
    if (mode == settings().overlayMode() && !settings().followCursorWhenUndocked()) {
        updateLayout();
        return;
    }
    // Must come before the windows close and the mode changes, as saving needs both the panel and
    // the old mode.
    if (settings().overlayMode() == OverlayMode::floating)
        saveFloatingFrame();
    // Read while the old panel still exists, so that the new window opens on the same screen.
    QScreen *screen = panelScreen();
    // Closed before the settings change, so that updateLayout, if they trigger it, finds no panel
    // of the old mode.
    closeWindows();
    settings().setFollowCursorWhenUndocked(false);
    settings().setOverlayMode(mode);
    if (!screen)
        return;
    switch (mode) {
    case OverlayMode::pinned:
        showPinned(screen);
        break;
    case OverlayMode::floating:
        showFloating(ScreenGeometry::frame(screen));
        break;
    case OverlayMode::fullscreen:
        showFullscreen(screen);
        break;
    }
    // The keyboard the session was given goes over to the new window.
    if (m_holdsKeyboard)
        activatePanel();
}

void NotchOverlayController::applyFloatingFrame(const QRectF &rect)
{
    if (!m_panel)
        return;
    // The centre of the requested frame decides the screen, so a window dragged across an edge
    // changes over once more than half of it has crossed.
    QScreen *screen = ScreenGeometry::screenContaining(rect.center());
    if (!screen)
        screen = panelScreen();
    if (!screen)
        return;
    // Marks the following changes as the program's own, so that windowDidMove and windowDidResize
    // do not save them.
    m_applyingFrame = true;
    const QSizeF maxSize = maximumContentSize();
    // Set before the frame, because a widget cannot grow beyond its maximum size.
    m_panel->setMaximumSize(pelquin::checkedRound(maxSize.width(), 0, QWIDGETSIZE_MAX), pelquin::checkedRound(maxSize.height(), 0, QWIDGETSIZE_MAX));
    m_panel->setFrame(PelquinOverlayGeometry::clamped(rect, ScreenGeometry::visibleFrame(screen)));
    m_applyingFrame = false;
}

void NotchOverlayController::saveFloatingFrame()
{
    if (!m_panel || settings().overlayMode() != OverlayMode::floating)
        return;
    QRectF frame = m_panel->frame();
    if (m_overlayContent->inspector() != PelquinOverlayInspector::none) {
        // Keep the reading height, not the taller editor, with the top edge where it is.
        const double top = frame.y() + frame.height();
        frame.setHeight(settings().textAreaHeight());
        // y is the bottom edge here although QRectF calls it the top. An editor frame from 340 to
        // 650 with a reading height of 150 is saved as 500 to 650.
        frame.moveTop(top - settings().textAreaHeight());
    }
    settings().store().setString(NotchSettings::floatingFrameKey, ScreenGeometry::rectToString(frame));
}

void NotchOverlayController::windowDidMove()
{
    if (m_applyingFrame)
        return;
    if (settings().overlayMode() == OverlayMode::floating)
        saveFloatingFrame();
}

// Takes a resize by the user into the settings, then saves the frame.
void NotchOverlayController::windowDidResize()
{
    if (m_applyingFrame || !m_panel || settings().overlayMode() != OverlayMode::floating)
        return;
    const QRectF frame = m_panel->frame();
    // Differences up to half a unit count as rounding: a stored 400 is kept when the frame reports
    // 400.3.
    if (std::abs(settings().notchWidth() - frame.width()) > 0.5)
        settings().setNotchWidth(frame.width());
    // With an inspector open the height belongs to the editor and must not replace the reading
    // height.
    if (m_overlayContent->inspector() == PelquinOverlayInspector::none
        && std::abs(settings().textAreaHeight() - frame.height()) > 0.5)
        settings().setTextAreaHeight(frame.height());
    saveFloatingFrame();
}

std::optional<QRectF> NotchOverlayController::pointerBodyFrame() const
{
    if (!m_panel || m_isDismissing)
        return std::nullopt;
    QRectF frame = m_panel->frame();
    // Takes off the menu bar part: 174 less 24 leaves 150. As y is the bottom edge and stays, the
    // strip is removed at the top.
    if (settings().overlayMode() == OverlayMode::pinned)
        frame.setHeight(frame.height() - (m_frameTracker ? m_frameTracker->menuBarHeight() : 0));
    return frame;
}

void NotchOverlayController::applyPointerFrame(const QRectF &frame, bool resizing)
{
    // Dragging a pinned or fullscreen prompter turns it into a floating one. No window may result,
    // hence the check that follows.
    if (settings().overlayMode() != OverlayMode::floating)
        setPresentation(OverlayMode::floating);
    if (!m_panel)
        return;
    // The sizes are stored first because the view answers such a change with updateLayout, which
    // sets a frame of its own. The exact frame is applied afterwards and so prevails.
    if (resizing) {
        settings().setNotchWidth(frame.width());
        settings().setTextAreaHeight(frame.height());
    }
    applyFloatingFrame(frame);
    saveFloatingFrame();
}

// Limits the size to the settings' minimum and the screen's maximum, then applies it in the
// current mode. The saved floating frame is not written directly here.
void NotchOverlayController::resizeContent(double width, double height)
{
    const QSizeF maxSize = maximumContentSize();
    settings().setNotchWidth(std::min(std::max(width, NotchSettings::minWidth), maxSize.width()));
    settings().setTextAreaHeight(std::min(std::max(height, NotchSettings::minHeight), maxSize.height()));
    updateLayout();
}

// Switches to the floating mode if needed, unlike moveFloatingWindow.
void NotchOverlayController::centerFloatingWindow()
{
    if (settings().overlayMode() != OverlayMode::floating)
        setPresentation(OverlayMode::floating);
    if (!m_panel)
        return;
    const QRectF v = ScreenGeometry::visibleFrame(panelScreen());
    const QSizeF size = m_panel->frame().size();
    // A window of 400 by 150 on a visible area of 1920 by 1050 at the origin lands at 760, 450.
    applyFloatingFrame(QRectF(QPointF(v.center().x() - size.width() / 2, v.center().y() - size.height() / 2), size));
    saveFloatingFrame();
}

// origin is the lower left corner. The frame is clamped to the visible area, so the window may end
// up elsewhere than asked.
void NotchOverlayController::moveFloatingWindow(const QPointF &origin)
{
    if (!m_panel || settings().overlayMode() != OverlayMode::floating)
        return;
    applyFloatingFrame(QRectF(origin, m_panel->frame().size()));
    saveFloatingFrame();
}
