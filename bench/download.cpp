// Download of a large model file from the local hub stand-in through the
// whole download path: transfer, hashing while writing, verification, move.
// Reports throughput and the process's peak resident memory during the run.

#include "BenchSupport.h"
#include "common/HubStandIn.h"
#include "models/LocalSpeechModelStore.h"
#include "models/ModelDownloadManager.h"
#include "models/ModelHub.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <string>

namespace {

// Peak and current resident set size in KiB, from /proc/self/status.
std::pair<long, long> residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long hwm = 0;
    long rss = 0;
    while (status >> key) {
        if (key == "VmHWM:")
            status >> hwm;
        else if (key == "VmRSS:")
            status >> rss;
        else
            status.ignore(1 << 12, '\n');
    }
    return {hwm, rss};
}

// Starts a fresh peak measurement (Linux: "5" resets VmHWM to the current RSS).
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

const QByteArray &digestFor(quint64 size)
{
    static std::map<quint64, QByteArray> cache;
    auto it = cache.find(size);
    if (it == cache.end())
        it = cache.emplace(size, HubStandIn::generatedSha256(11, size)).first;
    return it->second;
}

void BM_Download(benchmark::State &state)
{
    const quint64 size = quint64(state.range(0)) << 20;
    const QByteArray digest = digestFor(size);
    HubStandIn hub;
    const std::optional<QString> hubBase = hub.start() ? ModelHub::checkedBaseAddress(hub.baseAddress()) : std::nullopt;
    if (!hubBase) {
        state.SkipWithError("hub stand-in did not start");
        return;
    }
    HubStandIn::File f;
    f.generatedSize = size;
    f.seed = 11;
    hub.setFile("/bench/model/resolve/main/big.bin", f);
    CatalogModel model;
    model.repoID = QStringLiteral("bench/model");
    model.revision = QStringLiteral("main");
    const CatalogQuantFile file{QStringLiteral("big.bin"), QStringLiteral("F16"), size, QString::fromLatin1(digest)};
    model.files = {file};

    long peakGrowthKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        LocalSpeechModelStore store(dir.path() + QStringLiteral("/Models"));
        ModelDownloadOptions options;
        options.hubBase = *hubBase;
        ModelDownloadManager manager(store, options);
        bool installed = false;
        QEventLoop loop;
        QObject::connect(&manager, &ModelDownloadManager::downloadEnded, &loop, [&](const QString &, bool ok) {
            installed = ok;
            loop.quit();
        });
        resetPeak();
        const long before = residentKiB().second;
        state.ResumeTiming();

        manager.download(model, file);
        loop.exec();

        state.PauseTiming();
        peakGrowthKiB = std::max(peakGrowthKiB, residentKiB().first - before);
        if (!installed) {
            state.SkipWithError(manager.state(file.filename) ? manager.state(file.filename)->message.toStdString().c_str()
                                                             : "download failed");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.counters["peak_rss_growth_MiB"] = double(peakGrowthKiB) / 1024.0;
    state.counters["peak_rss_MiB"] = double(residentKiB().first) / 1024.0;
}

// From 16 MiB to 512 MiB: the memory figures must not grow with the file size.
BENCHMARK(BM_Download)->Arg(16)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    return benchsupport::run<QCoreApplication>(argc, argv);
}
