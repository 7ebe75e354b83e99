/*
 * Keeps account tokens in the desktop's password store, with one short-lived QtKeychain job for
 * each call. The service name given at construction is shared by all jobs, and the account name
 * picks the secret within it. A job is set up and connected before it is started, and its result
 * reaches the caller through the callback alone.
 */
#include "account/AccountTokenStore.h"

#include <qt6keychain/keychain.h>

KeychainTokenStore::KeychainTokenStore(QString service, QObject *parent)
    : QObject(parent), m_service(std::move(service))
{
}

// Jobs delete themselves after finished; the connection's context is this
// store, so a store that is gone is never called back into.
void KeychainTokenStore::read(const QString &account, std::function<void(std::optional<QString>)> done)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setInsecureFallback(false);
    job->setKey(account);
    connect(job, &QKeychain::Job::finished, this, [job, done = std::move(done)](QKeychain::Job *) {
        if (job->error() != QKeychain::NoError) {
            done(std::nullopt);
            return;
        }
        const QString text = job->textData();
        // A stored empty text counts as no token, so the caller never signs requests with an empty
        // one.
        if (text.isEmpty())
            done(std::nullopt);
        else
            done(text);
    });
    job->start();
}

void KeychainTokenStore::write(const QString &account, const QString &token, std::function<void(bool)> done)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setInsecureFallback(false);
    job->setKey(account);
    job->setTextData(token);
    connect(job, &QKeychain::Job::finished, this,
            [job, done = std::move(done)](QKeychain::Job *) { done(job->error() == QKeychain::NoError); });
    job->start();
}

void KeychainTokenStore::remove(const QString &account, std::function<void()> done)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setInsecureFallback(false);
    job->setKey(account);
    // The outcome is not looked at: done runs whether the secret was deleted, was never there or
    // could not be reached.
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job *) { done(); });
    job->start();
}
