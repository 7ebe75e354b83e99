#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "account/PelquinActivity.h"
#include "account/PelquinDraft.h"
#include "platform/PreferencesStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

struct ActivityHarness
{
    QTemporaryDir dir;
    ManualClock clock;
    QString owner; // empty: nobody signed in
    QString file() const { return dir.filePath(QStringLiteral("Pelquin/activity.json")); }
    std::unique_ptr<PelquinActivity> make()
    {
        return std::make_unique<PelquinActivity>(file(), [this] { return owner.isEmpty() ? std::nullopt : std::optional<QString>(owner); }, &clock);
    }
    // Moves the clock to `seconds` on a scale that starts at 100.
    void at(double seconds)
    {
        clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds - 100))
                      - clock.elapsed());
    }
    void wait(double seconds) { at(100 + std::chrono::duration<double>(clock.elapsed()).count() + seconds); }
};

TEST(PelquinActivity, CountsOnlyActiveIntervals)
{
    struct Step
    {
        double at;
        std::optional<bool> active; // nullopt: finish
    };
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
    activity->finish();
    EXPECT_TRUE(activity->sessions().isEmpty());
    activity->begin(QStringLiteral("Talk"), QStringLiteral("voice"));
    activity->sample(true, 0, 5);
    activity->sample(true, 0, 3);
    activity->sample(true, 1, 7);
    activity->sample(true, 2, -4);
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
    h.owner.clear();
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
    EXPECT_FALSE(array[0].toObject().contains(QStringLiteral("ownerID")));
    EXPECT_TRUE(array[0].toObject().value(QStringLiteral("startedAt")).toString().endsWith(QLatin1Char('Z')));
    EXPECT_EQ(array[1].toObject().value(QStringLiteral("wordCount")).type(), QJsonValue::Double);

    auto reloaded = h.make();
    EXPECT_EQ(reloaded->sessions(), activity->sessions());
}

TEST(PelquinActivity, OneBadElementEmptiesTheListAndTheFileIsKeptAside)
{
    ActivityHarness h;
    QDir().mkpath(QFileInfo(h.file()).absolutePath());
    QFile file(h.file());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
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
    EXPECT_EQ(h.make()->sessions().size(), 1);
    QFile aside(activity->setAsidePath());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_TRUE(aside.readAll().contains("00C04FC964FF"));
}

TEST(PelquinActivity, FailedSaveSetsTheMessageAndKeepsTheRun)
{
    ActivityHarness h;
    // A file where the folder should be: the folder cannot be made.
    QFile blocker(h.dir.filePath(QStringLiteral("Pelquin")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto activity = h.make();
    activity->begin(QStringLiteral("Talk"), QStringLiteral("voice"));
    h.wait(2);
    activity->finish();
    EXPECT_EQ(activity->syncMessage(), QStringLiteral("Не удалось сохранить статистику на этом компьютере."));
    EXPECT_EQ(activity->sessions().size(), 1);
}

TEST(PelquinDraft, StoredValuesAndTypes)
{
    MemoryPreferencesStore store;
    EXPECT_EQ(PelquinDraft::restore(store), std::nullopt);
    PelquinDraft::save(store, {});
    EXPECT_EQ(PelquinDraft::restore(store), QStringList());
    PelquinDraft::save(store, {QStringLiteral("one"), QStringLiteral("two")});
    EXPECT_EQ(PelquinDraft::restore(store), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    store.setString(QString::fromLatin1(PelquinDraft::key), QStringLiteral("one"));
    EXPECT_EQ(PelquinDraft::restore(store), std::nullopt);
    store.setInteger(QString::fromLatin1(PelquinDraft::key), 3);
    EXPECT_EQ(PelquinDraft::restore(store), std::nullopt);
}

} // namespace

// Every element the store reads, it writes back in a form that reads again
// as the same session; whatever it cannot write that way, it refuses.
TEST(PelquinActivity, DecodeAcceptsOnlyWhatItWritesBack)
{
    const auto element = [](const QString &startedAt, const QByteArray &duration, const QByteArray &words) {
        return "[{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"startedAt\":\"" + startedAt.toUtf8()
               + "\",\"durationSeconds\":" + duration + ",\"wordCount\":" + words
               + ",\"mode\":\"voice\",\"title\":\"T\",\"synced\":false}]";
    };
    const struct Case {
        const char *startedAt;
        const char *duration;
        const char *words;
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
        ASSERT_EQ(decoded.has_value(), c.accepted);
        if (!decoded)
            continue;
        const QByteArray written = PelquinActivity::encode(*decoded);
        EXPECT_TRUE(written.contains(QByteArray("\"startedAt\":\"") + c.startedAt + '"')) << written.toStdString();
        EXPECT_EQ(PelquinActivity::decode(written), decoded);
    }
}

TEST(PelquinActivity, AFileWithADateItCannotWriteIsSetAsideNotEmptiedAtTheNextSave)
{
    ActivityHarness h;
    QDir().mkpath(QFileInfo(h.file()).absolutePath());
    QFile file(h.file());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","startedAt":"-2024-05-01T10:00:00Z",)"
               R"("durationSeconds":5,"wordCount":3,"mode":"voice","title":"T","synced":false}])");
    file.close();
    auto activity = h.make();
    EXPECT_TRUE(activity->sessions().isEmpty());
    EXPECT_FALSE(activity->setAsidePath().isEmpty());
    activity->begin(QStringLiteral("Talk"), QStringLiteral("voice"));
    h.wait(2);
    activity->finish();
    // What was saved loads again in full.
    auto reloaded = h.make();
    EXPECT_TRUE(reloaded->setAsidePath().isEmpty());
    EXPECT_EQ(reloaded->sessions(), activity->sessions());
}
