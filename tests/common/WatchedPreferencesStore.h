#pragma once

#include "platform/PreferencesStore.h"

#include <QJsonValue>
#include <QStringList>

// A real settings file that notes the keys whose values it parsed: a long
// value it keeps as text is parsed only when asked for.
class WatchedPreferencesStore : public JsonPreferencesStore
{
public:
    using JsonPreferencesStore::JsonPreferencesStore;
    mutable QStringList parsed;

protected:
    std::optional<QJsonValue> readValue(const QString &key) const override
    {
        parsed << key;
        return JsonPreferencesStore::readValue(key);
    }
};
