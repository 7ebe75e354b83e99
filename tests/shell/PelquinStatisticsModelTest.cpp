#include "shell/PelquinStatisticsModel.h"

#include "account/PelquinActivity.h"
#include "common/TestSupport.h"
#include "shell/PelquinStatisticsTestRuns.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

namespace M = PelquinStatisticsModel;
using pelquin::test::printable;

namespace {

// Runs the test in a time zone of its own: the process's local time is what
// the pages count days in.
class LocalZone
{
public:
    explicit LocalZone(const char *zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

QDateTime local(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

} // namespace

TEST(PelquinStatisticsModelTest, DurationsAndCountsAreWrittenAsTheRowsAndTilesShowThem)
{
    struct Case
    {
        double seconds;
        const char *duration;
        const char *minutes;
        const char *practice;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0, "0:00", "0 мин", "0 мин"},
        {0.99, "0:00", "0 мин", "0 мин"},
        {59.99, "0:59", "0 мин", "0 мин"},
        {60, "1:00", "1 мин", "1 мин"},
        {125.9, "2:05", "2 мин", "2 мин"},
        {3599.9, "59:59", "59 мин", "59 мин"},
        {3600, "60:00", "60 мин", "1 ч 0 мин"},
        {3725, "62:05", "62 мин", "1 ч 2 мин"},
        {7200, "120:00", "120 мин", "2 ч 0 мин"},
        {7260, "121:00", "121 мин", "2 ч 1 мин"},
        // A clock's minutes as they are; a count of minutes or hours grouped.
        {86400, "1440:00", "1\u00A0440 мин", "24 ч 0 мин"},
        // Values only a server could send: nothing counts, nothing overflows.
        {-5.5, "0:00", "0 мин", "0 мин"},
        {nan, "0:00", "0 мин", "0 мин"},
        {inf, "153722867280912930:07", "153\u00A0722\u00A0867\u00A0280\u00A0912\u00A0930 мин",
         "2\u00A0562\u00A0047\u00A0788\u00A0015\u00A0215 ч 30 мин"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(M::duration(c.seconds), QString::fromUtf8(c.duration));
        EXPECT_EQ(M::minutesText(c.seconds), QString::fromUtf8(c.minutes));
        EXPECT_EQ(M::practiceTime(c.seconds), QString::fromUtf8(c.practice));
    }
    // Digits in groups of three, as every count the program writes.
    EXPECT_EQ(M::wordCount(12345), QStringLiteral("12\u00A0345 слов"));
    EXPECT_EQ(M::wordCount(1651733), QStringLiteral("1\u00A0651\u00A0733 слова"));
}

TEST(PelquinStatisticsModelTest, CountsAndTheirCaptionsAgreeInRussian)
{
    const QDateTime now = QDateTime::currentDateTime();
    struct Case
    {
        int runs;
        const char *words;       // wordCount(runs)
        const char *runsCaption; // the home page's caption under that many runs
        const char *wordsCaption;
        const char *statisticsCaption;
    };
    const Case cases[] = {
        {0, "0 слов", "выступлений", "слов в показе", "Выступлений"},
        {1, "1 слово", "выступление", "слово в показе", "Выступление"},
        {2, "2 слова", "выступления", "слова в показе", "Выступления"},
        {5, "5 слов", "выступлений", "слов в показе", "Выступлений"},
        {11, "11 слов", "выступлений", "слов в показе", "Выступлений"},
        {21, "21 слово", "выступление", "слово в показе", "Выступление"},
        {22, "22 слова", "выступления", "слова в показе", "Выступления"},
        {25, "25 слов", "выступлений", "слов в показе", "Выступлений"},
        {111, "111 слов", "выступлений", "слов в показе", "Выступлений"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.runs);
        EXPECT_EQ(M::wordCount(c.runs), QString::fromUtf8(c.words));
        // That many runs of one word each.
        QList<PelquinSession> runs;
        for (int i = 0; i < c.runs; ++i)
            runs.append(practiceRun(now.addSecs(-i), 60, 1));
        const QList<M::Tile> home = M::homeTiles(runs);
        EXPECT_EQ(home[0].caption, QString::fromUtf8(c.runsCaption));
        EXPECT_EQ(home[2].caption, QString::fromUtf8(c.wordsCaption));
        const QList<M::Tile> tiles = M::statisticsTiles(runs);
        EXPECT_EQ(tiles[0].caption, QString::fromUtf8(c.statisticsCaption));
        // One word a minute, whatever the number of runs.
        EXPECT_EQ(tiles[3].value, c.runs ? QStringLiteral("1") : QStringLiteral("—"));
        EXPECT_EQ(tiles[3].caption, c.runs ? QStringLiteral("Слово в минуту") : QStringLiteral("Слов в минуту"));
    }
}

TEST(PelquinStatisticsModelTest, WordsPerMinuteIsTruncatedAndADashWithoutTime)
{
    struct Case
    {
        qint64 words;
        double seconds;
        const char *rate;
    };
    const Case cases[] = {
        {100, 30, "200"}, {7, 61, "6"},    {0, 10, "0"},    {100, 0, "—"},
        {0, 0, "—"},      {59, 60, "59"}, {1, 119.9, "0"}, {100, -3, "—"},
        {100, std::numeric_limits<double>::quiet_NaN(), "—"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.words << " words in " << c.seconds << " s");
        EXPECT_EQ(M::wordsPerMinute(c.words, c.seconds), QString::fromUtf8(c.rate));
    }
}

TEST(PelquinStatisticsModelTest, TilesSumThePeriodAndTheHomeTilesSumEveryRun)
{
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(M::statisticsTiles({}).size(), 4);
    const QStringList emptyValues = [] {
        QStringList values;
        for (const M::Tile &tile : M::statisticsTiles({}))
            values << tile.value;
        return values;
    }();
    EXPECT_EQ(emptyValues, (QStringList{"0", "0 мин", "0", "—"}));

    // 100 words in 20 + 10 seconds: half a minute, 200 words a minute.
    const QList<PelquinSession> runs{practiceRun(now, 20, 60), practiceRun(now.addSecs(-60), 10, 40)};
    const QList<M::Tile> tiles = M::statisticsTiles(runs);
    ASSERT_EQ(tiles.size(), 4);
    EXPECT_EQ(tiles[0].value, "2");
    EXPECT_EQ(tiles[1].value, "0 мин");
    EXPECT_EQ(tiles[2].value, "100");
    EXPECT_EQ(tiles[3].value, "200");
    EXPECT_EQ(tiles[0].caption, "Выступления");
    EXPECT_EQ(tiles[3].caption, "Слов в минуту");

    // Words but no time (runs taken from a server can say so): a dash.
    EXPECT_EQ(M::statisticsTiles({practiceRun(now, 0, 50)})[3].value, "—");

    const QList<M::Tile> home = M::homeTiles({practiceRun(now, 3000, 10), practiceRun(now, 725, 5)});
    ASSERT_EQ(home.size(), 3);
    EXPECT_EQ(home[0].value, "2");
    EXPECT_EQ(home[1].value, "1 ч 2 мин");
    EXPECT_EQ(home[2].value, "15");
    EXPECT_EQ(home[1].caption, "время практики");

    // Word counts a server could send add up without wrapping round.
    const qint64 big = std::numeric_limits<qint64>::max() / 2 + 1;
    const M::Totals sum = M::totals({practiceRun(now, 1, big), practiceRun(now, 1, big), practiceRun(now, 1, big)});
    EXPECT_EQ(sum.words, std::numeric_limits<qint64>::max());
}

TEST(PelquinStatisticsModelTest, RunTitlesAreOneLineAndModesPickTheirSymbol)
{
    const struct
    {
        const char *title;
        const char *shown;
    } titles[] = {
        {"Доклад", "Доклад"},
        {"Первая строка\nвторая", "Первая строка вторая"},
        {"a\r\nb\tc", "a  b c"},
        {"<b>жирный</b> &amp;", "<b>жирный</b> &amp;"},
        {"", ""},
    };
    for (const auto &c : titles)
        EXPECT_EQ(M::runTitle(QString::fromUtf8(c.title)), QString::fromUtf8(c.shown)) << c.title;

    EXPECT_EQ(M::modeIcon(QStringLiteral("voice")), "waveform");
    for (const char *mode : {"automatic", "", "Voice", "voice ", "classic"})
        EXPECT_EQ(M::modeIcon(QString::fromUtf8(mode)), "play.rectangle") << mode;
}

TEST(PelquinStatisticsModelTest, DatesAreWrittenInRussianInTheLocalZone)
{
    LocalZone zone("Europe/Berlin");
    // 09:30 UTC in summer is 11:30 in Berlin.
    const QString start = M::startedAt(QDateTime(QDate(2025, 7, 5), QTime(9, 30), Qt::UTC));
    EXPECT_TRUE(start.startsWith(QStringLiteral("5 ")) && start.endsWith(QStringLiteral("11:30"))) << printable(start);
    EXPECT_TRUE(start.contains(QStringLiteral("июл"))) << printable(start);
    const QString label = M::dayLabel(QDate(2025, 3, 30));
    EXPECT_TRUE(label.startsWith(QStringLiteral("30 ")) && label.contains(QStringLiteral("мар"))) << printable(label);
    EXPECT_FALSE(label.contains(QStringLiteral("2025")));
}

// The period's start and its days around the spring change in Berlin
// (2025-03-30: 02:00 CET became 03:00 CEST) and the autumn one (2025-10-26:
// 03:00 CEST became 02:00 CET). A period counted in 24-hour steps would start
// an hour off and give runs near midnight to the wrong day.
TEST(PelquinStatisticsModelTest, PeriodsCountCalendarDaysAcrossDaylightSavingChanges)
{
    LocalZone zone("Europe/Berlin");
    struct Case
    {
        QDateTime now;
        int days;
        QDateTime expectedStartUtc;
    };
    const Case cases[] = {
        // Spring: the period begins in winter time, today is summer time.
        {local(2025, 4, 2, 12, 0), 7, QDateTime(QDate(2025, 3, 26), QTime(23, 0), Qt::UTC)},
        {local(2025, 4, 2, 0, 0), 7, QDateTime(QDate(2025, 3, 26), QTime(23, 0), Qt::UTC)},
        {local(2025, 3, 30, 23, 59), 1, QDateTime(QDate(2025, 3, 29), QTime(23, 0), Qt::UTC)},
        {local(2025, 4, 20, 8, 0), 30, QDateTime(QDate(2025, 3, 21), QTime(23, 0), Qt::UTC)},
        // Autumn: the period begins in summer time, today is winter time.
        {local(2025, 10, 28, 10, 0), 7, QDateTime(QDate(2025, 10, 21), QTime(22, 0), Qt::UTC)},
        {local(2025, 11, 10, 23, 30), 30, QDateTime(QDate(2025, 10, 11), QTime(22, 0), Qt::UTC)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(printable(c.now.toString(Qt::ISODate)) + " / " + std::to_string(c.days));
        const QDateTime start = M::periodStart(c.days, c.now);
        EXPECT_EQ(start.toUTC(), c.expectedStartUtc);
        EXPECT_EQ(start.toLocalTime().time(), QTime(0, 0));

        // Exactly at the start belongs to the period, a second earlier does
        // not; a run dated after now still does.
        const QList<PelquinSession> visible{practiceRun(c.now.addDays(1), 60, 1), practiceRun(start, 60, 2),
                                            practiceRun(start.addSecs(-1), 60, 4)};
        const QList<PelquinSession> inPeriod = M::periodSessions(visible, start);
        ASSERT_EQ(inPeriod.size(), 2);
        EXPECT_EQ(inPeriod[0].wordCount, 1);
        EXPECT_EQ(inPeriod[1].wordCount, 2);

        const QList<M::DayBar> bars = M::dayBars(c.days, c.now.date(), {});
        ASSERT_EQ(bars.size(), c.days);
        EXPECT_EQ(bars.first().day, start.toLocalTime().date());
        EXPECT_EQ(bars.last().day, c.now.date());
        for (int i = 1; i < bars.size(); ++i)
            EXPECT_EQ(bars[i - 1].day.daysTo(bars[i].day), 1);
    }
}

// The bars take their minutes from the activity store; runs just before and
// after midnight and inside the repeated or skipped hour land on their own
// calendar day.
TEST(PelquinStatisticsModelTest, DayBarsGiveEachRunToItsLocalDayAcrossClockChanges)
{
    LocalZone zone("Europe/Berlin");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("activity.json"));

    const QDateTime spring = local(2025, 3, 30, 12, 0);
    const QList<PelquinSession> stored{
        // 29 March 23:50 CET; 30 March 01:30 CET and 03:30 CEST (one real hour apart).
        practiceRun(local(2025, 3, 29, 23, 50), 60, 1),
        practiceRun(QDateTime(QDate(2025, 3, 30), QTime(0, 30), Qt::UTC), 120, 1),
        practiceRun(QDateTime(QDate(2025, 3, 30), QTime(1, 30), Qt::UTC), 180, 1),
        // 30 March 23:59:59 CEST, the last second of the short day.
        practiceRun(local(2025, 3, 30, 23, 59, 59), 240, 1),
        // 26 October 02:30 CEST and 02:30 CET: the hour that happens twice.
        practiceRun(QDateTime(QDate(2025, 10, 26), QTime(0, 30), Qt::UTC), 60, 1),
        practiceRun(QDateTime(QDate(2025, 10, 26), QTime(1, 30), Qt::UTC), 60, 1),
        // 26 October 23:30 CET is 22:30 UTC; 27 October 00:10 CET.
        practiceRun(local(2025, 10, 26, 23, 30), 300, 1),
        practiceRun(local(2025, 10, 27, 0, 10), 600, 1),
    };
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(PelquinActivity::encode(newestFirst(stored)));
    out.close();
    PelquinActivity activity(file, [] { return std::optional<QString>(); });
    ASSERT_EQ(activity.visibleSessions().size(), stored.size());
    const auto minutesOn = [&](const QDate &day) { return activity.minutes(day); };

    const QList<M::DayBar> springBars = M::dayBars(7, spring.date().addDays(1), minutesOn);
    QHash<QDate, double> springMinutes;
    for (const M::DayBar &bar : springBars)
        springMinutes.insert(bar.day, bar.minutes);
    EXPECT_DOUBLE_EQ(springMinutes.value(QDate(2025, 3, 29)), 1.0);
    EXPECT_DOUBLE_EQ(springMinutes.value(QDate(2025, 3, 30)), 2.0 + 3.0 + 4.0);
    EXPECT_DOUBLE_EQ(springMinutes.value(QDate(2025, 3, 31)), 0.0);

    const M::Period period = M::period(7, local(2025, 10, 27, 9, 0), activity.visibleSessions(), minutesOn);
    ASSERT_EQ(period.bars.size(), 7);
    EXPECT_EQ(period.bars.last().day, QDate(2025, 10, 27));
    EXPECT_DOUBLE_EQ(period.bars.last().minutes, 10.0);
    EXPECT_DOUBLE_EQ(period.bars[5].minutes, 1.0 + 1.0 + 5.0);
    EXPECT_EQ(period.bars[5].day, QDate(2025, 10, 26));
    // 21 to 27 October: the four autumn runs, none of March's.
    EXPECT_EQ(period.sessions.size(), 4);
    EXPECT_EQ(period.tiles[0].value, "4");
}

TEST(PelquinStatisticsModelTest, SevenDaysLabelEveryBarThirtyEveryFifthEndingToday)
{
    const QDate today(2025, 10, 27);
    const QList<M::DayBar> week = M::dayBars(7, today, {});
    ASSERT_EQ(week.size(), 7);
    for (const M::DayBar &bar : week) {
        EXPECT_TRUE(bar.labelled);
        EXPECT_EQ(bar.label, M::dayLabel(bar.day));
    }

    const QList<M::DayBar> month = M::dayBars(30, today, {});
    ASSERT_EQ(month.size(), 30);
    EXPECT_EQ(month.first().day, QDate(2025, 9, 28));
    QList<QDate> labelled;
    for (const M::DayBar &bar : month)
        if (bar.labelled)
            labelled << bar.day;
    EXPECT_EQ(labelled, (QList<QDate>{QDate(2025, 10, 2), QDate(2025, 10, 7), QDate(2025, 10, 12),
                                      QDate(2025, 10, 17), QDate(2025, 10, 22), QDate(2025, 10, 27)}));
    EXPECT_EQ(M::labelStride(7), 1);
    EXPECT_EQ(M::labelStride(30), 5);
}

TEST(PelquinStatisticsModelTest, HistoryShowsTheTwelveNewestWhileTilesCountThemAll)
{
    const QDateTime now = QDateTime::currentDateTime();
    QList<PelquinSession> visible;
    for (int i = 0; i < 15; ++i)
        visible << practiceRun(now.addSecs(-60 * i), 60, 10, QStringLiteral("Прогон %1").arg(i));
    const M::Period period = M::period(7, now, visible, {});
    ASSERT_EQ(period.history.size(), M::historyLimit);
    for (int i = 0; i < M::historyLimit; ++i)
        EXPECT_EQ(period.history[i].title, QStringLiteral("Прогон %1").arg(i));
    EXPECT_EQ(period.tiles[0].value, "15");
    EXPECT_EQ(period.tiles[1].value, "15 мин");
    EXPECT_EQ(period.tiles[2].value, "150");

    // The home page lists three, or all when there are fewer.
    EXPECT_EQ(M::capped(visible, M::recentLimit).size(), 3);
    EXPECT_EQ(M::capped(visible.mid(0, 2), M::recentLimit).size(), 2);
    EXPECT_TRUE(M::capped({}, M::recentLimit).isEmpty());
}
