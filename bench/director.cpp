// A director sends a long script: how long the main thread stops while the
// program takes it (decoding the command, preparing the page's words,
// clusters and tables, the prompter and the outputs, and the recogniser's
// start on the page). Goal: no stop longer than a frame (16 ms) at 100,000
// words. The director runs on a thread of its own over loopback; the
// sessions listen with the program's recogniser (pocketsphinx), a silent
// recording standing in for the microphone. A 1 ms timer on the main thread
// measures the longest gap between its ticks from the moment the command is
// sent until the session runs (its first state pushed), the recogniser
// listens on the script, and a while after; then the same while the director
// edits the page being read. The prompter's window has been built once
// ahead, as the program builds it at start.

#include "BenchSupport.h"
#include "common/ServiceHarness.h"
#include "common/SpeechTaskDoubles.h"
#include "platform/AudioInput.h"
#include "voice/SpeechRecognizer.h"
#include "remote/BrowserServer.h"
#include "remote/DirectorServer.h"
#include "remote/RemoteStates.h"
#include "remote/RemoteTestSupport.h"
#include "session/ReadingPage.h"
#include "session/ReadingSession.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <utility>

#include <ctime>

namespace {

// The director's page, on its own thread.
class DirectorPage : public QObject
{
public:
    void open(quint16 port, const QString &token)
    {
        socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        connect(socket, &QWebSocket::connected, this, [this, token] {
            socket->sendTextMessage(QString::fromUtf8(DirectorCommand{QStringLiteral("auth"), token, {}}.toJson()));
            opened = true;
        });
        connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &) { ++received; });
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }
    void send(const QString &text)
    {
        socket->sendTextMessage(
            QString::fromUtf8(DirectorCommand{QStringLiteral("setText"), text, std::nullopt}.toJson()));
    }
    // An edit of the page being read, the reader's place kept.
    void edit(const QString &text, qint64 readCharCount)
    {
        socket->sendTextMessage(
            QString::fromUtf8(DirectorCommand{QStringLiteral("updateText"), text, readCharCount}.toJson()));
    }
    QWebSocket *socket = nullptr;
    std::atomic<bool> opened{false};
    std::atomic<int> received{0};
};

// CPU time of the calling thread.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The longest time between two ticks of a 1 ms timer while `until` is false.
template <class Until>
double longestStallMs(Until until, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start(1);
    while (!until() && clock.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return double(longest) / 1e6;
}

// The harness's service, its sessions listening with the program's own
// recogniser on the harness's settings; silence for the microphone.
std::unique_ptr<QuorbellService> serviceWithRecognizer(ServiceHarness &h, const QString &silence)
{
    QuorbellService::Dependencies deps;
    deps.settings = h.settings.get();
    deps.keepAwake = std::make_unique<NoKeepAwake>();
    deps.dialogs = h.dialogs;
    deps.activity = h.activity.get();
    deps.preferences = &h.store;
    NotchSettings *settings = h.settings.get();
    deps.recognizer = [settings, silence] {
        SpeechRecognizer::Dependencies recognizer;
        recognizer.audioInputFactory = [silence] { return std::make_unique<pelquin::AudioInput>(silence, 1.0); };
        recognizer.settings = [settings] {
            return SpeechRecognizer::Settings{settings->listeningMode(), settings->speechEngine(),
                                              settings->speechLocale(), settings->selectedMicUID(),
                                              settings->localModelFilename()};
        };
        return std::make_unique<SpeechRecognizer>(std::move(recognizer));
    };
    return std::make_unique<QuorbellService>(std::move(deps));
}

// A service whose sessions listen with the program's recogniser to
// `silenceSeconds` of silence, its director server on (and the phone views'
// when asked), the prompter's window built once ahead as the program does
// once its window shows, and a director's page on a thread of its own,
// signed in.
struct DirectorRig
{
    DirectorRig(double silenceSeconds, bool phoneViews)
    {
        const QString silence = dir.filePath(QStringLiteral("silence.wav"));
        if (!speechtest::writeWav(silence, silenceSeconds, [](quint32) { return 0.0; }))
            return;
        h.settings->setSpeechLocale(QStringLiteral("en-US"));
        h.service.reset();
        h.service = serviceWithRecognizer(h, silence);
        h.settings->setDirectorServerPort(remotetest::freePortPair());
        h.settings->setDirectorModeEnabled(true);
        h.service->updateDirectorServer();
        if (phoneViews) {
            h.settings->setBrowserServerPort(remotetest::freePortPair());
            h.settings->setBrowserServerEnabled(true);
            h.service->updateBrowserServer();
        }
        h.service->overlayController()->warmUp();
        page.moveToThread(&thread);
        thread.start();
        const quint16 port = server().wsPort();
        const QString token = server().authToken();
        QMetaObject::invokeMethod(&page, [this, port, token] { page.open(port, token); });
        longestStallMs([&] { return page.received > 0; }, 10000);
        ready = true;
    }
    ~DirectorRig()
    {
        if (!thread.isRunning())
            return;
        QMetaObject::invokeMethod(
            &page, [&] { delete page.socket; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    DirectorServer &server() { return *h.service->session().directorServer(); }

    QTemporaryDir dir;
    ServiceHarness h{ListeningMode::wordTracking, {}, true};
    QThread thread;
    DirectorPage page;
    bool ready = false;
};

void BM_DirectorScript(benchmark::State &state)
{
    const int wordCount = int(state.range(0));
    const QString script = bench::pageText(wordCount, 40);
    DirectorRig rig(120.0, false);
    if (!rig.ready) {
        state.SkipWithError("no silent recording");
        return;
    }
    ServiceHarness &h = rig.h;
    DirectorPage &page = rig.page;

    // The worst iteration counts: the first session of a process (fonts
    // and memory not yet warm) as well as the later ones.
    double worst = 0;
    double worstCpu = 0;
    double laterWorst = 0;
    bool first = true;
    for (auto _ : state) {
        const int before = page.received;
        QElapsedTimer took;
        took.start();
        const double cpuBefore = threadCpuMs();
        QMetaObject::invokeMethod(&page, [&] { page.send(script); });
        const ReadingSession *session = h.service->overlayController()->session();
        const auto *recognizer = qobject_cast<const SpeechRecognizer *>(session->recognizer());
        if (!recognizer) {
            state.SkipWithError("the sessions do not listen with the program's recogniser");
            break;
        }
        double stall = longestStallMs(
            [&] { return h.service->directorIsReading() && page.received > before && recognizer->isListening(); },
            60000);
        state.counters["until_listening_ms"] = double(took.elapsed());
        // Whatever the recogniser still prepares for the page comes soon after.
        stall = std::max(stall, longestStallMs([] { return false; }, 500));
        // What the main thread worked in all, which a busy machine does not
        // stretch as it does the stops (the longest stop is at most this).
        worstCpu = std::max(worstCpu, threadCpuMs() - cpuBefore);
        state.counters["main_thread_cpu_ms"] = worstCpu;
        if (std::exchange(first, false))
            state.counters["first_session_stop_ms"] = stall;
        else
            state.counters["later_sessions_stop_ms"] = laterWorst = std::max(laterWorst, stall);
        worst = std::max(worst, stall);
        state.counters["longest_main_thread_stop_ms"] = worst;
        // Set-up check: the session reads the whole script, and the
        // recogniser listens on it.
        if (!h.service->directorIsReading() || session->page().words.size() < wordCount) {
            state.SkipWithError("the director's script was not taken");
            break;
        }
        if (!recognizer->isListening() || recognizer->sourceText() != session->page().words.join(u' ')
            || !recognizer->error().isEmpty()) {
            state.SkipWithError("the recogniser did not begin on the director's script");
            break;
        }
        // The director edits the page being read, near its end: the stop
        // until the session and the recogniser have the edited page, and a
        // while after.
        const QString edited = script + QStringLiteral(" edited%1").arg(state.iterations());
        const qsizetype wordsBefore = session->page().words.size();
        const int kept = 100;
        // The program keeps the place the director names or the reader's, the nearer.
        const int place = std::min(kept, session->recognizedCharCount());
        QMetaObject::invokeMethod(&page, [&] { page.edit(edited, kept); });
        const double editStall = std::max(
            longestStallMs(
                [&] {
                    return session->page().words.size() > wordsBefore
                        && recognizer->sourceText() == session->page().joinedWords;
                },
                60000),
            longestStallMs([] { return false; }, 500));
        state.counters["edit_of_the_read_page_stop_ms"] =
            std::max(state.counters["edit_of_the_read_page_stop_ms"].value, editStall);
        worst = std::max(worst, editStall);
        state.counters["longest_main_thread_stop_ms"] = worst;
        // Set-up check: the edit reached the session and the recogniser,
        // and the reader's place was kept.
        if (session->page().words.size() <= wordsBefore || recognizer->sourceText() != session->page().joinedWords
            || session->recognizedCharCount() != place || !recognizer->isListening()) {
            state.SkipWithError("the director's edit of the page being read was not taken");
            break;
        }
        state.PauseTiming();
        closeSessionForTest(*h.service);
        longestStallMs([] { return false; }, 200);
        state.ResumeTiming();
    }
    state.counters["words"] = double(h.service->overlayController()->session()->page().words.size());
}
BENCHMARK(BM_DirectorScript)->Arg(10000)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident memory of this process, in megabytes.
double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// The longest script (words of the page text) whose setText fits one
// director message.
QString scriptFillingOneMessage()
{
    QString script = bench::pageText(200000, 40);
    while (DirectorCommand{QStringLiteral("setText"), script, std::nullopt}.toJson().size() > DirectorServer::maxMessageBytes)
        script.truncate(script.lastIndexOf(QLatin1Char(' '), script.size() - 4096));
    return script;
}

// What the program holds after a director's session on a hostile network
// has ended: a thousand idle connections, slow page loads, wrong tokens and
// frames that break the protocol, then two scripts of a whole message each
// (about 1 MiB), edited while three phones watch; the director stops, the
// attackers and the phones go. Goal: resident memory within 30 MB of where
// it was before (after a first small session, which loads what every
// session uses).
void BM_MemoryAfterSession(benchmark::State &state)
{
    DirectorRig rig(600.0, true);
    if (!rig.ready) {
        state.SkipWithError("no silent recording");
        return;
    }
    ServiceHarness &h = rig.h;
    DirectorPage &page = rig.page;
    DirectorServer &server = rig.server();
    BrowserServer &browser = *h.service->session().browserServer();
    const auto waitFor = [](const std::function<bool()> &done) {
        longestStallMs(done, 60000);
        return done();
    };
    const auto endSession = [&] {
        QMetaObject::invokeMethod(&page, [&] { page.socket->sendTextMessage(QStringLiteral("{\"type\":\"stop\"}")); });
        return waitFor([&] { return !h.service->directorIsReading() && !h.service->overlayController()->isShowing(); });
    };
    const QString script = scriptFillingOneMessage();

    for (auto _ : state) {
        // A first small session, and the time for what it let go.
        QMetaObject::invokeMethod(&page, [&] { page.send(bench::pageText(2000, 40)); });
        if (!waitFor([&] { return h.service->directorIsReading(); }) || !endSession()) {
            state.SkipWithError("the first director's session did not run");
            break;
        }
        longestStallMs([] { return false; }, int(DirectorServer::memoryGivenBackAfter.count()) + 2000);
        const double before = residentMb();

        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 1000; ++i)
            idle.push_back(remotetest::socketFrom(remotetest::device(1 + i % 200), i % 2 ? browser.httpPort() : server.httpPort()));
        std::vector<std::unique_ptr<remotetest::DeviceViewer>> strangers;
        for (int i = 0; i < 100; ++i) {
            strangers.push_back(std::make_unique<remotetest::DeviceViewer>(remotetest::device(1 + i % 50)));
            strangers.back()->start(i % 2 ? browser.wsPort() : server.wsPort());
        }
        // Phones that keep only the size of the last state they were sent.
        std::vector<std::unique_ptr<QWebSocket>> phones;
        std::vector<qsizetype> lastState(3, 0);
        for (size_t i = 0; i < lastState.size(); ++i) {
            phones.push_back(std::make_unique<QWebSocket>());
            QObject::connect(phones.back().get(), &QWebSocket::textMessageReceived,
                             [&lastState, i](const QString &message) { lastState[i] = message.size(); });
            phones.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(browser.wsPort())));
        }
        waitFor([&] { return std::all_of(strangers.begin(), strangers.end(), [](const auto &s) { return s->isOpen || s->closed; }); });
        for (size_t i = 0; i < strangers.size(); ++i) {
            // Strangers never read what they are sent.
            strangers[i]->stopReading();
            if (i % 3 == 0)
                strangers[i]->send(DirectorCommand{QStringLiteral("auth"), QString(64, u'0'), std::nullopt}.toJson());
            else if (i % 3 == 1)
                strangers[i]->sendFrame("unmasked", 0x81, false);
            else
                strangers[i]->send(QByteArray(5000, 'x'));
        }
        for (int round = 0; round < 2; ++round) {
            const QString text = script + QStringLiteral(" round%1").arg(round);
            QMetaObject::invokeMethod(&page, [&] { page.send(text); });
            const ReadingSession *session = h.service->overlayController()->session();
            if (!waitFor([&] { return h.service->directorIsReading() && session->page().words.size() > 100000; })) {
                state.SkipWithError("a director's script of a whole message was not taken");
                break;
            }
            for (int edit = 0; edit < 3; ++edit) {
                const QString edited = text + QStringLiteral(" edit%1").arg(edit);
                const qsizetype words = session->page().words.size();
                QMetaObject::invokeMethod(&page, [&] { page.edit(edited, 100); });
                waitFor([&] { return session->page().words.size() > words; });
            }
            // The phones have the page.
            waitFor([&] { return std::all_of(lastState.begin(), lastState.end(), [](qsizetype size) { return size > 500000; }); });
            state.counters["peak_mb"] = std::max(state.counters["peak_mb"].value, residentMb());
            if (!endSession()) {
                state.SkipWithError("the director's stop did not end the session");
                break;
            }
        }
        idle.clear();
        strangers.clear();
        phones.clear();
        waitFor([&] { return server.connectionCount() == 1 && browser.connectionCount() == 0; });
        longestStallMs([] { return false; }, int(DirectorServer::memoryGivenBackAfter.count()) + 2000);
        const double after = residentMb();
        state.counters["before_mb"] = before;
        state.counters["after_mb"] = after;
        state.counters["kept_mb"] = after - before;
        if (after - before > 30) {
            static std::string why;
            why = QStringLiteral("resident memory stayed %1 MB above where it was before the session (%2 MB, peak %3 MB, "
                                 "after %4 MB)")
                      .arg(after - before, 0, 'f', 1)
                      .arg(before, 0, 'f', 1)
                      .arg(state.counters["peak_mb"].value, 0, 'f', 1)
                      .arg(after, 0, 'f', 1)
                      .toStdString();
            state.SkipWithError(why.c_str());
            break;
        }
    }
}
BENCHMARK(BM_MemoryAfterSession)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The page's preparation alone (what can leave the main thread).
void BM_PreparePage(benchmark::State &state)
{
    const QString script = bench::pageText(int(state.range(0)), 40);
    for (auto _ : state) {
        const ReadingPage page = ReadingPage::prepare(script);
        benchmark::DoNotOptimize(page.totalCharCount);
    }
}
BENCHMARK(BM_PreparePage)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::run<QApplication>(argc, argv);
}
