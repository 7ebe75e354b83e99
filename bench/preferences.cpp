// Preferences page costs: one repaint of the live preview after a setting
// changed, one step of the width slider with a floating prompter open
// (setting stored, window resized, preview and section refreshed, all
// drawn), and what storing one setting in the settings file costs the
// caller (the window's thread), which every slider step pays as well, also
// with a 10 MB workspace draft in that file.

#include "BenchSupport.h"
#include "account/PelquinDraft.h"
#include "common/MemoryPreferencesStore.h"
#include "core/NotchSettings.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "platform/PreferencesStore.h"
#include "preferences/PelquinPreferencesRows.h"
#include "preferences/PelquinPrompterPreferences.h"
#include "preferences/PelquinSettingsPreview.h"
#include "service/QuorbellService.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QSlider>
#include <QTemporaryDir>

namespace {

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void BM_PreviewRepaint(benchmark::State &state)
{
    MemoryPreferencesStore store;
    NotchSettings settings(&store);
    PelquinSettingsPreview preview(settings);
    preview.resize(340, 560);
    preview.show();
    settle(200);
    QImage image(preview.size(), QImage::Format_ARGB32_Premultiplied);
    int size = 0;
    for (auto _ : state) {
        // A text size step, then the preview drawn as the screen would.
        settings.setCustomFontSize(20 + (size++ % 10) * 2);
        QCoreApplication::processEvents();
        preview.render(&image);
    }
}
BENCHMARK(BM_PreviewRepaint)->Unit(benchmark::kMillisecond);

void BM_WidthSliderStep(benchmark::State &state)
{
    QTemporaryDir dir;
    // The session's statistics go to a folder of the benchmark's own.
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    JsonPreferencesStore store(dir.filePath(QStringLiteral("preferences.json")));
    NotchSettings settings(&store);
    settings.setOverlayMode(OverlayMode::floating);
    settings.setListeningMode(ListeningMode::classic);
    settings.setNotchWidth(NotchSettings::minWidth);
    QuorbellService::Dependencies deps;
    deps.settings = &settings;
    deps.keepAwake = std::make_unique<bench::NoKeepAwake>();
    deps.preferences = &store;
    QuorbellService service(std::move(deps));
    service.setPages({bench::pageText(200)});
    service.readCurrentPage();
    PelquinPreferencesNavigation navigation;
    navigation.setSection(PelquinPreferencesSection::window);
    PelquinPrompterPreferences::Dependencies pageDeps;
    pageDeps.settings = &settings;
    pageDeps.service = &service;
    pageDeps.microphones = [] { return QList<AudioInputDevice>(); };
    pageDeps.languages = {{QStringLiteral("en-US"), QStringLiteral("английский (США)")}};
    PelquinPrompterPreferences page(navigation, [] {}, std::move(pageDeps));
    page.resize(1120, 760);
    page.show();
    settle(600);
    auto *row = page.findChild<PelquinRangeRow *>(QStringLiteral("range_width"));
    if (!row || !service.overlayController()->isShowing()) {
        state.SkipWithError("no width row or no prompter window");
        return;
    }
    QSlider *slider = row->slider();
    slider->setSliderDown(true);
    QImage image(page.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        if (slider->value() >= 60)
            slider->setValue(0);
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCoreApplication::processEvents();
        page.render(&image);
    }
    slider->setSliderDown(false);
    service.overlayController()->dismiss();
    settle(300);
}
BENCHMARK(BM_WidthSliderStep)->Unit(benchmark::kMillisecond);

void BM_SettingStoredOnDisk(benchmark::State &state)
{
    QTemporaryDir dir;
    JsonPreferencesStore store(dir.filePath(QStringLiteral("preferences.json")));
    NotchSettings settings(&store);
    double width = NotchSettings::minWidth;
    for (auto _ : state) {
        width = width >= NotchSettings::maxWidth ? NotchSettings::minWidth : width + 10;
        settings.setNotchWidth(width);
    }
}
BENCHMARK(BM_SettingStoredOnDisk)->Unit(benchmark::kMicrosecond);

// The same step with a 10 MB script stored as the workspace draft in the
// same file: how long the caller's thread (the window's) is stopped by one
// setting stored, and the longest such stop. The file is checked to hold
// the draft before and the last width after.
void BM_SettingStoredWithLargeDraft(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    const QStringList draft{bench::pageText(1'500'000, 40)};
    {
        JsonPreferencesStore store(path);
        PelquinDraft::save(store, draft);
        store.flush();
    }
    if (PelquinDraft::restore(JsonPreferencesStore(path)) != draft || QFileInfo(path).size() < 10'000'000) {
        state.SkipWithError("the draft is not stored in the settings file");
        return;
    }
    JsonPreferencesStore store(path);
    NotchSettings settings(&store);
    double width = NotchSettings::minWidth;
    double longest = 0;
    for (auto _ : state) {
        width = width >= NotchSettings::maxWidth ? NotchSettings::minWidth : width + 10;
        QElapsedTimer stop;
        stop.start();
        settings.setNotchWidth(width);
        longest = std::max(longest, double(stop.nsecsElapsed()) / 1e6);
    }
    store.flush();
    JsonPreferencesStore written(path);
    if (written.number(QStringLiteral("notchWidth")) != width || PelquinDraft::restore(written) != draft) {
        state.SkipWithError("the last setting or the draft did not reach the file");
        return;
    }
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
    state.counters["longest_stop_ms"] = longest;
}
BENCHMARK(BM_SettingStoredWithLargeDraft)->Unit(benchmark::kMicrosecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::run<QApplication>(argc, argv);
}
