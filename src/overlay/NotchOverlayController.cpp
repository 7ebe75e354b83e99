#include "overlay/NotchOverlayController.h"

#include "core/Graphemes.h"
#include "core/NotchSettings.h"
#include "overlay/FloatingOverlayView.h"
#include "overlay/KeepAwake.h"
#include "overlay/NotchFrameTracker.h"
#include "overlay/NotchOverlayView.h"
#include "overlay/PelquinOverlayInspectorView.h"
#include "overlay/PelquinPrompterPointerRouter.h"
#include "overlay/PelquinOverlayGeometry.h"
#include "overlay/PrompterPageService.h"
#include "overlay/PrompterPanel.h"
#include "overlay/PrompterReadingSurface.h"
#include "overlay/ScreenGeometry.h"
#include "platform/Numeric.h"
#include "platform/PreferencesStore.h"
#include "reading/SessionViews.h"
#include "session/ReadingSession.h"
#include "voice/ReadingRecognizer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace {

constexpr int teardownDelayMs = 400;

} // namespace

NotchOverlayController::NotchOverlayController(NotchSettings *settings, std::unique_ptr<KeepAwakeProvider> keepAwake,
                                               QObject *parent, const RecognizerFactory &recognizer)
    : QObject(parent), m_settings(settings ? settings : &NotchSettings::shared()),
      m_keepAwakeProvider(keepAwake ? std::move(keepAwake) : std::make_unique<ScreenSaverKeepAwake>()),
      m_recognizer(recognizer ? recognizer() : nullptr),
      m_session(new ReadingSession(m_recognizer.get(), this)), m_overlayContent(new OverlayContent(this))
{
    // Requests are made from inside a view's handlers; they are acted on
    // after those have returned.
    connect(m_session, &ReadingSession::advancePageRequested, this, &NotchOverlayController::advancePage,
            Qt::QueuedConnection);
    connect(m_session, &ReadingSession::endRequested, this, &NotchOverlayController::sessionEndRequested,
            Qt::QueuedConnection);
    connect(m_overlayContent, &OverlayContent::jumpToPageIndexChanged, this,
            &NotchOverlayController::jumpToRequestedPage, Qt::QueuedConnection);
    connect(qApp, &QGuiApplication::screenAdded, this, &NotchOverlayController::updateMouseTrackingTimer);
    connect(qApp, &QGuiApplication::screenRemoved, this, &NotchOverlayController::updateMouseTrackingTimer);
}

NotchOverlayController::~NotchOverlayController()
{
    m_pointerRouter.reset();
    removeEscMonitor();
    delete m_panel;
    delete m_stopButtonPanel;
    delete m_session;
    m_session = nullptr;
}

PelquinPrompterPointerRouter &NotchOverlayController::pointerRouter()
{
    if (!m_pointerRouter)
        m_pointerRouter = std::make_unique<PelquinPrompterPointerRouter>(this);
    return *m_pointerRouter;
}

// ---- session ----------------------------------------------------------------

void NotchOverlayController::setContentText(const QString &text, bool hasNextPage)
{
    m_session->setPage(text);
    const ReadingPage &page = m_session->page();
    m_overlayContent->setWords(page.words);
    m_overlayContent->setParagraphBreakBeforeWordIndices(page.paragraphBreaks);
    m_overlayContent->setTotalCharCount(page.totalCharCount);
    m_overlayContent->setHasNextPage(hasNextPage);
}

void NotchOverlayController::show(const QString &text, bool hasNextPage, std::function<void()> completion)
{
    onComplete = std::move(completion);
    onNextPage = [this] {
        if (m_pageService)
            m_pageService->advanceToNextPage();
    };
    m_isDismissing = false;
    forceClose();
    ++m_sessionGeneration;
    m_sessionOpen = true;
    m_sourceText = text;

    m_overlayContent->setInspector(PelquinOverlayInspector::none);
    m_overlayContent->setEditError(std::nullopt);
    m_overlayContent->setTimerWordProgress(0);
    m_overlayContent->setIsPlaybackPaused(false);
    setContentText(text, hasNextPage);

    QScreen *screen = nullptr;
    if (settings().notchDisplayMode() == NotchDisplayMode::fixedDisplay)
        screen = ScreenGeometry::screenWithID(settings().pinnedScreenID());
    else
        screen = screenUnderMouse();
    if (!screen)
        screen = ScreenGeometry::mainScreen();
    if (!screen)
        screen = ScreenGeometry::firstScreen();

    // Without any screen there is nowhere to show a window; the session still
    // runs so that the other outputs follow it.
    if (screen) {
        const OverlayMode mode = settings().overlayMode();
        const bool follow = settings().followCursorWhenUndocked();
        if (mode == OverlayMode::fullscreen) {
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
        if (mode == OverlayMode::floating && follow && !m_stopButtonPanel)
            showStopButton(screen);
    }

    updateKeepAwakeActivity(settings().keepScreenAwake());
    if (settings().listeningMode() != ListeningMode::classic)
        m_session->startListening();
}

void NotchOverlayController::updateContent(const QString &text, bool hasNextPage)
{
    m_sourceText = text;
    m_overlayContent->setTimerWordProgress(0);
    // The new page clears the position, the last spoken text and a pending end.
    setContentText(text, hasNextPage);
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
    m_overlayContent->setJumpToPageIndex(std::nullopt);
    if (m_sessionOpen && m_pageService)
        m_pageService->jumpToPage(*index);
}

void NotchOverlayController::sessionEndRequested()
{
    if (!m_sessionOpen || m_isDismissing || !m_session->isEnding())
        return;
    m_isDismissing = true;
    scheduleTeardown(false);
}

void NotchOverlayController::scheduleTeardown(bool byDismiss)
{
    const quint64 generation = m_sessionGeneration;
    QTimer::singleShot(teardownDelayMs, this, [this, generation, byDismiss] {
        // A session opened meanwhile is not this teardown's to close.
        if (generation == m_sessionGeneration)
            teardown(byDismiss);
    });
}

void NotchOverlayController::teardown(bool byDismiss)
{
    stopMouseTracking();
    stopCursorTracking();
    removeStopButton();
    removeEscMonitor();
    m_sessionOpen = false;
    closePanel();
    m_frameTracker.reset();
    m_keepAwakeActivity.reset();
    m_session->setEnding(false);
    if (byDismiss)
        m_isDismissing = false;
    // A new session may be started from inside the closure.
    if (auto completion = onComplete)
        completion();
}

void NotchOverlayController::dismiss()
{
    if (m_isDismissing)
        return;
    m_isDismissing = true;
    pointerRouter().cancel();
    saveFloatingFrame();
    m_session->setEnding(true);
    m_session->forceStop();
    scheduleTeardown(true);
}

void NotchOverlayController::forceClose()
{
    pointerRouter().cancel();
    stopMouseTracking();
    stopCursorTracking();
    removeStopButton();
    removeEscMonitor();
    m_sessionOpen = false;
    m_session->forceStop();
    m_session->resetPosition();
    closePanel();
    m_frameTracker.reset();
    m_keepAwakeActivity.reset();
    m_session->setEnding(false);
}

void NotchOverlayController::closePanel()
{
    if (!m_panel)
        return;
    PrompterPanel *panel = m_panel;
    m_panel = nullptr;
    panel->disconnect(this);
    panel->orderOut();
    panel->deleteLater();
}

void NotchOverlayController::updateKeepAwakeActivity(bool enabled)
{
    if (enabled && isShowing()) {
        m_keepAwakeActivity.reset();
        m_keepAwakeActivity = m_keepAwakeProvider->begin(QString::fromLatin1(keepAwakeReason));
    } else {
        m_keepAwakeActivity.reset();
    }
}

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

void NotchOverlayController::toggleMicrophone()
{
    if (m_overlayContent->inspector() == PelquinOverlayInspector::text)
        return;
    if (settings().listeningMode() == ListeningMode::classic) {
        const int offset = PelquinOverlayGeometry::characterOffset(m_overlayContent->words(),
                                                                   m_overlayContent->timerWordProgress());
        settings().setListeningMode(ListeningMode::wordTracking);
        m_overlayContent->setIsPlaybackPaused(false);
        m_session->startListening();
        m_session->jumpTo(offset);
        return;
    }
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
    if (m_overlayContent->inspector() == requested) {
        closeInspector();
        return;
    }
    if (m_overlayContent->inspector() != PelquinOverlayInspector::none)
        closeInspector();
    m_overlayContent->setShowPagePicker(false);
    if (requested != PelquinOverlayInspector::none) {
        m_editingWasPaused = m_overlayContent->isPlaybackPaused();
        m_editingWasListening = m_session->isListening() || m_session->isStarting();
        m_overlayContent->setIsPlaybackPaused(true);
        if (m_editingWasListening)
            m_session->stop();
        if (requested == PelquinOverlayInspector::text) {
            m_overlayContent->setEditDraft(m_sourceText);
            m_overlayContent->setEditError(std::nullopt);
        }
    }
    m_overlayContent->setInspector(requested);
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
    const bool wasOpen = m_overlayContent->inspector() != PelquinOverlayInspector::none;
    m_overlayContent->setInspector(PelquinOverlayInspector::none);
    m_overlayContent->setEditError(std::nullopt);
    if (wasOpen) {
        m_overlayContent->setIsPlaybackPaused(m_editingWasPaused);
        if (m_editingWasListening && !m_editingWasPaused)
            m_session->resume();
    }
    updateLayout();
}

void NotchOverlayController::saveInlineText()
{
    if (m_overlayContent->inspector() != PelquinOverlayInspector::text || !m_pageService)
        return;
    const std::optional<QString> error = m_pageService->applyOverlayText(m_overlayContent->editDraft());
    if (!error)
        closeInspector();
    m_overlayContent->setEditError(error);
}

void NotchOverlayController::replaceSourceText(const QString &text)
{
    replaceSourceText(text, m_session->recognizedCharCount());
}

void NotchOverlayController::replaceSourceText(const QString &text, int preservingCharCount)
{
    m_sourceText = text;
    const double oldProgress = m_overlayContent->timerWordProgress();
    m_session->replacePage(text);
    const ReadingPage &page = m_session->page();
    m_overlayContent->setWords(page.words);
    m_overlayContent->setParagraphBreakBeforeWordIndices(page.paragraphBreaks);
    m_overlayContent->setTotalCharCount(page.totalCharCount);
    m_overlayContent->setTimerWordProgress(std::min(oldProgress, double(page.words.size())));
    m_session->followEditedPage(preservingCharCount);
}

void NotchOverlayController::restartReading()
{
    m_overlayContent->setTimerWordProgress(0);
    m_overlayContent->setReadingLayoutRevision(m_overlayContent->readingLayoutRevision() + 1);
    m_session->jumpTo(0);
}

// ---- key monitor ------------------------------------------------------------

void NotchOverlayController::installKeyMonitor()
{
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

bool NotchOverlayController::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_escMonitor || event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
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
        // The key window: the platform window, or the widget's top-level.
        bool inPanel = false;
        if (m_panel) {
            if (auto *window = qobject_cast<QWindow *>(watched))
                inPanel = window == m_panel->windowHandle();
            else if (auto *widget = qobject_cast<QWidget *>(watched))
                inPanel = widget->window() == m_panel;
        }
        const Qt::KeyboardModifiers blocking = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
        if (m_overlayContent->inspector() == PelquinOverlayInspector::none && !m_overlayContent->showPagePicker()
            && inPanel && !(key->modifiers() & blocking)) {
            togglePlayback();
            return true;
        }
    }
    return false;
}

// ---- sizes ------------------------------------------------------------------

QScreen *NotchOverlayController::panelScreen() const
{
    QScreen *screen = m_panel ? m_panel->screen() : nullptr;
    if (!screen)
        screen = ScreenGeometry::mainScreen();
    if (!screen)
        screen = ScreenGeometry::firstScreen();
    return screen;
}

QSizeF NotchOverlayController::maximumContentSize() const
{
    const QRectF v = ScreenGeometry::visibleFrame(panelScreen());
    return QSizeF(std::max(NotchSettings::minWidth, std::min(v.width() - 16, NotchSettings::maxWidth)),
                  std::max(NotchSettings::minHeight, std::min(v.height() - 16, NotchSettings::maxHeight)));
}

double NotchOverlayController::contentHeight() const
{
    const double floor = m_overlayContent->inspector() == PelquinOverlayInspector::none ? NotchSettings::minHeight : 310;
    return std::min(maximumContentSize().height(), std::max(settings().textAreaHeight(), floor));
}

double NotchOverlayController::windowWidth() const
{
    return std::min(maximumContentSize().width(), settings().notchWidth());
}

// ---- window builders ----------------------------------------------------------

QWidget *NotchOverlayController::makeContent(bool opaque, double topInset)
{
    auto *holder = new QWidget;
    holder->setAttribute(Qt::WA_TranslucentBackground, !opaque);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, pelquin::checkedRound(topInset, 0, 10000), 0, 0);
    layout->addWidget(new PrompterReadingSurface(m_overlayContent, m_session, m_settings, opaque));
    return holder;
}

static void setContent(PrompterPanel *panel, QWidget *content)
{
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

void NotchOverlayController::showPinned(QScreen *screen)
{
    const double w = windowWidth();
    const double c = contentHeight();
    const QRectF f = ScreenGeometry::frame(screen);
    const QRectF v = ScreenGeometry::visibleFrame(screen);
    const double m = (f.y() + f.height()) - (v.y() + v.height());

    auto tracker = std::make_unique<NotchFrameTracker>();
    tracker->setScreenMidX(f.center().x());
    tracker->setScreenMaxY(f.y() + f.height());
    tracker->setMenuBarHeight(m);
    tracker->setVisibleWidth(w);
    tracker->setVisibleHeight(c + m);
    m_frameTracker = std::move(tracker);
    m_currentScreenID = ScreenGeometry::displayID(screen);

    auto *panel = new PrompterPanel(PrompterPanel::Kind::pinned);
    panel->setFrame(QRectF(f.center().x() - w * 0.5, f.y() + f.height() - (c + m), w, c + m));
    m_frameTracker->setPanel(panel);
    panel->setPointerOwner(this);
    setContent(panel, new NotchOverlayView(m_overlayContent, m_session, m_settings, this, m,
                                           m_frameTracker.get()));
    panel->orderFront();
    m_panel = panel;
    if (settings().notchDisplayMode() == NotchDisplayMode::followMouse)
        startMouseTracking();
    installKeyMonitor();
}

void NotchOverlayController::showFloating(const QRectF &screenFrame)
{
    const double w = windowWidth();
    const double h = contentHeight();
    QScreen *screen = nullptr;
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
    double y = screenFrame.center().y() - h * 0.5 + 100;
    if (const std::optional<QString> saved = settings().store().string(NotchSettings::floatingFrameKey)) {
        const QRectF r = ScreenGeometry::rectFromString(*saved);
        // Only the saved top-left corner comes back; the size is the current one.
        if (r.width() > 0 && r.height() > 0 && std::isfinite(r.x()) && std::isfinite(r.y())
            && std::isfinite(r.height())) {
            x = r.x();
            y = r.y() + r.height() - h;
        }
    }
    const QRectF frame = PelquinOverlayGeometry::clamped(QRectF(x, y, w, h), v);

    auto *panel = new PrompterPanel(PrompterPanel::Kind::floating);
    panel->setPointerOwner(this);
    panel->setMinimumSize(pelquin::checkedRound(NotchSettings::minWidth), pelquin::checkedRound(NotchSettings::minHeight));
    const QSizeF maxSize = maximumContentSize();
    panel->setMaximumSize(pelquin::checkedRound(maxSize.width(), 0, QWIDGETSIZE_MAX), pelquin::checkedRound(maxSize.height(), 0, QWIDGETSIZE_MAX));
    panel->setFrame(frame);
    setContent(panel, new FloatingOverlayView(m_overlayContent, m_session, m_settings, this, h, false));
    connect(panel, &PrompterPanel::moved, this, &NotchOverlayController::windowDidMove);
    connect(panel, &PrompterPanel::resized, this, &NotchOverlayController::windowDidResize);
    m_applyingFrame = true;
    panel->orderFront();
    m_applyingFrame = false;
    m_panel = panel;
    installKeyMonitor();
}

void NotchOverlayController::showFollowCursor(QScreen *screen)
{
    const double w = windowWidth();
    const double h = contentHeight();
    const QPointF mouse = ScreenGeometry::mouseLocation();
    QScreen *under = screenUnderMouse();
    const QRectF frame = cursorFollowingFrame(mouse, QSizeF(w, h), under ? under : screen);
    auto *panel = new PrompterPanel(PrompterPanel::Kind::pointerFollowing);
    panel->setFrame(frame);
    setContent(panel, new FloatingOverlayView(m_overlayContent, m_session, m_settings, this, h, true));
    panel->orderFront();
    m_panel = panel;
    startCursorTracking();
    installKeyMonitor();
}

void NotchOverlayController::showFullscreen(QScreen *screen)
{
    // The reading view directly, over black, until the external display view exists.
    auto *panel = new PrompterPanel(PrompterPanel::Kind::fullscreen);
    const QRectF f = ScreenGeometry::frame(screen);
    panel->setFrame(f);
    setContent(panel, makeContent(true, 0));
    panel->setFrame(f);
    panel->orderFront();
    m_panel = panel;
    installKeyMonitor();
}

void NotchOverlayController::showStopButton(QScreen *screen)
{
    const QRectF f = ScreenGeometry::frame(screen);
    const QRectF v = ScreenGeometry::visibleFrame(screen);
    auto *panel = new PrompterPanel(PrompterPanel::Kind::stopButton);
    panel->setFrame(QRectF(f.center().x() - 18, v.y() + v.height() - 44, 36, 36));
    setContent(panel, new StopButtonView([this] { dismiss(); }));
    panel->orderFront();
    m_stopButtonPanel = panel;
}

void NotchOverlayController::removeStopButton()
{
    if (!m_stopButtonPanel)
        return;
    PrompterPanel *panel = m_stopButtonPanel;
    m_stopButtonPanel = nullptr;
    panel->orderOut();
    panel->deleteLater();
}

QRectF NotchOverlayController::cursorFollowingFrame(const QPointF &mouse, const QSizeF &size,
                                                    const QScreen *screen) const
{
    const QRectF f = ScreenGeometry::frame(screen);
    const QRectF v = ScreenGeometry::visibleFrame(screen);
    const double w = size.width(), h = size.height();
    const double lowX = f.x() + screenEdgeMargin;
    const double highX = std::max(lowX, f.x() + f.width() - w - screenEdgeMargin);
    const double x = std::min(std::max(mouse.x() + cursorOffset, lowX), highX);
    const double lowY = f.y() + screenEdgeMargin;
    const double highY = std::max(lowY, v.y() + v.height() - h);
    const double y = std::min(std::max(mouse.y() - h, lowY), highY);
    return QRectF(x, y, w, h);
}

QScreen *NotchOverlayController::screenUnderMouse() const
{
    return ScreenGeometry::screenContaining(ScreenGeometry::mouseLocation());
}

// ---- screen and pointer following ------------------------------------------------

void NotchOverlayController::startMouseTracking()
{
    stopMouseTracking();
    m_mouseTrackingTimer = new QTimer(this);
    m_mouseTrackingTimer->setInterval(300);
    m_mouseTrackingTimer->setTimerType(Qt::PreciseTimer);
    connect(m_mouseTrackingTimer, &QTimer::timeout, this, &NotchOverlayController::checkMouseScreen);
    updateMouseTrackingTimer();
}

void NotchOverlayController::updateMouseTrackingTimer()
{
    if (!m_mouseTrackingTimer)
        return;
    // Asking for the pointer is a round trip to the display server; with one
    // screen there is no other screen to follow it to.
    if (QGuiApplication::screens().size() > 1) {
        if (!m_mouseTrackingTimer->isActive())
            m_mouseTrackingTimer->start();
    } else {
        m_mouseTrackingTimer->stop();
    }
}

void NotchOverlayController::stopMouseTracking()
{
    delete m_mouseTrackingTimer;
    m_mouseTrackingTimer = nullptr;
}

void NotchOverlayController::checkMouseScreen()
{
    if (!m_panel || !m_frameTracker)
        return;
    QScreen *screen = screenUnderMouse();
    if (!screen)
        return;
    const quint32 id = ScreenGeometry::displayID(screen);
    if (id == m_currentScreenID)
        return;
    m_currentScreenID = id;
    const QRectF f = ScreenGeometry::frame(screen);
    m_frameTracker->setScreenMidX(f.center().x());
    m_frameTracker->setScreenMaxY(f.y() + f.height());
    const double vw = m_frameTracker->visibleWidth(), vh = m_frameTracker->visibleHeight();
    m_panel->setFrame(QRectF(f.center().x() - vw * 0.5, f.y() + f.height() - vh, vw, vh));
}

void NotchOverlayController::startCursorTracking()
{
    stopCursorTracking();
    m_cursorTrackingTimer = new QTimer(this);
    m_cursorTrackingTimer->setInterval(1000 / 60);
    m_cursorTrackingTimer->setTimerType(Qt::PreciseTimer);
    connect(m_cursorTrackingTimer, &QTimer::timeout, this, [this] {
        if (!m_panel)
            return;
        QScreen *screen = screenUnderMouse();
        if (!screen)
            screen = panelScreen();
        if (!screen)
            return;
        m_panel->setFrame(cursorFollowingFrame(ScreenGeometry::mouseLocation(), QSizeF(m_panel->size()), screen));
    });
    m_cursorTrackingTimer->start();
}

void NotchOverlayController::stopCursorTracking()
{
    delete m_cursorTrackingTimer;
    m_cursorTrackingTimer = nullptr;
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
        m_frameTracker->setVisibleHeight(contentHeight() + m_frameTracker->menuBarHeight());
    } else if (mode == OverlayMode::floating && !settings().followCursorWhenUndocked()) {
        const QRectF f = m_panel->frame();
        const double h = contentHeight();
        applyFloatingFrame(QRectF(f.x(), f.y() + f.height() - h, w, h));
    }
}

void NotchOverlayController::setPresentation(OverlayMode mode)
{
    if (!m_panel || m_isDismissing)
        return;
    if (mode == settings().overlayMode() && !settings().followCursorWhenUndocked()) {
        updateLayout();
        return;
    }
    if (settings().overlayMode() == OverlayMode::floating)
        saveFloatingFrame();
    QScreen *screen = panelScreen();
    stopMouseTracking();
    stopCursorTracking();
    removeStopButton();
    removeEscMonitor();
    closePanel();
    m_frameTracker.reset();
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
}

void NotchOverlayController::applyFloatingFrame(const QRectF &rect)
{
    if (!m_panel)
        return;
    QScreen *screen = ScreenGeometry::screenContaining(rect.center());
    if (!screen)
        screen = panelScreen();
    if (!screen)
        return;
    m_applyingFrame = true;
    const QSizeF maxSize = maximumContentSize();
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

void NotchOverlayController::windowDidResize()
{
    if (m_applyingFrame || !m_panel || settings().overlayMode() != OverlayMode::floating)
        return;
    const QRectF frame = m_panel->frame();
    if (std::abs(settings().notchWidth() - frame.width()) > 0.5)
        settings().setNotchWidth(frame.width());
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
    if (settings().overlayMode() == OverlayMode::pinned)
        frame.setHeight(frame.height() - (m_frameTracker ? m_frameTracker->menuBarHeight() : 0));
    return frame;
}

void NotchOverlayController::applyPointerFrame(const QRectF &frame, bool resizing)
{
    if (settings().overlayMode() != OverlayMode::floating)
        setPresentation(OverlayMode::floating);
    if (!m_panel)
        return;
    if (resizing) {
        settings().setNotchWidth(frame.width());
        settings().setTextAreaHeight(frame.height());
    }
    applyFloatingFrame(frame);
    saveFloatingFrame();
}

void NotchOverlayController::resizeContent(double width, double height)
{
    const QSizeF maxSize = maximumContentSize();
    settings().setNotchWidth(std::min(std::max(width, NotchSettings::minWidth), maxSize.width()));
    settings().setTextAreaHeight(std::min(std::max(height, NotchSettings::minHeight), maxSize.height()));
    updateLayout();
}

void NotchOverlayController::centerFloatingWindow()
{
    if (settings().overlayMode() != OverlayMode::floating)
        setPresentation(OverlayMode::floating);
    if (!m_panel)
        return;
    const QRectF v = ScreenGeometry::visibleFrame(panelScreen());
    const QSizeF size = m_panel->frame().size();
    applyFloatingFrame(QRectF(QPointF(v.center().x() - size.width() / 2, v.center().y() - size.height() / 2), size));
    saveFloatingFrame();
}

void NotchOverlayController::moveFloatingWindow(const QPointF &origin)
{
    if (!m_panel || settings().overlayMode() != OverlayMode::floating)
        return;
    applyFloatingFrame(QRectF(origin, m_panel->frame().size()));
    saveFloatingFrame();
}
