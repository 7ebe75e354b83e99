#include "shell/PelquinHomeModel.h"

#include <cmath>
#include <limits>

namespace PelquinHomeModel {

namespace {

// Whole seconds, truncated; what cannot be a duration counts as none and
// what does not fit stays at the largest count.
qint64 wholeSeconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    if (seconds >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return qint64(seconds);
}

} // namespace

QString greeting(const std::optional<QString> &userName)
{
    if (userName)
        return QStringLiteral("С возвращением, ") + *userName + QStringLiteral(".");
    return QStringLiteral("Говорите уверенно.");
}

QString wordCount(qint64 words)
{
    return QString::number(words) + QStringLiteral(" слов");
}

QString currentText(const QString &currentPageText)
{
    if (currentPageText.trimmed().isEmpty())
        return QStringLiteral("Здесь начинается ваше следующее выступление.");
    return currentPageText;
}

QString practiceTime(double totalSeconds)
{
    const qint64 s = wholeSeconds(totalSeconds);
    if (s >= 3600)
        return QString::number(s / 3600) + QStringLiteral(" ч ") + QString::number((s % 3600) / 60)
               + QStringLiteral(" мин");
    return QString::number(s / 60) + QStringLiteral(" мин");
}

QList<Tile> tiles(qint64 runs, double totalSeconds, qint64 totalWords)
{
    return {{QString::number(runs), QStringLiteral("выступлений")},
            {practiceTime(totalSeconds), QStringLiteral("время практики")},
            {QString::number(totalWords), QStringLiteral("слов в показе")}};
}

QList<PelquinSession> recent(const QList<PelquinSession> &visibleSessions)
{
    return visibleSessions.mid(0, recentLimit);
}

} // namespace PelquinHomeModel
