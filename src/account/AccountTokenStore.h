#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Where the account's bearer token is kept: one secret per account name (the
// backend origin). Every call answers later, on the main thread, through its
// callback; a store that is destroyed first never calls back.
class AccountTokenStore
{
public:
    virtual ~AccountTokenStore() = default;
    // nullopt when there is none or it cannot be read.
    virtual void read(const QString &account, std::function<void(std::optional<QString>)> done) = 0;
    // Creates the secret or replaces it in place; false when it was not stored.
    virtual void write(const QString &account, const QString &token, std::function<void(bool)> done) = 0;
    virtual void remove(const QString &account, std::function<void()> done) = 0;
};

// The desktop's Secret Service through QtKeychain, never its plain-file
// fallback: without a Secret Service nothing is stored.
class KeychainTokenStore : public QObject, public AccountTokenStore
{
    Q_OBJECT
public:
    explicit KeychainTokenStore(QString service, QObject *parent = nullptr);

    void read(const QString &account, std::function<void(std::optional<QString>)> done) override;
    void write(const QString &account, const QString &token, std::function<void(bool)> done) override;
    void remove(const QString &account, std::function<void()> done) override;

private:
    QString m_service;
};
