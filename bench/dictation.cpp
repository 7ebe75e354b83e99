// Every partial result of dictation rewrites the live segment in the page:
// how long one update takes, on its own and through the editor screen (the
// page stored in the service, the text view updated, flashed and the caret
// moved), by page length in characters.
#include "BenchSupport.h"
#include "common/MemoryPreferencesStore.h"
#include "core/NotchSettings.h"
#include "service/QuorbellService.h"
#include "editor/ContentView.h"
#include "voice/DictationManager.h"
#include "editor/EditorDictation.h"
#include "overlay/KeepAwake.h"
#include "platform/PreferencesStore.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace {

QString makePage(int length)
{
    const QString sentence = QStringLiteral("We follow the river down to the valley where the towns grow. ");
    QString page;
    while (page.size() < length)
        page += sentence;
    return page;
}

// Partial results as a recogniser sends them: one more word each time.
QStringList partials(int count)
{
    QStringList out;
    QString text;
    for (int i = 0; i < count; ++i) {
        text += (i ? QStringLiteral(" word") : QStringLiteral("word")) + QString::number(i % 10);
        out << text;
    }
    return out;
}

void BM_SpliceUpdate(benchmark::State &state)
{
    QString page = makePage(int(state.range(0)));
    DictationManager manager;
    EditorDictation dictation(&manager, {[&]() -> std::optional<QString> { return page; },
                                         [&](const QString &text) { page = text; },
                                         [&](int position, int removed, const QString &inserted) {
                                             page.replace(position, removed, inserted);
                                         }});
    const QStringList results = partials(40);
    const QString original = page;
    int i = 0;
    for (auto _ : state) {
        if (i % results.size() == 0) {
            page = original;
            dictation.setEditorCaretPosition(int(page.size() / 2));
            dictation.handleNewSegment();
        }
        dictation.handleTextUpdate(results.at(i % results.size()));
        ++i;
    }
}
BENCHMARK(BM_SpliceUpdate)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ScreenSpliceUpdate(benchmark::State &state)
{
    MemoryPreferencesStore store;
    NotchSettings settings(&store);
    QuorbellService::Dependencies sd;
    sd.settings = &settings;
    sd.keepAwake = std::make_unique<NoKeepAwake>();
    QuorbellService service(std::move(sd));
    const QString original = makePage(int(state.range(0)));
    service.setPages({original});
    ContentView::Dependencies deps;
    deps.service = &service;
    deps.settings = &settings;
    deps.languageDetector = [](const QString &, const QString &) { return std::nullopt; };
    deps.localIPAddress = [] { return std::nullopt; };
    ContentView view(std::move(deps));
    view.resize(900, 600);
    view.show();
    QApplication::processEvents();
    EditorDictation *dictation = view.findChild<EditorDictation *>();
    const QStringList results = partials(40);
    int i = 0;
    for (auto _ : state) {
        if (i % results.size() == 0) {
            state.PauseTiming();
            service.setPages({original});
            dictation->setEditorCaretPosition(int(original.size() / 2));
            dictation->handleNewSegment();
            QApplication::processEvents();
            state.ResumeTiming();
        }
        dictation->handleTextUpdate(results.at(i % results.size()));
        // The caret report and the repaint that follow the update.
        QApplication::processEvents();
        ++i;
    }
}
BENCHMARK(BM_ScreenSpliceUpdate)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::run<QApplication>(argc, argv);
}
