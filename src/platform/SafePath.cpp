/*
 * Joins a folder and an outside name in two steps: the name is refused on its characters first,
 * then the cleaned result must still begin with the folder.
 */
#include "platform/SafePath.h"

#include <QDir>
#include <QFileInfo>

namespace pelquin {

bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

QString joinPlainName(const QString &folder, const QString &name)
{
    if (!isPlainFileName(name) || folder.isEmpty())
        return {};
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    const QString joined = QDir::cleanPath(base + QLatin1Char('/') + name);
    // The slash belongs to the prefix: with base /a/b, the path /a/bc would pass without it.
    if (!joined.startsWith(base + QLatin1Char('/')))
        return {};
    return joined;
}

} // namespace pelquin
