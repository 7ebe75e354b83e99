#pragma once

#include "overlay/KeepAwake.h"
#include "platform/FileWrite.h"
#include "service/DocumentController.h"
#include "service/DraftSetAside.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class DocumentDialogs;
class DraftKeeper;
class NotchOverlayController;
class NotchSettings;
class ReadingRecognizer;
class PelquinActivity;
class PreferencesStore;
class PrompterSession;
class ScriptPages;
class TextIntake;

namespace pelquin {
class Clock;
} // namespace pelquin

// How the menus and the views talk: posted on the main thread through
// QuorbellService::post() and observed through its notified() signal.
enum class AppNotification {
    openSettings,         // "Настройки…": the shell shows the settings destination
    openPrompterSettings, // the editor asks for the prompter preferences
    openAbout,            // "О Pelquin": the editor shows its About sheet
    startPrompter,        // "Начать показ": the shell shows the editor, which starts a session
    stopEditorDictation,  // the shell left the editor destination
};

// A file of the user's that could not be used at start and was kept under
// another name instead of being written over: nothing is deleted.
struct SetAsideFile
{
    enum class Kind {
        settings,   // the settings file could not be read; what was whole in it is taken back
        statistics, // the practice statistics could not be read; they start again
        draft,      // the stored script held things that are not pages; its pages that are texts are kept
    };
    Kind kind;
    QString path; // where it is kept; empty when it could not be written (the draft's)
    // The settings file's: how many settings were whole in it and taken
    // back, and whether that was all of it.
    qsizetype settingsKept = 0;
    bool settingsComplete = false;
    // The settings file's: what became of the script it held.
    enum class Script {
        none,         // nothing to tell (another kind of file, or a file that held no script)
        recovered,    // its whole pages are the script again
        lastDocument, // none of its pages are the script: the last document opened or saved is (scriptPath)
        newScript,    // none of its pages are the script, and no document is open
        unreadable,   // over the limits, and it could not be set aside either: it is only in the file
        setAside,     // over the program's limits: written as the document scriptPath
    };
    Script script = Script::none;
    bool draftFound = false; // the file names the script (not cut away before it)
    qsizetype pages = 0;     // its whole pages: the script's (recovered), or left in the file
    bool complete = false;   // recovered: every page of it (the list was whole)
    qsizetype skipped = 0;   // recovered: values among its pages that were not texts, left in the file
    bool replaced = false;   // recovered: characters that could not be read became U+FFFD
    QString scriptPath;
    bool operator==(const SetAsideFile &) const = default;
};

// What the editor and the shell see of the program's centre. The work is
// done by its parts: the script's pages (ScriptPages), the documents
// (DocumentController), the one reading session at a time with its outputs
// (PrompterSession) and the text handed in from outside (TextIntake). Main
// thread only.
class QuorbellService : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *documentExtension = DocumentController::documentExtension;

    struct Dependencies
    {
        NotchSettings *settings = nullptr;            // nullptr: NotchSettings::shared()
        std::unique_ptr<KeepAwakeProvider> keepAwake; // null: the desktop's screen saver
        std::shared_ptr<DocumentDialogs> dialogs;     // null: QMessageBox / QFileDialog
        PelquinActivity *activity = nullptr;          // nullptr: PelquinActivity::shared()
        PreferencesStore *preferences = nullptr;      // nullptr: the user's settings file
        pelquin::Clock *clock = nullptr;              // nullptr: pelquin::Clock::system()
        // Makes the recogniser of the reading sessions; null: SpeechRecognizer.
        std::function<std::unique_ptr<ReadingRecognizer>()> recognizer;
    };

    // The one instance, created on first use with the defaults.
    static QuorbellService &shared();

    explicit QuorbellService(QObject *parent = nullptr);
    explicit QuorbellService(Dependencies dependencies, QObject *parent = nullptr);
    ~QuorbellService() override;

private:
    // A stored draft over the limits, set aside at start (filled while the
    // documents are made, so it comes before them).
    DraftSetAside::Outcome m_draftSetAside;
    // Filled while the members below are made.
    QList<SetAsideFile> m_setAside;
    // Declared first: the members below refer to them.
    std::unique_ptr<ScriptPages> m_pages;
    std::unique_ptr<DocumentController> m_documents;
    std::unique_ptr<PrompterSession> m_session;
    std::unique_ptr<TextIntake> m_intake;
    std::unique_ptr<DraftKeeper> m_draft;

public:
    ScriptPages &scriptPages() const { return *m_pages; }
    DocumentController &documents() const { return *m_documents; }
    PrompterSession &session() const { return *m_session; }
    TextIntake &intake() const { return *m_intake; }
    NotchOverlayController *overlayController() const;

    // Set by the editor before it starts a session; taken and called once
    // after that session's prompter window has closed.
    std::function<void()> &onOverlayDismissed;

    // ---- pages ----
    const QStringList &pages() const;
    void setPages(const QStringList &pages);
    int currentPageIndex() const;
    void setCurrentPageIndex(int index);
    const QSet<int> &readPages() const;
    void setReadPages(const QSet<int> &pages);
    QString currentPageText() const;
    bool hasUnsavedChanges() const;
    // The pages are kept as the workspace draft shortly after each change;
    // this stores a change still waiting (the program is about to quit), or
    // tries again a draft that could not be stored. True when it is stored.
    bool flushDraft();
    // Why the draft is not being stored (a full disk, a read-only folder);
    // nullopt while it is.
    std::optional<pelquin::WriteFailure> draftFailure() const;
    // The user's words for draftFailure(); empty while the draft is stored.
    QString draftFailureText() const;
    // Files set aside at start, for the user to be told of until dismissed.
    const QList<SetAsideFile> &setAsideFiles() const { return m_setAside; }
    void dismissSetAsideFiles();
    // The user's words for one: what was set aside, where it is, and that
    // nothing was deleted.
    static QString setAsideText(const SetAsideFile &file);
    // Before the program quits (the window closed, the Quit command): the
    // draft is stored, and unsaved changes are asked about (Save / Discard /
    // Cancel, saying so when the draft could not be stored). True to quit.
    bool confirmQuit();

    // ---- the reading session ----
    bool launchedExternally() const;
    void setLaunchedExternally(bool value);
    bool directorIsReading() const;
    bool isPlaybackActive() const;
    bool readCurrentPage();
    void endPlayback();

    // ---- documents ----
    const QUrl &currentFileURL() const;
    void openFile();
    bool saveFile();
    bool saveFileAs();
    bool confirmDiscardIfNeeded(
        DocumentController::DiscardFor purpose = DocumentController::DiscardFor::openingAnother);
    void applyImportedNotes(const QStringList &notes, const QUrl &url);

    // ---- text from outside ----
    bool openDocumentFromDesktop(const QUrl &url);
    bool handleURL(const QString &rawUrl);
    std::optional<QString> readClipboard();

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
    // A document or a presentation's notes replaced the pages.
    void documentOpened();
    void draftFailureChanged();
    void setAsideFilesChanged();
    void directorIsReadingChanged();
    // A session's prompter opened and the session ended (after its
    // completion ran).
    void sessionStarted(const QString &text);
    void sessionEnded();
    // Every window but the prompter's was hidden for a text from outside.
    void mainWindowHidden();
    void notified(AppNotification notification);
};
