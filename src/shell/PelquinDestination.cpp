/*
 * Answers questions about destinations from one constant table: entry() finds the row of a
 * destination and the text functions return one column of it. all() hands out the destinations in
 * table order, so moving a row moves it there too.
 */
#include "shell/PelquinDestination.h"

namespace PelquinDestinations {

namespace {

struct Entry
{
    PelquinDestination destination;
    const char *raw;
    const char *label;
    const char *icon;
    const char *subtitle;
};

const Entry entries[] = {
    {PelquinDestination::home, "home", "Главная", "house", "Ваш текст. Ваш голос. Ваш темп."},
    {PelquinDestination::editor, "editor", "Суфлёр", "text.alignleft", ""},
    {PelquinDestination::statistics, "statistics", "Статистика", "chart.bar.xaxis",
     "Посмотрите, как проходит ваша практика."},
    {PelquinDestination::settings, "settings", "Настройки", "slider.horizontal.3", "Суфлёр, с которым вам удобно."},
    {PelquinDestination::account, "account", "Аккаунт", "", "Ваш профиль и безопасность."},
};

// Each enumerator has a row, so the fallback to home matters only for a new one added without a
// row.
const Entry &entry(PelquinDestination destination)
{
    for (const Entry &candidate : entries)
        if (candidate.destination == destination)
            return candidate;
    return entries[0];
}

} // namespace

const QList<PelquinDestination> &all()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<PelquinDestination> list = [] {
        QList<PelquinDestination> result;
        for (const Entry &candidate : entries)
            result.append(candidate.destination);
        return result;
    }();
    return list;
}

QString rawValue(PelquinDestination destination)
{
    return QString::fromUtf8(entry(destination).raw);
}

// Unlike entry() it has no fallback, so unknown text cannot pass for home.
std::optional<PelquinDestination> fromRawValue(const QString &raw)
{
    for (const Entry &candidate : entries)
        if (raw == QString::fromUtf8(candidate.raw))
            return candidate.destination;
    return std::nullopt;
}

QString label(PelquinDestination destination)
{
    return QString::fromUtf8(entry(destination).label);
}

QString icon(PelquinDestination destination)
{
    return QString::fromUtf8(entry(destination).icon);
}

QString subtitle(PelquinDestination destination)
{
    return QString::fromUtf8(entry(destination).subtitle);
}

} // namespace PelquinDestinations
