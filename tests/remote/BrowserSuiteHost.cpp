// The program behind the browser suite (tests/browser): the real service
// with both servers on free loopback ports, on its own settings, with a
// recogniser that the suite drives. It reads one JSON order per line on
// standard input and answers each with one JSON line on standard output;
// its first line tells the ports and the director's token.
#include "common/ServiceHarness.h"
#include "remote/RemoteTestSupport.h"

#include "core/Presets.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/OverlayContent.h"
#include "remote/BrowserServer.h"
#include "remote/DirectorServer.h"
#include "service/PrompterSession.h"
#include "service/QuorbellService.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>

namespace {

// Turns lines of text into calls on the service under test and sends back one JSON object for each
// non-blank line. The constructor brings up the servers and writes the greeting; from then on
// everything is driven by the socket notifier, which wakes readInput, which cuts lines out of the
// buffer, passes each to handle and writes what that returns through reply. All of it runs in the
// event loop of the one thread, so answers leave in the order the lines came. The class has no
// Q_OBJECT, which is enough because the signal is connected by method pointer.
class Host : public QObject
{
public:
    Host() : h(ListeningMode::wordTracking, {}, true)
    {
        // Ports and switches go into the settings before the two update calls, so that these find
        // them in place.
        h.settings->setBrowserServerPort(remotetest::freePortPair());
        h.settings->setDirectorServerPort(remotetest::freePortPair());
        h.settings->setBrowserServerEnabled(true);
        h.settings->setDirectorModeEnabled(true);
        h.service->updateBrowserServer();
        h.service->updateDirectorServer();

        notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &Host::readInput);
        // The notifier can't fire until the event loop runs, so this line goes out ahead of any
        // answer.
        reply(ports());
    }

private:
    PrompterSession &session() { return h.service->session(); }

    // Asks both servers afresh on each call, so they must exist already, which is why the
    // constructor calls it after the updates.
    QJsonObject ports()
    {
        return {{"browser", session().browserServer()->httpPort()},
                {"browserRunning", session().browserServer()->isRunning()},
                {"director", session().directorServer()->httpPort()},
                {"directorRunning", session().directorServer()->isRunning()},
                {"token", session().directorServer()->authToken()}};
    }

    // Compact JSON escapes line breaks inside strings, so the newline added here is the only one
    // and marks the end of the answer. The flush is needed because stdout into a pipe is block
    // buffered, and the other side would wait for an answer still held here.
    void reply(const QJsonObject &object)
    {
        const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }

    void readInput()
    {
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // End of input, or a failed read, ends the program. A closed pipe stays readable, so the
        // notifier is switched off to stop it firing again before the loop exits.
        if (got <= 0) {
            notifier->setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        buffer.append(chunk, got);
        qsizetype end;
        // A read may bring several lines or part of one. After a chunk holding one full line and
        // then {"cmd":"pa, the first is answered and the rest waits here for its newline. Each
        // line is removed before it is handled.
        while ((end = buffer.indexOf('\n')) >= 0) {
            const QByteArray line = buffer.left(end);
            buffer.remove(0, end + 1);
            if (!line.trimmed().isEmpty())
                reply(handle(QJsonDocument::fromJson(line).object()));
        }
    }

    QJsonObject handle(const QJsonObject &order)
    {
        const QString cmd = order.value("cmd").toString();
        if (cmd == "read") {
            const QStringList pages = order.value("pages").toVariant().toStringList();
            h.service->setPages(pages);
            h.service->setCurrentPageIndex(0);
            return {{"ok", h.service->readCurrentPage()}};
        }
        if (cmd == "mode") {
            const auto mode = fromRawValue<ListeningMode>(order.value("mode").toString());
            // "ok" tells only whether the mode was recognised; a speed in the same order is set
            // either way.
            if (mode)
                h.settings->setListeningMode(*mode);
            if (order.contains("speed"))
                h.settings->setScrollSpeed(order.value("speed").toDouble());
            return {{"ok", bool(mode)}};
        }
        if (cmd == "recognizer") {
            // Only the keys present are applied, in this fixed order, whatever their order in the
            // JSON.
            if (order.contains("count"))
                h.recognizer->setRecognizedCharCount(order.value("count").toInt());
            if (order.contains("listening"))
                h.recognizer->setIsListening(order.value("listening").toBool());
            if (order.contains("speaking"))
                h.recognizer->setIsSpeaking(order.value("speaking").toBool());
            if (order.contains("spoken"))
                h.recognizer->setLastSpokenText(order.value("spoken").toString());
            if (order.contains("levels")) {
                QList<qreal> levels;
                for (const QJsonValue &v : order.value("levels").toArray())
                    levels.append(v.toDouble());
                h.recognizer->setAudioLevels(levels);
            }
            return {{"ok", true}};
        }
        if (cmd == "pause") {
            h.service->overlayController()->overlayContent()->setIsPlaybackPaused(order.value("paused").toBool());
            return {{"ok", true}};
        }
        if (cmd == "page") {
            session().jumpToPage(order.value("index").toInt());
            return {{"ok", true}};
        }
        if (cmd == "end") {
            return {{"ok", closeSessionForTest(*h.service)}};
        }
        if (cmd == "restartBrowser") {
            session().browserServer()->stop();
            session().browserServer()->start();
            return ports();
        }
        if (cmd == "restartDirector") {
            session().directorServer()->stop();
            session().directorServer()->start();
            return ports();
        }
        if (cmd == "stopDirector") {
            session().directorServer()->stop();
            return ports();
        }
        if (cmd == "startDirector") {
            session().directorServer()->start();
            return ports();
        }
        if (cmd == "state") {
            return {
                {"directorIsReading", h.service->directorIsReading()},
                {"showing", h.service->overlayController()->isShowing()},
                {"pages", QJsonArray::fromStringList(h.service->pages())},
                {"sessionText", h.service->overlayController()->sourceText()},
                {"recognizerWords", QJsonArray::fromStringList(h.recognizer ? h.recognizer->words() : QStringList())},
                {"textUpdates", h.recognizer ? h.recognizer->textUpdates : 0},
                {"recognized", h.recognizer ? h.recognizer->recognizedCharCount() : 0},
                {"mode", rawValue(h.settings->listeningMode())}};
        }
        // The state without the texts, for long scripts.
        if (cmd == "brief") {
            return {{"directorIsReading", h.service->directorIsReading()},
                    {"showing", h.service->overlayController()->isShowing()},
                    {"recognizerWordCount", h.recognizer ? int(h.recognizer->words().size()) : 0},
                    {"textUpdates", h.recognizer ? h.recognizer->textUpdates : 0},
                    {"recognized", h.recognizer ? h.recognizer->recognizedCharCount() : 0}};
        }
        if (cmd == "quit") {
            // Queued, so the event loop acts on it only after the answer below has been written.
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            return {{"ok", true}};
        }
        return {{"error", "unknown order " + cmd}};
    }

    ServiceHarness h;
    QSocketNotifier *notifier = nullptr;
    QByteArray buffer;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Built after the application, whose event dispatcher the notifier needs, and destroyed before
    // it.
    Host host;
    return app.exec();
}
