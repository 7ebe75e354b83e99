/*
 * Starts the program, or hands its request to the instance already running, and ties the
 * long-lived objects together. run() tries to claim the single-instance name first: a process that
 * fails goes through handOver() and exits, while one that succeeds calls build() and then the two
 * wiring steps, which use the objects build() made. Events from later processes, from the
 * operating system and from the ending desktop session are then routed to the one AppLifecycle,
 * which is also the context object of those connections.
 */
#include "app/PelquinApplication.h"

#include "account/PelquinAccount.h"
#include "app/AppLogging.h"
#include "app/AppTranslations.h"
#include "app/MainWindow.h"
#include "core/NotchSettings.h"
#include "models/ModelHub.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/OverlayContent.h"
#include "overlay/PrompterPanel.h"
#include "platform/SignalQuit.h"
#include "platform/SingleInstance.h"
#include "shell/PelquinShell.h"
#include "service/QuorbellService.h"
#include "voice/SpeechLocaleSupport.h"

#include <QApplication>
#include <QDir>
#include <QSessionManager>
#include <QTimer>
#include <QLocale>

#include <cstdio>

void PelquinApplication::choosePlatform()
{
    // Qt reads QT_QPA_PLATFORM while the QApplication is constructed, so setting it later would
    // have no effect. A value the user has set wins; an empty one counts as unset.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        && qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

PelquinApplication::PelquinApplication(QApplication &application, QObject *parent)
    : QObject(parent), m_application(application)
{
    quietDebugOutput();
    QApplication::setApplicationName(QStringLiteral("Pelquin"));
    QApplication::setOrganizationName(QStringLiteral("Pelquin"));
    // UpdateChecker::currentVersion() reads this back; without it every check would compare
    // against 0.0.0.
    QApplication::setApplicationVersion(QStringLiteral(PELQUIN_VERSION));
    QApplication::setDesktopFileName(QString::fromLatin1(AppLifecycle::applicationId));
    // The main window is hidden during a reading session, so the disappearance of the last window
    // must not end the program. Quitting goes through AppLifecycle instead.
    QApplication::setQuitOnLastWindowClosed(false);
    // Dates and numbers are written the Russian way, like every text.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    if (!installQtTranslations(application))
        qCWarning(lcAppLifecycle) << "Qt's Russian translations are not installed; its dialogs stay in English";
}

// The window goes before the lifecycle and the service it refers to.
PelquinApplication::~PelquinApplication()
{
    m_window.reset();
    // Going away, the lifecycle drops every connection made with it as context, so m_instance and
    // m_signalQuit, which are destroyed after it, can no longer call into it.
    m_lifecycle.reset();
}

int PelquinApplication::run()
{
    // Parsed before the claim because both outcomes need it: a second process forwards the
    // request, the first one handles it itself.
    const AppLifecycle::Request request =
        AppLifecycle::parseArguments(QApplication::arguments().mid(1), QDir::currentPath());

    m_instance = std::make_unique<SingleInstance>(QString::fromLatin1(AppLifecycle::applicationId));
    // Nothing is built until the claim succeeds, so a second process creates no settings, service
    // or window.
    if (!m_instance->claim())
        return handOver(request);

    build();
    wireShell();
    wireDesktop();

    // Comes before launchedExternally() is asked; a launch that counts as external leaves the main
    // window unshown here.
    m_lifecycle->prepareLaunch(request);
    if (!m_service->launchedExternally())
        m_window->show();
    m_service->updateBrowserServer();
    m_service->updateDirectorServer();
    // A second after the window is up, the prompter's first window is built
    // ahead, unseen, so that the first session opens as quickly as the next.
    QuorbellService *service = m_service;
    QTimer::singleShot(1000, service, [service] { service->overlayController()->warmUp(); });
    qCDebug(lcAppLifecycle).noquote() << "Running as" << AppLifecycle::applicationId
                                      << (m_instance->hasBus() ? "on the session bus" : "without a session bus");
    if (!request.uris.isEmpty() || request.readClipboard) {
        AppLifecycle *lifecycle = m_lifecycle.get();
        // Queued, so the request is handled only once exec() below runs the event loop, with
        // everything built and wired. The lambda holds its own copy of the request.
        QMetaObject::invokeMethod(
            lifecycle, [lifecycle, request] { lifecycle->handleRequest(request); }, Qt::QueuedConnection);
    }
    return m_application.exec();
}

// The exit code is 0 only when each forwarded part was taken. With neither addresses nor a
// clipboard request, the running instance is just asked to come forward.
int PelquinApplication::handOver(const AppLifecycle::Request &request)
{
    bool delivered = true;
    if (!request.uris.isEmpty())
        delivered = m_instance->forwardOpen(request.uris) && delivered;
    // The call stands left of && so that it is made even after a failed forwardOpen(). If the open
    // failed and this succeeds, true && false keeps delivered false and the exit code is 1.
    if (request.readClipboard)
        delivered = m_instance->forwardAction(QString::fromLatin1(AppLifecycle::readClipboardAction)) && delivered;
    if (request.uris.isEmpty() && !request.readClipboard)
        delivered = m_instance->forwardActivate();
    if (!delivered) {
        std::fprintf(stderr, "pelquin: the running instance did not take the request: %s\n",
                     qPrintable(m_instance->lastError()));
        return 1;
    }
    return 0;
}

void PelquinApplication::build()
{
    // The shared settings are created before the service and the shell, and before wireDesktop()
    // asks for NotchSettings::shared().
    NotchSettings &settings = NotchSettings::createShared(
        [](const QString &identifier) { return SpeechLocaleSupport::closestSupportedLocale(identifier); },
        [] { return SpeechLocaleSupport::fallbackLocale(); });
    installTranscriptionLogHandler();
    if (const QString problem = ModelHub::environmentAddressProblem(); !problem.isEmpty())
        qCWarning(lcAppLifecycle).noquote() << problem;

    m_service = &QuorbellService::shared();
    QuorbellService *service = m_service;
    connect(&settings, &NotchSettings::keepScreenAwakeAssigned, service, &QuorbellService::updateKeepAwakeActivity);
    connect(&settings, &NotchSettings::browserServerEnabledAssigned, service,
            [service](bool) { service->updateBrowserServer(); });
    connect(&settings, &NotchSettings::directorModeEnabledAssigned, service,
            [service](bool) { service->updateDirectorServer(); });

    // MainWindow keeps references to both the service and the lifecycle, so both must exist before
    // it is made; the destructor takes them down in the opposite order.
    m_lifecycle = std::make_unique<AppLifecycle>(*m_service);
    // The shell colours the application light or dark; the window, its menu
    // bar and its menus are made after that, in those colours.
    m_shell = new PelquinShell;
    m_window = std::make_unique<MainWindow>(*m_service, *m_lifecycle, MainWindow::configuredUpstreamProjectURL());
    m_lifecycle->setMainWindow(m_window.get());
    m_lifecycle->setAccount(&PelquinAccount::shared());
}

// The main window shows the workspace; the shell turns the application's
// notifications into navigation and hands the editor's to the editor.
void PelquinApplication::wireShell()
{
    // The shell was created without a parent. Entering the window's layout gives it one, and from
    // then on the window deletes it. The call also ends the window's own handling of
    // startPrompter, so a session is not started twice.
    m_window->setWorkspace(m_shell);
}

void PelquinApplication::wireDesktop()
{
    AppLifecycle *lifecycle = m_lifecycle.get();
    // This and the following debug connections only trace what happens; quietDebugOutput() keeps
    // their lines off by default.
    connect(m_service, &QuorbellService::sessionStarted, lifecycle,
            [](const QString &text) {
                // The start of what is read tells which script it was.
                qCDebug(lcAppLifecycle).noquote() << "Prompter session started:" << text.left(60);
            });
    connect(m_service, &QuorbellService::sessionEnded, lifecycle,
            [] { qCDebug(lcAppLifecycle) << "Prompter session ended"; });
    connect(m_service, &QuorbellService::mainWindowHidden, lifecycle,
            [] { qCDebug(lcAppLifecycle) << "Main window hidden"; });
    OverlayContent *prompter = m_service->overlayController()->overlayContent();
    connect(prompter, &OverlayContent::isPlaybackPausedChanged, lifecycle, [prompter] {
        qCDebug(lcAppLifecycle) << (prompter->isPlaybackPaused() ? "Prompter paused" : "Prompter playing");
    });
    connect(&NotchSettings::shared(), &NotchSettings::overlayModeChanged, lifecycle, [] {
        qCDebug(lcAppLifecycle).noquote()
            << "Prompter presentation:" << rawValue(NotchSettings::shared().overlayMode());
    });

    // The receiving end of handOver() in a later process.
    connect(m_instance.get(), &SingleInstance::activateRequested, lifecycle, &AppLifecycle::activate);
    connect(m_instance.get(), &SingleInstance::openRequested, lifecycle, &AppLifecycle::openURLs);
    connect(m_instance.get(), &SingleInstance::actionRequested, lifecycle, &AppLifecycle::activateAction);

    m_signalQuit = std::make_unique<SignalQuit>();
    // A failure here is only logged: the program runs on without watching those signals.
    if (!m_signalQuit->install())
        qCWarning(lcAppLifecycle) << "Outside quit signals are not watched";
    // The lifecycle decides from the signal and the sender's process id; when it refuses, the
    // program keeps running.
    connect(m_signalQuit.get(), &SignalQuit::quitRequested, lifecycle, [lifecycle](int signal, qint64 pid) {
        if (lifecycle->shouldTerminateForSignal(signal, pid))
            lifecycle->terminate();
    });
    // A desktop session that ends may close the application even while reading.
    connect(&m_application, &QGuiApplication::commitDataRequest, lifecycle,
            [lifecycle](QSessionManager &) { lifecycle->setSessionEnding(true); });
    // aboutToQuit arrives before exec() returns, while the window and the service still exist.
    connect(&m_application, &QCoreApplication::aboutToQuit, lifecycle, [lifecycle] { lifecycle->willTerminate(); });
}
