// Idle cost of an open prompter: a 10 000-word page in the default window
// (the notch, following the pointer from screen to screen), word tracking on,
// the microphone replaced by a WAV file of a quiet room (faint noise, no
// speech), on a private Xvfb server. Reports the process's CPU time (getrusage) over 30 s
// of wall time as a percentage of one core, and the main thread's share.
//
// Run as build/bench/bench/bench_idle; PELQUIN_IDLE_SECONDS shortens the
// window for a quick look.

#include "BenchSupport.h"
#include "common/SpeechTaskDoubles.h"
#include "common/MemoryPreferencesStore.h"
#include "account/PelquinActivity.h"
#include "core/NotchSettings.h"
#include "overlay/KeepAwake.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "service/QuorbellService.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop, sleeping between events as the program does.
void runFor(double wallSeconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(wallSeconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_IdlePrompter(benchmark::State &state)
{
    const double window = qEnvironmentVariableIsSet("PELQUIN_IDLE_SECONDS")
                              ? qEnvironmentVariable("PELQUIN_IDLE_SECONDS").toDouble()
                              : 30.0;
    NotchSettings &settings = NotchSettings::shared();
    settings.setListeningMode(ListeningMode::wordTracking);
    settings.setSpeechEngine(SpeechEngine::apple);
    settings.setSpeechLocale(QStringLiteral("en-US"));
    settings.setOverlayMode(OverlayMode::pinned);
    settings.setNotchDisplayMode(NotchDisplayMode::followMouse);

    QTemporaryDir dir;
    MemoryPreferencesStore store;
    PelquinActivity activity(dir.filePath(QStringLiteral("activity.json")));
    QuorbellService::Dependencies deps;
    deps.settings = &settings;
    deps.keepAwake = std::make_unique<bench::NoKeepAwake>();
    deps.activity = &activity;
    deps.preferences = &store;
    QuorbellService service(std::move(deps));

    service.setPages({bench::pageText(10000, 120)});
    if (!service.readCurrentPage()) {
        state.SkipWithError("the prompter did not open");
        return;
    }
    // Let the window appear, the fade-in end and the recogniser start.
    runFor(3.0);
    if (!service.overlayController()->isShowing()) {
        state.SkipWithError("the prompter closed");
        return;
    }

    double process = 0, mainThread = 0;
    for (auto _ : state) {
        const double p0 = cpuSeconds(RUSAGE_SELF), t0 = cpuSeconds(RUSAGE_THREAD);
        QElapsedTimer wall;
        wall.start();
        runFor(window);
        const double elapsed = double(wall.nsecsElapsed()) / 1e9;
        process = (cpuSeconds(RUSAGE_SELF) - p0) / elapsed * 100.0;
        mainThread = (cpuSeconds(RUSAGE_THREAD) - t0) / elapsed * 100.0;
        state.SetIterationTime(elapsed);
    }
    state.counters["cpu_percent"] = process;
    state.counters["main_thread_percent"] = mainThread;
    service.overlayController()->dismiss();
    runFor(1.0);
}
BENCHMARK(BM_IdlePrompter)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, home.filePath(QString::fromLatin1(variable)).toUtf8());
    const QString silence = home.filePath(QStringLiteral("silence.wav"));
    // A quiet room: faint noise, far below speech, so the levels move a little.
    quint32 noise = 1;
    if (!speechtest::writeWav(silence, 120.0, [&noise](quint32) {
            noise = noise * 1664525u + 1013904223u;
            return (double(noise >> 8) / double(1u << 24) - 0.5) * 0.004;
        })) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(silence));
        return 1;
    }
    qputenv("PELQUIN_AUDIO_INPUT", silence.toUtf8());

    QProcess server;
    const QString display = benchsupport::startXvfb(server);
    if (display.isEmpty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", display.toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");

    int result = 0;
    {
        QApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    server.terminate();
    server.waitForFinished(3000);
    return result;
}
