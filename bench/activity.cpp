// Practice statistics costs with years of practice: loading and saving the
// statistics file of 10 k and 50 k runs, one build of what the statistics
// page shows over 50 k runs (the visible list and 30 days of minutes after a
// change), and one synchronisation of 10 k unsynced local runs with an
// account history of 10 k other runs, against the account stand-in over
// loopback HTTP (the stand-in answers on the same thread, so its work is
// part of the figure).

#include "BenchSupport.h"
#include "account/PelquinAccount.h"
#include "account/PelquinActivity.h"
#include "common/AccountBackendStandIn.h"
#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "common/MemoryTokenStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

// n runs of one owner, one a day going back from 2026-01-05, a few a day.
QList<PelquinSession> history(int n, const QString &owner, bool synced)
{
    QList<PelquinSession> runs;
    runs.reserve(n);
    const QDateTime newest(QDate(2026, 1, 5), QTime(18, 0), Qt::UTC);
    for (int i = 0; i < n; ++i) {
        PelquinSession s;
        s.id = QUuid::createUuid();
        s.ownerID = owner;
        s.startedAt = newest.addSecs(-qint64(i) * 7 * 3600);
        s.durationSeconds = 60 + i % 900;
        s.wordCount = 100 + i % 1000;
        s.mode = i % 2 ? QStringLiteral("voice") : QStringLiteral("automatic");
        s.title = QStringLiteral("Выступление %1").arg(i);
        s.synced = synced;
        runs << s;
    }
    return runs;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool waitFor(const std::function<bool()> &done, int ms = 600000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void BM_Load(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("activity.json"));
    const QByteArray bytes = PelquinActivity::encode(history(int(state.range(0)), QStringLiteral("user-1"), false));
    writeFile(path, bytes);
    for (auto _ : state) {
        PelquinActivity activity(path);
        if (activity.sessions().size() != state.range(0))
            state.SkipWithError("the file did not load");
    }
    state.counters["file_MiB"] = double(bytes.size()) / (1 << 20);
}
BENCHMARK(BM_Load)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// One finished run: stored at the front and the whole file written again.
void BM_SaveRun(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("activity.json"));
    writeFile(path, PelquinActivity::encode(history(int(state.range(0)), QStringLiteral("user-1"), false)));
    ManualClock clock;
    PelquinActivity activity(path, [] { return std::optional<QString>(QStringLiteral("user-1")); }, &clock);
    for (auto _ : state) {
        activity.begin(QStringLiteral("Доклад"), QStringLiteral("voice"));
        activity.sample(true, 0, 120);
        clock.advance(std::chrono::seconds(90));
        activity.finish();
    }
    if (activity.syncMessage())
        state.SkipWithError("saving failed");
}
BENCHMARK(BM_SaveRun)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// What the statistics page reads after a change: the visible list, the
// totals and the minutes of the last 30 days.
void BM_StatisticsBuild(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("activity.json"));
    QList<PelquinSession> runs = history(int(state.range(0)), QStringLiteral("user-1"), true);
    runs += history(int(state.range(0)) / 10, QStringLiteral("user-2"), true);
    writeFile(path, PelquinActivity::encode(runs));
    PelquinActivity activity(path, [] { return std::optional<QString>(QStringLiteral("user-1")); });
    const QDate today(2026, 1, 5);
    double sum = 0;
    for (auto _ : state) {
        activity.ownerChanged();
        const QList<PelquinSession> visible = activity.visibleSessions();
        sum += activity.totalSeconds() + double(activity.totalWords()) + double(visible.size());
        for (int d = 0; d < 30; ++d)
            sum += activity.minutes(today.addDays(-d));
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_StatisticsBuild)->Arg(50000)->Unit(benchmark::kMillisecond);

// n unsynced local runs of the signed-in user go up one request each; the
// history of n runs recorded elsewhere (plus the n uploaded) comes down and
// the n missing ones are added.
void BM_Sync(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        AccountBackendStandIn backend;
        backend.start();
        MemoryPreferencesStore preferences;
        MemoryTokenStore tokens;
        ManualClock clock;
        const QString user = backend.addUser(QStringLiteral("anna@example.org"), QStringLiteral("secret1"),
                                             QStringLiteral("Анна"));
        PelquinAccountOptions options;
        options.origin = QUrl(backend.origin());
        PelquinAccount account(options, preferences, tokens, clock);
        bool signedIn = false;
        account.authenticate(false, QString(), QStringLiteral("anna@example.org"), QStringLiteral("secret1"),
                             [&](std::optional<PelquinAuthResult>) { signedIn = true; });
        waitFor([&] { return signedIn; });
        for (const PelquinSession &s : history(n, user, true))
            backend.addActivity(user, QJsonDocument::fromJson(*PelquinActivity::encodeUpload(s)).object());
        const QString path = dir.filePath(QStringLiteral("activity.json"));
        writeFile(path, PelquinActivity::encode(history(n, user, false)));
        PelquinActivity::Options store;
        store.storageFile = path;
        store.clock = &clock;
        store.account = &account;
        PelquinActivity activity(std::move(store));
        bool finished = false;
        QObject::connect(&activity, &PelquinActivity::syncFinished, [&] { finished = true; });
        state.ResumeTiming();

        activity.sync();
        waitFor([&] { return finished; });

        state.PauseTiming();
        if (activity.sessions().size() != 2 * n || activity.syncMessage()
            || backend.activityOf(user).size() != 2 * n)
            state.SkipWithError("the synchronisation did not complete");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Sync)->Arg(10000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::run<QCoreApplication>(argc, argv);
}
