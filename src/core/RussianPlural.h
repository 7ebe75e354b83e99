#pragma once

#include <QString>

// Russian nouns agree with the count before them in one of three forms:
// "1 слово", "2 слова", "5 слов". Every count the program writes in Russian
// chooses its noun here.
namespace RussianPlural {

enum class Form { one, few, many };

// one: 1, 21, 101 … (but not 11, 111); few: 2–4, 22–24 … (but not 12–14,
// 112–114); many: everything else, 0 included. The sign does not count.
Form form(qint64 count);

// The word of the three that agrees with count.
QString choose(qint64 count, const QString &one, const QString &few, const QString &many);

// The count in decimal digits grouped by three with no-break spaces, a
// blank and the agreeing word: "21 слово", "1 651 733 слова".
QString count(qint64 count, const QString &one, const QString &few, const QString &many);

} // namespace RussianPlural
