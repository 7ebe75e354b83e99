/*
 * Checks how practice runs are timed, counted, stored and read back, and how the text draft
 * survives in the preferences. Most activity tests drive begin(), sample() and finish() on a
 * hand-moved clock, then build a second activity on the same file to see what a restart would
 * find. Files that cannot be read must be set aside, and runs that cannot be saved must stay in
 * memory. The draft tests do the same for stored values, including damaged ones and one too large
 * to be parsed at once. The last tests hold encode() and decode() to each other and to Qt's own
 * JSON writer.
 */
#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "common/WatchedPreferencesStore.h"
#include "common/WithoutFileAccessOverride.h"
#include "account/PelquinActivity.h"
#include "account/PelquinDraft.h"
#include "platform/PreferencesStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <limits>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Everything an activity needs from outside. The activities made here capture `this` and point to
// `clock`, so the harness has to outlive them and must not be moved.
struct ActivityHarness
{
    QTemporaryDir dir;
    ManualClock clock;
    // Asked through a callback. After a change the activity has to be told by ownerChanged()
    // before the visible runs follow.
    QString owner; // empty: nobody signed in
    QString file() const { return dir.filePath(QStringLiteral("Pelquin/activity.json")); }
    // Reads the file anew at each call, so a second make() in a test plays the part of the next
    // start of the application.
    std::unique_ptr<PelquinActivity> make()
    {
        return std::make_unique<PelquinActivity>(
            file(), [this] { return owner.isEmpty() ? std::nullopt : std::optional<QString>(owner); }, &clock);
    }
    // Moves the clock to `seconds` on a scale that starts at 100.
    void at(double seconds)
    {
        // The clock can only be advanced by a difference, so the time already elapsed is taken
        // off: at(110) on a fresh clock moves it by 10 s, and at(170) after that by 60 s.
        clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds - 100))
                      - clock.elapsed());
    }
    // Turns a relative wait into a point on the scale of at(): with 3 s elapsed, wait(2) is
    // at(105), which advances the clock by 2 s.
    void wait(double seconds) { at(100 + std::chrono::duration<double>(clock.elapsed()).count() + seconds); }
};

TEST(PelquinActivity, CountsOnlyActiveIntervals)
{
    struct Step
    {
        double at;
        std::optional<bool> active; // nullopt: finish
    };
    // The run begins at 100 and counts as active at once. In the first row that gives 100 to 110
    // and 170 to 200, 10 + 30 = 40 s. Exactly one second is kept while 0.9 s is dropped, and 30
    // hours are cut to one day, 86400 s.
    const std::pair<std::vector<Step>, double> cases[] = {
        {{{110, false}, {170, true}, {200, std::nullopt}}, 40},
        {{{105, false}, {300, std::nullopt}}, 5},
        {{{100.9, std::nullopt}}, -1}, // under a second: dropped
        {{{101, std::nullopt}}, 1},
        {{{100 + 30 * 3600, std::nullopt}}, 86400},
    };
    for (const auto &[steps, seconds] : cases) {
        ActivityHarness h;
        auto activity = h.make();
        activity->begin(QStringLiteral("Talk"), QStringLiteral("voice"));
        for (const Step &step : steps) {
            h.at(step.at);
            if (step.active)
                activity->sample(*step.active, 0, 0);
            else
                activity->finish();
        }
        // -1 marks a run that must leave no trace: a dropped run does not even cause the file to
        // be created.
        if (seconds < 0) {
            EXPECT_TRUE(activity->sessions().isEmpty());
            EXPECT_FALSE(QFile::exists(h.file()));
        } else {
            ASSERT_EQ(activity->sessions().size(), 1);
            EXPECT_DOUBLE_EQ(activity->sessions().front().durationSeconds, seconds);
        }
    }
}

TEST(PelquinActivity, WordsKeepTheHighestPerPageAndNeverGoNegative)
{
    ActivityHarness h;
    auto activity = h.make();
    activity->sample(true, 0, 99); // no run: ignored
    // Finishing without a run open has to be harmless and must not add an empty run.
    activity->finish();
    EXPECT_TRUE(activity->sessions().isEmpty());
    activity->begin(QStringLiteral("Talk"), QStringLiteral("voice"));
    // Page 0 reports 5 and then 3, as when a reader goes back, and keeps 5. Page 1 adds 7, and the
    // -4 of page 2 counts as 0, which makes 12.
    activity->sample(true, 0, 5);
    activity->sample(true, 0, 3);
    activity->sample(true, 1, 7);
    activity->sample(true, 2, -4);
    // Some time has to pass, or the run would be dropped as shorter than a second and there would
    // be no words to look at.
    h.wait(5);
    activity->finish();
    ASSERT_EQ(activity->sessions().size(), 1);
    EXPECT_EQ(activity->sessions().front().wordCount, 12);
}

TEST(PelquinActivity, BeginStoresTheOpenRunAndTheFileRoundTrips)
{
    ActivityHarness h;
    h.owner = QStringLiteral("user-1");
    auto activity = h.make();
    activity->begin(QStringLiteral("First"), QStringLiteral("automatic"));
    h.wait(2);
    // The owner goes while the first run is still open. That run must keep user-1, since the owner
    // is taken when a run begins and not when it is stored.
    h.owner.clear();
    // No finish() before this: begin() itself closes and stores the run still open, so a forgotten
    // finish() loses nothing.
    activity->begin(QStringLiteral("Second"), QStringLiteral("voice"));
    h.wait(3);
    activity->finish();
    ASSERT_EQ(activity->sessions().size(), 2);
    EXPECT_EQ(activity->sessions()[0].title, QStringLiteral("Second"));
    EXPECT_EQ(activity->sessions()[1].title, QStringLiteral("First"));
    EXPECT_EQ(activity->sessions()[1].ownerID, QStringLiteral("user-1"));
    EXPECT_EQ(activity->sessions()[0].ownerID, std::nullopt);

    QFile file(h.file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray array = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_EQ(array.size(), 2);
    // A run without an owner has no such key at all, rather than a null.
    EXPECT_FALSE(array[0].toObject().contains(QStringLiteral("ownerID")));
    EXPECT_TRUE(array[0].toObject().value(QStringLiteral("startedAt")).toString().endsWith(QLatin1Char('Z')));
    EXPECT_EQ(array[1].toObject().value(QStringLiteral("wordCount")).type(), QJsonValue::Double);

    auto reloaded = h.make();
    EXPECT_EQ(reloaded->sessions(), activity->sessions());
}

// A write of the statistics killed halfway leaves its new file beside
// them: the next start removes it, unless a living writer (another
// instance) still holds it.
TEST(PelquinActivity, WhatAKilledWriteLeftIsRemovedAtTheNextStart)
{
    ActivityHarness h;
    {
        // A complete run first, in a scope of its own, so that the folder and a good file exist
        // and their writer is gone before the leftovers are laid beside them.
        auto first = h.make();
        first->begin(QStringLiteral("Talk"), QStringLiteral("voice"));
        h.wait(2);
        first->finish();
    }
    const QString folder = QFileInfo(h.file()).absolutePath();
    // Both leftovers carry the name of the statistics file with a dot before it and a suffix after
    // it; they differ only in who still holds them.
    const QString killed = folder + QStringLiteral("/.activity.json.Ab12Cd");
    const QString held = folder + QStringLiteral("/.activity.json.Xy34Zw");
    for (const QString &path : {killed, held}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '['));
    }
    // A flock() lock belongs to the opened file, not to the process. A lock taken through this
    // descriptor therefore shuts out the activity's own attempt on the same file, just as one held
    // by another instance would.
    const int fd = ::open(QFile::encodeName(held).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto activity = h.make();
    // The good file is loaded as usual; the leftovers neither replace it nor cause it to be set
    // aside.
    EXPECT_EQ(activity->sessions().size(), 1);
    EXPECT_FALSE(QFile::exists(killed));
    EXPECT_TRUE(QFile::exists(held));
    ::close(fd);
}

TEST(PelquinActivity, OneBadElementEmptiesTheListAndTheFileIsKeptAside)
{
    ActivityHarness h;
    QDir().mkpath(QFileInfo(h.file()).absolutePath());
    QFile file(h.file());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A single field is missing, the title; the rest is valid. The list is not loaded in part,
    // because a save of the remainder would lose the run that was left out.
    file.write(R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","startedAt":"2025-03-01T09:30:00Z",)"
               R"("durationSeconds":5,"wordCount":3,"mode":"voice","synced":false}])");
    file.close();
    auto activity = h.make();
    EXPECT_TRUE(activity->sessions().isEmpty());
    // The unreadable file is kept aside, and the next save starts a new one.
    ASSERT_FALSE(activity->setAsidePath().isEmpty());
    EXPECT_TRUE(QFile::exists(activity->setAsidePath()));
    activity->begin(QStringLiteral("Talk"), QStringLiteral("voice"));
    h.wait(2);
    activity->finish();
    // The new file holds the new run alone: nothing is taken back from the one set aside.
    EXPECT_EQ(h.make()->sessions().size(), 1);
    QFile aside(activity->setAsidePath());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The old content is still there after a save, recognised by the end of its id.
    EXPECT_TRUE(aside.readAll().contains("00C04FC964FF"));
}

// A history that exists but may not be read (its permissions) is treated
// like one that does not decode: set aside, never written over.
TEST(PelquinActivity, AFileThatCannotBeReadIsSetAsideNotWrittenOver)
{
    ActivityHarness h;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(h.file()).absolutePath()));
    const QByteArray history = R"([{"durationSeconds":5,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","mode":"voice",)"
                               R"("startedAt":"2025-03-01T09:30:00Z","synced":false,"title":"Years of practice",)"
                               R"("wordCount":3}])";
    // Makes sure the content itself is good, so that the refusal below can come from the
    // permissions alone.
    ASSERT_TRUE(PelquinActivity::decode(history).has_value());
    {
        QFile file(h.file());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(history);
    }
    ASSERT_TRUE(QFile::setPermissions(h.file(), QFileDevice::Permissions()));
    // Declared outside the scope below, because the activity has to live on after the file access
    // override is given back.
    std::unique_ptr<PelquinActivity> activity;
    {
        // As the user it belongs to would meet it, root included.
        WithoutFileAccessOverride asUser;
        // Tries the same access first. Where the file opens in spite of its permissions, the case
        // cannot be produced and the test is skipped rather than failed.
        if (QFile probe(h.file()); probe.open(QIODevice::ReadOnly))
            GTEST_SKIP() << "a file without permissions can still be read here";
        // Built while the override is off, since the file is read during construction and that is
        // the moment that has to fail.
        activity = h.make();
    }
    EXPECT_TRUE(activity->sessions().isEmpty());
    const QString aside = activity->setAsidePath();
    ASSERT_FALSE(aside.isEmpty());
    activity->begin(QStringLiteral("Talk"), QStringLiteral("voice"));
    h.wait(2);
    activity->finish();

    // The file set aside may still have its empty permissions, so the owner's rights come back
    // before its bytes are compared.
    QFile::setPermissions(aside, QFile::ReadOwner | QFile::WriteOwner);
    QFile kept(aside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Byte for byte the old history: it was moved out of the way, not rewritten.
    EXPECT_EQ(kept.readAll(), history);
    const auto reloaded = h.make();
    ASSERT_EQ(reloaded->sessions().size(), 1);
    EXPECT_EQ(reloaded->sessions().front().title, QStringLiteral("Talk"));
}

TEST(PelquinActivity, FailedSaveSetsTheMessageAndKeepsTheRun)
{
    ActivityHarness h;
    // A file where the folder should be: the folder cannot be made.
    QFile blocker(h.dir.filePath(QStringLiteral("Pelquin")));
    // The file is created empty and takes the folder's name, so making the folder fails for the
    // superuser too; no permissions are involved.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto activity = h.make();
    activity->begin(QStringLiteral("Talk"), QStringLiteral("voice"));
    h.wait(2);
    activity->finish();
    // A failed save reports through syncMessage(), the same place as a failed synchronisation, so
    // the two share one message.
    EXPECT_EQ(activity->syncMessage(), QStringLiteral("Не удалось сохранить статистику на этом компьютере."));
    EXPECT_EQ(activity->sessions().size(), 1);
    EXPECT_EQ(activity->visibleSessions().size(), 1);
    // Once the folder can be made, the next save writes every run kept.
    ASSERT_TRUE(QFile::remove(blocker.fileName()));
    activity->begin(QStringLiteral("Again"), QStringLiteral("voice"));
    h.wait(2);
    activity->finish();
    // Both runs are in the file. A save writes the whole list, so the run whose own save had
    // failed is made good by the next one.
    EXPECT_EQ(h.make()->sessions(), activity->sessions());
    EXPECT_EQ(activity->sessions().size(), 2);
}

TEST(PelquinActivity, AReadOnlyFolderKeepsTheRunInMemoryWithTheMessage)
{
    ActivityHarness h;
    const QString folder = QFileInfo(h.file()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder));
    // Reading and entering stay allowed while writing is not, so the history can be looked for but
    // no new file can be made beside it.
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    // Permission bits do not stop the superuser: there, a folder of the
    // process filesystem stands in, where no file can be made.
    const QString file = ::geteuid() == 0 ? QStringLiteral("/proc/self/activity.json") : h.file();
    // No owner callback is given, which counts as nobody signed in: the run gets no owner and is
    // visible without one.
    PelquinActivity activity(file, nullptr, &h.clock);
    activity.begin(QStringLiteral("Talk"), QStringLiteral("voice"));
    h.wait(2);
    activity.finish();
    EXPECT_EQ(activity.syncMessage(), QStringLiteral("Не удалось сохранить статистику на этом компьютере."));
    // The run shows and is counted in the total although it is not on the disk; a failed save must
    // not hide what was just practised.
    ASSERT_EQ(activity.visibleSessions().size(), 1);
    EXPECT_EQ(activity.visibleSessions().front().title, QStringLiteral("Talk"));
    EXPECT_EQ(activity.totalSeconds(), 2);
    EXPECT_FALSE(QFile::exists(file));
    // The right to write comes back so that the temporary folder can be removed at the end.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(PelquinActivity, TheStoredFileHasItsExactForm)
{
    ActivityHarness h;
    h.owner = QStringLiteral("user-7");
    auto activity = h.make();
    activity->begin(QStringLiteral("Доклад \"Q1\""), QStringLiteral("automatic"));
    // 1.5 s and then 1 s make the 2.5 in the file. The clock starts at 09:00:00, so the second run
    // begins at 09:00:02.5 and is written as 09:00:02, its fraction cut.
    h.wait(1.5);
    activity->sample(true, 0, 12);
    h.wait(1);
    activity->finish();
    h.owner.clear();
    activity->begin(QStringLiteral("Talk"), QStringLiteral("voice"));
    h.wait(2);
    activity->finish();
    ASSERT_EQ(activity->sessions().size(), 2);
    // Newest run first, keys in alphabetical order, no white space, ids in upper case, whole
    // lengths without a decimal point. The run without an owner lacks the ownerID key. A change of
    // any of this alters files users already have.
    const QByteArray expected =
        "[{\"durationSeconds\":2,\"id\":\""
        + activity->sessions()[0].id.toString(QUuid::WithoutBraces).toUpper().toLatin1()
        + "\",\"mode\":\"voice\",\"startedAt\":\"2026-01-05T09:00:02Z\",\"synced\":false,\"title\":\"Talk\","
          "\"wordCount\":0},"
          "{\"durationSeconds\":2.5,\"id\":\""
        + activity->sessions()[1].id.toString(QUuid::WithoutBraces).toUpper().toLatin1()
        + "\",\"mode\":\"automatic\",\"ownerID\":\"user-7\",\"startedAt\":\"2026-01-05T09:00:00Z\",\"synced\":false,"
          "\"title\":\""
        + QStringLiteral("Доклад \\\"Q1\\\"").toUtf8() + "\",\"wordCount\":12}]";
    QFile file(h.file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), expected);
}

TEST(PelquinActivity, VisibleRunsFollowTheOwnerInStableStartOrder)
{
    ActivityHarness h;
    QDir().mkpath(QFileInfo(h.file()).absolutePath());
    QFile file(h.file());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // `n` becomes both the end of the id and the title, so a list of titles tells which runs are
    // shown and in what order. A null owner leaves the key out.
    const auto run = [](int n, const char *start, const char *owner, double seconds, qint64 words) {
        QJsonObject o{{QStringLiteral("id"),
                       QStringLiteral("00000000-0000-4000-8000-0000000000%1").arg(n, 2, 10, QLatin1Char('0'))},
                      {QStringLiteral("startedAt"), QString::fromLatin1(start)},
                      {QStringLiteral("durationSeconds"), seconds},
                      {QStringLiteral("wordCount"), words},
                      {QStringLiteral("mode"), QStringLiteral("voice")},
                      {QStringLiteral("title"), QString::number(n)},
                      {QStringLiteral("synced"), false}};
        if (owner)
            o.insert(QStringLiteral("ownerID"), QString::fromLatin1(owner));
        return o;
    };
    // Runs 1, 3 and 5 begin at the same moment and stand in this order in the file; run 6 belongs
    // to an owner whose name merely starts like "anna".
    file.write(QJsonDocument(QJsonArray{run(1, "2026-01-03T10:00:00Z", "anna", 60, 10),
                                        run(2, "2026-01-04T10:00:00Z", nullptr, 30, 4),
                                        run(3, "2026-01-03T10:00:00Z", "anna", 120, 20),
                                        run(4, "2026-01-05T08:00:00Z", "anna", 90, 5),
                                        run(5, "2026-01-03T10:00:00Z", "anna", 30, 1),
                                        run(6, "2026-01-04T10:00:00Z", "anna-2", 600, 50)})
                   .toJson(QJsonDocument::Compact));
    file.close();
    auto activity = h.make();
    const auto titles = [&] {
        QStringList list;
        for (const PelquinSession &s : activity->visibleSessions())
            list << s.title;
        return list;
    };
    // Signed out: the run without owner only.
    EXPECT_EQ(titles(), QStringList{QStringLiteral("2")});
    EXPECT_EQ(activity->totalSeconds(), 30);
    EXPECT_EQ(activity->totalWords(), 4);

    int changes = 0;
    QObject::connect(activity.get(), &PelquinActivity::sessionsChanged, [&] { ++changes; });
    // Changing the variable alone does nothing to the list; ownerChanged() makes the activity ask
    // again and announces the change once.
    h.owner = QStringLiteral("anna");
    activity->ownerChanged();
    EXPECT_EQ(changes, 1);
    // Later starts first; the three equal starts keep their stored order.
    EXPECT_EQ(titles(),
              (QStringList{QStringLiteral("4"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("5")}));
    // Runs 4, 1, 3 and 5: 90 + 60 + 120 + 30 = 300 seconds, and 5 + 10 + 20 + 1 = 36 words. Run 6
    // would have added 600 seconds.
    EXPECT_EQ(activity->totalSeconds(), 300);
    EXPECT_EQ(activity->totalWords(), 36);
    // Minutes per calendar day of the local time zone.
    for (const PelquinSession &s : activity->sessions()) {
        // Worked out anew for each day, because the day a UTC start falls on depends on the time
        // zone of the machine running the test. Fixed numbers would hold in some zones and fail in
        // others.
        double expected = 0;
        for (const PelquinSession &v : activity->visibleSessions())
            if (v.startedAt.toLocalTime().date() == s.startedAt.toLocalTime().date())
                expected += v.durationSeconds / 60;
        EXPECT_DOUBLE_EQ(activity->minutes(s.startedAt.toLocalTime().date()), expected) << s.title.toStdString();
    }
    // A day without runs and an invalid date both give zero, so a caller need not check the date
    // first.
    EXPECT_EQ(activity->minutes(QDate(2025, 1, 1)), 0);
    EXPECT_EQ(activity->minutes(QDate()), 0);

    // A new run goes to the front and shows at once.
    activity->begin(QStringLiteral("new"), QStringLiteral("voice"));
    h.wait(3);
    activity->finish();
    // The clock stands at 2026-01-05 09:00 or a little later, after run 4 at 08:00, so the new run
    // is the first by start time too.
    EXPECT_EQ(titles().front(), QStringLiteral("new"));
    EXPECT_EQ(activity->totalSeconds(), 303);

    // Nobody has runs under an owner who has none.
    h.owner = QStringLiteral("boris");
    activity->ownerChanged();
    EXPECT_TRUE(titles().isEmpty());
    EXPECT_EQ(activity->totalSeconds(), 0);
    EXPECT_EQ(activity->totalWords(), 0);
    EXPECT_EQ(activity->minutes(QDate(2026, 1, 3)), 0);
    // The six runs of the file and the new one are all still held, though the present owner sees
    // none of them.
    EXPECT_EQ(activity->sessions().size(), 7);
}

TEST(PelquinActivity, WordSumsSaturateAndStayInTheFilesRange)
{
    ActivityHarness h;
    auto activity = h.make();
    activity->begin(QStringLiteral("Talk"), QStringLiteral("voice"));
    // Two pages at the largest 64-bit value: a plain sum would overflow, which is undefined for
    // signed integers. The sum has to stop at the limit and is then cut to what the file takes.
    activity->sample(true, 0, std::numeric_limits<qint64>::max());
    activity->sample(true, 1, std::numeric_limits<qint64>::max());
    h.wait(2);
    activity->finish();
    ASSERT_EQ(activity->sessions().size(), 1);
    // 2^53 is the largest word count decode() accepts. Anything above it would be written and then
    // refused, and the whole file would be set aside at the next start.
    EXPECT_EQ(activity->sessions().front().wordCount, qint64(1) << 53);
    EXPECT_EQ(h.make()->sessions(), activity->sessions()); // the saved file loads

    // 1100 runs of 2^53 words each sum to more than a 64-bit integer holds.
    QJsonArray many;
    // 1024 times 2^53 is already 2^63, one more than the largest qint64, so 1100 runs at the
    // highest allowed count are certain to pass it.
    for (int i = 0; i < 1100; ++i)
        many.append(QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                {QStringLiteral("startedAt"), QStringLiteral("2026-01-03T10:00:00Z")},
                                {QStringLiteral("durationSeconds"), 86400},
                                {QStringLiteral("wordCount"), 9007199254740992.0},
                                {QStringLiteral("mode"), QStringLiteral("voice")},
                                {QStringLiteral("title"), QStringLiteral("T")},
                                {QStringLiteral("synced"), true}});
    QFile file(h.file());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(many).toJson(QJsonDocument::Compact));
    file.close();
    // Reads the file just written over; `activity` still holds its single run and must not save
    // again after this point.
    auto full = h.make();
    ASSERT_EQ(full->sessions().size(), 1100);
    // The total stops at the largest value instead of turning negative. The seconds are summed as
    // doubles and come out exactly, 95,040,000.
    EXPECT_EQ(full->totalWords(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(full->totalSeconds(), 1100.0 * 86400);
}

TEST(PelquinDraft, StoredValuesAndTypes)
{
    MemoryPreferencesStore store;
    // "Nothing stored" and "an empty list stored" are different answers: nullopt here, an empty
    // list after the save below.
    EXPECT_EQ(PelquinDraft::restore(store), std::nullopt);
    PelquinDraft::save(store, {});
    EXPECT_EQ(PelquinDraft::restore(store), QStringList());
    PelquinDraft::save(store, {QStringLiteral("one"), QStringLiteral("two")});
    EXPECT_EQ(PelquinDraft::restore(store), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));

    // A value that is not a clean list keeps every text it holds, and says
    // it is damaged so that the value is kept aside first.
    const QString key = QString::fromLatin1(PelquinDraft::key);
    // Texts are picked out of a damaged value in their order, and other items, nested lists
    // included, are skipped. A lone text becomes one page. If no text is found in a damaged value,
    // the answer is nullopt and not an empty list.
    const struct
    {
        const char *name;
        QJsonValue stored;
        std::optional<QStringList> pages;
        // Tells the caller to keep the stored value aside before a new draft replaces it, since
        // `pages` may hold less than the value did. It is set even when every text was recovered,
        // as with a plain text in place of a list.
        bool damaged;
    } cases[] = {
        {"wrong-typed items", QJsonArray{QStringLiteral("МОЙ ТЕКСТ"), 5, QJsonValue::Null}, QStringList{"МОЙ ТЕКСТ"},
         true},
        {"texts around others", QJsonArray{"a", QJsonObject{}, "b", QJsonArray{"c"}, true}, QStringList{"a", "b"}, true},
        {"a plain text", QStringLiteral("МОЙ ТЕКСТ"), QStringList{"МОЙ ТЕКСТ"}, true},
        {"no text at all", QJsonArray{5, QJsonValue::Null}, std::nullopt, true},
        {"a number", 3, std::nullopt, true},
        {"an object", QJsonObject{{"pages", "x"}}, std::nullopt, true},
        {"a clean list", QJsonArray{"a", ""}, QStringList{"a", ""}, false},
        {"an empty list", QJsonArray{}, QStringList{}, false},
    };
    for (const auto &c : cases) {
        store.setValue(key, c.stored);
        const PelquinDraft::Stored stored = PelquinDraft::restoreStored(store);
        EXPECT_EQ(stored.pages, c.pages) << c.name;
        EXPECT_EQ(stored.damaged, c.damaged) << c.name;
        // restore() gives the same pages without the flag, so a caller that may overwrite the
        // value needs restoreStored().
        EXPECT_EQ(PelquinDraft::restore(store), c.pages) << c.name;
    }
    store.remove(key);
    // A missing value is not a damaged one: there is nothing to keep aside.
    EXPECT_FALSE(PelquinDraft::restoreStored(store).damaged);

    // The document the draft belongs to, beside it.
    EXPECT_EQ(PelquinDraft::restoreDocument(store), std::nullopt);
    // The digest is 32 raw bytes in memory and is stored as 64 hexadecimal digits under "sha256".
    const PelquinDraft::Document talk{QStringLiteral("/home/u/Talk.quorbell"), QByteArray(32, '\x7f'), QString()};
    PelquinDraft::saveDocument(store, talk);
    EXPECT_EQ(PelquinDraft::restoreDocument(store), talk);
    const PelquinDraft::Document saved{talk.path, talk.digest, QStringLiteral("a-save")};
    PelquinDraft::saveDocument(store, saved);
    EXPECT_EQ(PelquinDraft::restoreDocument(store), saved);
    // Saving nullopt takes the stored document away, so a new draft is not tied to the document of
    // the last one.
    PelquinDraft::saveDocument(store, std::nullopt);
    EXPECT_EQ(PelquinDraft::restoreDocument(store), std::nullopt);
    const QString documentKey = QString::fromLatin1(PelquinDraft::documentKey);
    // The record is taken whole or not at all. A bare path, a missing digest, one that is not
    // hexadecimal or one of 4 digits instead of 64 each give nullopt, not a document with half its
    // fields.
    for (const QJsonValue &malformed :
         {QJsonValue(QStringLiteral("/home/u/Talk.quorbell")), QJsonValue(QJsonObject{{"path", "/a"}}),
          QJsonValue(QJsonObject{{"path", "/a"}, {"sha256", "not hex"}}),
          QJsonValue(QJsonObject{{"path", ""}, {"sha256", QString(64, QLatin1Char('a'))}}),
          QJsonValue(QJsonObject{{"path", "/a"}, {"sha256", "abcd"}})}) {
        store.setValue(documentKey, malformed);
        EXPECT_EQ(PelquinDraft::restoreDocument(store), std::nullopt)
            << QJsonDocument(QJsonArray{malformed}).toJson().constData();
    }
}

// A draft of megabytes is read from the settings file's text without a
// parse of it, and comes back as the parse would give it: every escape,
// a pair of surrogates, a plain text (one page, kept aside first); a list
// holding something other than texts is read as any value is.
TEST(PelquinDraft, ALongDraftIsReadFromItsTextAsAParseReadsIt)
{
    // Raw strings, so the backslashes reach the file as JSON escapes. Beside ordinary ones there
    // are pairs of surrogates, a lone second half, an escape JSON does not know and hexadecimal
    // digits in both cases; a reader of the raw text has to treat all of them as Qt's parser does.
    const QByteArray escapes = R"(\"\u0417\u0434\u0435\u0441\u044c\" \\ \/ \b\f\n\r\t )"
                               R"(\ud83c\uddf7\ud83c\uddfa \udc00 \x \u00a0\u0301 \u041C\u041e\u0419 )";
    const QByteArray utf8 = "Здесь было тихо, и мы шли дальше. 🇷🇺 e\xcc\x81 ";
    const QByteArray longPage = "\"" + utf8.repeated(20'000) + escapes.repeated(10'000) + "\"";
    // Below this size the store has no reason to leave the value unread, and the cases would pass
    // without touching the path they are about.
    ASSERT_GT(longPage.size(), JsonPreferencesStore::largeValueBytes);
    const struct
    {
        const char *name;
        QByteArray text;
        // False where something other than a text turns up in the list: the direct reader gives up
        // there and the value goes through the ordinary parse.
        bool unparsed; // read without a parse of the value
    } cases[] = {
        {"a list of texts", "[\n  " + longPage + ",\n  \"\",\n  \"" + escapes + "\"\n]", true},
        {"a plain text", longPage, true},
        {"a list with a number in it", "[" + longPage + ", 5, \"b\"]", false},
        {"a list with an object in it", "[{\"a\": " + longPage + "}, \"b\"]", false},
    };
    const QString key = QString::fromLatin1(PelquinDraft::key);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        // Put together by hand and not by a JSON writer, which would replace the escapes with
        // characters of its own choice before they were tested.
        const QByteArray file = "{\"" + QByteArray(PelquinDraft::key) + "\": " + c.text + "}";
        {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        WatchedPreferencesStore store(path);
        ASSERT_TRUE(store.setAsidePath().isEmpty()) << store.lastError().toStdString();
        // After opening the file the store still has the value as raw text, so any parse noted
        // below was caused by restoreStored().
        ASSERT_TRUE(store.unreadValue(key).has_value());
        const PelquinDraft::Stored stored = PelquinDraft::restoreStored(store);
        EXPECT_EQ(store.parsed.contains(key), !c.unparsed);

        // What the value's parse gives.
        MemoryPreferencesStore parsed;
        // The reference: Qt parses the same bytes, and the result goes through the ordinary path
        // of a store that holds values already parsed.
        parsed.setValue(key, QJsonDocument::fromJson(file).object().value(key));
        const PelquinDraft::Stored expected = PelquinDraft::restoreStored(parsed);
        ASSERT_TRUE(expected.pages.has_value());
        // Compared inside EXPECT_TRUE, because a failing EXPECT_EQ would print both lists,
        // megabytes of text.
        EXPECT_TRUE(stored.pages == expected.pages);
        EXPECT_EQ(stored.damaged, expected.damaged);
    }
}

} // namespace

// Every element the store reads, it writes back in a form that reads again
// as the same session; whatever it cannot write that way, it refuses.
TEST(PelquinActivity, DecodeAcceptsOnlyWhatItWritesBack)
{
    // Lengths and counts are inserted as text, not as numbers, so values a double cannot hold,
    // such as 1e400, reach decode() as they stand.
    const auto element = [](const QString &startedAt, const QByteArray &duration, const QByteArray &words) {
        return "[{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"startedAt\":\"" + startedAt.toUtf8()
               + "\",\"durationSeconds\":" + duration + ",\"wordCount\":" + words
               + ",\"mode\":\"voice\",\"title\":\"T\",\"synced\":false}]";
    };
    const struct Case
    {
        const char *startedAt;
        const char *duration;
        const char *words;
        // The rows lie on both sides of each limit. After 9007199254740992, which is 2^53, comes
        // 9007199254740994, the next number a double can tell apart. Half a second in the start is
        // refused here, though the history reader accepts it: the file writes whole seconds, so it
        // would not come back the same.
        bool accepted;
    } cases[] = {
        {"2024-05-01T10:00:00Z", "12.5", "40", true},
        {"0001-01-01T00:00:00Z", "0", "0", true},
        {"9999-12-31T23:59:59Z", "86400", "9007199254740992", true},
        {"-2024-05-01T10:00:00Z", "12.5", "40", false}, // parses, but writes back as ""
        {"+2024-05-01T10:00:00Z", "12.5", "40", false},
        {"2024-5-1T10:00:00Z", "12.5", "40", false},
        {"2024-05-01T10:00:00", "12.5", "40", false},
        {"2024-05-01T10:00:00.5Z", "12.5", "40", false},
        {"2024-05-01T10:00:00Z", "-1", "40", false},
        {"2024-05-01T10:00:00Z", "1e400", "40", false},
        {"2024-05-01T10:00:00Z", "12.5", "1e300", false}, // was read as 0
        {"2024-05-01T10:00:00Z", "12.5", "-3", false},
        {"2024-05-01T10:00:00Z", "12.5", "9007199254740994", false},
        {"2024-05-01T10:00:00Z", "12.5", "2.5", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.startedAt) + " " + c.duration + " " + c.words);
        const auto decoded = PelquinActivity::decode(element(QString::fromLatin1(c.startedAt), c.duration, c.words));
        // An assertion, because the steps below need a decoded list; refused rows have nothing to
        // write back and end here.
        ASSERT_EQ(decoded.has_value(), c.accepted);
        if (!decoded)
            continue;
        const QByteArray written = PelquinActivity::encode(*decoded);
        // The start has to come back character for character, since an equal session alone would
        // not show that the text had changed.
        EXPECT_TRUE(written.contains(QByteArray("\"startedAt\":\"") + c.startedAt + '"')) << written.toStdString();
        EXPECT_EQ(PelquinActivity::decode(written), decoded);
    }
}

// The file is written without building a JSON document; it must be what
// Qt's compact writer gives for the same runs, whatever the texts hold.
TEST(PelquinActivity, TheFileIsWhatQtsJsonWriterWrites)
{
    QList<PelquinSession> runs;
    // Used as mode, title and owner: quotation marks, backslashes, control characters with and
    // without a short escape, an embedded NUL, characters outside the 16-bit range, DEL and a
    // slash. These are the places where a hand-made writer and Qt's could differ.
    const QString texts[] = {QString(),
                             QStringLiteral("plain"),
                             QStringLiteral("кавычки \" и \\ обратная черта"),
                             QString::fromUtf8("tab\tnew\nline\rfeed\bform\f bell\x07 nul") + QChar(0) + QChar(0x1f),
                             QString::fromUtf8("эмодзи 🎤 и 中文, DEL\x7f"),
                             QStringLiteral("</script>")};
    // Chosen for their spelling: whole numbers, long fractions, exponents and the smallest
    // positive double. 1e21 also shows that the limit of one day is not applied by decode(); it
    // belongs to recording and to the merge of the history.
    const double durations[] = {0, 1, 2.5, 86400, 0.1, 1234.5678901234, 1e21, 5e-324};
    int i = 0;
    for (const QString &text : texts) {
        for (const double seconds : durations) {
            PelquinSession s;
            s.id = QUuid::createUuid();
            // Two runs of three get an owner, so elements with and without the optional key
            // alternate.
            if (i % 3)
                s.ownerID = text;
            // Spreads the years, from 1 at i = 0 to 4560 at i = 47, since 47 * 97 = 4559. Days
            // stop at 28, so the date is valid in each month.
            s.startedAt =
                QDateTime(QDate(1 + i * 97 % 9999, 1 + i % 12, 1 + i % 28), QTime(i % 24, i % 60, i % 60), Qt::UTC);
            s.durationSeconds = seconds;
            // Powers of two from 1 up to 2^47 for the 48 runs, all exact as doubles, so Qt's
            // writer loses no digit.
            s.wordCount = qint64(1) << (i % 54);
            s.mode = text;
            s.title = text + QString::number(i);
            s.synced = i % 2;
            runs << s;
            ++i;
        }
    }
    // The same runs through Qt's writer as the reference. QJsonObject sorts its keys, so the order
    // of insertion here does not matter, while encode() has to produce the sorted order itself.
    QJsonArray array;
    for (const PelquinSession &s : runs) {
        QJsonObject object{{QStringLiteral("id"), s.id.toString(QUuid::WithoutBraces).toUpper()},
                           {QStringLiteral("startedAt"), s.startedAt.toString(Qt::ISODate)},
                           {QStringLiteral("durationSeconds"), s.durationSeconds},
                           {QStringLiteral("wordCount"), s.wordCount},
                           {QStringLiteral("mode"), s.mode},
                           {QStringLiteral("title"), s.title},
                           {QStringLiteral("synced"), s.synced}};
        if (s.ownerID)
            object.insert(QStringLiteral("ownerID"), *s.ownerID);
        array.append(object);
    }
    const QByteArray written = PelquinActivity::encode(runs);
    EXPECT_EQ(written, QJsonDocument(array).toJson(QJsonDocument::Compact));
    // Equal text is not enough: the file must also read back to the same runs, so the escapes are
    // checked in both directions.
    EXPECT_EQ(PelquinActivity::decode(written), runs);
    EXPECT_EQ(PelquinActivity::encode({}), "[]");
}

TEST(PelquinActivity, AFileWithADateItCannotWriteIsSetAsideNotEmptiedAtTheNextSave)
{
    ActivityHarness h;
    QDir().mkpath(QFileInfo(h.file()).absolutePath());
    QFile file(h.file());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Valid except for the year -2024, which Qt can parse but writes back as an empty text. Were
    // it accepted, the next save would put that empty date in the file and the start after it
    // would refuse the whole list.
    file.write(R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","startedAt":"-2024-05-01T10:00:00Z",)"
               R"("durationSeconds":5,"wordCount":3,"mode":"voice","title":"T","synced":false}])");
    file.close();
    auto activity = h.make();
    EXPECT_TRUE(activity->sessions().isEmpty());
    // Set aside at the first reading, while the original date is still in the file.
    EXPECT_FALSE(activity->setAsidePath().isEmpty());
    activity->begin(QStringLiteral("Talk"), QStringLiteral("voice"));
    h.wait(2);
    activity->finish();
    // What was saved loads again in full.
    auto reloaded = h.make();
    // The new file is accepted at the next start, so the bad date was not carried over into it.
    EXPECT_TRUE(reloaded->setAsidePath().isEmpty());
    EXPECT_EQ(reloaded->sessions(), activity->sessions());
}
