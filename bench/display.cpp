// The full-screen reading view on a 1920 px wide display with a 5,000-word
// page: one frame drawn with the word layout and the word images already
// made (goal: under 4 ms), the same frame mirrored for prompter glass, and
// one timed-scroll step with its frame (which may make the image of one word
// of a line about to come into view; the worst step and the steps over 4 ms
// are reported). Every set-up checks that the frame really shows words where
// the reading view is.
//
// BM_ShownFrame and BM_ShownMirroredFrame take the path of the program's
// external window instead: the external display controller opens its panel
// on an X display (a private Xvfb the program starts), the reader moves on a
// word, and the main thread's CPU time is taken until the window has painted
// and flushed that frame (goal: under 4 ms per shown frame). Their set-up
// grabs the window from the X server and checks that the words are on it.
// BM_ShownScrollFrame (plain and mirrored) lets the same window
// scroll on its own for five seconds, as the timed modes do, and divides the
// main thread's CPU time by the frames it showed.

#include "BenchSupport.h"
#include "common/FakeReadingRecognizer.h"
#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "common/PaintCounter.h"
#include "common/WordArea.h"
#include "core/NotchSettings.h"
#include "overlay/ExternalDisplayView.h"
#include "overlay/OverlayContent.h"
#include "overlay/PrompterPanel.h"
#include "core/WordSplitting.h"
#include "remote/ExternalDisplayController.h"
#include "remote/ScreenProvider.h"
#include "reading/SpeechScrollView.h"
#include "session/ReadingSession.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;

struct Display
{
    MemoryPreferencesStore store;
    NotchSettings settings{&store};
    ManualClock clock;
    FakeReadingRecognizer recognizer;
    ReadingSession session{&recognizer};
    OverlayContent content;
    std::unique_ptr<ExternalDisplayView> view;
    QImage frame;

    Display(ListeningMode mode, std::optional<MirrorAxis> axis)
    {
        settings.setListeningMode(mode);
        settings.setScrollSpeed(3);
        session.setPage(bench::pageText(5000, 60));
        const ReadingPage &page = session.page();
        content.setWords(page.words);
        content.setParagraphBreakBeforeWordIndices(page.paragraphBreaks);
        content.setTotalCharCount(page.totalCharCount);
        content.setHasNextPage(true);
        view = std::make_unique<ExternalDisplayView>(&content, &session, axis, false, &settings, &content, clock);
        view->resize(1920, 1080);
        view->show();
        recognizer.setAudioLevels(QList<qreal>(30, 0.4));
        recognizer.setRecognizedCharCount(page.totalCharCount / 2);
        frame = QImage(view->size(), QImage::Format_ARGB32_Premultiplied);
        // The first frame lays the words out; what is measured reuses it.
        draw();
        clock.advance(2s);
        QCoreApplication::processEvents();
        draw();
        // A frame without its words measures nothing worth knowing.
        const QRect area = wordarea::shownRect(*view);
        const int lit = wordarea::litPixels(frame, area);
        if (area.width() < 1000 || lit < area.width() * area.height() / 50) {
            std::fprintf(stderr, "the frame shows no words: %d lit pixels in %dx%d\n", lit, area.width(),
                         area.height());
            std::abort();
        }
    }
    void draw()
    {
        QPainter painter(&frame);
        view->render(&painter);
    }
};

void BM_Frame(benchmark::State &state)
{
    Display display(ListeningMode::wordTracking, std::nullopt);
    for (auto _ : state)
        display.draw();
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond);

void BM_MirroredFrame(benchmark::State &state)
{
    Display display(ListeningMode::wordTracking, MirrorAxis::horizontal);
    for (auto _ : state)
        display.draw();
}
BENCHMARK(BM_MirroredFrame)->Unit(benchmark::kMillisecond);

void BM_TimedStepFrame(benchmark::State &state)
{
    Display display(ListeningMode::classic, std::nullopt);
    double worst = 0;
    int over = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // One 0.05 s tick moves the text; then the frame is drawn.
        display.clock.advance(50ms);
        if (display.view->isDone())
            state.SkipWithError("the page ran out");
        display.draw();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        worst = std::max(worst, ms);
        over += ms > 4 ? 1 : 0;
    }
    // Each frame makes at most one word image ahead of the lines to come.
    state.counters["worst_ms"] = worst;
    state.counters["steps_over_4ms"] = over;
}
BENCHMARK(BM_TimedStepFrame)->Unit(benchmark::kMillisecond)->Iterations(2000);


// ---- the window the program shows ------------------------------------------

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The X display as the only display, and not the main one: the controller
// takes it for the second display.
class SecondDisplay : public ScreenProvider
{
public:
    QList<QScreen *> screens() const override { return {QGuiApplication::primaryScreen()}; }
    QScreen *mainScreen() const override { return nullptr; }
};

// Runs the event loop until `done` holds; false after a minute without it.
// The loop sleeps between events, as the program's does: processEvents with a
// time limit never waits, and its spinning would be counted as the frame's.
template <class Done>
bool runUntil(Done done)
{
    QElapsedTimer deadline;
    deadline.start();
    QTimer wake;
    wake.start(50);
    while (!done()) {
        if (deadline.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct ShownDisplay
{
    MemoryPreferencesStore store;
    NotchSettings settings{&store};
    FakeReadingRecognizer recognizer;
    ReadingSession session{&recognizer};
    SecondDisplay screens;
    ExternalDisplayController controller{&settings, nullptr, nullptr, &screens};
    PaintCounter counter;
    QList<int> offsets;

    explicit ShownDisplay(ExternalDisplayMode mode, ListeningMode listening = ListeningMode::wordTracking)
    {
        settings.setListeningMode(listening);
        settings.setExternalDisplayMode(mode);
        settings.setMirrorAxis(MirrorAxis::horizontal);
        session.setPage(bench::pageText(5000, 60));
        const ReadingPage &page = session.page();
        offsets = wordCharOffsets(page.words);
        recognizer.setIsListening(true);
        recognizer.setAudioLevels(QList<qreal>(30, 0.4));
        recognizer.setRecognizedCharCount(offsets[1000]);
        controller.show(&session, page.words, page.totalCharCount, page.paragraphBreaks, true);
        ExternalDisplayView *view = controller.view();
        if (!view || !controller.panel() || controller.panel()->width() < 1900)
            fail("the external window did not open on a 1920 px display");
        view->readingView()->installEventFilter(&counter);
        // The window is up, the whole page laid out and the reading line reached.
        if (!runUntil([&] {
                const SpeechScrollView *reading = view->readingView();
                return controller.panel()->isVisible() && counter.paints > 0
                       && reading->layout().lines().items.size() == page.words.size() && !reading->isAnimating();
            }))
            fail("the external window did not settle within a minute");
        // What the X server shows: words where the reading view is.
        const QImage shown = QGuiApplication::primaryScreen()->grabWindow(controller.panel()->winId()).toImage();
        const QRect area = wordarea::shownRect(*view);
        const int lit = wordarea::litPixels(shown, area);
        if (area.width() < 1000 || lit < area.width() * area.height() / 50)
            fail(QStringLiteral("the window shows no words: %1 lit pixels in %2x%3")
                     .arg(lit)
                     .arg(area.width())
                     .arg(area.height()));
    }
    ~ShownDisplay() { controller.dismiss(); }
    [[noreturn]] static void fail(const QString &why)
    {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        std::abort();
    }

    // The reader moves on one word; the main thread's CPU time until the
    // window has shown it (the view's next paint, flushed with it).
    double frame(int word)
    {
        const double before = threadCpuSeconds();
        const int paints = counter.paints;
        recognizer.setRecognizedCharCount(offsets[word]);
        if (!runUntil([&] { return counter.paints > paints; }))
            fail("no frame within a minute");
        return threadCpuSeconds() - before;
    }
};

void shownFrames(benchmark::State &state, ExternalDisplayMode mode)
{
    ShownDisplay display(mode);
    int word = 1000;
    double cpu = 0;
    const int paintsBefore = display.counter.paints;
    for (auto _ : state) {
        // Words 1000 to 4000 over and over: reading, never the page's end.
        word = word >= 4000 ? 1000 : word + 1;
        const double seconds = display.frame(word);
        cpu += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["cpu_ms_per_frame"] = cpu * 1000 / double(std::max<qint64>(1, state.iterations()));
    // Frames the view drew on its own between steps (a scroll easing in) are
    // counted with the step that waited for them.
    state.counters["cpu_ms_per_paint"] = cpu * 1000 / double(std::max(1, display.counter.paints - paintsBefore));
}

void BM_ShownFrame(benchmark::State &state)
{
    shownFrames(state, ExternalDisplayMode::teleprompter);
}
BENCHMARK(BM_ShownFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

void BM_ShownMirroredFrame(benchmark::State &state)
{
    shownFrames(state, ExternalDisplayMode::mirror);
}
BENCHMARK(BM_ShownMirroredFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

// The timed scroll: the text moves on its own, the whole window drawn anew
// at every step. The main thread's CPU time over five seconds of scrolling,
// per frame the window showed.
void BM_ShownScrollFrame(benchmark::State &state, ExternalDisplayMode mode)
{
    ShownDisplay display(mode, ListeningMode::classic);
    ExternalDisplayView *view = display.controller.view();
    double cpu = 0;
    int paints = 0;
    for (auto _ : state) {
        const int paintsBefore = display.counter.paints;
        const double progressBefore = view->timerWordProgress();
        const double before = threadCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        runUntil([&] { return clock.elapsed() >= 5000; });
        const double seconds = threadCpuSeconds() - before;
        const int shown = display.counter.paints - paintsBefore;
        // Set-up check: the text moved and the window drew it.
        if (shown < 20 || view->timerWordProgress() <= progressBefore)
            ShownDisplay::fail(QStringLiteral("the text did not scroll: %1 frames").arg(shown));
        cpu += seconds;
        paints += shown;
        state.SetIterationTime(seconds / shown);
    }
    state.counters["frames_per_s"] = double(paints) / (5.0 * double(state.iterations()));
    state.counters["cpu_ms_per_frame"] = cpu * 1000 / double(std::max(1, paints));
}

BENCHMARK_CAPTURE(BM_ShownScrollFrame, plain, ExternalDisplayMode::teleprompter)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ShownScrollFrame, mirrored, ExternalDisplayMode::mirror)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // Every case runs on a private X server, as the program's windows do.
    QTemporaryDir home;
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, home.filePath(QString::fromLatin1(variable)).toUtf8());
    QProcess server;
    const QString display = benchsupport::startXvfb(server);
    if (display.isEmpty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", display.toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    const int result = benchsupport::run<QApplication>(argc, argv);
    server.terminate();
    server.waitForFinished(3000);
    return result;
}
