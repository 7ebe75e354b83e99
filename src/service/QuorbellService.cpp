#include "service/QuorbellService.h"

#include "account/PelquinActivity.h"
#include "account/PelquinDraft.h"
#include "core/Graphemes.h"
#include "core/NotchSettings.h"
#include "core/Presets.h"
#include "service/QuorbellServiceDialogs.h"
#include "core/ScriptDocument.h"
#include "core/ScriptWordCount.h"
#include "core/PresentationNotesExtractor.h"
#include "overlay/KeepAwake.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/OverlayContent.h"
#include "overlay/PrompterPanel.h"
#include "platform/PreferencesStore.h"
#include "core/WordSplitting.h"
#include "remote/BrowserServer.h"
#include "remote/DirectorServer.h"
#include "remote/ExternalDisplayController.h"
#include "session/ReadingSession.h"
#include "voice/SpeechRecognizer.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace {

QString trimmed(const QString &text)
{
    return text.trimmed();
}

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

constexpr int titleLength = 80;
constexpr int previewLength = 40;

} // namespace

QuorbellService &QuorbellService::shared()
{
    static QuorbellService *instance = new QuorbellService();
    return *instance;
}

QuorbellService::QuorbellService(QObject *parent) : QuorbellService(Dependencies(), parent) {}

QuorbellService::QuorbellService(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_settings(dependencies.settings ? dependencies.settings : &NotchSettings::shared()),
      m_preferences(dependencies.preferences ? dependencies.preferences : &userPreferences()),
      m_activity(dependencies.activity),
      m_dialogs(dependencies.dialogs ? std::move(dependencies.dialogs) : std::make_shared<WidgetDocumentDialogs>()),
      m_overlayController(new NotchOverlayController(
          m_settings, std::move(dependencies.keepAwake), this,
          dependencies.recognizer ? dependencies.recognizer
                                  : [] { return std::unique_ptr<ReadingRecognizer>(std::make_unique<SpeechRecognizer>()); })),
      m_externalDisplayController(new ExternalDisplayController(this)), m_browserServer(new BrowserServer(this)),
      m_directorServer(new DirectorServer(this))
{
    m_overlayController->setPageService(this);
    if (const std::optional<QStringList> draft = PelquinDraft::restore(*m_preferences); draft && !draft->isEmpty())
        m_pages = *draft; // savedPages stays: a restored draft is an unsaved change
}

QuorbellService::~QuorbellService()
{
    m_overlayController->setPageService(nullptr);
}

PelquinActivity &QuorbellService::activity() const
{
    return m_activity ? *m_activity : PelquinActivity::shared();
}

// ---- published state --------------------------------------------------------

void QuorbellService::updateUnsavedState(bool before)
{
    if (hasUnsavedChanges() != before)
        emit hasUnsavedChangesChanged();
}

void QuorbellService::setPages(const QStringList &pages)
{
    if (m_pages == pages)
        return;
    const bool before = hasUnsavedChanges();
    m_pages = pages;
    emit pagesChanged();
    updateUnsavedState(before);
}

void QuorbellService::setSavedPages(const QStringList &pages)
{
    if (m_savedPages == pages)
        return;
    const bool before = hasUnsavedChanges();
    m_savedPages = pages;
    emit savedPagesChanged();
    updateUnsavedState(before);
}

void QuorbellService::setCurrentPageIndex(int index)
{
    if (m_currentPageIndex == index)
        return;
    m_currentPageIndex = index;
    emit currentPageIndexChanged();
}

void QuorbellService::setReadPages(const QSet<int> &pages)
{
    if (m_readPages == pages)
        return;
    m_readPages = pages;
    emit readPagesChanged();
}

void QuorbellService::setLaunchedExternally(bool value)
{
    if (m_launchedExternally == value)
        return;
    m_launchedExternally = value;
    emit launchedExternallyChanged();
}

void QuorbellService::setDirectorIsReading(bool value)
{
    if (m_directorIsReading == value)
        return;
    m_directorIsReading = value;
    emit directorIsReadingChanged();
}

void QuorbellService::setCurrentFileURL(const QUrl &url)
{
    if (m_currentFileURL == url)
        return;
    m_currentFileURL = url;
    emit currentFileURLChanged();
}

QString QuorbellService::currentPageText() const
{
    if (m_currentPageIndex < 0 || m_currentPageIndex >= m_pages.size())
        return QString();
    return m_pages.at(m_currentPageIndex);
}

bool QuorbellService::hasNextPage() const
{
    for (qsizetype i = qsizetype(m_currentPageIndex) + 1; i < m_pages.size(); ++i) {
        if (i >= 0 && !isBlank(m_pages.at(i)))
            return true;
    }
    return false;
}

// ---- reading sessions -------------------------------------------------------

bool QuorbellService::readText(const QString &text)
{
    const QString t = trimmed(text);
    if (t.isEmpty())
        return false;
    if (!startPlayback(t))
        return false;
    m_sessionReadsPage = false;
    ++m_jumpGeneration;
    setLaunchedExternally(true);
    hideMainWindow();

    const bool next = hasNextPage();
    QPointer<QuorbellService> self(this);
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

bool QuorbellService::readCurrentPage()
{
    const bool started = readText(trimmed(currentPageText()));
    if (started) {
        m_sessionReadsPage = true;
        QSet<int> read = m_readPages;
        read.insert(m_currentPageIndex);
        setReadPages(read);
    }
    return started;
}

void QuorbellService::startAllPages()
{
    setReadPages({});
    setCurrentPageIndex(0);
    readCurrentPage();
}

void QuorbellService::endSession()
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

QString QuorbellService::activityTitle(const QString &text, const QUrl &fileURL)
{
    if (!fileURL.isEmpty())
        return QFileInfo(fileURL.path()).completeBaseName();
    // Lines end at a lone line feed only: CR LF is one character (one
    // grapheme cluster) and does not split.
    // Walk the text by grapheme clusters so that CR LF stays whole.
    const pelquin::Graphemes clusters(text);
    int lineStart = 0;
    for (int i = 0; i <= clusters.count(); ++i) {
        const bool end = i == clusters.count() || clusters.at(i) == QStringView(u"\n");
        if (!end)
            continue;
        if (i > lineStart)
            return clusters.mid(lineStart, std::min(titleLength, i - lineStart)).toString();
        lineStart = i + 1;
    }
    return QStringLiteral("Выступление");
}

bool QuorbellService::startPlayback(const QString &text)
{
    if (m_playbackTimer || m_overlayController->isShowing())
        return false;
    m_playbackText = text;
    const QString title = activityTitle(text, m_currentFileURL);
    const QString mode = settings().listeningMode() == ListeningMode::classic ? QStringLiteral("automatic")
                                                                               : QStringLiteral("voice");
    activity().begin(title, mode);
    m_playbackTimer = new QTimer(this);
    m_playbackTimer->setInterval(playbackSampleIntervalMs);
    m_playbackTimer->setTimerType(Qt::PreciseTimer);
    connect(m_playbackTimer, &QTimer::timeout, this, &QuorbellService::sampleActivity);
    m_playbackTimer->start();
    emit isPlaybackActiveChanged();
    return true;
}

void QuorbellService::sampleActivity()
{
    if (!m_playbackTimer)
        return;
    // The session's page is the text being played back (the same string);
    // its word table makes the sample independent of the page length.
    const ReadingSession *session = m_overlayController->session();
    const ReadingPage &page = session->page();
    const bool prepared = page.text.size() == m_playbackText.size()
                          && page.text.constData() == m_playbackText.constData();
    qint64 words = 0;
    if (settings().listeningMode() == ListeningMode::wordTracking) {
        const int count = std::max(0, session->recognizedCharCount());
        if (prepared) {
            words = page.scriptWordsBefore(count);
        } else {
            const pelquin::Graphemes clusters(m_playbackText);
            words = scriptWordCount({clusters.mid(0, count).toString()});
        }
    } else {
        const double progress = m_overlayController->overlayContent()->timerWordProgress();
        const int pageWords = prepared ? page.scriptWordCount : scriptWordCount({m_playbackText});
        if (std::isfinite(progress) && progress >= 0)
            words = qint64(std::trunc(std::min(progress, double(pageWords))));
    }
    activity().sample(!m_overlayController->overlayContent()->isPlaybackPaused(), m_currentPageIndex, words);
}

void QuorbellService::endPlayback()
{
    sampleActivity();
    activity().finish();
    if (m_playbackTimer) {
        m_playbackTimer->stop();
        m_playbackTimer->deleteLater();
        m_playbackTimer = nullptr;
        emit isPlaybackActiveChanged();
    }
}

void QuorbellService::advanceToNextPage()
{
    for (qsizetype i = qsizetype(m_currentPageIndex) + 1; i < m_pages.size(); ++i) {
        if (i >= 0 && !isBlank(m_pages.at(i))) {
            jumpToPage(int(i));
            return;
        }
    }
}

void QuorbellService::jumpToPage(int index)
{
    if (index < 0 || index >= m_pages.size() || isBlank(m_pages.at(index)))
        return;
    sampleActivity();
    // Trimmed once: the same string is played back and shown.
    const QString text = trimmed(m_pages.at(index));
    m_playbackText = text;
    ReadingSession *session = m_overlayController->session();
    const bool wasListening = session->isListening();
    if (wasListening)
        session->stop();
    setCurrentPageIndex(index);
    QSet<int> read = m_readPages;
    read.insert(index);
    setReadPages(read);
    m_sessionReadsPage = true;

    if (text.isEmpty())
        return;
    const bool next = hasNextPage();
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
    QPointer<QuorbellService> self(this);
    QTimer::singleShot(resumeAfterJumpMs, this, [self, generation] {
        if (!self || generation != self->m_jumpGeneration || !self->m_playbackTimer)
            return;
        // The reader paused or opened the inline editor meanwhile: their
        // choice stands over the automatic resume.
        const OverlayContent *content = self->m_overlayController->overlayContent();
        if (content->isPlaybackPaused() || content->inspector() != PelquinOverlayInspector::none)
            return;
        ReadingSession *r = self->m_overlayController->session();
        if (r->isListening() || r->isStarting())
            return;
        r->resume();
    });
}

QStringList QuorbellService::pagePreviews(const QStringList &pages)
{
    QStringList previews;
    previews.reserve(pages.size());
    for (const QString &page : pages) {
        const QString t = trimmed(page);
        const pelquin::Graphemes clusters(t);
        if (clusters.count() > previewLength)
            previews.append(clusters.mid(0, previewLength).toString() + QChar(0x2026));
        else
            previews.append(t);
    }
    return previews;
}

void QuorbellService::updatePageInfo()
{
    const QStringList previews = pagePreviews(m_pages);
    for (OverlayContent *content :
         {m_overlayController->overlayContent(), m_externalDisplayController->overlayContent()}) {
        content->setPageCount(int(m_pages.size()));
        content->setCurrentPageIndex(m_currentPageIndex);
        content->setPagePreviews(previews);
    }
}

std::optional<QString> QuorbellService::applyOverlayText(const QString &text)
{
    const QString t = trimmed(text);
    if (t.isEmpty())
        return QStringLiteral("Введите текст перед сохранением.");
    if (m_sessionReadsPage && (m_currentPageIndex < 0 || m_currentPageIndex >= m_pages.size()))
        return QStringLiteral("Страница больше недоступна. Закройте показ и откройте текст снова.");
    sampleActivity();
    // A text handed in from outside is not a page of the script: the edit
    // changes what is read, never the user's pages or their draft.
    if (m_sessionReadsPage) {
        QStringList pages = m_pages;
        pages[m_currentPageIndex] = t;
        setPages(pages);
    }
    m_playbackText = t;
    if (m_sessionReadsPage)
        PelquinDraft::save(*m_preferences, m_pages);
    m_overlayController->replaceSourceText(t);

    const ReadingPage &page = m_overlayController->session()->page();
    OverlayContent *external = m_externalDisplayController->overlayContent();
    external->setWords(page.words);
    external->setTotalCharCount(page.totalCharCount);
    external->setParagraphBreakBeforeWordIndices(page.paragraphBreaks);
    if (m_browserServer->isRunning())
        m_browserServer->updateContent(page.words, page.totalCharCount, hasNextPage());
    updatePageInfo();
    return std::nullopt;
}

void QuorbellService::hideMainWindow()
{
    QTimer::singleShot(0, this, [this] {
        if (!m_launchedExternally)
            return;
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            // Prompter windows are tool panels; they stay.
            if (!window->isWindow() || window->windowType() == Qt::Tool || window->windowType() == Qt::Popup
                || window->windowType() == Qt::ToolTip || !window->isVisible())
                continue;
            if (QWidget *focus = window->focusWidget())
                focus->clearFocus();
            window->hide();
        }
        emit mainWindowHidden();
    });
}

// ---- documents --------------------------------------------------------------

QString QuorbellService::panelStartFolder() const
{
    if (m_currentFileURL.isLocalFile())
        return QFileInfo(m_currentFileURL.toLocalFile()).absolutePath();
    const std::optional<QString> last =
        m_preferences->string(QString::fromLatin1(lastDocumentURLKey));
    if (!last || last->isEmpty())
        return QString();
    const QString folder = QFileInfo(*last).absolutePath();
    return QFileInfo(folder).isDir() ? folder : QString();
}

void QuorbellService::rememberDocumentURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return;
    m_preferences->setString(QString::fromLatin1(lastDocumentURLKey),
                                            QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath()));
}

QStringList QuorbellService::recentDocuments() const
{
    return m_preferences->stringList(QString::fromLatin1(recentDocumentsKey)).value_or(QStringList());
}

void QuorbellService::addRecentDocument(const QUrl &url)
{
    if (!url.isLocalFile())
        return;
    const QString path = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
    QStringList recent = recentDocuments();
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > recentDocumentLimit)
        recent.removeLast();
    m_preferences->setStringList(QString::fromLatin1(recentDocumentsKey), recent);
}

bool QuorbellService::saveFile()
{
    if (!m_currentFileURL.isEmpty())
        return saveToURL(m_currentFileURL);
    return saveFileAs();
}

bool QuorbellService::saveFileAs()
{
    const std::optional<QString> path =
        m_dialogs->chooseFileToSave(panelStartFolder(), QString::fromLatin1(defaultDocumentName));
    if (!path || path->isEmpty())
        return false;
    return saveToURL(QUrl::fromLocalFile(*path));
}

bool QuorbellService::saveToURL(const QUrl &url)
{
    const QStringList pages = m_pages;
    if (const std::optional<QString> error = ScriptDocument::write(url.toLocalFile(), pages)) {
        m_dialogs->showAlert(DocumentDialogs::AlertStyle::warning, QStringLiteral("Failed to save file"), *error);
        return false;
    }
    setCurrentFileURL(url);
    setSavedPages(pages);
    rememberDocumentURL(url);
    addRecentDocument(url);
    return true;
}

void QuorbellService::openFile()
{
    if (!confirmDiscardIfNeeded())
        return;
    const std::optional<QString> path = m_dialogs->chooseFileToOpen(panelStartFolder());
    if (!path || path->isEmpty())
        return;
    const QUrl url = QUrl::fromLocalFile(*path);
    const QString extension = QFileInfo(*path).suffix().toLower();
    if (extension == QLatin1String("key")) {
        m_dialogs->showAlert(DocumentDialogs::AlertStyle::informational,
                             QStringLiteral("Keynote files can't be imported directly"),
                             QStringLiteral("Please export your Keynote presentation as PowerPoint (.pptx) first:\n\n"
                                            "In Keynote: File \u2192 Export To \u2192 PowerPoint"));
    } else if (extension == QLatin1String("pptx")) {
        importPresentation(url);
    } else {
        openFileAtURL(url);
    }
}

void QuorbellService::openFileAtURL(const QUrl &url)
{
    const ScriptDocument::ReadResult result =
        url.isLocalFile() ? ScriptDocument::read(url.toLocalFile())
                          : ScriptDocument::ReadResult{{}, QStringLiteral("Only local files can be opened.")};
    if (!result.ok()) {
        m_dialogs->showAlert(DocumentDialogs::AlertStyle::warning, QStringLiteral("Failed to open file"),
                             result.error);
        return;
    }
    if (result.pages.isEmpty())
        return;
    const bool before = hasUnsavedChanges();
    // Pages and saved pages change together: one change of the unsaved state.
    if (m_pages != result.pages) {
        m_pages = result.pages;
        emit pagesChanged();
    }
    if (m_savedPages != result.pages) {
        m_savedPages = result.pages;
        emit savedPagesChanged();
    }
    updateUnsavedState(before);
    setCurrentPageIndex(0);
    setReadPages({});
    setCurrentFileURL(url);
    rememberDocumentURL(url);
    addRecentDocument(url);
    ++m_openCount;
}

bool QuorbellService::openDocumentFromDesktop(const QUrl &url)
{
    // Replacing the script under a running prompter would leave the session
    // reading pages that no longer exist.
    if (m_overlayController->isShowing() || m_playbackTimer)
        return false;
    if (!confirmDiscardIfNeeded())
        return false;
    const quint64 opened = m_openCount;
    openFileAtURL(url);
    return m_openCount != opened;
}

void QuorbellService::importPresentation(const QUrl &url)
{
    const quint64 generation = ++m_importGeneration;
    auto *watcher = new QFutureWatcher<PresentationNotesExtractor::Result>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, url, generation] {
        const PresentationNotesExtractor::Result result = watcher->result();
        watcher->deleteLater();
        if (generation != m_importGeneration)
            return;
        if (!result.ok()) {
            m_dialogs->showAlert(DocumentDialogs::AlertStyle::warning, QStringLiteral("Import Error"),
                                 result.error->errorDescription());
            return;
        }
        applyNotes(result.notes, url);
    });
    watcher->setFuture(QtConcurrent::run([url] { return PresentationNotesExtractor::extractNotes(url); }));
}

void QuorbellService::applyImportedNotes(const QStringList &notes, const QUrl &url)
{
    ++m_importGeneration; // an import still being read is older than these notes
    applyNotes(notes, url);
}

void QuorbellService::applyNotes(const QStringList &notes, const QUrl &url)
{
    if (notes.isEmpty())
        return;
    const bool before = hasUnsavedChanges();
    if (m_pages != notes) {
        m_pages = notes;
        emit pagesChanged();
    }
    if (m_savedPages != notes) {
        m_savedPages = notes;
        emit savedPagesChanged();
    }
    updateUnsavedState(before);
    setCurrentPageIndex(0);
    setReadPages({});
    setCurrentFileURL(QUrl());
    rememberDocumentURL(url);
}

bool QuorbellService::confirmDiscardIfNeeded()
{
    if (!hasUnsavedChanges())
        return true;
    switch (m_dialogs->askToSaveChanges(QStringLiteral("You have unsaved changes"),
                                        QStringLiteral("Do you want to save your changes before opening another file?"))) {
    case DocumentDialogs::UnsavedChoice::save:
        return saveFile();
    case DocumentDialogs::UnsavedChoice::discard:
        return true;
    case DocumentDialogs::UnsavedChoice::cancel:
        break;
    }
    return false;
}

// ---- text intake ------------------------------------------------------------

std::optional<QString> QuorbellService::textFromReadURL(const QString &rawUrl)
{
    // The scheme is checked on the raw text: QUrl lower-cases it.
    static const QString scheme = QStringLiteral("vexlome:");
    if (!rawUrl.startsWith(scheme))
        return std::nullopt;
    QString rest = rawUrl.mid(scheme.size());
    if (const qsizetype hash = rest.indexOf(QLatin1Char('#')); hash >= 0)
        rest.truncate(hash);
    QString query;
    bool hasQuery = false;
    if (const qsizetype q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        query = rest.mid(q + 1);
        hasQuery = true;
        rest.truncate(q);
    }
    std::optional<QString> host;
    QString path = rest;
    if (rest.startsWith(QLatin1String("//"))) {
        const QString afterSlashes = rest.mid(2);
        const qsizetype slash = afterSlashes.indexOf(QLatin1Char('/'));
        QString authority = slash >= 0 ? afterSlashes.left(slash) : afterSlashes;
        path = slash >= 0 ? afterSlashes.mid(slash) : QString();
        if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0)
            authority = authority.mid(at + 1);
        if (const qsizetype colon = authority.lastIndexOf(QLatin1Char(':')); colon >= 0)
            authority.truncate(colon);
        host = QUrl::fromPercentEncoding(authority.toUtf8());
    }
    const bool hostMatches = host && *host == QLatin1String("read");
    if (!hostMatches && QUrl::fromPercentEncoding(path.toUtf8()) != QLatin1String("/read"))
        return std::nullopt;
    if (!hasQuery)
        return std::nullopt;
    const QStringList items = query.split(QLatin1Char('&'));
    for (const QString &item : items) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString name = QUrl::fromPercentEncoding((equals >= 0 ? item.left(equals) : item).toUtf8());
        if (name != QLatin1String("text"))
            continue;
        if (equals < 0)
            return std::nullopt; // the first "text" item decides, and it has no value
        // Percent escapes decode; a plus sign stays a plus sign.
        return QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
    }
    return std::nullopt;
}

bool QuorbellService::handleURL(const QString &rawUrl)
{
    const std::optional<QString> text = textFromReadURL(rawUrl);
    if (!text)
        return false;
    readText(*text);
    return true;
}

std::optional<QString> QuorbellService::readInQuorbell(const std::optional<QString> &pasteboardText)
{
    if (!pasteboardText)
        return QStringLiteral("No text found on pasteboard");
    readText(*pasteboardText);
    return std::nullopt;
}

std::optional<QString> QuorbellService::readClipboard()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return readInQuorbell(data && data->hasText() ? std::optional<QString>(data->text()) : std::nullopt);
}

void QuorbellService::wireDirectorCallbacks()
{
    QPointer<QuorbellService> self(this);
    m_directorServer->onSetText = [self](const QString &text) {
        if (self)
            self->setTextFromDirector(text);
    };
    m_directorServer->onUpdateText = [self](const QString &text, int readCharCount) {
        if (self)
            self->updateTextFromDirector(text, readCharCount);
    };
    m_directorServer->onStop = [self] {
        if (self)
            self->stopDirectorReading();
    };
}

void QuorbellService::setTextFromDirector(const QString &text)
{
    const QString t = trimmed(text);
    if (t.isEmpty())
        return;
    if (m_directorIsReading) {
        updateTextFromDirector(t, 0);
        return;
    }
    if (!startPlayback(t))
        return;
    setPages({t});
    setCurrentPageIndex(0);
    setReadPages({});
    m_sessionReadsPage = true;
    ++m_jumpGeneration;

    // Word tracking for this session only: the user's stored mode is never
    // touched, so a quit in the middle of the session cannot lose it.
    const std::optional<ListeningMode> previousSessionMode = settings().sessionListeningMode();
    settings().setSessionListeningMode(ListeningMode::wordTracking);
    setDirectorIsReading(true);

    QPointer<QuorbellService> self(this);
    QPointer<NotchSettings> settingsGuard(m_settings);
    m_overlayController->show(t, false, [self, settingsGuard, previousSessionMode] {
        if (self) {
            self->endPlayback();
            self->setDirectorIsReading(false);
            self->m_directorServer->hideContent();
            self->m_externalDisplayController->dismiss();
            self->m_browserServer->hideContent();
            self->m_sessionReadsPage = false;
        }
        if (settingsGuard)
            settingsGuard->setSessionListeningMode(previousSessionMode);
        if (self)
            emit self->sessionEnded();
    });

    ReadingSession *session = m_overlayController->session();
    const ReadingPage &page = session->page();
    m_directorServer->showContent(session, page.words, page.totalCharCount);
    m_externalDisplayController->show(session, page.words, page.totalCharCount, page.paragraphBreaks, false);
    if (m_browserServer->isRunning())
        m_browserServer->showContent(session, page.words, page.totalCharCount, false);
    emit sessionStarted(t);
}

void QuorbellService::updateTextFromDirector(const QString &text, int readCharCount)
{
    if (!m_directorIsReading)
        return;
    const QString t = trimmed(text);
    if (t.isEmpty())
        return;
    m_playbackText = t;
    setPages({t});

    ReadingSession *session = m_overlayController->session();
    // The recogniser clamps the kept part to the new page.
    const int keep = std::min(std::max(0, readCharCount), session->recognizedCharCount());
    m_overlayController->replaceSourceText(t, keep);
    m_overlayController->overlayContent()->setHasNextPage(false);

    const ReadingPage &page = session->page();
    m_directorServer->updateContent(page.words, page.totalCharCount);
    OverlayContent *external = m_externalDisplayController->overlayContent();
    external->setWords(page.words);
    external->setParagraphBreakBeforeWordIndices(page.paragraphBreaks);
    external->setTotalCharCount(page.totalCharCount);
    if (m_browserServer->isRunning())
        m_browserServer->updateContent(page.words, page.totalCharCount, false);
}

void QuorbellService::stopDirectorReading()
{
    if (!m_directorIsReading)
        return;
    m_overlayController->dismiss();
    setDirectorIsReading(false);
}

// ---- remote outputs and keep-awake ------------------------------------------

void QuorbellService::updateBrowserServer()
{
    if (settings().browserServerEnabled()) {
        if (!m_browserServer->isRunning())
            m_browserServer->start();
    } else {
        m_browserServer->stop();
    }
}

void QuorbellService::updateDirectorServer()
{
    if (!settings().directorModeEnabled()) {
        m_directorServer->stop();
        if (m_directorIsReading) {
            m_overlayController->dismiss();
            setDirectorIsReading(false);
        }
        return;
    }
    if (!m_directorServer->isRunning()) {
        m_directorServer->start();
        wireDirectorCallbacks();
    }
}

void QuorbellService::updateKeepAwakeActivity(bool enabled)
{
    m_overlayController->updateKeepAwakeActivity(enabled);
}
