// The remote outputs: one push of the browser view's state (the state of
// the tick and its JSON) for pages of 1k and 10k words, and the server's
// CPU while 50 viewers on loopback follow a 2k-word page at 10 Hz (goal:
// under 5 % of one core). The viewers run on a thread of their own, so the
// CPU time of the main thread is the server's.

#include "BenchSupport.h"
#include "common/FakeReadingRecognizer.h"
#include "common/MemoryPreferencesStore.h"
#include "core/NotchSettings.h"
#include "core/WordSplitting.h"
#include "remote/BrowserServer.h"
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

#include <atomic>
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
    // Room for the fifty viewers of the load benchmark.
    BrowserServer server{{&settings, nullptr, {}, 64}};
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

// Fifty viewers that read every state, on their own thread.
class Viewers : public QObject
{
public:
    Viewers(quint16 port, int count) : m_port(port), m_count(count) {}
    void open()
    {
        for (int i = 0; i < m_count; ++i) {
            auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
            connect(socket, &QWebSocket::connected, this, [this] { ++connected; });
            connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &) { ++received; });
            socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port)));
        }
    }
    std::atomic<int> connected{0};
    std::atomic<qint64> received{0};

private:
    quint16 m_port;
    int m_count;
};

void BM_FiftyViewersAt10Hz(benchmark::State &state)
{
    constexpr int viewerCount = 50;
    Rig rig(2000);
    rig.server.start();
    rig.server.showContent(&rig.session, rig.words, joinedCharCount(rig.words), true);
    QThread thread;
    Viewers viewers(rig.server.wsPort(), viewerCount);
    viewers.moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(&viewers, [&] { viewers.open(); }, Qt::QueuedConnection);
    QElapsedTimer wait;
    wait.start();
    while (viewers.connected < viewerCount && wait.elapsed() < 20000) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }

    double cpuPercent = 0;
    for (auto _ : state) {
        const qint64 receivedBefore = viewers.received;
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
        state.counters["messages_per_s"] = double(viewers.received - receivedBefore) / (double(wall.elapsed()) / 1000.0);
    }
    state.counters["viewers"] = rig.server.connectionCount();
    QMetaObject::invokeMethod(&viewers, [&] { qDeleteAll(viewers.children()); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    rig.server.stop();
}
BENCHMARK(BM_FiftyViewersAt10Hz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::run<QCoreApplication>(argc, argv);
}
