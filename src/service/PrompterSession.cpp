#include "service/PrompterSession.h"

#include "account/PelquinActivity.h"
#include "account/PelquinDraft.h"
#include "core/Graphemes.h"
#include "core/NotchSettings.h"
#include "core/Presets.h"
#include "core/ScriptLimits.h"
#include "core/ScriptWordCount.h"
#include "core/WordSplitting.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/OverlayContent.h"
#include "overlay/PrompterPanel.h"
#include "overlay/X11WindowState.h"
#include "platform/Clock.h"
#include "remote/BrowserServer.h"
#include "remote/DirectorServer.h"
#include "remote/ExternalDisplayController.h"
#include "service/ScriptPages.h"
#include "session/ReadingSession.h"
#include "voice/SpeechRecognizer.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include <cmath>

namespace {

constexpr int titleLength = 80;

// The page of a trimmed text: the one prepared beforehand when it is that
// text's, else prepared now.
ReadingPage pageOf(const QString &trimmed, const ReadingPage *prepared)
{
    return prepared && prepared->text == trimmed ? *prepared : ReadingPage::prepare(trimmed);
}

// Says once when a window is first exposed, and goes with it.
class ExposeWatch : public QObject
{
    Q_OBJECT

public:
    explicit ExposeWatch(QWindow *window) : QObject(window) { window->installEventFilter(this); }

signals:
    void exposed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            emit exposed();
            deleteLater();
        }
        return false;
    }
};

} // namespace

PrompterSession::PrompterSession(Dependencies dependencies, ScriptPages &pages, QObject *parent)
    : QObject(parent), m_settings(*dependencies.settings), m_activity(*dependencies.activity),
      m_preferences(*dependencies.preferences), m_storeDraft(std::move(dependencies.storeDraft)),
      m_clock(dependencies.clock ? *dependencies.clock : pelquin::Clock::system()), m_pages(pages),
      m_directorPages(std::make_unique<ScriptPages>()), m_sessionPages(&m_pages),
      m_documentURL(std::move(dependencies.documentURL)),
      m_overlayController(new NotchOverlayController(
          &m_settings, std::move(dependencies.keepAwake), this,
          dependencies.recognizer
              ? std::move(dependencies.recognizer)
              : [clock = &m_clock] {
                    SpeechRecognizer::Dependencies recognizerDeps;
                    recognizerDeps.clock = clock;
                    return std::unique_ptr<ReadingRecognizer>(std::make_unique<SpeechRecognizer>(std::move(recognizerDeps)));
                })),
      m_externalDisplayController(new ExternalDisplayController(
          &m_settings, m_overlayController->overlayContent(), &m_clock, nullptr, this)),
      m_browserServer(new BrowserServer({&m_settings, &m_clock,
                                         [this] { return m_overlayController->overlayContent()->isPlaybackPaused(); }},
                                        this)),
      m_directorServer(new DirectorServer({&m_settings, &m_clock, {}}, this))
{
    m_overlayController->setPageService(this);
}

PrompterSession::~PrompterSession()
{
    m_overlayController->setPageService(nullptr);
}

void PrompterSession::setLaunchedExternally(bool value)
{
    if (m_launchedExternally == value)
        return;
    m_launchedExternally = value;
    emit launchedExternallyChanged();
}

void PrompterSession::setDirectorIsReading(bool value)
{
    if (m_directorIsReading == value)
        return;
    m_directorIsReading = value;
    emit directorIsReadingChanged();
}

// ---- sessions ---------------------------------------------------------------

bool PrompterSession::readText(const QString &text)
{
    // A text from outside comes while the user works in another program:
    // the keyboard stays there.
    return startReading(text, false);
}

bool PrompterSession::startReading(const QString &text, bool prompterTakesKeyboard)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    if (!startPlayback(t))
        return false;
    m_sessionPages = &m_pages;
    m_sessionReadsPage = false;
    ++m_jumpGeneration;
    setLaunchedExternally(true);
    hideMainWindow(prompterTakesKeyboard);

    const bool next = m_pages.hasNextPage();
    QPointer<PrompterSession> self(this);
    m_overlayController->show(t, next, [self] {
        if (self)
            self->endSession();
    });
    updatePageInfo();

    ReadingSession *session = m_overlayController->session();
    const ReadingPage &page = session->page();
    m_externalDisplayController->show(session, page.words, page.totalCharCount, page.paragraphBreaks, next);
    if (m_browserServer->isRunning())
        m_browserServer->showContent(session, page.words, page.totalCharCount, next);
    emit sessionStarted(t);
    return true;
}

bool PrompterSession::readCurrentPage()
{
    // Started from the program, whose window hides: nothing else wants the
    // keys, so Esc and Space go to the prompter at once.
    const bool started = startReading(m_pages.currentPageText().trimmed(), true);
    if (started) {
        m_sessionReadsPage = true;
        m_pages.markRead(m_pages.currentPageIndex());
    }
    return started;
}

void PrompterSession::startAllPages()
{
    m_pages.setReadPages({});
    m_pages.setCurrentPageIndex(0);
    readCurrentPage();
}

void PrompterSession::endSession()
{
    endPlayback();
    m_externalDisplayController->dismiss();
    m_browserServer->hideContent();
    m_sessionReadsPage = false;
    std::function<void()> dismissed = std::move(onOverlayDismissed);
    onOverlayDismissed = nullptr;
    if (dismissed)
        dismissed();
    emit sessionEnded();
}

QString PrompterSession::activityTitle(const QString &text, const QUrl &fileURL)
{
    if (!fileURL.isEmpty())
        return QFileInfo(fileURL.path()).completeBaseName();
    // Lines end at a lone line feed only: CR LF is one character (one
    // grapheme cluster) and does not split. A line feed is a cluster of its
    // own everywhere else, so the lines are found in code units and only the
    // first line's start is walked by clusters (a script may be long).
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size() || (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r'));
        if (!end)
            continue;
        if (i > lineStart)
            return pelquin::leadingGraphemes(QStringView(text).mid(lineStart, i - lineStart), titleLength).toString();
        lineStart = i + 1;
    }
    return QStringLiteral("Выступление");
}

// ---- practice statistics ----------------------------------------------------

bool PrompterSession::startPlayback(const QString &text)
{
    if (m_playbackTimer || m_overlayController->isShowing())
        return false;
    m_playbackText = text;
    const QString title = activityTitle(text, m_documentURL ? m_documentURL() : QUrl());
    const QString mode =
        m_settings.listeningMode() == ListeningMode::classic ? QStringLiteral("automatic") : QStringLiteral("voice");
    m_activity.begin(title, mode);
    m_playbackTimer = m_clock.makeTimer([this] { sampleActivity(); }, true);
    m_playbackTimer->start(std::chrono::milliseconds(playbackSampleIntervalMs));
    emit isPlaybackActiveChanged();
    return true;
}

void PrompterSession::sampleActivity()
{
    if (!m_playbackTimer)
        return;
    // The session's page is the text being played back (the same string);
    // its word table makes the sample independent of the page length.
    const ReadingSession *session = m_overlayController->session();
    const ReadingPage &page = session->page();
    const bool prepared =
        page.text.size() == m_playbackText.size() && page.text.constData() == m_playbackText.constData();
    qint64 words = 0;
    if (m_settings.listeningMode() == ListeningMode::wordTracking) {
        if (prepared) {
            words = session->scriptWordsRead();
        } else {
            const int count = std::max(0, session->recognizedCharCount());
            const pelquin::Graphemes clusters(m_playbackText);
            words = scriptWordCount({clusters.mid(0, count).toString()});
        }
    } else {
        // What the speaker saw pass: the full-screen view keeps its own position.
        const double progress = m_overlayController->timedWordProgress();
        const int pageWords = prepared ? page.scriptWordCount : scriptWordCount({m_playbackText});
        if (std::isfinite(progress) && progress >= 0)
            words = qint64(std::trunc(std::min(progress, double(pageWords))));
    }
    m_activity.sample(!m_overlayController->overlayContent()->isPlaybackPaused(), sessionPages().currentPageIndex(),
                      words);
}

void PrompterSession::endPlayback()
{
    sampleActivity();
    m_activity.finish();
    if (m_playbackTimer) {
        m_playbackTimer.reset();
        emit isPlaybackActiveChanged();
    }
}

// ---- pages of a running session ---------------------------------------------

void PrompterSession::advanceToNextPage()
{
    if (const std::optional<int> next = sessionPages().nextReadablePage())
        jumpToPage(*next);
}

void PrompterSession::jumpToPage(int index)
{
    ScriptPages &pages = sessionPages();
    if (!pages.isReadable(index))
        return;
    sampleActivity();
    // Trimmed once: the same string is played back and shown.
    const QString text = pages.pages().at(index).trimmed();
    m_playbackText = text;
    ReadingSession *session = m_overlayController->session();
    const bool wasListening = session->isListening();
    if (wasListening)
        session->stop();
    pages.setCurrentPageIndex(index);
    pages.markRead(index);
    m_sessionReadsPage = true;

    if (text.isEmpty())
        return;
    const bool next = pages.hasNextPage();
    m_overlayController->updateContent(text, next);
    updatePageInfo();

    const ReadingPage &page = session->page();
    OverlayContent *external = m_externalDisplayController->overlayContent();
    external->setWords(page.words);
    external->setParagraphBreakBeforeWordIndices(page.paragraphBreaks);
    external->setTotalCharCount(page.totalCharCount);
    external->setHasNextPage(next);
    if (m_browserServer->isRunning())
        m_browserServer->updateContent(page.words, page.totalCharCount, next);

    const quint64 generation = ++m_jumpGeneration;
    if (!wasListening)
        return;
    m_clock.singleShot(std::chrono::milliseconds(resumeAfterJumpMs), this,
                       [this, generation] { resumeAfterJump(generation); });
}

void PrompterSession::resumeAfterJump(quint64 generation)
{
    if (generation != m_jumpGeneration || !m_playbackTimer)
        return;
    // The reader paused or opened the inline editor meanwhile: their
    // choice stands over the automatic resume.
    const OverlayContent *content = m_overlayController->overlayContent();
    if (content->isPlaybackPaused() || content->inspector() != PelquinOverlayInspector::none)
        return;
    ReadingSession *session = m_overlayController->session();
    if (session->isListening() || session->isStarting())
        return;
    session->resume();
}

void PrompterSession::updatePageInfo()
{
    const ScriptPages &pages = sessionPages();
    const QStringList previews = ScriptPages::pagePreviews(pages.pages());
    for (OverlayContent *content :
         {m_overlayController->overlayContent(), m_externalDisplayController->overlayContent()}) {
        content->setPageCount(int(pages.pages().size()));
        content->setCurrentPageIndex(pages.currentPageIndex());
        content->setPagePreviews(previews);
    }
}

std::optional<QString> PrompterSession::applyOverlayText(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QStringLiteral("Введите текст перед сохранением.");
    ScriptPages &sessionPages = this->sessionPages();
    const int index = sessionPages.currentPageIndex();
    if (m_sessionReadsPage && (index < 0 || index >= sessionPages.pages().size()))
        return QStringLiteral("Страница больше недоступна. Закройте показ и откройте текст снова.");
    // The script as it would be, counted as every script is.
    QStringList pages = m_sessionReadsPage ? sessionPages.pages() : QStringList{QString()};
    pages[m_sessionReadsPage ? index : 0] = t;
    if (std::optional<QString> refusal = ScriptLimits::checkPages(pages))
        return refusal;
    sampleActivity();
    // A text handed in from outside is not a page of the script: the edit
    // changes what is read, never the user's pages or their draft. The
    // director's page is the session's own and takes the edit.
    if (m_sessionReadsPage)
        sessionPages.setPages(pages);
    m_playbackText = t;
    if (m_sessionReadsPage && readsUserPages()) {
        if (m_storeDraft)
            m_storeDraft();
        else
            PelquinDraft::save(m_preferences, m_pages.pages());
    }
    m_overlayController->replaceSourceText(t);

    const ReadingPage &page = m_overlayController->session()->page();
    OverlayContent *external = m_externalDisplayController->overlayContent();
    external->setWords(page.words);
    external->setTotalCharCount(page.totalCharCount);
    external->setParagraphBreakBeforeWordIndices(page.paragraphBreaks);
    if (m_browserServer->isRunning())
        m_browserServer->updateContent(page.words, page.totalCharCount, sessionPages.hasNextPage());
    updatePageInfo();
    return std::nullopt;
}

void PrompterSession::hideMainWindow(bool prompterTakesKeyboard)
{
    QMetaObject::invokeMethod(
        this,
        [this, prompterTakesKeyboard] {
            if (!m_launchedExternally)
                return;
            if (!prompterTakesKeyboard) {
                hideWorkspaceWindows();
                return;
            }
            // The keyboard passes from the main window straight to the
            // prompter before the main window goes. A window unmapped while
            // it has the keyboard hands it to the roots of the screens, and
            // the window manager of each screen then gives it to a window
            // of its own choice: with a display on another X screen, not
            // always the prompter. So the main window stays until the
            // prompter's window is on the screen to take the keyboard.
            m_overlayController->takeKeyboardFocus();
            QObject::disconnect(m_keyboardWatch);
            const quint64 generation = ++m_hideGeneration;
            const auto handOver = [this, generation] {
                if (generation != m_hideGeneration)
                    return;
                ++m_hideGeneration;
                QObject::disconnect(m_keyboardWatch);
                if (!m_launchedExternally)
                    return;
                QWidget *holder = m_overlayController->keyboardHolder();
                if (holder && QGuiApplication::applicationState() == Qt::ApplicationActive)
                    X11WindowState::giveInputFocus(holder->windowHandle());
                hideWorkspaceWindows();
                // The window manager is told which window is active now.
                m_overlayController->takeKeyboardFocus();
            };
            QWidget *holder = m_overlayController->keyboardHolder();
            QWindow *window = holder ? holder->windowHandle() : nullptr;
            if (!window || window->isExposed()) {
                handOver();
                return;
            }
            m_keyboardWatch = connect(new ExposeWatch(window), &ExposeWatch::exposed, this, handOver);
            // A window the display never shows.
            m_clock.singleShot(std::chrono::milliseconds(keyboardHandOverMs), this, handOver);
        },
        Qt::QueuedConnection);
}

void PrompterSession::hideWorkspaceWindows()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        // Prompter windows are tool panels; they stay.
        // Widgets drawn inside a scene (the mirrored external display) are no windows.
        if (!window->isWindow() || window->windowType() == Qt::Tool || window->windowType() == Qt::Popup
            || window->windowType() == Qt::ToolTip || !window->isVisible() || window->graphicsProxyWidget())
            continue;
        if (QWidget *focus = window->focusWidget())
            focus->clearFocus();
        window->hide();
    }
    emit mainWindowHidden();
}

// ---- the director -----------------------------------------------------------

void PrompterSession::setTextFromDirector(const QString &text, const ReadingPage *prepared)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return;
    if (m_directorIsReading) {
        updateTextFromDirector(t, 0, prepared);
        return;
    }
    if (!startPlayback(t))
        return;
    // The director's script is the session's only page; the user's pages
    // stay as they are.
    m_directorPages->replaceWithSaved({t});
    m_sessionPages = m_directorPages.get();
    m_sessionReadsPage = true;
    ++m_jumpGeneration;

    // Word tracking for this session only: the user's stored mode is never
    // touched, so a quit in the middle of the session cannot lose it.
    const std::optional<ListeningMode> previousSessionMode = m_settings.sessionListeningMode();
    m_settings.setSessionListeningMode(ListeningMode::wordTracking);
    setDirectorIsReading(true);

    QPointer<PrompterSession> self(this);
    QPointer<NotchSettings> settingsGuard(&m_settings);
    m_overlayController->show(pageOf(t, prepared), false, [self, settingsGuard, previousSessionMode] {
        if (self)
            self->endDirectorSession();
        if (settingsGuard)
            settingsGuard->setSessionListeningMode(previousSessionMode);
        if (self)
            emit self->sessionEnded();
    });
    updatePageInfo();

    ReadingSession *session = m_overlayController->session();
    const ReadingPage &page = session->page();
    m_directorServer->showContent(session, page.words, page.totalCharCount);
    m_externalDisplayController->show(session, page.words, page.totalCharCount, page.paragraphBreaks, false);
    if (m_browserServer->isRunning())
        m_browserServer->showContent(session, page.words, page.totalCharCount, false);
    emit sessionStarted(t);
}

void PrompterSession::endDirectorSession()
{
    endPlayback();
    setDirectorIsReading(false);
    m_directorServer->hideContent();
    m_externalDisplayController->dismiss();
    m_browserServer->hideContent();
    m_sessionReadsPage = false;
    m_sessionPages = &m_pages;
}

void PrompterSession::updateTextFromDirector(const QString &text, int readCharCount, const ReadingPage *prepared)
{
    if (!m_directorIsReading)
        return;
    const QString t = text.trimmed();
    if (t.isEmpty())
        return;
    m_playbackText = t;
    m_directorPages->replaceWithSaved({t});

    ReadingSession *session = m_overlayController->session();
    // The recogniser clamps the kept part to the new page.
    const int keep = std::min(std::max(0, readCharCount), session->recognizedCharCount());
    m_overlayController->replaceSourceText(pageOf(t, prepared), keep);
    m_overlayController->overlayContent()->setHasNextPage(false);
    updatePageInfo();

    const ReadingPage &page = session->page();
    m_directorServer->updateContent(page.words, page.totalCharCount);
    OverlayContent *external = m_externalDisplayController->overlayContent();
    external->setWords(page.words);
    external->setParagraphBreakBeforeWordIndices(page.paragraphBreaks);
    external->setTotalCharCount(page.totalCharCount);
    if (m_browserServer->isRunning())
        m_browserServer->updateContent(page.words, page.totalCharCount, false);
}

void PrompterSession::stopDirectorReading()
{
    if (!m_directorIsReading)
        return;
    m_overlayController->dismiss();
    setDirectorIsReading(false);
    // The reading is over for the director now, not when the prompter has
    // gone: a state pushed meanwhile would show its page Stop again.
    m_directorServer->hideContent();
}

// ---- remote outputs and keep-awake ------------------------------------------

void PrompterSession::updateBrowserServer()
{
    if (m_settings.browserServerEnabled()) {
        if (!m_browserServer->isRunning())
            m_browserServer->start();
    } else {
        m_browserServer->stop();
    }
}

void PrompterSession::updateDirectorServer()
{
    if (!m_settings.directorModeEnabled()) {
        m_directorServer->stop();
        if (m_directorIsReading) {
            m_overlayController->dismiss();
            setDirectorIsReading(false);
        }
        return;
    }
    if (!m_directorServer->isRunning())
        m_directorServer->start();
}

void PrompterSession::updateKeepAwakeActivity(bool enabled)
{
    m_overlayController->updateKeepAwakeActivity(enabled);
}

#include "PrompterSession.moc"
