#include "account/PelquinDraft.h"

#include "platform/PreferencesStore.h"

#include <QJsonArray>

namespace PelquinDraft {

std::optional<QStringList> restore(const PreferencesStore &store)
{
    const std::optional<QJsonValue> value = store.value(QString::fromLatin1(key));
    if (!value || !value->isArray())
        return std::nullopt;
    QStringList pages;
    const QJsonArray array = value->toArray();
    pages.reserve(array.size());
    for (const QJsonValue &item : array) {
        if (!item.isString())
            return std::nullopt;
        pages.append(item.toString());
    }
    return pages;
}

void save(PreferencesStore &store, const QStringList &pages)
{
    store.setStringList(QString::fromLatin1(key), pages);
}

} // namespace PelquinDraft
