#include "app/AppLifecycle.h"

#include "account/AccountBrowserSignIn.h"
#include "account/PelquinAccount.h"
#include "app/AppLogging.h"
#include "service/QuorbellService.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "platform/SignalQuit.h"
#include "transcription/LocalSpeechEngine.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QUrl>
#include <QWidget>

#include <cstdio>

AppLifecycle::AppLifecycle(QuorbellService &service, QObject *parent)
    : QObject(parent), quitApplication([] {
          // exit(), not quit(): quit() asks the windows again, and the main
          // window refuses a close that was already decided here.
          QCoreApplication::exit(0);
      }), m_service(service)
{
    // Queued: the session's own end steps (the editor's return to its
    // window, a session that follows at once) come first.
    connect(&m_service, &QuorbellService::sessionEnded, this, &AppLifecycle::afterSession, Qt::QueuedConnection);
}

void AppLifecycle::setMainWindow(QWidget *window)
{
    if (m_mainWindow)
        m_mainWindow->removeEventFilter(this);
    m_mainWindow = window;
    m_mainWindowWasShown = window && window->isVisible();
    if (window)
        window->installEventFilter(this);
}

bool AppLifecycle::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_mainWindow && event->type() == QEvent::Show)
        m_mainWindowWasShown = true;
    return QObject::eventFilter(watched, event);
}

void AppLifecycle::afterSession()
{
    if (m_terminated || !m_mainWindow || m_mainWindow->isVisible() || !m_service.launchedExternally())
        return;
    if (m_service.isPlaybackActive() || m_service.overlayController()->isShowing())
        return;
    if (m_mainWindowWasShown) {
        activate();
    } else {
        qCDebug(lcAppLifecycle) << "Session from outside ended; no window was open";
        terminate();
    }
}

AppLifecycle::Request AppLifecycle::parseArguments(const QStringList &arguments, const QString &workingDirectory)
{
    Request request;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String(readClipboardOption)) {
            request.readClipboard = true;
            continue;
        }
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
            continue;
        // A scheme is letters, digits, + - . before the first colon.
        const qsizetype colon = argument.indexOf(QLatin1Char(':'));
        bool hasScheme = colon > 0;
        for (qsizetype i = 0; hasScheme && i < colon; ++i) {
            const QChar c = argument.at(i);
            hasScheme = c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
        }
        if (hasScheme && argument.at(0).isLetter()) {
            request.uris << argument;
        } else {
            // Not QDir::absoluteFilePath: it takes a name starting with ':'
            // for a resource path and leaves it as it is.
            const QString absolute = argument.startsWith(QLatin1Char('/'))
                                         ? argument
                                         : workingDirectory + QLatin1Char('/') + argument;
            const QString path = QDir::cleanPath(absolute);
            request.uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        }
    }
    return request;
}

bool AppLifecycle::isDocumentURL(const QString &uri)
{
    const QUrl url(uri);
    if (!url.isLocalFile())
        return false;
    // File names keep the letter case the user gave them: "Talk.QUORBELL" is a document too.
    return DocumentController::canOpen(url.path());
}

void AppLifecycle::prepareLaunch(const Request &request)
{
    // A launch to read a URL shows the prompter only, not the main window;
    // files open in the window.
    for (const QString &uri : request.uris) {
        if (!QUrl(uri).isLocalFile() && !AccountBrowserSignIn::isCallbackAddress(uri)) {
            m_service.setLaunchedExternally(true);
            break;
        }
    }
}

void AppLifecycle::openedNothing(const QString &reason)
{
    // Said where the user started the program, and the window shows, so the
    // launch never leaves a process without one.
    std::fprintf(stderr, "pelquin: %s\n", qPrintable(reason));
    std::fflush(stderr);
    if (!m_service.isPlaybackActive() && !m_service.overlayController()->isShowing())
        activate();
}

namespace {

// The window as the user left it, but in front and with the keyboard: a
// minimised window is restored first (showing and raising it alone leaves
// it minimised).
void bringToFront(QWidget &window)
{
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace

void AppLifecycle::handleRequest(const Request &request)
{
    if (!request.uris.isEmpty())
        openURLs(request.uris);
    if (request.readClipboard)
        activateAction(QString::fromLatin1(readClipboardAction));
    if (request.uris.isEmpty() && !request.readClipboard)
        activate();
}

void AppLifecycle::openURLs(const QStringList &uris)
{
    for (const QString &uri : uris) {
        // A sign-in callback carries a one-time code: it goes to the waiting
        // sign-in or nowhere, and is never logged.
        if (AccountBrowserSignIn::isCallbackAddress(uri)) {
            if (!m_account || !m_account->handleBrowserCallback(uri))
                qCDebug(lcAppLifecycle) << "A sign-in callback came with no sign-in waiting for it";
            continue;
        }
        if (isDocumentURL(uri)) {
            const QUrl url(uri);
            if (m_service.openDocumentFromDesktop(url)) {
                qCDebug(lcAppLifecycle).noquote() << "Document opened:" << url.toLocalFile();
                if (m_mainWindow)
                    bringToFront(*m_mainWindow);
            } else {
                qCDebug(lcAppLifecycle).noquote() << "Document not opened:" << url.toLocalFile();
            }
            continue;
        }
        if (QUrl(uri).isLocalFile()) {
            openedNothing(QStringLiteral("«%1» не открыт: Pelquin открывает сценарии .%2, тексты .txt и .md, "
                                         "документы .docx, .odt и .pdf и презентации .pptx.")
                              .arg(QUrl(uri).toLocalFile(), QLatin1String(QuorbellService::documentExtension)));
            continue;
        }
        m_service.setLaunchedExternally(true);
        if (!m_service.handleURL(uri))
            openedNothing(QStringLiteral("в адресе «%1» нет текста для показа.").arg(uri));
    }
}

void AppLifecycle::activate()
{
    m_service.setLaunchedExternally(false);
    if (!m_mainWindow)
        return;
    bringToFront(*m_mainWindow);
    qCDebug(lcAppLifecycle) << "Main window shown";
}

void AppLifecycle::activateAction(const QString &action)
{
    if (action == QLatin1String(readClipboardAction)) {
        if (const std::optional<QString> error = m_service.readClipboard())
            qCWarning(lcAppLifecycle).noquote() << *error;
    } else if (action == QLatin1String(quitAction)) {
        requestQuit();
    } else {
        qCWarning(lcAppLifecycle).noquote() << "Unknown desktop action:" << action;
    }
}

bool AppLifecycle::mainWindowShouldClose()
{
    return m_service.confirmQuit();
}

void AppLifecycle::requestQuit()
{
    // A second request while the question is open (the desktop's quit
    // action, say) waits for its answer.
    if (m_terminated || m_askingToQuit)
        return;
    m_askingToQuit = true;
    const bool quit = mainWindowShouldClose();
    m_askingToQuit = false;
    if (quit)
        terminate();
}

bool AppLifecycle::shouldTerminateForSignal(int signalNumber, qint64 senderPid)
{
    Q_UNUSED(signalNumber);
    if (!m_service.overlayController()->isShowing() || m_sessionEnding)
        return true;
    qCCritical(lcAppLifecycle).noquote()
        << QStringLiteral("Blocked external quit while teleprompter is active; senderPID=%1 sender=%2 "
                          "bundleIdentifier=%3")
               .arg(senderPid)
               .arg(SignalQuit::processName(senderPid), SignalQuit::processExecutable(senderPid));
    return false;
}

void AppLifecycle::terminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    willTerminate();
    emit terminated();
    if (quitApplication)
        quitApplication();
}

void AppLifecycle::willTerminate()
{
    m_service.flushDraft();
    m_service.endPlayback();
    LocalSpeechEngine::shared().unloadModelSynchronously();
}
