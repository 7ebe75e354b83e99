// The practice statistics against the account stand-in over real HTTP on
// loopback: uploads, the history download and its merge, failures and
// changes of the signed-in user while a synchronisation waits.
#include "common/AccountTestRig.h"

#include "account/AccountTexts.h"
#include "account/PelquinActivity.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include "common/TestSupport.h"

namespace {

using Knob = AccountBackendStandIn::Knob;

// The message expected in all three failures tested here: a refused upload, a 503 for the history,
// and a history answer that does not decode.
const QString syncFailed = QString::fromUtf8(AccountTexts::activitySyncFailed);

// Wires an account, a temporary folder and the activity under test together. `activity` is
// declared after `rig` and `dir`, so it is destroyed before them; that order must stay, because it
// holds plain pointers to the rig's clock and account.
struct SyncRig
{
    AccountTestRig rig;
    QTemporaryDir dir;
    std::unique_ptr<PelquinActivity> activity;
    // Synchronisations ended since the last open(), counted from the signal, so a quiet stop
    // counts as well as a success or a failure.
    int finished = 0;
    // Counts the changes to "syncing", not the calls of sync(): a request that finds a
    // synchronisation running leaves this number alone.
    int syncingTurnedOn = 0;

    QString file() const { return dir.filePath(QStringLiteral("Pelquin/activity.json")); }

    // Builds another activity on the same file without touching `activity` or the counters.
    // make(false) therefore works as a reload: comparing its sessions() with those in memory shows
    // what reached the disk.
    std::unique_ptr<PelquinActivity> make(bool synchronize = true)
    {
        PelquinActivity::Options options;
        options.storageFile = file();
        options.clock = &rig.clock;
        options.account = rig.account.get();
        options.synchronize = synchronize;
        return std::make_unique<PelquinActivity>(std::move(options));
    }
    // Replaces the activity, as a restart of the application would. The counters go back to zero
    // first and the signals are connected to the new object, so counts from before the call must
    // not be carried over it.
    void open(bool synchronize = true)
    {
        finished = 0;
        syncingTurnedOn = 0;
        activity = make(synchronize);
        QObject::connect(activity.get(), &PelquinActivity::syncFinished, [this] { ++finished; });
        // The signal comes for both directions of the change, so the state is read here and the
        // turning off is not counted.
        QObject::connect(activity.get(), &PelquinActivity::isSyncingChanged, [this] {
            if (activity->isSyncing())
                ++syncingTurnedOn;
        });
    }
    // A run of `seconds` counted seconds; finish() starts a synchronisation
    // once the event loop runs.
    QUuid record(const QString &title, int seconds = 2)
    {
        // A run has to last at least one second, or finish() drops it and front() below would name
        // an older run. The clock is moved by hand, so `seconds` costs no real time and comes out
        // exactly.
        activity->begin(title, QStringLiteral("voice"));
        activity->sample(true, 0, 10);
        rig.clock.advance(std::chrono::seconds(seconds));
        activity->finish();
        return activity->sessions().front().id;
    }
    // Waits until `count` synchronisations have ended in all.
    bool waitFinished(int count)
    {
        // At least `count`, not exactly: a further synchronisation may have ended by the time the
        // condition is looked at. After ten seconds the result is false.
        return QTest::qWaitFor([&] { return finished >= count; }, 10000);
    }
    // The count is taken before the call, so an earlier end cannot satisfy the wait. It needs a
    // signed-in user and synchronisation switched on; otherwise sync() ends nothing and the wait
    // runs out.
    bool syncAndWait()
    {
        const int before = finished;
        activity->sync();
        return waitFinished(before + 1);
    }
    // Goes through the account itself. These tests do not call ownerChanged(), so the activity has
    // to notice the change by way of options.account.
    void signOut()
    {
        rig.runVoid([&](auto done) { rig.account->logout(done); });
    }
    // A file that cannot be opened and one that holds no JSON array both give an empty array.
    // Elements stand in the order of sessions(), newest recorded run first.
    QJsonArray fileContent() const
    {
        QFile f(file());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).array();
    }
    // Refused uploads are listed too, and a run sent twice appears twice. That is what lets a test
    // tell a retry from a first attempt; clearRequests() starts the list again.
    QStringList uploadedIds() const
    {
        QStringList ids;
        for (const auto &request : rig.backend.requestsFor("/api/activity"))
            ids << request.json().value(QStringLiteral("id")).toString();
        return ids;
    }
};

// The form in which ids are uploaded: QUuid writes lower case with braces by default, so both have
// to be changed before texts are compared.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Builds one run as the account's history gives it. Id and date are plain text and the numbers are
// doubles, so malformed ids, impossible dates, fractions and 1e300 can be sent as well. There is
// no title, because the history carries none.
QJsonObject remote(const QString &id, const QString &startedAt, double seconds = 60, double words = 100,
                   const QString &mode = QStringLiteral("voice"))
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("startedAt"), startedAt},
                       {QStringLiteral("durationSeconds"), seconds},
                       {QStringLiteral("wordCount"), words},
                       {QStringLiteral("mode"), mode}};
}

// ---- the owner follows the account

TEST(ActivitySync, TheVisibleRunsFollowSignInAndSignOut)
{
    SyncRig s;
    // With synchronisation off, the change of lists below cannot come from a download: the owner
    // follows the account either way.
    s.open(false);
    s.record(QStringLiteral("Signed out"));
    const QString anna = s.rig.signIn();
    int changes = 0;
    // Connected after the sign-in, so the counter holds changes from here on; it is cleared again
    // just before the sign-out it is meant to observe.
    QObject::connect(s.activity.get(), &PelquinActivity::sessionsChanged, [&] { ++changes; });
    EXPECT_TRUE(s.activity->visibleSessions().isEmpty());
    // Three seconds against the two of the signed-out run, so the totals alone show whose list is
    // being summed.
    s.record(QStringLiteral("Anna's"), 3);
    ASSERT_EQ(s.activity->visibleSessions().size(), 1);
    EXPECT_EQ(s.activity->visibleSessions().front().ownerID, anna);
    EXPECT_EQ(s.activity->totalSeconds(), 3);

    changes = 0;
    s.signOut();
    EXPECT_GE(changes, 1); // the statistics are redrawn for the new owner
    ASSERT_EQ(s.activity->visibleSessions().size(), 1);
    EXPECT_EQ(s.activity->visibleSessions().front().title, QStringLiteral("Signed out"));
    EXPECT_EQ(s.activity->totalSeconds(), 2);
    // sessions() holds the runs of all owners; the sign-out changes what is visible and removes
    // nothing.
    EXPECT_EQ(s.activity->sessions().size(), 2);

    // Anna again: her run is back, and nothing was lost from the file.
    const auto again = s.rig.run<std::optional<PelquinAuthResult>>([&](auto done) {
        s.rig.account->authenticate(false, QString(), QStringLiteral("anna@example.org"), QStringLiteral("secret1"),
                                    done);
    });
    ASSERT_TRUE(again);
    // Her run reappears because the second sign-in gives the same user id that was stored as the
    // run's ownerID.
    ASSERT_EQ(s.activity->visibleSessions().size(), 1);
    EXPECT_EQ(s.activity->visibleSessions().front().title, QStringLiteral("Anna's"));
    EXPECT_EQ(s.make(false)->sessions(), s.activity->sessions());
}

// ---- what is sent and what is taken over

TEST(ActivitySync, NothingToUploadOnlyDownloadsAndMerges)
{
    SyncRig s;
    const QString anna = s.rig.signIn();
    // The id is in lower case and the start has a quarter of a second, two forms the local file
    // does not use; the expected run below shows what becomes of them.
    s.rig.backend.addActivity(anna, remote(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"),
                                           QStringLiteral("2025-03-01T09:30:00.250Z"), 90.5, 140));
    s.open();
    // Drops the requests made so far, so the counts below belong to the one synchronisation that
    // follows.
    s.rig.backend.clearRequests();
    ASSERT_TRUE(s.syncAndWait());
    EXPECT_TRUE(s.rig.backend.requestsFor("/api/activity").isEmpty());
    ASSERT_EQ(s.rig.backend.requestsFor("/api/analytics").size(), 1);
    EXPECT_EQ(s.rig.backend.requestsFor("/api/analytics").front().method, "GET");
    EXPECT_EQ(s.activity->syncMessage(), std::nullopt);
    EXPECT_FALSE(s.activity->isSyncing());

    PelquinSession expected;
    expected.id = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    expected.ownerID = anna;
    // The .250 of the answer is gone: start times are kept in whole seconds, since that is all the
    // file can hold.
    expected.startedAt = QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    expected.durationSeconds = 90.5;
    expected.wordCount = 140;
    expected.mode = QStringLiteral("voice");
    // The history has no title, so a run taken from it gets this fixed one.
    expected.title = QStringLiteral("Выступление");
    // A downloaded run counts as synced from the start; otherwise the next synchronisation would
    // upload it back to the account it came from.
    expected.synced = true;
    EXPECT_EQ(s.activity->sessions(), QList<PelquinSession>{expected});
    EXPECT_EQ(s.activity->visibleSessions(), QList<PelquinSession>{expected});
    // Saved, and the file loads again as the same runs.
    EXPECT_EQ(s.make(false)->sessions(), s.activity->sessions());

    // Known runs are not taken twice.
    ASSERT_TRUE(s.syncAndWait());
    EXPECT_EQ(s.activity->sessions().size(), 1);
}

TEST(ActivitySync, UploadsTheUsersUnsyncedRunsOnlyWithTheirFields)
{
    SyncRig s;
    s.open();
    s.record(QStringLiteral("Nobody's")); // signed out: never uploaded
    const QString anna = s.rig.signIn();
    // Read right before the recording, so the wait below needs a synchronisation that ends after
    // this point.
    const int before = s.finished;
    const QUuid id = s.record(QStringLiteral("Anna's"), 5);
    // finish() started the synchronisation by itself.
    ASSERT_TRUE(s.waitFinished(before + 1));
    // One id in the whole list: the run recorded while signed out has no owner and stays here,
    // even though it is unsynced and Anna is now signed in.
    ASSERT_EQ(s.uploadedIds(), QStringList{idText(id)});
    const auto upload = s.rig.backend.requestsFor("/api/activity").front();
    EXPECT_EQ(upload.method, "POST");
    EXPECT_EQ(upload.headers.value("content-type"), "application/json");
    EXPECT_TRUE(upload.headers.value("authorization").startsWith("Bearer "));
    const QJsonObject body = upload.json();
    // QJsonObject::keys() is sorted, hence the alphabetical list. Comparing the full list also
    // proves that title and ownerID do not leave the computer.
    EXPECT_EQ(body.keys(), (QStringList{QStringLiteral("durationSeconds"), QStringLiteral("id"), QStringLiteral("mode"),
                                        QStringLiteral("startedAt"), QStringLiteral("wordCount")}));
    EXPECT_EQ(body.value(QStringLiteral("durationSeconds")).toDouble(), 5);
    EXPECT_EQ(body.value(QStringLiteral("wordCount")).toInteger(), 10);
    EXPECT_EQ(body.value(QStringLiteral("startedAt")).toString(),
              s.activity->sessions().front().startedAt.toString(Qt::ISODate));

    // Sessions are newest first, so front() is Anna's uploaded run and back() the one without an
    // owner.
    EXPECT_TRUE(s.activity->sessions().front().synced);
    EXPECT_FALSE(s.activity->sessions().back().synced);
    EXPECT_TRUE(s.activity->visibleSessions().front().synced);
    EXPECT_TRUE(s.fileContent().at(0).toObject().value(QStringLiteral("synced")).toBool());
    // The account had the run already: the merge adds nothing.
    EXPECT_EQ(s.activity->sessions().size(), 2);
    // The download after the upload brought the same run back. Its id was known for this owner, so
    // neither side ends up with two.
    EXPECT_EQ(s.rig.backend.activityOf(anna).size(), 1);
}

TEST(ActivitySync, TheSecondOfThreeUploadsFailsAndIsUploadedAgainWithItsId)
{
    SyncRig s;
    const QString anna = s.rig.signIn();
    s.open();
    s.rig.backend.failUpload(2);
    // The three runs are recorded without the event loop running in between, so all of them are in
    // the list before the first upload starts.
    s.record(QStringLiteral("One"));
    s.record(QStringLiteral("Two"));
    s.record(QStringLiteral("Three"));
    // The three finish() calls asked for three synchronisations; one ran,
    // the others found it running.
    ASSERT_TRUE(s.waitFinished(1));
    // Gives a second or third synchronisation time to show itself; the counter below would catch
    // one that had merely been queued.
    QTest::qWait(50);
    EXPECT_EQ(s.syncingTurnedOn, 1);
    const QList<PelquinSession> runs = s.activity->sessions(); // newest first: uploaded in this order
    // The third run was not tried: a failed upload ends the synchronisation, and the history is
    // not asked for either.
    ASSERT_EQ(s.uploadedIds(), (QStringList{idText(runs[0].id), idText(runs[1].id)}));
    EXPECT_TRUE(s.rig.backend.requestsFor("/api/analytics").isEmpty());
    EXPECT_EQ(s.activity->syncMessage(), syncFailed);
    EXPECT_EQ((QList<bool>{runs[0].synced, runs[1].synced, runs[2].synced}), (QList<bool>{true, false, false}));
    // The failure's save holds the first run's mark.
    const QJsonArray stored = s.fileContent();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_TRUE(stored[0].toObject().value(QStringLiteral("synced")).toBool());
    EXPECT_FALSE(stored[1].toObject().value(QStringLiteral("synced")).toBool());

    s.rig.backend.clearRequests();
    ASSERT_TRUE(s.syncAndWait());
    // The run already marked is left out, and the failed one goes out with its old id. The account
    // therefore ends with three runs, not four.
    EXPECT_EQ(s.uploadedIds(), (QStringList{idText(runs[1].id), idText(runs[2].id)}));
    EXPECT_EQ(s.activity->syncMessage(), std::nullopt);
    for (const PelquinSession &run : s.activity->sessions())
        EXPECT_TRUE(run.synced);
    EXPECT_EQ(s.rig.backend.activityOf(anna).size(), 3);
    EXPECT_EQ(s.activity->sessions().size(), 3);
}

TEST(ActivitySync, SignOutDuringAnUploadKeepsTheMarkAndStopsQuietly)
{
    SyncRig s;
    s.rig.signIn();
    s.open();
    // Holds the upload's answer back, so the test can change the user while the synchronisation is
    // waiting for it.
    s.rig.backend.setKnob("/api/activity", Knob::held());
    const QUuid first = s.record(QStringLiteral("First"));
    const QUuid second = s.record(QStringLiteral("Second"));
    // One held request although two runs are waiting: uploads go one after another, the next
    // starting after the answer to the last.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.rig.backend.heldCount() == 1; }, pelquin::test::deadlineMs));
    EXPECT_TRUE(s.activity->isSyncing());
    s.signOut();
    EXPECT_FALSE(s.rig.account->user());
    s.rig.backend.releaseHeld();
    ASSERT_TRUE(s.waitFinished(1));
    QTest::qWait(50);

    // The older run is not sent after the release: the user is looked at again once an answer
    // arrives, and by then nobody is signed in.
    EXPECT_EQ(s.uploadedIds(), QStringList{idText(second)}); // the newest goes first
    EXPECT_TRUE(s.rig.backend.requestsFor("/api/analytics").isEmpty());
    EXPECT_FALSE(s.activity->isSyncing());
    EXPECT_EQ(s.activity->syncMessage(), std::nullopt);
    EXPECT_EQ(s.activity->sessions().front().id, second);
    // The account did take the run, so the mark stays although its owner has left; without it the
    // run would be uploaded again at the next sign-in.
    EXPECT_TRUE(s.activity->sessions().front().synced);
    EXPECT_FALSE(s.activity->sessions().back().synced);
    EXPECT_EQ(s.activity->sessions().back().id, first);
    // The quiet stop writes nothing: the mark reaches the file with the next save.
    EXPECT_FALSE(s.fileContent().at(0).toObject().value(QStringLiteral("synced")).toBool());
    EXPECT_EQ(s.finished, 1);
}

TEST(ActivitySync, AUserChangeDuringASyncStartsOneForTheNewUser)
{
    SyncRig s;
    const QString anna = s.rig.signIn(QStringLiteral("anna@example.org"));
    s.open();
    s.rig.backend.setKnob("/api/activity", Knob::held());
    const QUuid annas = s.record(QStringLiteral("Anna's"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.rig.backend.heldCount() == 1; }, pelquin::test::deadlineMs));
    s.signOut();
    const QString boris = s.rig.signIn(QStringLiteral("boris@example.org"));
    // Kept to check further down that the download is made with Boris's token and not with the one
    // the waiting synchronisation began with.
    const QString borisToken = s.rig.storedToken();
    s.rig.backend.addActivity(
        boris, remote(QStringLiteral("11111111-2222-4333-8444-555555555555"), QStringLiteral("2025-04-02T18:00:00Z")));
    const QUuid boriss = s.record(QStringLiteral("Boris's")); // its own synchronisation finds one running
    // Cleared before the release, since Boris's own upload goes to the same path: still held, it
    // would keep the second synchronisation from ending.
    s.rig.backend.clearKnob("/api/activity");
    s.rig.backend.releaseHeld();
    // Two ends are due: Anna's, which stops after the held answer, and the one then started for
    // Boris because the user had changed meanwhile.
    ASSERT_TRUE(s.waitFinished(2));

    EXPECT_EQ(s.syncingTurnedOn, 2);
    EXPECT_EQ(s.uploadedIds(), (QStringList{idText(annas), idText(boriss)}));
    EXPECT_EQ(s.rig.backend.activityOf(anna).size(), 1);
    ASSERT_EQ(s.rig.backend.activityOf(boris).size(), 2);
    const auto downloads = s.rig.backend.requestsFor("/api/analytics");
    // A single download, Boris's. Anna's synchronisation ends before that step, so her history is
    // not fetched under another user.
    ASSERT_EQ(downloads.size(), 1);
    EXPECT_EQ(downloads.front().headers.value("authorization"), "Bearer " + borisToken.toUtf8());
    EXPECT_EQ(s.activity->syncMessage(), std::nullopt);
    // Boris sees his two runs (the one from elsewhere appended, shown by start); Anna's stays in the file.
    const QList<PelquinSession> visible = s.activity->visibleSessions();
    ASSERT_EQ(visible.size(), 2);
    EXPECT_EQ(visible[0].id, boriss);
    EXPECT_EQ(visible[1].title, QStringLiteral("Выступление"));
    EXPECT_EQ(s.activity->sessions().size(), 3);
    for (const PelquinSession &run : s.activity->sessions())
        EXPECT_TRUE(run.synced) << run.title.toStdString();
}

TEST(ActivitySync, NothingHappensWithoutAUserOrWhenSynchronisationIsOff)
{
    SyncRig s;
    s.open();
    s.record(QStringLiteral("Signed out"));
    s.activity->sync();
    // No signal announces that nothing happened, so the test waits a fixed time and then looks at
    // the counters.
    QTest::qWait(100);
    EXPECT_EQ(s.syncingTurnedOn, 0);
    EXPECT_EQ(s.finished, 0);

    s.rig.signIn();
    // Makes one synchronisation fail on purpose, to have a message in place when sync() is called
    // without a user.
    s.rig.backend.setKnob("/api/analytics", Knob::answer(503, "{}"));
    ASSERT_TRUE(s.syncAndWait());
    EXPECT_EQ(s.activity->syncMessage(), syncFailed);
    s.signOut();
    s.rig.backend.clearRequests();
    s.activity->sync();
    QTest::qWait(100);
    // Still the one failed synchronisation. Without a user sync() returns before it would clear
    // the message or turn "syncing" on.
    EXPECT_EQ(s.syncingTurnedOn, 1);
    EXPECT_EQ(s.activity->syncMessage(), syncFailed); // kept as it was
    EXPECT_TRUE(s.rig.backend.requestsFor("/api/analytics").isEmpty());

    s.rig.signIn(QStringLiteral("boris@example.org"));
    // A new activity on the same file, so the counters start at zero again; this time there is a
    // user and synchronisation is what is missing.
    s.open(false);
    s.record(QStringLiteral("Not to be sent"));
    s.activity->sync();
    QTest::qWait(100);
    EXPECT_EQ(s.syncingTurnedOn, 0);
    EXPECT_TRUE(s.rig.backend.requestsFor("/api/activity").isEmpty());
}

// ---- the history answer

TEST(ActivitySync, TheHistoryAnswerIsMergedByItsRules)
{
    // Both ids are also in the local file written below: `known` under Anna, `other` under a
    // different owner and under nobody.
    const QString known = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    const QString other = QStringLiteral("0E2A4B6C-8D9E-4F10-8112-131415161718");
    const auto list = [](std::initializer_list<QJsonObject> runs) {
        QJsonArray array;
        for (const QJsonObject &run : runs)
            array.append(run);
        return QJsonDocument(QJsonObject{{QStringLiteral("activity"), array}}).toJson(QJsonDocument::Compact);
    };
    // One run expected at the end of the list. The start is given in the file's form, so it also
    // shows the conversion: 12:30:00+03:00 must come out as 09:30:00Z.
    struct Added
    {
        QString id;
        QString startedAt;
        double seconds;
        qint64 words;
    };
    const struct Case
    {
        const char *name;
        QByteArray answer;
        // True where the answer as a whole is refused: wrong outer shape, a field missing, a
        // fractional word count, an id that is no UUID. One such run spoils its neighbours too,
        // and the message is set.
        bool fails;
        // Well-formed runs with unusable values are skipped one by one without a message: 30
        // February, or a length of -1 or 86400.5 seconds. Word counts are pulled into range
        // instead, so 1e300 becomes 2^53 and -5 becomes 0. Of two runs with the same id, the first
        // is taken.
        QList<Added> added;
    } cases[] = {
        {"empty object", "{}", true, {}},
        {"bare array", "[]", true, {}},
        {"not json", "<html></html>", true, {}},
        {"empty history", list({}), false, {}},
        {"a run without mode",
         R"({"activity":[{"id":")" + other.toUtf8()
             + R"(","startedAt":"2025-03-01T09:30:00Z","durationSeconds":5,"wordCount":1}]})",
         true,
         {}},
        {"a fractional word count", list({remote(other, QStringLiteral("2025-03-01T09:30:00Z"), 5, 2.5)}), true, {}},
        {"an id that is no UUID",
         list({remote(QStringLiteral("run-7"), QStringLiteral("2025-03-01T09:30:00Z"))}),
         true,
         {}},
        {"date forms",
         list({remote(QStringLiteral("00000000-0000-4000-8000-000000000001"),
                      QStringLiteral("2025-03-01T09:30:00.250Z")),
               remote(QStringLiteral("00000000-0000-4000-8000-000000000002"), QStringLiteral("2025-03-01T09:30:00Z")),
               remote(QStringLiteral("00000000-0000-4000-8000-000000000003"),
                      QStringLiteral("2025-03-01T12:30:00+03:00")),
               remote(QStringLiteral("00000000-0000-4000-8000-000000000004"), QStringLiteral("2025-03-01")),
               remote(QStringLiteral("00000000-0000-4000-8000-000000000005"), QStringLiteral("2025-03-01T09:30:00")),
               remote(QStringLiteral("00000000-0000-4000-8000-000000000006"), QStringLiteral("2025-02-30T09:30:00Z"))}),
         false,
         {{QStringLiteral("00000000-0000-4000-8000-000000000001"), QStringLiteral("2025-03-01T09:30:00Z"), 60, 100},
          {QStringLiteral("00000000-0000-4000-8000-000000000002"), QStringLiteral("2025-03-01T09:30:00Z"), 60, 100},
          {QStringLiteral("00000000-0000-4000-8000-000000000003"), QStringLiteral("2025-03-01T09:30:00Z"), 60, 100}}},
        {"hostile numbers",
         list({remote(QStringLiteral("00000000-0000-4000-8000-000000000011"), QStringLiteral("2025-03-01T09:30:00Z"),
                      1e300),
               remote(QStringLiteral("00000000-0000-4000-8000-000000000012"), QStringLiteral("2025-03-01T09:30:00Z"),
                      -1),
               remote(QStringLiteral("00000000-0000-4000-8000-000000000013"), QStringLiteral("2025-03-01T09:30:00Z"),
                      86400.5),
               remote(QStringLiteral("00000000-0000-4000-8000-000000000014"), QStringLiteral("2025-03-01T09:30:00Z"),
                      86400, 1e300),
               remote(QStringLiteral("00000000-0000-4000-8000-000000000015"), QStringLiteral("2025-03-01T09:30:00Z"), 0,
                      -5)}),
         false,
         {{QStringLiteral("00000000-0000-4000-8000-000000000014"), QStringLiteral("2025-03-01T09:30:00Z"), 86400,
           9007199254740992},
          {QStringLiteral("00000000-0000-4000-8000-000000000015"), QStringLiteral("2025-03-01T09:30:00Z"), 0, 0}}},
        {"a run the file could not hold",
         list({remote(QStringLiteral("00000000-0000-0000-0000-000000000000"), QStringLiteral("2025-03-01T09:30:00Z")),
               remote(QStringLiteral("00000000-0000-4000-8000-000000000021"),
                      QStringLiteral("0001-01-01T00:30:00+01:00"))}),
         false,
         {}},
        {"duplicates and owners",
         list({remote(known.toLower(), QStringLiteral("2025-03-01T09:30:00Z")), // Anna's own, letter case aside
               remote(other, QStringLiteral("2025-03-02T09:30:00Z")),           // another owner's and nobody's id
               remote(other.toLower(), QStringLiteral("2025-03-03T09:30:00Z"))}),
         false,
         {{other, QStringLiteral("2025-03-02T09:30:00Z"), 60, 100}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SyncRig s;
        const QString anna = s.rig.signIn();
        // Local runs: Anna's `known`, and `other` recorded by someone else and by nobody.
        QDir().mkpath(QFileInfo(s.file()).absolutePath());
        QFile file(s.file());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Marked as synced, so the synchronisation has nothing to upload and goes straight to the
        // history. Date, length, words and title differ from those of remote(), so a local run
        // overwritten by a downloaded one would show.
        const auto local = [](const QString &id, const QString &owner) {
            QJsonObject o{{QStringLiteral("id"), id},
                          {QStringLiteral("startedAt"), QStringLiteral("2025-01-01T08:00:00Z")},
                          {QStringLiteral("durationSeconds"), 30},
                          {QStringLiteral("wordCount"), 5},
                          {QStringLiteral("mode"), QStringLiteral("voice")},
                          {QStringLiteral("title"), QStringLiteral("Local")},
                          {QStringLiteral("synced"), true}};
            if (!owner.isEmpty())
                o.insert(QStringLiteral("ownerID"), owner);
            return o;
        };
        file.write(QJsonDocument(QJsonArray{local(known, anna), local(other, QStringLiteral("someone-else")),
                                            local(other, QString())})
                       .toJson(QJsonDocument::Compact));
        file.close();
        s.open();
        const QList<PelquinSession> before = s.activity->sessions();
        // All three load although two share an id: a run is told apart by its id together with its
        // owner.
        ASSERT_EQ(before.size(), 3);
        // The status is 200 in each case, so a failure can come from the content of the answer
        // alone.
        s.rig.backend.setKnob("/api/analytics", Knob::answer(200, c.answer));
        ASSERT_TRUE(s.syncAndWait());

        EXPECT_EQ(s.activity->syncMessage(), c.fails ? std::optional<QString>(syncFailed) : std::nullopt);
        const QList<PelquinSession> after = s.activity->sessions();
        ASSERT_EQ(after.size(), before.size() + c.added.size());
        // The local runs keep their places and values; new ones are appended in the order of the
        // answer, not sorted in by date.
        EXPECT_EQ(after.mid(0, before.size()), before);
        for (qsizetype i = 0; i < c.added.size(); ++i) {
            const PelquinSession &run = after[before.size() + i];
            EXPECT_EQ(run.id, QUuid::fromString(c.added[i].id));
            EXPECT_EQ(run.ownerID, anna);
            EXPECT_EQ(run.startedAt.toString(Qt::ISODate), c.added[i].startedAt);
            EXPECT_EQ(run.durationSeconds, c.added[i].seconds);
            EXPECT_EQ(run.wordCount, c.added[i].words);
            EXPECT_EQ(run.title, QStringLiteral("Выступление"));
            EXPECT_TRUE(run.synced);
        }
        // Every path saved, and what was saved loads again in full.
        auto reloaded = s.make(false);
        EXPECT_TRUE(reloaded->setAsidePath().isEmpty());
        EXPECT_EQ(reloaded->sessions(), after);
    }
}

TEST(ActivitySync, StartTimesAreReadOnlyAsInternetDateTimes)
{
    // The one instant the accepted rows mean. Fractions are cut, not rounded, so .999999999 is
    // still 09:30:00; offsets are subtracted, so 04:00:00-05:30 is 04:00 plus 5:30, again 09:30.
    const QDateTime half = QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    const struct
    {
        const char *text;
        // nullopt for text that must be refused, even where a lenient reader would manage: a
        // missing zone, a lower-case t or z, a comma before the fraction, an offset without its
        // colon, second 60, surrounding white space or full-width digits.
        std::optional<QDateTime> read;
    } cases[] = {
        {"2025-03-01T09:30:00Z", half},
        {"2025-03-01T09:30:00.250Z", half},
        {"2025-03-01T09:30:00.999999999Z", half},
        {"2025-03-01T12:30:00+03:00", half},
        {"2025-03-01T04:00:00-05:30", half},
        {"2025-03-01T09:30:00.5+00:00", half},
        {"2025-03-01", std::nullopt},
        {"2025-03-01T09:30:00", std::nullopt},
        {"2025-03-01T09:30Z", std::nullopt},
        {"2025-03-01 09:30:00Z", std::nullopt},
        {"2025-03-01t09:30:00z", std::nullopt},
        {"2025-03-01T09:30:00,250Z", std::nullopt},
        {"2025-03-01T09:30:00.Z", std::nullopt},
        {"2025-03-01T09:30:00+0300", std::nullopt},
        {"2025-03-01T09:30:00+24:00", std::nullopt},
        {"2025-02-29T09:30:00Z", std::nullopt},
        {"2025-03-01T24:00:00Z", std::nullopt},
        {"2025-03-01T09:30:60Z", std::nullopt},
        {"+2025-03-01T09:30:00Z", std::nullopt},
        {" 2025-03-01T09:30:00Z", std::nullopt},
        {"2025-03-01T09:30:00Z\n", std::nullopt},
        {"２０２５-03-01T09:30:00Z", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PelquinActivity::parseInternetDate(QString::fromUtf8(c.text)), c.read);
    }
}

} // namespace
