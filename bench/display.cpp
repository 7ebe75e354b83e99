// The full-screen reading view on a 1920 px wide display with a 5,000-word
// page: one frame drawn with the word layout and the word images already
// made (goal: under 4 ms), the same frame mirrored for prompter glass, and
// one timed-scroll step with its frame (which may make the image of one word
// of a line about to come into view; the worst step and the steps over 4 ms
// are reported). Every set-up checks that the frame really shows words where
// the reading view is.

#include "BenchSupport.h"
#include "common/FakeReadingRecognizer.h"
#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "common/WordArea.h"
#include "core/NotchSettings.h"
#include "overlay/ExternalDisplayView.h"
#include "overlay/OverlayContent.h"
#include "session/ReadingSession.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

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

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::run<QApplication>(argc, argv);
}
