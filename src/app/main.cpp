#include "app/AppLifecycle.h"
#include "app/AppLogging.h"
#include "app/MainWindow.h"
#include "core/NotchSettings.h"
#include "service/QuorbellService.h"
#include "editor/ContentView.h"
#include "platform/SignalQuit.h"
#include "platform/SingleInstance.h"
#include "voice/SpeechLocaleSupport.h"

#include <QApplication>
#include <QDir>
#include <QSessionManager>

#include <cstdio>

int main(int argc, char **argv)
{
    // Prompter windows are placed and stacked by the program, which Wayland
    // does not allow; run through XWayland unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        && qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelquin"));
    QApplication::setOrganizationName(QStringLiteral("Pelquin"));
    QApplication::setApplicationVersion(QStringLiteral(PELQUIN_VERSION));
    QApplication::setDesktopFileName(QString::fromLatin1(AppLifecycle::applicationId));
    QApplication::setQuitOnLastWindowClosed(false);

    const AppLifecycle::Request request =
        AppLifecycle::parseArguments(QApplication::arguments().mid(1), QDir::currentPath());

    // A second process hands its request to the running one and leaves.
    SingleInstance instance(QString::fromLatin1(AppLifecycle::applicationId));
    if (!instance.claim()) {
        bool delivered = true;
        if (!request.uris.isEmpty())
            delivered = instance.forwardOpen(request.uris) && delivered;
        if (request.readClipboard)
            delivered = instance.forwardAction(QString::fromLatin1(AppLifecycle::readClipboardAction)) && delivered;
        if (request.uris.isEmpty() && !request.readClipboard)
            delivered = instance.forwardActivate();
        if (!delivered) {
            std::fprintf(stderr, "pelquin: the running instance did not take the request: %s\n",
                         qPrintable(instance.lastError()));
            return 1;
        }
        return 0;
    }

    NotchSettings &settings = NotchSettings::createShared(
        [](const QString &identifier) { return SpeechLocaleSupport::closestSupportedLocale(identifier); });
    installTranscriptionLogHandler();

    QuorbellService &service = QuorbellService::shared();
    QObject::connect(&settings, &NotchSettings::keepScreenAwakeAssigned, &service,
                     &QuorbellService::updateKeepAwakeActivity);
    QObject::connect(&settings, &NotchSettings::browserServerEnabledAssigned, &service,
                     [&service](bool) { service.updateBrowserServer(); });
    QObject::connect(&settings, &NotchSettings::directorModeEnabledAssigned, &service,
                     [&service](bool) { service.updateDirectorServer(); });

    AppLifecycle lifecycle(service);
    MainWindow window(service, lifecycle, qEnvironmentVariable("PELQUIN_UPSTREAM_PROJECT_URL"));
    lifecycle.setMainWindow(&window);

    // The editor screen is the workspace until the shell exists; it takes the
    // application's notifications from the service.
    auto *editor = new ContentView;
    window.setWorkspace(editor);
    QObject::connect(&service, &QuorbellService::notified, editor, [editor](AppNotification notification) {
        switch (notification) {
        case AppNotification::startPrompter:
            editor->startPrompter();
            break;
        case AppNotification::openAbout:
            editor->openAbout();
            break;
        case AppNotification::stopEditorDictation:
            editor->stopEditorDictation();
            break;
        case AppNotification::openSettings:
        case AppNotification::openPrompterSettings:
            break;
        }
    });
    QObject::connect(editor, &ContentView::openPrompterSettings, &service,
                     [&service] { service.post(AppNotification::openPrompterSettings); });

    QObject::connect(&service, &QuorbellService::sessionStarted, &lifecycle,
                     [] { qCDebug(lcAppLifecycle) << "Prompter session started"; });
    QObject::connect(&service, &QuorbellService::sessionEnded, &lifecycle,
                     [] { qCDebug(lcAppLifecycle) << "Prompter session ended"; });
    QObject::connect(&service, &QuorbellService::mainWindowHidden, &lifecycle,
                     [] { qCDebug(lcAppLifecycle) << "Main window hidden"; });

    QObject::connect(&instance, &SingleInstance::activateRequested, &lifecycle, &AppLifecycle::activate);
    QObject::connect(&instance, &SingleInstance::openRequested, &lifecycle, &AppLifecycle::openURLs);
    QObject::connect(&instance, &SingleInstance::actionRequested, &lifecycle, &AppLifecycle::activateAction);

    SignalQuit signalQuit;
    if (!signalQuit.install())
        qCWarning(lcAppLifecycle) << "Outside quit signals are not watched";
    QObject::connect(&signalQuit, &SignalQuit::quitRequested, &lifecycle, [&lifecycle](int signal, qint64 pid) {
        if (lifecycle.shouldTerminateForSignal(signal, pid))
            lifecycle.terminate();
    });
    // A desktop session that ends may close the application even while reading.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &lifecycle,
                     [&lifecycle](QSessionManager &) { lifecycle.setSessionEnding(true); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &lifecycle, [&lifecycle] { lifecycle.willTerminate(); });

    lifecycle.prepareLaunch(request);
    if (!service.launchedExternally())
        window.show();
    service.updateBrowserServer();
    service.updateDirectorServer();
    qCDebug(lcAppLifecycle).noquote() << "Running as" << AppLifecycle::applicationId
                                      << (instance.hasBus() ? "on the session bus" : "without a session bus");
    if (!request.uris.isEmpty() || request.readClipboard)
        QMetaObject::invokeMethod(&lifecycle, [&lifecycle, request] { lifecycle.handleRequest(request); },
                                  Qt::QueuedConnection);

    return app.exec();
}
