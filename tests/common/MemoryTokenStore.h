#pragma once

#include "account/AccountTokenStore.h"

#include <QHash>
#include <QObject>
#include <QTimer>

// Secrets kept in memory; every answer comes later on the event loop, as
// the system password store's does. writable false makes every write fail.
class MemoryTokenStore : public QObject, public AccountTokenStore
{
public:
    QHash<QString, QString> secrets;
    bool writable = true;
    int writes = 0;

    void read(const QString &account, std::function<void(std::optional<QString>)> done) override
    {
        const std::optional<QString> token =
            secrets.contains(account) ? std::optional<QString>(secrets.value(account)) : std::nullopt;
        QTimer::singleShot(0, this, [token, done = std::move(done)] { done(token); });
    }
    void write(const QString &account, const QString &token, std::function<void(bool)> done) override
    {
        ++writes;
        const bool ok = writable;
        if (ok)
            secrets.insert(account, token);
        QTimer::singleShot(0, this, [ok, done = std::move(done)] { done(ok); });
    }
    void remove(const QString &account, std::function<void()> done) override
    {
        secrets.remove(account);
        QTimer::singleShot(0, this, [done = std::move(done)] { done(); });
    }
};
