// The remote outputs: one push of the browser view's state (the state of
// the tick and its JSON) for pages of 1k and 10k words, the server's CPU
// while as many viewers as the server admits (its own limits: every place,
// each address at its own limit) follow a 2k-word page at 10 Hz (goal:
// under 5 % of one core; the viewers run on a thread of their own, so the
// CPU time of the main thread is the server's), and legitimate users on a
// hostile network (goal: every page load, viewer and director of another
// device gets in while each attack runs).

#include "BenchSupport.h"
#include "common/FakeReadingRecognizer.h"
#include "common/MemoryPreferencesStore.h"
#include "core/NotchSettings.h"
#include "core/WordSplitting.h"
#include "remote/BrowserServer.h"
#include "remote/DirectorServer.h"
#include "remote/RemoteStates.h"
#include "remote/RemoteTestSupport.h"
#include "session/ReadingSession.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <memory>
#include <vector>
#include <ctime>

namespace {

QStringList pageWords(int count)
{
    return bench::pageText(count).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Rig
{
    MemoryPreferencesStore store;
    NotchSettings settings{&store};
    FakeReadingRecognizer recognizer;
    ReadingSession session{&recognizer};
    // The program's own viewer limits.
    BrowserServer server{{&settings, nullptr, {}}};
    QStringList words;

    explicit Rig(int count)
    {
        settings.setListeningMode(ListeningMode::wordTracking);
        settings.setBrowserServerPort(remotetest::freePortPair());
        words = pageWords(count);
        recognizer.setIsListening(true);
        recognizer.setLastSpokenText(QStringLiteral("the prompter keeps reading"));
        server.showContent(&session, words, joinedCharCount(words), true);
    }
};

void BM_BrowserStatePush(benchmark::State &state)
{
    Rig rig(int(state.range(0)));
    qint64 bytes = 0;
    int step = 0;
    for (auto _ : state) {
        // A recogniser that moves and levels that change, as while reading.
        rig.recognizer.setRecognizedCharCount(++step % 5000);
        QList<qreal> levels = rig.recognizer.audioLevels();
        levels.append(double(step % 10) / 10);
        levels.removeFirst();
        rig.recognizer.setAudioLevels(levels);
        const std::optional<QByteArray> json = rig.server.nextState().toJson();
        const QString text = QString::fromUtf8(*json);
        bytes += json->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_BrowserStatePush)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Viewers that read every state, on their own thread, from as many
// devices (loopback addresses) as the per-address limit asks for.
class Viewers : public QObject
{
public:
    Viewers(quint16 port, int count, int perDevice) : m_port(port), m_count(count), m_perDevice(perDevice) {}
    void open()
    {
        for (int i = 0; i < m_count; ++i) {
            m_viewers.push_back(std::make_unique<remotetest::DeviceViewer>(remotetest::device(2 + i / m_perDevice)));
            m_viewers.back()->start(m_port);
        }
    }
    // Called on the viewers' thread.
    int countOpen() const
    {
        return int(std::count_if(m_viewers.begin(), m_viewers.end(),
                                 [](const auto &v) { return v->isOpen && !v->closed; }));
    }
    qint64 countReceived() const
    {
        qint64 sum = 0;
        for (const auto &v : m_viewers)
            sum += v->messages.size();
        return sum;
    }
    void close() { m_viewers.clear(); }
    template <class F>
    auto ask(F f)
    {
        decltype(f()) result{};
        QMetaObject::invokeMethod(this, [&] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }
    int connected() { return ask([this] { return countOpen(); }); }
    qint64 received() { return ask([this] { return countReceived(); }); }

private:
    quint16 m_port;
    int m_count;
    int m_perDevice;
    std::vector<std::unique_ptr<remotetest::DeviceViewer>> m_viewers;
};

void BM_ViewersAt10Hz(benchmark::State &state)
{
    constexpr int viewerCount = BrowserServer::maxViewers;
    Rig rig(2000);
    rig.server.start();
    rig.server.showContent(&rig.session, rig.words, joinedCharCount(rig.words), true);
    QThread thread;
    Viewers viewers(rig.server.wsPort(), viewerCount, BrowserServer::maxViewersPerAddress);
    viewers.moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(&viewers, [&] { viewers.open(); }, Qt::QueuedConnection);
    QElapsedTimer wait;
    wait.start();
    while ((viewers.connected() < viewerCount || rig.server.connectionCount() < viewerCount)
           && wait.elapsed() < 60000) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Set-up check: the server admitted every viewer its limits allow.
    if (rig.server.connectionCount() != viewerCount) {
        state.SkipWithError("the server did not admit its full number of viewers");
        QMetaObject::invokeMethod(&viewers, [&] { viewers.close(); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        return;
    }

    double cpuPercent = 0;
    for (auto _ : state) {
        const qint64 receivedBefore = viewers.received();
        const double cpuBefore = threadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        // The reader moves on a few characters ten times a second.
        QTimer reading;
        int step = 0;
        QObject::connect(&reading, &QTimer::timeout, [&] { rig.recognizer.setRecognizedCharCount(++step * 3); });
        reading.start(100);
        QEventLoop loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        cpuPercent = 100.0 * (threadCpuSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000.0);
        state.counters["server_cpu_percent"] = cpuPercent;
        state.counters["messages_per_s"] =
            double(viewers.received() - receivedBefore) / (double(wall.elapsed()) / 1000.0);
    }
    state.counters["viewers"] = rig.server.connectionCount();
    QMetaObject::invokeMethod(&viewers, [&] { viewers.close(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    rig.server.stop();
}
BENCHMARK(BM_ViewersAt10Hz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- a hostile network -------------------------------------------------------
//
// Each attack of one device (127.0.0.1, no token) runs on the real servers
// with the system clock while another device (127.0.0.2) keeps loading the
// page, connecting a viewer and a director, one after the other, for the
// set time: how many of its attempts succeed and how long the slowest took.

struct HostileRig
{
    MemoryPreferencesStore store;
    NotchSettings settings{&store};
    FakeReadingRecognizer recognizer;
    ReadingSession session{&recognizer};
    BrowserServer browser{{&settings, nullptr, {}}};
    DirectorServer director{{&settings, nullptr, {}}};

    HostileRig()
    {
        settings.setBrowserServerPort(remotetest::freePortPair());
        settings.setDirectorServerPort(remotetest::freePortPair());
        session.setPage(bench::pageText(200));
        browser.start();
        director.start();
        browser.showContent(&session, session.page().words, session.page().totalCharCount, false);
        director.showContent(&session, session.page().words, session.page().totalCharCount);
    }
};

void BM_LegitimateUsersUnderAttack(benchmark::State &state)
{
    using remotetest::DeviceViewer;
    const int attack = int(state.range(0));
    HostileRig rig;
    const quint16 browserPage = rig.settings.browserServerPort();
    const quint16 directorPage = rig.settings.directorServerPort();
    const QByteArray request = remotetest::getRequest("127.0.0.1:" + QByteArray::number(browserPage));

    // The attacker's sockets, by the table.
    std::vector<std::unique_ptr<DeviceViewer>> sockets;
    std::vector<std::unique_ptr<QTcpSocket>> raw;
    int wanted = 0;
    const auto keepUp = [&] {
        switch (attack) {
        case 0: // five idle director connections, reopened as each is dropped
        case 1: // 32 idle phone viewers, held
            std::erase_if(sockets, [](const auto &s) { return s->closed; });
            while (int(sockets.size()) < (attack == 0 ? 5 : 32)) {
                sockets.push_back(std::make_unique<DeviceViewer>(remotetest::device(1)));
                sockets.back()->start(attack == 0 ? quint16(directorPage + 1) : quint16(browserPage + 1));
            }
            break;
        case 2: // slowloris: 32 requests that never end
        case 3: // 1,000 idle connections on the page port
            wanted = attack == 2 ? 32 : 1000;
            std::erase_if(raw, [](const auto &s) { return s->state() == QAbstractSocket::UnconnectedState; });
            while (int(raw.size()) < wanted) {
                raw.push_back(remotetest::socketFrom(remotetest::device(1), browserPage));
                if (attack == 2) {
                    QTcpSocket *s = raw.back().get();
                    QObject::connect(s, &QTcpSocket::connected, s, [s] { s->write("GET / HTTP/1.1\r\nHo"); });
                }
            }
            break;
        }
    };

    int attempts = 0;
    int succeeded = 0;
    double slowest = 0;
    for (auto _ : state) {
        QElapsedTimer run;
        run.start();
        while (run.elapsed() < 10000) {
            keepUp();
            QElapsedTimer took;
            took.start();
            bool ok = false;
            switch (attempts % 3) {
            case 0:
                ok = remotetest::exchangeFrom(remotetest::device(2), browserPage, request, 5000)
                         .startsWith("HTTP/1.1 200 OK");
                break;
            case 1: {
                DeviceViewer viewer(remotetest::device(2));
                ok = viewer.open(quint16(browserPage + 1)) && viewer.waitForMessages(1, 5000) && !viewer.closed;
                break;
            }
            case 2: {
                DeviceViewer page(remotetest::device(2));
                if (page.open(quint16(directorPage + 1))) {
                    page.send(DirectorCommand{QStringLiteral("auth"), rig.director.authToken(), std::nullopt}.toJson());
                    ok = page.waitForMessages(1, 5000) && !page.closed;
                }
                break;
            }
            }
            ++attempts;
            succeeded += ok ? 1 : 0;
            slowest = std::max(slowest, double(took.elapsed()));
        }
    }
    state.counters["attempts"] = attempts;
    state.counters["succeeded"] = succeeded;
    state.counters["slowest_ms"] = slowest;
}
BENCHMARK(BM_LegitimateUsersUnderAttack)
    ->ArgName("attack")
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::run<QCoreApplication>(argc, argv);
}
