#include "service/DraftSetAside.h"

#include "account/PelquinDraft.h"
#include "core/ScriptDocument.h"
#include "platform/PreferencesStore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace DraftSetAside {

Outcome setAside(PreferencesStore &preferences, const QStringList &pages, const QString &reason,
                 const QString &folder)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = QDir(folder).filePath(QStringLiteral("draft-set-aside-%1.quorbell").arg(stamp));
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QDir(folder).filePath(QStringLiteral("draft-set-aside-%1-%2.quorbell").arg(stamp).arg(n));
    QDir().mkpath(folder);
    const QString intro = QStringLiteral("Черновик, сохранённый при прошлой работе, не открыт. ") + reason;
    if (const std::optional<QString> error = ScriptDocument::write(path, pages)) {
        // The text stays where it was: nothing is removed that is not kept elsewhere.
        return {QString(),
                intro + QStringLiteral(" Отложить его в отдельный файл не удалось (%1); текст остаётся в файле "
                                       "настроек Pelquin, пока сценарий не изменится.")
                            .arg(*error)};
    }
    preferences.remove(QString::fromLatin1(PelquinDraft::key));
    PelquinDraft::saveDocument(preferences, std::nullopt);
    preferences.flush();
    return {path, intro + QStringLiteral(" Текст черновика не удалён: он сохранён в файле \u00AB%1\u00BB.")
                              .arg(QDir::toNativeSeparators(path))};
}

} // namespace DraftSetAside
