// Reading view costs: one frame of a long page at 1600 x 850, and the timed
// scroll tick of a very long page.

#include "BenchSupport.h"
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
#include <QImage>
#include <QPainter>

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

// The whole reading view: tracking update, layout, painting and the edge fade.
void BM_SpeechScrollViewFrame(benchmark::State &state)
{
    const QStringList words = pageWords(10000);
    SpeechScrollView view;
    view.setFont(readingFont());
    view.resize(1600, 850);
    view.setWords(words);
    view.show();
    QCoreApplication::processEvents();
    const QList<int> wordOffsets = wordCharOffsets(words);
    QImage image(1600, 850, QImage::Format_ARGB32_Premultiplied);
    int frame = 0;
    for (auto _ : state) {
        const int count = wordOffsets[(frame++ % 10) * 999] + 1;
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
