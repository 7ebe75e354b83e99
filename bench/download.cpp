// Download of a large model file from the local hub stand-in through the
// whole download path: transfer, hashing while writing, verification, move;
// and, from the same server in the same run, a plain `curl -o` of the same
// file. Reports both rates, their ratio (goal: at least 0.8) and the
// process's peak resident memory during our download (goal: flat in the
// file size).

#include "BenchSupport.h"
#include "common/HubStandIn.h"
#include "models/LocalSpeechModelStore.h"
#include "models/ModelDownloadManager.h"
#include "models/ModelHub.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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

// Seconds a `curl -o` of the address takes, with the server's event loop
// running meanwhile; nothing when curl fails or writes another size.
std::optional<double> curlSeconds(const QString &address, const QString &target, quint64 size)
{
    QProcess curl;
    QEventLoop loop;
    QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&curl, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), target, address});
    loop.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const bool ok = curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0
                    && quint64(QFileInfo(target).size()) == size;
    QFile::remove(target);
    return ok ? std::optional<double>(seconds) : std::nullopt;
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

    const QString address = hub.baseAddress() + QStringLiteral("bench/model/resolve/main/big.bin");
    long peakGrowthKiB = 0;
    double ourSeconds = 0;
    double curlTotal = 0;
    for (auto _ : state) {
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
        QElapsedTimer timer;
        timer.start();

        manager.download(model, file);
        loop.exec();

        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        ourSeconds += seconds;
        peakGrowthKiB = std::max(peakGrowthKiB, residentKiB().first - before);
        if (!installed) {
            state.SkipWithError(manager.state(file.filename) ? manager.state(file.filename)->message.toStdString().c_str()
                                                             : "download failed");
            return;
        }
        QFile::remove(dir.path() + QStringLiteral("/Models/big.bin"));
        // The same file from the same server with curl, right after ours.
        const std::optional<double> curl = curlSeconds(address, dir.filePath(QStringLiteral("curl.bin")), size);
        if (!curl) {
            state.SkipWithError("curl failed");
            return;
        }
        curlTotal += *curl;
    }
    const double n = double(state.iterations());
    const double ourRate = double(size) * n / ourSeconds / 1e6;
    const double curlRate = double(size) * n / curlTotal / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.counters["pelquin_MB_per_s"] = ourRate;
    state.counters["curl_MB_per_s"] = curlRate;
    state.counters["ratio_to_curl"] = ourRate / curlRate;
    state.counters["peak_rss_growth_MiB"] = double(peakGrowthKiB) / 1024.0;
    state.counters["peak_rss_MiB"] = double(residentKiB().first) / 1024.0;
}

// From 16 MiB to 512 MiB: the memory figures must not grow with the file size;
// the time is that of our download alone.
BENCHMARK(BM_Download)->Arg(16)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    return benchsupport::run<QCoreApplication>(argc, argv);
}
