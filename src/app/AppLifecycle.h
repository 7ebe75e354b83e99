#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class PelquinAccount;
class QuorbellService;

// What the desktop asks of the application and how it ends: URLs and
// documents handed over (also from a second process), the clipboard entry,
// reopening, the refused outside quit while the prompter shows, and the
// last steps before the process exits. Main thread.
class AppLifecycle : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *applicationId = "app.pelquin.Pelquin";
    static constexpr const char *readClipboardAction = "read-clipboard";
    static constexpr const char *quitAction = "quit";
    static constexpr const char *readClipboardOption = "--read-clipboard";

    struct Request
    {
        bool readClipboard = false;
        QStringList uris; // vexlome and pelquin-auth URLs as written; files as file:// URLs
        bool operator==(const Request &) const = default;
    };

    explicit AppLifecycle(QuorbellService &service, QObject *parent = nullptr);

    // Arguments after the program name. Plain paths become file URLs
    // (relative to workingDirectory); anything with a scheme stays as written.
    static Request parseArguments(const QStringList &arguments, const QString &workingDirectory);
    // A file URL of a kind the program opens (a document, a text, Markdown,
    // Word, OpenDocument, PDF or presentation file), by its extension in any
    // letter case.
    static bool isDocumentURL(const QString &uri);

    void setMainWindow(QWidget *window);
    // Where pelquin-auth callback addresses go: the account's waiting browser
    // sign-in. Without one they are dropped.
    void setAccount(PelquinAccount *account) { m_account = account; }
    QWidget *mainWindow() const { return m_mainWindow; }

    // Marks a launch that carries URLs other than files as used from outside
    // (no main window).
    void prepareLaunch(const Request &request);
    // Desktop input, in the running (first) process.
    void handleRequest(const Request &request);
    void openURLs(const QStringList &uris);
    void activate();
    void activateAction(const QString &action);

    // The user's own quit, however asked for (closing the main window, the
    // Quit command, the desktop's quit action): the draft is stored and
    // unsaved changes are asked about first; true when the application may quit.
    bool mainWindowShouldClose();
    // mainWindowShouldClose(), then terminate() when the answer allows it.
    void requestQuit();
    // SIGTERM/SIGINT from senderPid: refused (false, logged) while the
    // prompter shows, unless the desktop session is ending.
    bool shouldTerminateForSignal(int signalNumber, qint64 senderPid);
    void setSessionEnding(bool ending) { m_sessionEnding = ending; }
    // The user's own quit and every accepted quit end here.
    void terminate();
    // Last steps: the draft's last change is stored, the open activity run is
    // closed, the on-device model freed.
    void willTerminate();

    // How the event loop is left (QCoreApplication::exit by default).
    std::function<void()> quitApplication;

signals:
    void terminated();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A request that opened nothing: the reason on stderr, and the main
    // window shown (unless a prompter is up).
    void openedNothing(const QString &reason);
    // A session from outside (a vexlome URL, the clipboard) has ended: with
    // no dock to bring it back, the main window comes back, or the program
    // quits when the window was never shown.
    void afterSession();

    QuorbellService &m_service;
    PelquinAccount *m_account = nullptr;
    QPointer<QWidget> m_mainWindow;
    bool m_sessionEnding = false;
    bool m_terminated = false;
    bool m_askingToQuit = false;
    bool m_mainWindowWasShown = false;
};
