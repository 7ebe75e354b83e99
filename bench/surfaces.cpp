// Prompter surface costs: one timed-scroll step through the floating view
// (model change, page-end check, control bar, reading view inputs), the same
// step with the window drawn, and one pointer-drag event of a window move.

#include "BenchSupport.h"
#include "account/PelquinActivity.h"
#include "service/QuorbellService.h"
#include "common/MemoryPreferencesStore.h"
#include "core/NotchSettings.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/OverlayContent.h"
#include "overlay/PelquinPrompterPointerRouter.h"
#include "overlay/PrompterPanel.h"
#include "platform/PreferencesStore.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <malloc.h>

namespace {

using bench::NoKeepAwake;
using bench::pageText;

// One floating prompter on a page of the given number of words, shared by the step and drag
// benchmarks. Members are destroyed in reverse order, so the controller goes before the settings
// it points to, and the settings before their store.
struct Session
{
    MemoryPreferencesStore store;
    NotchSettings settings{&store};
    std::unique_ptr<NotchOverlayController> controller;

    explicit Session(int words)
    {
        // Mode and size are set before the controller is built, so the prompter is first laid out
        // with them.
        settings.setListeningMode(ListeningMode::classic);
        settings.setOverlayMode(OverlayMode::floating);
        settings.setNotchWidth(800);
        settings.setTextAreaHeight(600);
        controller = std::make_unique<NotchOverlayController>(&settings, std::make_unique<NoKeepAwake>());
        controller->show(pageText(words), true, [] {});
        // Let the card's fade-in finish: it draws through an opacity effect meanwhile.
        QElapsedTimer clock;
        clock.start();
        // The fade runs on the event loop, so events are pumped for a fixed 600 ms of wall time;
        // sleeping instead would leave it unfinished.
        while (clock.elapsed() < 600)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};

// No events are processed inside the loop, so painting that is merely queued by a step stays out
// of the measured time.
void BM_TimedStep(benchmark::State &state)
{
    Session session(int(state.range(0)));
    OverlayContent *content = session.controller->overlayContent();
    const double words = double(content->words().size());
    double progress = 0;
    for (auto _ : state) {
        progress += 0.1;
        // Ten steps make one word. Progress returns to 0 one word before the end, so a long run
        // never finishes the page: with 200 words it wraps on reaching 199.
        if (progress >= words - 1)
            progress = 0;
        content->setTimerWordProgress(progress);
    }
}
BENCHMARK(BM_TimedStep)->Arg(200)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_TimedStepDrawn(benchmark::State &state)
{
    Session session(int(state.range(0)));
    OverlayContent *content = session.controller->overlayContent();
    PrompterPanel *panel = session.controller->panel();
    // Allocated once outside the loop, so only the clearing and the drawing are timed.
    QImage image(panel->size(), QImage::Format_ARGB32_Premultiplied);
    const double words = double(content->words().size());
    double progress = 0;
    for (auto _ : state) {
        progress += 0.1;
        if (progress >= words - 1)
            progress = 0;
        content->setTimerWordProgress(progress);
        // Without clearing, translucent parts would build up over the frames before. The painter
        // below lives for one iteration, so it has let go of the image by the next fill.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        panel->render(&painter);
    }
}
BENCHMARK(BM_TimedStepDrawn)->Arg(200)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Heap the prompter of one reading session holds for its page, started the
// way the editor starts it (the service prepares the page, the session,
// the prompter window and its reading view), per word of the page.
void BM_PrompterMemory(benchmark::State &state)
{
    for (auto _ : state) {
        MemoryPreferencesStore store;
        NotchSettings settings{&store};
        settings.setListeningMode(ListeningMode::classic);
        QTemporaryDir data;
        PelquinActivity activity{data.filePath(QStringLiteral("activity.json"))};
        QuorbellService::Dependencies sd;
        sd.settings = &settings;
        sd.keepAwake = std::make_unique<NoKeepAwake>();
        sd.preferences = &store;
        sd.activity = &activity;
        // Declared after the store, settings and activity it is given pointers to, so it is
        // destroyed before them.
        QuorbellService service(std::move(sd));
        // The page is set, and the events this queues are run, before the first heap reading; the
        // difference therefore covers what starts with readCurrentPage.
        service.setPages({pageText(int(state.range(0)), 40)});
        QCoreApplication::processEvents();
        malloc_trim(0);
        // uordblks counts bytes in use, so a block both allocated and freed between the two
        // readings cancels out.
        const size_t before = mallinfo2().uordblks;
        if (!service.readCurrentPage()) {
            state.SkipWithError("no prompter");
            return;
        }
        // Shown, faded in and drawn.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 800)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!service.overlayController()->isShowing()) {
            state.SkipWithError("the prompter did not show");
            return;
        }
        const size_t after = mallinfo2().uordblks;
        state.counters["words"] = double(state.range(0));
        state.counters["heap_MB"] = double(after - before) / 1e6;
        // Growth of 5,000,000 bytes on a page of 10,000 words would show as 5 heap_MB and 500
        // bytes_per_word. The benchmark's own time includes the fixed waits, so the counters are
        // the result here.
        state.counters["bytes_per_word"] = double(after - before) / double(state.range(0));
        service.overlayController()->dismiss();
        clock.restart();
        // Gives the dismissal time on the event loop before the service and settings are
        // destroyed.
        while (clock.elapsed() < 600)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}
BENCHMARK(BM_PrompterMemory)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DragEvent(benchmark::State &state)
{
    Session session(200);
    NotchOverlayController *controller = session.controller.get();
    PelquinPrompterPointerRouter &router = controller->pointerRouter();
    const QRectF frame = controller->panel()->frame();
    const QPointF start = frame.topLeft() + QPointF(400, 300);
    // The press is given twice, as a point within the panel and as the same point on the screen,
    // so the two must differ by exactly the frame's top left corner.
    router.begin(QPointF(400, 300), start, controller->panel());
    int step = 0;
    for (auto _ : state) {
        step = (step + 1) % 200;
        // Each event has a new position, so none repeats the one before. The integer half moves y
        // on every second step: steps 2, 3 and 4 give (2, 1), (3, 1) and (4, 2). After (199, 99)
        // the pointer jumps back to the start.
        benchmark::DoNotOptimize(router.continueInteraction(false, start + QPointF(step, step / 2)));
    }
    router.cancel();
}
BENCHMARK(BM_DragEvent)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform while QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
