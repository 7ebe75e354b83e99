#pragma once

#include "account/PelquinActivity.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The texts of the home page, from the account, the script and the practice
// runs. No widgets.
namespace PelquinHomeModel {

// The latest runs listed on the page.
inline constexpr int recentLimit = 3;

struct Tile
{
    QString value;
    QString caption;
    bool operator==(const Tile &) const = default;
};

// "С возвращением, <name>." for a signed-in user, the name as stored;
// "Говорите уверенно." for nobody.
QString greeting(const std::optional<QString> &userName);
// The script's word count: "<n> слов" for every n.
QString wordCount(qint64 words);
// The current page as it is, or the invitation when it holds only blanks.
QString currentText(const QString &currentPageText);
// Practice time from whole seconds: "H ч M мин" from an hour on, else "M мин".
QString practiceTime(double totalSeconds);
// Runs, practice time and words, in that order.
QList<Tile> tiles(qint64 runs, double totalSeconds, qint64 totalWords);
// The newest runs, at most recentLimit, in the order given (newest first).
QList<PelquinSession> recent(const QList<PelquinSession> &visibleSessions);

} // namespace PelquinHomeModel
