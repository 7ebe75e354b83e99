/*
 * Turns a list of sessions and a moment in time into the texts, tiles and bars the pages show,
 * without keeping any state. period() is the full path: it finds the first day, filters the
 * sessions, then derives the tiles, the capped history and the day bars from the result. Both sets
 * of tiles sum through totals(), and durations pass through wholeSeconds() before they are
 * written, so odd values are dealt with in a few places.
 */
#include "shell/PelquinStatisticsModel.h"

#include "core/RussianPlural.h"
#include "core/ScriptLimits.h"

#include <QLocale>

#include <cmath>
#include <limits>
#include <optional>

namespace PelquinStatisticsModel {

namespace {

constexpr qint64 maxCount = std::numeric_limits<qint64>::max();

// Seconds truncated toward zero. Durations come from this Mac (1 s to a day)
// or from the account's server, which nothing bounds: a value that is not a
// number or negative counts as nothing, one beyond 64 bits as the largest.
qint64 wholeSeconds(double seconds)
{
    // Written as a negation so that NaN, for which every comparison is false, is caught along with
    // zero and negatives.
    if (!(seconds > 0))
        return 0;
    // Just under 2^63, about 9.223e18. Converting a double beyond the range of qint64 is undefined
    // behaviour, so the test must come before the cast; infinity ends here too.
    if (seconds >= 9.2e18)
        return maxCount;
    return static_cast<qint64>(seconds);
}

qint64 saturatedAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // An addition overflows only when both operands have the same sign, so the sign of b alone
    // tells which end was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? maxCount : std::numeric_limits<qint64>::min();
    return sum;
}

// A clock's digits ("1440:05") as they are.
QString plain(qint64 value)
{
    return QString::number(value);
}

// Counts are written with their digits grouped, as everywhere: "1 651 733".
QString grouped(qint64 value)
{
    return ScriptLimits::groupedNumber(value);
}

QString capitalised(const QString &text, bool capital)
{
    return capital ? text.left(1).toUpper() + text.mid(1) : text;
}

// The captions under a count agree with it: "1 выступление", "2 слова в показе".
QString runsCaption(qint64 runs, bool capital)
{
    return capitalised(RussianPlural::choose(runs, QStringLiteral("выступление"), QStringLiteral("выступления"),
                                             QStringLiteral("выступлений")),
                       capital);
}

QString wordsCaption(qint64 words, const QString &rest, bool capital)
{
    return capitalised(
        RussianPlural::choose(words, QStringLiteral("слово"), QStringLiteral("слова"), QStringLiteral("слов")) + rest,
        capital);
}

} // namespace

QLocale locale()
{
    return QLocale(QLocale::Russian, QLocale::Russia);
}

QString duration(double seconds)
{
    const qint64 s = wholeSeconds(seconds);
    // Minutes are not broken into hours and seconds are padded to two digits: 125.9 s is cut to
    // 125 and gives "2:05".
    return QStringLiteral("%1:%2").arg(plain(s / 60)).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString wordCount(qint64 words)
{
    return RussianPlural::count(words, QStringLiteral("слово"), QStringLiteral("слова"), QStringLiteral("слов"));
}

QString minutesText(double seconds)
{
    return QStringLiteral("%1 мин").arg(grouped(wholeSeconds(seconds) / 60));
}

QString practiceTime(double seconds)
{
    const qint64 s = wholeSeconds(seconds);
    // Below an hour the hours are left out: 3599 s gives "59 мин", 3600 s "1 ч 0 мин", and 7384 s
    // "2 ч 3 мин". Leftover seconds are dropped, not rounded.
    if (s < 3600)
        return minutesText(seconds);
    return QStringLiteral("%1 ч %2 мин").arg(grouped(s / 3600), plain(s % 3600 / 60));
}

namespace {

// Words a minute, truncated; nullopt without counted time.
std::optional<qint64> perMinute(qint64 words, double seconds)
{
    if (!(seconds > 0))
        return std::nullopt;
    // 250 words in 100 s make 250 / 100 * 60 = 150. A tiny duration can push the result past 64
    // bits or to infinity, so the range is checked before the cast.
    const double rate = static_cast<double>(words) / seconds * 60.0;
    if (!std::isfinite(rate) || std::fabs(rate) >= 9.2e18)
        return rate < 0 ? std::numeric_limits<qint64>::min() : maxCount;
    return static_cast<qint64>(std::trunc(rate));
}

} // namespace

QString wordsPerMinute(qint64 words, double seconds)
{
    // The dash means no counted time. Time without words is a real rate and gives "0".
    const std::optional<qint64> rate = perMinute(words, seconds);
    return rate ? grouped(*rate) : QStringLiteral("—");
}

QString startedAt(const QDateTime &start)
{
    return locale().toString(start.toLocalTime(), QStringLiteral("d MMM, HH:mm"));
}

QString runTitle(const QString &title)
{
    QString line = title;
    // Replaced one for one, so the length stays the same and "\r\n" becomes two spaces.
    for (QChar &c : line)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return line;
}

QString modeIcon(const QString &mode)
{
    return mode == QLatin1String("voice") ? QStringLiteral("waveform") : QStringLiteral("play.rectangle");
}

QString dayLabel(const QDate &day)
{
    return locale().toString(day, QStringLiteral("d MMM"));
}

Totals totals(const QList<PelquinSession> &sessions)
{
    Totals sum;
    sum.sessions = sessions.size();
    for (const PelquinSession &session : sessions) {
        // One infinite or NaN duration would spoil the whole sum, so it is left out; the run
        // itself and its words still count.
        if (std::isfinite(session.durationSeconds))
            sum.seconds += session.durationSeconds;
        sum.words = saturatedAdd(sum.words, session.wordCount);
    }
    return sum;
}

QList<Tile> statisticsTiles(const QList<PelquinSession> &periodSessions)
{
    const Totals sum = totals(periodSessions);
    // The order matches the tiles the statistics page builds. The last caption agrees with the
    // rate, not with the word total, and takes the form for 0 when the value is a dash.
    return {{grouped(sum.sessions), runsCaption(sum.sessions, true)},
            {minutesText(sum.seconds), QStringLiteral("Время практики")},
            {grouped(sum.words), wordsCaption(sum.words, QStringLiteral(" в показе"), true)},
            {wordsPerMinute(sum.words, sum.seconds),
             wordsCaption(perMinute(sum.words, sum.seconds).value_or(0), QStringLiteral(" в минуту"), true)}};
}

QList<Tile> homeTiles(const QList<PelquinSession> &visibleSessions)
{
    const Totals sum = totals(visibleSessions);
    // Time is written with hours here, unlike in statisticsTiles(): 5400 s is "1 ч 30 мин" on
    // these tiles and "90 мин" on those.
    return {{grouped(sum.sessions), runsCaption(sum.sessions, false)},
            {practiceTime(sum.seconds), QStringLiteral("время практики")},
            {grouped(sum.words), wordsCaption(sum.words, QStringLiteral(" в показе"), false)}};
}

QDateTime periodStart(int days, const QDateTime &now)
{
    // Calendar days, not multiples of 24 hours: the day a clock change
    // shortens or lengthens is still one day.
    return now.toLocalTime().date().addDays(-(std::max(days, 1) - 1)).startOfDay();
}

QList<PelquinSession> periodSessions(const QList<PelquinSession> &visibleSessions, const QDateTime &start)
{
    QList<PelquinSession> inPeriod;
    for (const PelquinSession &session : visibleSessions)
        if (session.startedAt >= start)
            inPeriod.append(session);
    return inPeriod;
}

QList<PelquinSession> capped(const QList<PelquinSession> &sessions, int limit)
{
    // Keeps the front of the list, so the caller's order decides which runs remain. A negative
    // limit becomes 0 because mid() reads a length of -1 as everything up to the end.
    return sessions.mid(0, std::max(0, limit));
}

int labelStride(int days)
{
    // Seven days are all labelled. Over 30 days every fifth is, which marks the bars 4, 9, 14, 19,
    // 24 and 29.
    return days <= shortPeriod ? 1 : 5;
}

QList<DayBar> dayBars(int days, const QDate &today, const std::function<double(const QDate &)> &minutesOn)
{
    QList<DayBar> bars;
    const int count = std::max(days, 1);
    const int stride = labelStride(count);
    for (int i = 0; i < count; ++i) {
        DayBar bar;
        // Runs from the oldest day to today: for 7 days, i = 0 is six days back and i = 6 is
        // today.
        bar.day = today.addDays(i - (count - 1));
        if (!bar.day.isValid())
            continue;
        bar.minutes = minutesOn ? minutesOn(bar.day) : 0.0;
        bar.label = dayLabel(bar.day);
        // Counted back from today, so the latest day always carries its date.
        bar.labelled = (count - 1 - i) % stride == 0;
        bars.append(bar);
    }
    return bars;
}

Period period(int days, const QDateTime &now, const QList<PelquinSession> &visibleSessions,
              const std::function<double(const QDate &)> &minutesOn)
{
    Period p;
    p.days = days;
    // Start and bars both use the local date of the same moment, so the first bar and the first
    // counted session belong to the same day. The tiles sum the whole period; the cap applies to
    // the history alone.
    p.start = periodStart(days, now);
    p.sessions = periodSessions(visibleSessions, p.start);
    p.history = capped(p.sessions, historyLimit);
    p.tiles = statisticsTiles(p.sessions);
    p.bars = dayBars(days, now.toLocalTime().date(), minutesOn);
    return p;
}

} // namespace PelquinStatisticsModel
