#pragma once

#include "account/PelquinActivity.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <functional>

// Everything the statistics page and the home page show about practice runs,
// worked out without widgets: the period's runs, its tiles, the chart's day
// bars and the texts of one run's row. Days are calendar days of the local
// time zone, so a daylight-saving change never moves a run to another day.
// Numbers are plain decimal digits without grouping; dates are written in
// Russian.
namespace PelquinStatisticsModel {

// The periods the statistics page offers, in the picker's order.
inline constexpr int shortPeriod = 7;
inline constexpr int longPeriod = 30;
// Rows in the statistics history and in the home page's recent list.
inline constexpr int historyLimit = 12;
inline constexpr int recentLimit = 3;

// The Russian locale every date and number on these pages is written in.
QLocale locale();

// "0:59", "2:05", "60:00": whole minutes (never hours) and two-digit seconds
// of the truncated duration.
QString duration(double seconds);
// "1 слово", "2 слова", "12 слов".
QString wordCount(qint64 words);
// "0 мин": truncated seconds divided by 60.
QString minutesText(double seconds);
// The home page's practice time: "59 мин" under an hour, else "1 ч 2 мин".
QString practiceTime(double seconds);
// Words per minute of a sum, truncated; "—" when no time was counted.
QString wordsPerMinute(qint64 words, double seconds);
// A run's start in the local time zone: day of the month, abbreviated month,
// hours and minutes ("5 мар., 09:30").
QString startedAt(const QDateTime &startedAt);
// The run's title as one line: line breaks and tabs become spaces.
QString runTitle(const QString &title);
// "waveform" for runs that followed the voice, "play.rectangle" for the rest.
QString modeIcon(const QString &mode);
// A day's chart label: day of the month and abbreviated month ("30 мар.").
QString dayLabel(const QDate &day);

// Sums over a list of runs, with the saturation a hostile server value could
// otherwise overflow.
struct Totals
{
    qint64 sessions = 0;
    double seconds = 0;
    qint64 words = 0;
};
Totals totals(const QList<PelquinSession> &sessions);

// One of the four tiles of the statistics page or the three of the home page.
struct Tile
{
    QString value;
    QString caption;
};
// "Выступлений", "Время практики", "Слов в показе", "Слов в минуту", the
// counted nouns agreeing with their values ("1" over "Выступление").
QList<Tile> statisticsTiles(const QList<PelquinSession> &periodSessions);
// "выступлений", "время практики", "слов в показе" over every visible run,
// agreeing with their values as above.
QList<Tile> homeTiles(const QList<PelquinSession> &visibleSessions);

// The first local midnight of the period of days that ends today (now's day):
// today and the days - 1 calendar days before it.
QDateTime periodStart(int days, const QDateTime &now);
// The runs (newest first, as given) that started at or after start.
QList<PelquinSession> periodSessions(const QList<PelquinSession> &visibleSessions, const QDateTime &start);
// The first limit runs.
QList<PelquinSession> capped(const QList<PelquinSession> &sessions, int limit);

// One bar of the chart.
struct DayBar
{
    QDate day;
    double minutes = 0;
    QString label;     // dayLabel(day)
    bool labelled = false; // whether the axis writes the label under this bar
};
// The period's days, oldest first, ending with today; every day labelled for
// 7 days, every fifth day (counted back from today) otherwise.
QList<DayBar> dayBars(int days, const QDate &today, const std::function<double(const QDate &)> &minutesOn);
// The axis label stride in days.
int labelStride(int days);

// Everything one drawing of the statistics page needs.
struct Period
{
    int days = shortPeriod;
    QDateTime start;
    QList<PelquinSession> sessions; // the period's runs, newest first
    QList<PelquinSession> history;  // the first historyLimit of them
    QList<Tile> tiles;
    QList<DayBar> bars;
};
Period period(int days, const QDateTime &now, const QList<PelquinSession> &visibleSessions,
              const std::function<double(const QDate &)> &minutesOn);

} // namespace PelquinStatisticsModel
