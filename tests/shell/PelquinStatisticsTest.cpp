/*
 * Drives the statistics page through its public surface and checks what its widgets show: tiles,
 * chart, history, period picker, notes and refresh button. A rig builds the page on a real
 * activity file, a manual clock and in-memory stores, and can swap the account under the same
 * activity. The activity asks the rig's owner field whose runs are visible, so that field has to
 * be kept in step with the account. Many checks follow an action with no event loop between, so
 * the page has to be up to date when the call returns.
 */
#include "shell/PelquinStatistics.h"
#include "style/PelquinSegmentedControl.h"

#include "account/PelquinAccount.h"
#include "account/PelquinActivity.h"
#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "common/MemoryTokenStore.h"
#include "shell/PelquinSessionRow.h"
#include "shell/PelquinStatisticsTestRuns.h"
#include "shell/PelquinStatisticsModel.h"
#include "style/PelquinPalette.h"

#include <QAbstractButton>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include "common/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// A page on a real activity file in a temporary folder and an account with
// no backend, signed out unless a cached profile is handed in.
struct StatisticsRig
{
    // Members are destroyed from the last up, so the page goes before the activity and account it
    // was built on, and those before the owner, stores and clock they use. The folder with the
    // activity file goes last.
    QTemporaryDir folder;
    ManualClock clock{QDateTime::currentDateTimeUtc()};
    MemoryPreferencesStore preferences;
    MemoryTokenStore tokens;
    // Read by the activity's callback. It doesn't follow the account by itself: makeAccount sets
    // it, and a test that signs out has to reset it.
    std::optional<QString> owner;
    std::unique_ptr<PelquinAccount> account;
    std::unique_ptr<PelquinActivity> activity;
    // Counts how often the page asked to start the prompter.
    int starts = 0;
    std::unique_ptr<PelquinStatistics> page;

    explicit StatisticsRig(const QList<PelquinSession> &stored = {}, const QString &file = {})
    {
        EXPECT_TRUE(folder.isValid());
        const QString path = file.isEmpty() ? folder.filePath(QStringLiteral("activity.json")) : file;
        // The runs are written before the activity is built on the path. With none to store, no
        // file is made, so the activity starts without one.
        if (!stored.isEmpty()) {
            QFile out(path);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(PelquinActivity::encode(stored));
        }
        // The callback reads the owner anew on each call, so one activity can serve different
        // users without being rebuilt.
        activity = std::make_unique<PelquinActivity>(path, [this] { return owner; }, &clock);
        makeAccount({});
    }

    // With a user: a stored token and the profile cached under the origin,
    // as after an earlier sign-in; no request is made. The origin is a closed
    // loopback port, so a sign-out's request is refused at once.
    void makeAccount(const std::optional<PelquinUser> &user)
    {
        // The old page goes before the account it refers to. The activity stays, so runs made
        // earlier are still there for the next page to filter.
        page.reset();
        account.reset();
        PelquinAccountOptions options;
        if (user) {
            options.origin = QUrl(QStringLiteral("https://127.0.0.1:1"));
            // The token and the profile are both keyed by the origin's string and have to be in
            // the stores before the account is built.
            tokens.secrets.insert(options.origin->toString(), QStringLiteral("token"));
            preferences.setData(QStringLiteral("pelquin.account.profile.") + options.origin->toString(),
                                user->encode());
        }
        account = std::make_unique<PelquinAccount>(std::move(options), preferences, tokens, clock);
        // Loading may take turns of the event loop, so this waits until the account reports
        // exactly the user asked for, or none.
        EXPECT_TRUE(QTest::qWaitFor([&] { return account->isLoaded() && account->user() == user; }, pelquin::test::deadlineMs));
        // Set before the page is built, so its first reading already sees the right owner and no
        // ownerChanged call is needed.
        owner = user ? std::optional<QString>(user->id) : std::nullopt;
        page = std::make_unique<PelquinStatistics>(*activity, *account, [this] { ++starts; });
        // The page's width in the narrowest window: 960 - 220 - 8 less 36 on each side.
        page->resize(660, 900);
        page->show();
    }

    template <typename T>
    T *find(const char *name) const
    {
        // Gives null when no child has that name and type.
        return page->findChild<T *>(QLatin1String(name));
    }
    QStringList tileValues() const
    {
        QStringList values;
        for (const char *tile : {"sessionsTile", "practiceTimeTile", "wordsTile", "wordsPerMinuteTile"}) {
            const QWidget *box = find<QWidget>(tile);
            // A missing tile yields an empty string, so the other values keep their places in the
            // list.
            values << (box ? box->findChild<QLabel *>(QStringLiteral("tileValue"))->text() : QString());
        }
        return values;
    }
    QStringList historyTitles() const
    {
        QStringList titles;
        // Titles are taken from the rows' sessions, so eliding in the label doesn't matter. Hidden
        // rows, and rows still waiting for deletion under the page, would be listed too, so a
        // refresh has to leave no old ones behind.
        for (const PelquinSessionRow *row : page->findChildren<PelquinSessionRow *>())
            titles << row->session().title;
        return titles;
    }
    bool showsChart() const
    {
        return find<QChartView>("statisticsChart")->isVisibleTo(page.get());
    }
};

PelquinUser user(const QString &id, const QString &name)
{
    PelquinUser u;
    u.id = id;
    u.name = name;
    u.createdAt = QStringLiteral("2025-01-01T00:00:00Z");
    return u;
}

} // namespace

TEST(PelquinStatisticsTest, EmptyPeriodInvitesToStartAndReadsZero)
{
    StatisticsRig rig;
    EXPECT_EQ(rig.page->days(), 7);
    // With no practice time there is no pace to work out, so the last tile shows a dash rather
    // than zero.
    EXPECT_EQ(rig.tileValues(), (QStringList{"0", "0 мин", "0", "—"}));
    EXPECT_FALSE(rig.showsChart());
    QWidget *empty = rig.find<QWidget>("emptyPeriod");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisibleTo(rig.page.get()));
    EXPECT_FALSE(rig.find<QLabel>("historyHeading")->isVisibleTo(rig.page.get()));
    EXPECT_TRUE(rig.historyTitles().isEmpty());

    auto *start = rig.find<QAbstractButton>("tryPrompterButton");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->text(), QStringLiteral("Попробовать суфлёр"));
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(rig.starts, 1);

    // Signed out: the refresh waits for an account and the page says where
    // the statistics are kept.
    EXPECT_FALSE(rig.find<QAbstractButton>("refreshButton")->isEnabled());
    EXPECT_TRUE(rig.find<QWidget>("localNote")->isVisibleTo(rig.page.get()));
    EXPECT_FALSE(rig.find<QWidget>("syncNote")->isVisibleTo(rig.page.get()));
}

TEST(PelquinStatisticsTest, ARunJustFinishedShowsUpAtOnce)
{
    StatisticsRig rig;
    rig.activity->begin(QStringLiteral("Утренний эфир"), QStringLiteral("voice"));
    rig.clock.advance(90s);
    rig.activity->sample(true, 0, 150);
    // The time after the last sample counts too: 90 + 30 seconds make the two minutes expected
    // below.
    rig.clock.advance(30s);
    rig.activity->finish();
    ASSERT_EQ(rig.activity->visibleSessions().size(), 1);

    // 150 words in two minutes.
    EXPECT_EQ(rig.tileValues(), (QStringList{"1", "2 мин", "150", "75"}));
    EXPECT_TRUE(rig.showsChart());
    EXPECT_FALSE(rig.find<QWidget>("emptyPeriod")->isVisibleTo(rig.page.get()));
    EXPECT_TRUE(rig.find<QLabel>("historyHeading")->isVisibleTo(rig.page.get()));
    EXPECT_EQ(rig.historyTitles(), QStringList{"Утренний эфир"});

    const auto *row = rig.page->findChild<PelquinSessionRow *>();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("sessionDuration"))->text(), "2:00");
    EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("sessionWords"))->text(), "150 слов");
    EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("sessionModeIcon"))->property("symbol").toString(), "waveform");

    // Today's bar carries the run's two minutes.
    QChart *chart = rig.find<QChartView>("statisticsChart")->chart();
    ASSERT_EQ(chart->series().size(), 1);
    auto *series = qobject_cast<QBarSeries *>(chart->series().first());
    ASSERT_TRUE(series);
    ASSERT_EQ(series->barSets().size(), 1);
    const QBarSet *set = series->barSets().first();
    ASSERT_EQ(set->count(), 7);
    // Bars run from the oldest day to today in minutes, so index 6 holds 120 / 60 = 2.
    EXPECT_DOUBLE_EQ(set->at(6), 2.0);
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(set->at(i), 0.0);
}

TEST(PelquinStatisticsTest, PeriodPickerBringsOlderRunsInAndTheChartLabelsFollow)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Ten days back lies outside the seven-day period and inside the thirty-day one, so only the
    // picker decides whether the second run shows.
    StatisticsRig rig({practiceRun(now.addSecs(-3600), 60, 10, QStringLiteral("Сегодня")),
                       practiceRun(now.addDays(-10), 600, 100, QStringLiteral("Десять дней назад"))});
    EXPECT_EQ(rig.historyTitles(), QStringList{"Сегодня"});
    EXPECT_EQ(rig.tileValues()[0], "1");
    auto *days = qobject_cast<QCategoryAxis *>(rig.find<QChartView>("statisticsChart")->chart()->axes(Qt::Horizontal).value(0));
    ASSERT_TRUE(days);
    EXPECT_EQ(days->count(), 7);

    auto *period = rig.find<PelquinSegmentedControl>("periodPicker");
    ASSERT_NE(period, nullptr);
    EXPECT_EQ(period->current(), 0);
    // Segment 0 stands for seven days and segment 1 for thirty.
    QTest::mouseClick(period, Qt::LeftButton, {}, period->segmentRect(1).center());
    EXPECT_EQ(period->current(), 1);
    EXPECT_EQ(rig.page->days(), 30);
    EXPECT_EQ(rig.historyTitles(), (QStringList{"Сегодня", "Десять дней назад"}));
    // 60 + 600 seconds are 11 minutes, and 10 + 100 words over them give 10 a minute.
    EXPECT_EQ(rig.tileValues(), (QStringList{"2", "11 мин", "110", "10"}));
    // Looked up again, since changing the period may replace the axis the earlier pointer named.
    days = qobject_cast<QCategoryAxis *>(rig.find<QChartView>("statisticsChart")->chart()->axes(Qt::Horizontal).value(0));
    ASSERT_TRUE(days);
    // Thirty days get six labels instead of one each, and the last still names today.
    EXPECT_EQ(days->count(), 6);
    EXPECT_EQ(days->categoriesLabels().last(), PelquinStatisticsModel::dayLabel(now.date()));

    QTest::mouseClick(period, Qt::LeftButton, {}, period->segmentRect(0).center());
    EXPECT_EQ(rig.page->days(), 7);
    EXPECT_EQ(rig.historyTitles(), QStringList{"Сегодня"});
}

TEST(PelquinStatisticsTest, HistoryListsTwelveAndTitlesStayPlainText)
{
    const QDateTime now = QDateTime::currentDateTime();
    QList<PelquinSession> stored;
    // Run 0 started 120 seconds ago and run 13 1680 seconds ago, so the list is newest first as
    // built. The history then keeps runs 0 to 11, while the tile counts all fourteen.
    for (int i = 0; i < 14; ++i)
        stored << practiceRun(now.addSecs(-120 * (i + 1)), 60, 5, QStringLiteral("<b>Прогон</b> %1").arg(i));
    StatisticsRig rig(stored);
    const QStringList titles = rig.historyTitles();
    ASSERT_EQ(titles.size(), 12);
    EXPECT_EQ(titles.first(), "<b>Прогон</b> 0");
    EXPECT_EQ(titles.last(), "<b>Прогон</b> 11");
    EXPECT_EQ(rig.tileValues()[0], "14");
    // The titles above came from the sessions, so the labels themselves are checked here for
    // showing the tags as written.
    for (const QLabel *title : rig.page->findChildren<QLabel *>(QStringLiteral("sessionTitle")))
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
}

TEST(PelquinStatisticsTest, NotesFollowTheAccountAndTheSaveFailure)
{
    // The activity file's folder is a plain file: every save fails.
    QTemporaryDir blocker;
    ASSERT_TRUE(blocker.isValid());
    const QString notAFolder = blocker.filePath(QStringLiteral("taken"));
    QFile taken(notAFolder);
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    StatisticsRig rig({}, notAFolder + QStringLiteral("/activity.json"));
    EXPECT_FALSE(rig.find<QWidget>("syncNote")->isVisibleTo(rig.page.get()));

    rig.activity->begin(QStringLiteral("Без сохранения"), QStringLiteral("automatic"));
    // No sample is taken, so this also shows that a run without words is kept.
    rig.clock.advance(5s);
    rig.activity->finish();
    ASSERT_TRUE(rig.activity->syncMessage().has_value());
    const auto *message = rig.find<QLabel>("syncMessage");
    EXPECT_TRUE(rig.find<QWidget>("syncNote")->isVisibleTo(rig.page.get()));
    EXPECT_EQ(message->text(), *rig.activity->syncMessage());
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    // The run is still shown from memory; both notes stand, the message first.
    EXPECT_EQ(rig.historyTitles(), QStringList{"Без сохранения"});
    QWidget *local = rig.find<QWidget>("localNote");
    EXPECT_TRUE(local->isVisibleTo(rig.page.get()));
    // Positions are relative to the parent, so this comparison needs both notes to share one.
    EXPECT_LT(rig.find<QWidget>("syncNote")->y(), local->y());

    // This rebuilds the page, so the message and local pointers are dead from here on and the
    // notes are looked up again. The activity is the same one and still holds the run.
    rig.makeAccount(user(QStringLiteral("u1"), QStringLiteral("Анна")));
    EXPECT_TRUE(rig.find<QAbstractButton>("refreshButton")->isEnabled());
    EXPECT_FALSE(rig.find<QWidget>("localNote")->isVisibleTo(rig.page.get()));
    // The signed-out run is not this user's.
    EXPECT_TRUE(rig.historyTitles().isEmpty());
}

TEST(PelquinStatisticsTest, SigningOutHidesTheUsersRunsAndDisablesRefresh)
{
    const QDateTime now = QDateTime::currentDateTime();
    // One run belongs to u1 and the other to nobody, so each account state should show exactly one
    // of them.
    StatisticsRig rig({practiceRun(now.addSecs(-60), 60, 10, QStringLiteral("Анны"), QStringLiteral("voice"),
                           QStringLiteral("u1")),
                       practiceRun(now.addSecs(-120), 60, 10, QStringLiteral("Без входа"))});
    EXPECT_EQ(rig.historyTitles(), QStringList{"Без входа"});
    rig.makeAccount(user(QStringLiteral("u1"), QStringLiteral("Анна")));
    EXPECT_EQ(rig.historyTitles(), QStringList{"Анны"});
    ASSERT_TRUE(rig.find<QAbstractButton>("refreshButton")->isEnabled());

    bool done = false;
    rig.account->logout([&done] { done = true; });
    // Sign-out finishes later, so both its callback and the cleared user are awaited. The callback
    // writes to a local, which has to outlive it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done && !rig.account->user(); }, pelquin::test::deadlineMs));
    // The page isn't rebuilt here, so the owner is cleared by hand and the activity is then told.
    // In the other order it would still read u1 when asked.
    rig.owner.reset();
    rig.activity->ownerChanged();
    EXPECT_EQ(rig.historyTitles(), QStringList{"Без входа"});
    EXPECT_FALSE(rig.find<QAbstractButton>("refreshButton")->isEnabled());
    EXPECT_TRUE(rig.find<QWidget>("localNote")->isVisibleTo(rig.page.get()));
}

TEST(PelquinStatisticsTest, SwitchingToDarkRedrawsTheBarsAndCaptionsInTheDarkColours)
{
    StatisticsRig rig({practiceRun(QDateTime::currentDateTime().addSecs(-60), 120, 10, QStringLiteral("Вечер"))});
    // The series is fetched on each call, because a redraw may replace it.
    const auto barColour = [&] {
        QChart *chart = rig.find<QChartView>("statisticsChart")->chart();
        return qobject_cast<QBarSeries *>(chart->series().value(0))->barSets().value(0)->color();
    };
    const auto captionColour = [&] {
        return rig.find<QWidget>("sessionsTile")
            ->findChild<QLabel *>(QStringLiteral("tileCaption"))
            ->palette()
            .color(QPalette::WindowText);
    };
    // Both palettes are set explicitly, so the starting point doesn't depend on the desktop's
    // colours.
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    rig.page->setPalette(light);
    ASSERT_FALSE(PelquinPalette::isDark(rig.page->palette()));
    const QColor lightBars = barColour();
    EXPECT_EQ(lightBars, PelquinPalette::link(rig.page->palette()));

    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 32, 36));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
    rig.page->setPalette(dark);
    ASSERT_TRUE(PelquinPalette::isDark(rig.page->palette()));
    EXPECT_EQ(barColour(), PelquinPalette::link(rig.page->palette()));
    // Shows that the bars really changed, which matching the link colour alone wouldn't prove if
    // both palettes gave the same one.
    EXPECT_NE(barColour(), lightBars);
    EXPECT_EQ(captionColour(), PelquinPalette::secondary(rig.page->palette()));
}
