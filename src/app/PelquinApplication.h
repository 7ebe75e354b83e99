#pragma once

#include "app/AppLifecycle.h"

#include <QObject>

#include <memory>

class MainWindow;
class PelquinShell;
class QApplication;
class QuorbellService;
class SignalQuit;
class SingleInstance;

// The program as a whole: names the application, hands a second process's
// request to the running one, builds the service, the lifecycle, the main
// window with the workspace, and wires them with the desktop's signals.
class PelquinApplication : public QObject
{
    Q_OBJECT

public:
    // Before the QApplication exists: prompter windows are placed and stacked
    // by the program, which Wayland does not allow, so the program runs
    // through XWayland unless told otherwise.
    static void choosePlatform();

    explicit PelquinApplication(QApplication &application, QObject *parent = nullptr);
    ~PelquinApplication() override;

    // Starts the program and runs the event loop; the process's exit code.
    // A second process only hands over its request and answers at once.
    int run();

private:
    // Forwards the request to the running instance; the exit code.
    int handOver(const AppLifecycle::Request &request);
    void build();
    void wireShell();
    void wireDesktop();

    QApplication &m_application;
    std::unique_ptr<SingleInstance> m_instance;
    QuorbellService *m_service = nullptr;
    std::unique_ptr<AppLifecycle> m_lifecycle;
    std::unique_ptr<MainWindow> m_window;
    PelquinShell *m_shell = nullptr; // owned by the window
    std::unique_ptr<SignalQuit> m_signalQuit;
};
