/*
 * Moves a stored draft out of the settings into a document file of its own. Both entry points
 * bring the draft to encoded document bytes, one from pages already in memory, the other from the
 * raw stored text, and pass them to a shared helper. The helper writes the file first and clears
 * the settings only after that succeeded, so a failed write leaves the draft where it was and
 * returns an empty path.
 */
#include "service/DraftSetAside.h"

#include "account/PelquinDraft.h"
#include "core/ScriptDocument.h"
#include "platform/PreferencesStore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace DraftSetAside {

namespace {

Outcome setAsideDocument(PreferencesStore &preferences, const QByteArray &document, const QString &reason,
                         const QString &folder)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = QDir(folder).filePath(QStringLiteral("draft-set-aside-%1.quorbell").arg(stamp));
    // The stamp is only as fine as a second, so a name may be taken: the first clash gets "-2"
    // after the stamp, the next "-3", and no existing file is written over.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QDir(folder).filePath(QStringLiteral("draft-set-aside-%1-%2.quorbell").arg(stamp).arg(n));
    QDir().mkpath(folder);
    const QString intro = QStringLiteral("Черновик, сохранённый при прошлой работе, не открыт. ") + reason;
    if (const std::optional<QString> error = ScriptDocument::writeEncoded(path, document)) {
        // The text stays where it was: nothing is removed that is not kept elsewhere.
        return {QString(),
                intro + QStringLiteral(" Отложить его в отдельный файл не удалось (%1); текст остаётся в файле "
                                       "настроек Pelquin, пока сценарий не изменится.")
                            .arg(*error)};
    }
    preferences.remove(QString::fromLatin1(PelquinDraft::key));
    // The pages are gone from the settings, so the open document recorded beside them is cleared
    // too.
    PelquinDraft::saveDocument(preferences, std::nullopt);
    preferences.flush();
    return {path, intro + QStringLiteral(" Текст черновика не удалён: он сохранён в файле \u00AB%1\u00BB.")
                              .arg(QDir::toNativeSeparators(path))};
}

} // namespace

Outcome setAside(PreferencesStore &preferences, const QStringList &pages, const QString &reason,
                 const QString &folder)
{
    return setAsideDocument(preferences, ScriptDocument::encode(pages), reason, folder);
}

Outcome setAsideUnread(PreferencesStore &preferences, const QString &reason, const QString &folder)
{
    // With no unread value the result is an empty list of pages. A stored "abc", quotes included,
    // becomes ["abc"] below.
    QByteArray text = preferences.unreadValue(QString::fromLatin1(PelquinDraft::key)).value_or(QByteArray("[]"));
    // A document is a list of pages; a stored plain text is one.
    if (!text.trimmed().startsWith('['))
        text = "[" + text + "]";
    return setAsideDocument(preferences, text, reason, folder);
}

} // namespace DraftSetAside
