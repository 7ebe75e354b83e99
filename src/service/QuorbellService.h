#pragma once

#include "overlay/KeepAwake.h"
#include "overlay/PrompterPageService.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class BrowserServer;
class DirectorServer;
class DocumentDialogs;
class ExternalDisplayController;
class NotchOverlayController;
class ReadingRecognizer;
class NotchSettings;
class PelquinActivity;
class PreferencesStore;
class QTimer;
enum class ListeningMode;

// How the menus and the views talk: posted on the main thread through
// QuorbellService::post() and observed through its notified() signal.
enum class AppNotification {
    openSettings,         // "Настройки…": the shell shows the settings destination
    openPrompterSettings, // the editor asks for the prompter preferences
    openAbout,            // "О Pelquin": the editor shows its About sheet
    startPrompter,        // "Начать показ": the shell shows the editor, which starts a session
    stopEditorDictation,  // the shell left the editor destination
};

// The centre of the program: the script as pages, the one reading session
// at a time with its activity sampling, `.quorbell` documents, text handed
// in from outside (vexlome URLs, the clipboard entry, the director) and the
// switching of the remote outputs. Owns the overlay controller, the external
// display and both servers for the life of the process. Main thread only.
class QuorbellService : public QObject, public PrompterPageService
{
    Q_OBJECT
    Q_PROPERTY(QStringList pages READ pages WRITE setPages NOTIFY pagesChanged)
    Q_PROPERTY(int currentPageIndex READ currentPageIndex WRITE setCurrentPageIndex NOTIFY currentPageIndexChanged)
    Q_PROPERTY(QSet<int> readPages READ readPages WRITE setReadPages NOTIFY readPagesChanged)
    Q_PROPERTY(QUrl currentFileURL READ currentFileURL NOTIFY currentFileURLChanged)
    Q_PROPERTY(QStringList savedPages READ savedPages NOTIFY savedPagesChanged)
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges NOTIFY hasUnsavedChangesChanged)
    Q_PROPERTY(bool directorIsReading READ directorIsReading NOTIFY directorIsReadingChanged)
    Q_PROPERTY(bool launchedExternally READ launchedExternally WRITE setLaunchedExternally NOTIFY
                   launchedExternallyChanged)
    Q_PROPERTY(bool isPlaybackActive READ isPlaybackActive NOTIFY isPlaybackActiveChanged)

public:
    static constexpr const char *lastDocumentURLKey = "lastDocumentURL";
    static constexpr const char *recentDocumentsKey = "pelquin.recentDocuments";
    static constexpr int recentDocumentLimit = 10;
    static constexpr int playbackSampleIntervalMs = 250;
    static constexpr int resumeAfterJumpMs = 300;
    static constexpr const char *documentExtension = "quorbell";
    static constexpr const char *defaultDocumentName = "Untitled.quorbell";

    struct Dependencies
    {
        NotchSettings *settings = nullptr;             // nullptr: NotchSettings::shared()
        std::unique_ptr<KeepAwakeProvider> keepAwake;  // null: the desktop's screen saver
        std::shared_ptr<DocumentDialogs> dialogs;      // null: QMessageBox / QFileDialog
        PelquinActivity *activity = nullptr;           // nullptr: PelquinActivity::shared()
        PreferencesStore *preferences = nullptr;       // nullptr: the user's settings file
        // Makes the recogniser of the reading sessions; null: SpeechRecognizer.
        std::function<std::unique_ptr<ReadingRecognizer>()> recognizer;
    };

    // The one instance, created on first use with the defaults.
    static QuorbellService &shared();

    explicit QuorbellService(QObject *parent = nullptr);
    explicit QuorbellService(Dependencies dependencies, QObject *parent = nullptr);
    ~QuorbellService() override;

    NotchOverlayController *overlayController() const { return m_overlayController; }
    ExternalDisplayController *externalDisplayController() const { return m_externalDisplayController; }
    BrowserServer *browserServer() const { return m_browserServer; }
    DirectorServer *directorServer() const { return m_directorServer; }
    DocumentDialogs &dialogs() const { return *m_dialogs; }

    // Set by the editor before it starts a session; taken and called once
    // after that session's prompter window has closed.
    std::function<void()> onOverlayDismissed;

    // ---- pages ----
    const QStringList &pages() const { return m_pages; }
    void setPages(const QStringList &pages);
    int currentPageIndex() const { return m_currentPageIndex; }
    void setCurrentPageIndex(int index);
    const QSet<int> &readPages() const { return m_readPages; }
    void setReadPages(const QSet<int> &pages);
    QString currentPageText() const;
    bool hasNextPage() const;
    bool launchedExternally() const { return m_launchedExternally; }
    void setLaunchedExternally(bool value);
    bool directorIsReading() const { return m_directorIsReading; }
    bool isPlaybackActive() const { return m_playbackTimer != nullptr; }
    const QString &playbackText() const { return m_playbackText; }
    // Whether the running session reads a page of `pages` (false for a text
    // handed in from outside, which an inline edit must not write back).
    bool sessionReadsPage() const { return m_sessionReadsPage; }

    // ---- reading sessions ----
    bool readText(const QString &text);
    bool readCurrentPage();
    void advanceToNextPage() override;
    void jumpToPage(int index) override;
    void updatePageInfo();
    std::optional<QString> applyOverlayText(const QString &text) override;
    void hideMainWindow();
    bool startPlayback(const QString &text);
    void endPlayback();
    void startAllPages();
    static QString activityTitle(const QString &text, const QUrl &fileURL);
    static QStringList pagePreviews(const QStringList &pages);

    // ---- documents ----
    const QUrl &currentFileURL() const { return m_currentFileURL; }
    const QStringList &savedPages() const { return m_savedPages; }
    bool hasUnsavedChanges() const { return m_pages != m_savedPages; }
    // Ask to confirm, then pick a file: a document is opened, a .pptx
    // imported, a Keynote file refused with an explanation.
    void openFile();
    // True only when the pages were written (a cancelled Save As or a write
    // error answer false).
    bool saveFile();
    bool saveFileAs();
    void openFileAtURL(const QUrl &url);
    // A document handed in by the desktop: refused while the prompter shows,
    // otherwise opened after the unsaved-changes question. True when opened.
    bool openDocumentFromDesktop(const QUrl &url);
    // The extraction runs on a worker; the notes are applied here later.
    void importPresentation(const QUrl &url);
    // Applies presenter notes that were already read from `url` as an import:
    // they become the pages and the saved pages, first page, no read marks,
    // no current document. A pending importPresentation() is dropped.
    void applyImportedNotes(const QStringList &notes, const QUrl &url);
    // Save / Discard / Cancel; true to go on. Save answers true only when the
    // file was written.
    bool confirmDiscardIfNeeded();
    void rememberDocumentURL(const QUrl &url);
    QStringList recentDocuments() const;
    // The folder the panels start in; empty for the default.
    QString panelStartFolder() const;

    // ---- text intake ----
    // True when the URL has the vexlome read form (whether or not a session
    // could start). Other URLs are ignored.
    bool handleURL(const QString &rawUrl);
    static std::optional<QString> textFromReadURL(const QString &rawUrl);
    // The clipboard entry: nullopt, or the error text when there is no text.
    std::optional<QString> readInQuorbell(const std::optional<QString> &pasteboardText);
    std::optional<QString> readClipboard();
    void setTextFromDirector(const QString &text);
    void updateTextFromDirector(const QString &text, int readCharCount);
    void stopDirectorReading();

    // ---- application notifications ----
    void post(AppNotification notification) { emit notified(notification); }

    // ---- remote outputs and keep-awake ----
    void updateBrowserServer();
    void updateDirectorServer();
    void updateKeepAwakeActivity(bool enabled);

signals:
    void pagesChanged();
    void currentPageIndexChanged();
    void readPagesChanged();
    void currentFileURLChanged();
    void savedPagesChanged();
    void hasUnsavedChangesChanged();
    void directorIsReadingChanged();
    void launchedExternallyChanged();
    void isPlaybackActiveChanged();
    // A session's prompter opened (after readText or a director start) and
    // the session ended (after its completion ran).
    void sessionStarted(const QString &text);
    void sessionEnded();
    // hideMainWindow() ran: every window but the prompter's is hidden.
    void mainWindowHidden();
    void notified(AppNotification notification);

private:
    void applyNotes(const QStringList &notes, const QUrl &url);
    NotchSettings &settings() const { return *m_settings; }
    PelquinActivity &activity() const;
    void sampleActivity();
    void endSession();
    void wireDirectorCallbacks();
    void endDirectorSession(ListeningMode previousMode);
    bool saveToURL(const QUrl &url);
    void setDirectorIsReading(bool value);
    void setCurrentFileURL(const QUrl &url);
    void setSavedPages(const QStringList &pages);
    void addRecentDocument(const QUrl &url);
    void updateUnsavedState(bool before);

    NotchSettings *m_settings;
    PreferencesStore *m_preferences;
    PelquinActivity *m_activity;
    std::shared_ptr<DocumentDialogs> m_dialogs;
    NotchOverlayController *m_overlayController;
    ExternalDisplayController *m_externalDisplayController;
    BrowserServer *m_browserServer;
    DirectorServer *m_directorServer;

    bool m_launchedExternally = false;
    bool m_directorIsReading = false;
    bool m_sessionReadsPage = false;
    QTimer *m_playbackTimer = nullptr;
    QString m_playbackText;
    QStringList m_pages{QString()};
    int m_currentPageIndex = 0;
    QSet<int> m_readPages;
    QUrl m_currentFileURL;
    QStringList m_savedPages{QString()};
    // Each session start and page jump bumps it; a delayed resume of an
    // older one is dropped.
    quint64 m_jumpGeneration = 0;
    quint64 m_importGeneration = 0;
    quint64 m_openCount = 0; // documents opened so far
};
