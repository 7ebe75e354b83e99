#include "account/PelquinDraft.h"

#include "platform/PreferencesStore.h"

#include <QJsonArray>
#include <QJsonObject>

namespace PelquinDraft {

Stored restoreStored(const PreferencesStore &store)
{
    const std::optional<QJsonValue> value = store.value(QString::fromLatin1(key));
    if (!value)
        return {};
    if (value->isString())
        return {QStringList{value->toString()}, true};
    if (!value->isArray())
        return {std::nullopt, true};
    Stored stored;
    QStringList pages;
    const QJsonArray array = value->toArray();
    pages.reserve(array.size());
    for (const QJsonValue &item : array) {
        if (item.isString())
            pages.append(item.toString());
        else
            stored.damaged = true;
    }
    if (!pages.isEmpty() || !stored.damaged)
        stored.pages = std::move(pages);
    return stored;
}

std::optional<QStringList> restore(const PreferencesStore &store)
{
    return restoreStored(store).pages;
}

void save(PreferencesStore &store, const QStringList &pages)
{
    store.setStringList(QString::fromLatin1(key), pages);
}

std::optional<Document> restoreDocument(const PreferencesStore &store)
{
    const std::optional<QJsonValue> value = store.value(QString::fromLatin1(documentKey));
    if (!value || !value->isObject())
        return std::nullopt;
    const QJsonObject object = value->toObject();
    const QJsonValue path = object.value(QLatin1String("path"));
    const QJsonValue digest = object.value(QLatin1String("sha256"));
    if (!path.isString() || path.toString().isEmpty() || !digest.isString())
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromHex(digest.toString().toLatin1());
    if (bytes.toHex() != digest.toString().toLatin1().toLower() || bytes.size() != 32)
        return std::nullopt;
    return Document{path.toString(), bytes, object.value(QLatin1String("change")).toString()};
}

void saveDocument(PreferencesStore &store, const std::optional<Document> &document)
{
    if (!document) {
        if (store.contains(QString::fromLatin1(documentKey)))
            store.remove(QString::fromLatin1(documentKey));
        return;
    }
    QJsonObject object{{QStringLiteral("path"), document->path},
                       {QStringLiteral("sha256"), QString::fromLatin1(document->digest.toHex())}};
    if (!document->change.isEmpty())
        object.insert(QStringLiteral("change"), document->change);
    store.setValue(QString::fromLatin1(documentKey), object);
}

} // namespace PelquinDraft
