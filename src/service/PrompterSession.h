#pragma once

#include "overlay/KeepAwake.h"
#include "overlay/PrompterPageService.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class BrowserServer;
class DirectorServer;
struct ReadingPage;
class ExternalDisplayController;
class NotchOverlayController;
class NotchSettings;
class PelquinActivity;
class PreferencesStore;
class ReadingRecognizer;
class ScriptPages;
enum class ListeningMode;

namespace pelquin {
class Clock;
class Timer;
} // namespace pelquin

// The one reading session at a time: starts and ends the prompter, hands
// pages over to the overlay controller and to the outputs (the external
// display, the browser view and the director), samples the practice
// statistics while it runs and switches the remote outputs. Owns the
// overlay controller, the external display and both servers. Main thread only.
class PrompterSession : public QObject, public PrompterPageService
{
    Q_OBJECT
    Q_PROPERTY(bool directorIsReading READ directorIsReading NOTIFY directorIsReadingChanged)
    Q_PROPERTY(
        bool launchedExternally READ launchedExternally WRITE setLaunchedExternally NOTIFY launchedExternallyChanged)
    Q_PROPERTY(bool isPlaybackActive READ isPlaybackActive NOTIFY isPlaybackActiveChanged)

public:
    static constexpr int playbackSampleIntervalMs = 250;
    static constexpr int resumeAfterJumpMs = 300;

    struct Dependencies
    {
        NotchSettings *settings = nullptr;            // not null
        PelquinActivity *activity = nullptr;          // not null
        PreferencesStore *preferences = nullptr;      // not null: where the draft is kept
        pelquin::Clock *clock = nullptr;              // nullptr: pelquin::Clock::system()
        std::unique_ptr<KeepAwakeProvider> keepAwake; // null: the desktop's screen saver
        // The open document, for the title of a practice run.
        std::function<QUrl()> documentURL;
        // Makes the recogniser of the reading sessions; null: SpeechRecognizer.
        std::function<std::unique_ptr<ReadingRecognizer>()> recognizer;
        // Stores the workspace draft now; null: the pages are written to
        // the draft in the preferences directly.
        std::function<void()> storeDraft;
    };

    PrompterSession(Dependencies dependencies, ScriptPages &pages, QObject *parent = nullptr);
    ~PrompterSession() override;

    NotchOverlayController *overlayController() const { return m_overlayController; }
    ExternalDisplayController *externalDisplayController() const { return m_externalDisplayController; }
    BrowserServer *browserServer() const { return m_browserServer; }
    DirectorServer *directorServer() const { return m_directorServer; }

    // Set before a session starts; taken and called once after that
    // session's prompter window has closed.
    std::function<void()> onOverlayDismissed;

    bool launchedExternally() const { return m_launchedExternally; }
    void setLaunchedExternally(bool value);
    bool directorIsReading() const { return m_directorIsReading; }
    bool isPlaybackActive() const { return m_playbackTimer != nullptr; }
    const QString &playbackText() const { return m_playbackText; }
    // Whether the running session reads a page of the script (false for a
    // text handed in from outside, which an inline edit must not write back).
    bool sessionReadsPage() const { return m_sessionReadsPage; }

    // Reads a text handed in from outside; false when it is blank or a
    // session runs already. The prompter leaves the keyboard where it is.
    bool readText(const QString &text);
    // Reads the current page and marks it read. Started from the program,
    // whose window then hides, the prompter takes the keyboard.
    bool readCurrentPage();
    // From the first page, with no read marks.
    void startAllPages();
    void advanceToNextPage() override;
    void jumpToPage(int index) override;
    void updatePageInfo();
    std::optional<QString> applyOverlayText(const QString &text) override;
    // Hides every window but the prompter's, on the next turn of the event
    // loop; then the prompter takes the keyboard when asked to.
    void hideMainWindow(bool prompterTakesKeyboard = false);
    bool startPlayback(const QString &text);
    void endPlayback();
    static QString activityTitle(const QString &text, const QUrl &fileURL);

    // The director's text: starts a word-tracking session of its own on a
    // one-page script, or updates the running one. The director's script is
    // pages of the session's own: the user's pages, their read marks and
    // their draft are never touched, and the editor has them as they were
    // when the session ends. `prepared`, when given, is the page of the
    // trimmed text, prepared beforehand.
    void setTextFromDirector(const QString &text, const ReadingPage *prepared = nullptr);
    // Never moves the reader forward: at most readCharCount characters stay read.
    void updateTextFromDirector(const QString &text, int readCharCount, const ReadingPage *prepared = nullptr);
    void stopDirectorReading();

    // The remote outputs and keep-awake follow the settings.
    void updateBrowserServer();
    void updateDirectorServer();
    void updateKeepAwakeActivity(bool enabled);

signals:
    void directorIsReadingChanged();
    void launchedExternallyChanged();
    void isPlaybackActiveChanged();
    // A session's prompter opened (after readText or a director start) and
    // the session ended (after its completion ran).
    void sessionStarted(const QString &text);
    void sessionEnded();
    // hideMainWindow() ran: every window but the prompter's is hidden.
    void mainWindowHidden();

public:
    // How long the main window waits for the prompter to have the keyboard
    // before it hides all the same.
    static constexpr int keyboardHandOverMs = 3000;

private:
    // Hides every window but the prompter's.
    void hideWorkspaceWindows();
    bool startReading(const QString &text, bool prompterTakesKeyboard);
    void sampleActivity();
    void endSession();
    void endDirectorSession();
    void resumeAfterJump(quint64 generation);
    void setDirectorIsReading(bool value);
    // The pages the running session reads: the user's, or the director's.
    ScriptPages &sessionPages() const { return *m_sessionPages; }
    bool readsUserPages() const { return m_sessionPages == &m_pages; }

    NotchSettings &m_settings;
    PelquinActivity &m_activity;
    PreferencesStore &m_preferences;
    std::function<void()> m_storeDraft;
    pelquin::Clock &m_clock;
    ScriptPages &m_pages;
    // The director's one-page script while its session runs.
    std::unique_ptr<ScriptPages> m_directorPages;
    ScriptPages *m_sessionPages;
    std::function<QUrl()> m_documentURL;
    NotchOverlayController *m_overlayController;
    ExternalDisplayController *m_externalDisplayController;
    BrowserServer *m_browserServer;
    DirectorServer *m_directorServer;

    bool m_launchedExternally = false;
    bool m_directorIsReading = false;
    bool m_sessionReadsPage = false;
    std::unique_ptr<pelquin::Timer> m_playbackTimer;
    QString m_playbackText;
    // Each session start and page jump bumps it; a delayed resume of an
    // older one is dropped.
    quint64 m_jumpGeneration = 0;
    // The pending hide of the main window, once the prompter has the keyboard.
    quint64 m_hideGeneration = 0;
    QMetaObject::Connection m_keyboardWatch;
};
