// Reading view costs: one frame of a long page at 1600 x 850 (the whole
// view scrolled to the reading position, as the program shows it: goal
// under 4 ms), and the timed scroll tick of a very long page.

#include "BenchSupport.h"
#include "common/LitPixels.h"
#include "common/MemoryPreferencesStore.h"
#include "core/NotchSettings.h"
#include "overlay/OverlayContent.h"
#include "overlay/PrompterReadingSurface.h"
#include "platform/PreferencesStore.h"
#include "reading/SpeechScrollView.h"
#include "reading/WordFlowLayout.h"
#include "core/WordSplitting.h"
#include "session/ReadingSession.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

QStringList pageWords(int count)
{
    static const QStringList vocabulary{"the", "prompter", "keeps", "reading", "while", "speaker", "talks",
                                        "[pause]", "slowly,", "and", "every", "word", "counts."};
    QStringList words;
    words.reserve(count);
    for (int i = 0; i < count; ++i)
        words << vocabulary[(i * 7 + i / 13) % vocabulary.size()];
    return words;
}

QFont readingFont()
{
    QFont font;
    font.setPixelSize(24);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Scroll offsets spread over the whole page (the column moves up as reading goes on).
QList<double> offsets(const WordFlowLines &lines)
{
    QList<double> result;
    for (int i = 0; i < 10; ++i)
        result << 425 - lines.columnHeight() * i / 10.0;
    return result;
}

// Layout from the shared cache plus painting of the visible lines, per frame.
void BM_WordFlowFrame(benchmark::State &state)
{
    const QStringList words = pageWords(10000);
    const QFont font = readingFont();
    WordFlowLayout layout;
    layout.setInputs(words, font, {}, 1600);
    const QList<double> scroll = offsets(layout.lines());
    QImage image(1600, 850, QImage::Format_ARGB32_Premultiplied);
    int frame = 0;
    for (auto _ : state) {
        const double offset = scroll[frame++ % scroll.size()];
        image.fill(Qt::transparent);
        QPainter painter(&image);
        layout.setInputs(words, font, {}, 1600);
        layout.paint(painter, offset, 850, 20000, WordFlowStyle());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WordFlowFrame)->Unit(benchmark::kMicrosecond);

// Runs the event loop until `done` holds; stops the program with `why`
// after a minute without it.
template <class Done>
void waitFor(Done done, const char *why)
{
    QElapsedTimer deadline;
    deadline.start();
    while (!done()) {
        if (deadline.elapsed() > 60000) {
            std::fprintf(stderr, "%s\n", why);
            std::abort();
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

// The whole reading view as the program shows it: the page laid out, the
// view scrolled to the reading position in the middle of the page, then per
// frame the tracking update of the next word and the view drawn with its
// faded edges.
void BM_SpeechScrollViewFrame(benchmark::State &state)
{
    const QStringList words = pageWords(10000);
    SpeechScrollView view;
    view.setFont(readingFont());
    view.resize(1600, 850);
    view.setWords(words);
    view.show();
    const QList<int> wordOffsets = wordCharOffsets(words);
    constexpr int reading = 5000;
    view.setHighlightedCharCount(wordOffsets[reading] + 1);
    waitFor(
        [&] { return view.layout().lines().items.size() == words.size() && !view.isAnimating(); },
        "the page was not laid out and scrolled to the reading position within a minute");

    // Set-up check: the reading line in the middle holds the word being read,
    // drawn, far down the page.
    QImage image(1600, 850, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const double lineHeight = WordFlowMetrics::of(view.font()).lineHeight;
    const QRect readingLine(0, int(425 - lineHeight / 2), 1600, int(lineHeight));
    const int lit = wordarea::litPixels(image, readingLine);
    const double expected = 425 - view.wordYPositions().value(view.activeWordIndex());
    if (view.activeWordIndex() != reading || std::abs(view.displayedOffset() - expected) > 1
        || view.displayedOffset() > -10000 || lit < readingLine.width() * readingLine.height() / 50) {
        std::fprintf(stderr, "not at the reading position: word %d, offset %.0f (wanted %.0f), %d lit pixels\n",
                     view.activeWordIndex(), view.displayedOffset(), expected, lit);
        std::abort();
    }

    int frame = 0;
    for (auto _ : state) {
        // The next ten words, over and over: the view stays where it is.
        const int count = wordOffsets[reading + frame++ % 10] + 1;
        view.setHighlightedCharCount(count);
        image.fill(Qt::black);
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpeechScrollViewFrame)->Unit(benchmark::kMicrosecond);

// A layout built from scratch (cache miss): once per page, font or width.
void BM_WordFlowBuild(benchmark::State &state)
{
    const QStringList words = pageWords(10000);
    WordFlowLayout layout;
    double width = 1600;
    for (auto _ : state) {
        width = width == 1600 ? 1500 : 1600;
        layout.setInputs(words, readingFont(), {}, width);
    }
}
BENCHMARK(BM_WordFlowBuild)->Unit(benchmark::kMillisecond);

// One 0.05 s tick of timed scrolling on a 50,000-word page, with the reading
// view following it.
void BM_TimedTick(benchmark::State &state)
{
    MemoryPreferencesStore store;
    NotchSettings settings(&store);
    settings.setListeningMode(ListeningMode::classic);
    settings.setScrollSpeed(3);
    OverlayContent content;
    // Timed scrolling: nothing listens.
    ReadingSession session(nullptr);
    const QStringList words = pageWords(50000);
    content.setWords(words);
    content.setTotalCharCount(joinedCharCount(words));
    PrompterReadingSurface surface(&content, &session, &settings, true);
    surface.resize(1600, 850);
    surface.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        if (surface.isDone())
            content.setTimerWordProgress(0);
        surface.scrollTick();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimedTick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::run<QApplication>(argc, argv);
}
