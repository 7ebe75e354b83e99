// The synchronisation of the practice runs with the account: the signed-in
// user's unsynced runs go up one request each, then the account's history
// comes down and the runs missing here are added. Every step reads the
// signed-in user afresh and ends quietly once it is someone else; runs are
// found again by owner and id after each wait, as runs may have been stored
// meanwhile.
#include "account/AccountTexts.h"
#include "account/PelquinAccount.h"
#include "account/PelquinActivity.h"

#include <QPointer>

std::optional<QString> PelquinActivity::signedInUser() const
{
    if (m_account && m_account->user())
        return m_account->user()->id;
    return std::nullopt;
}

void PelquinActivity::setSyncing(bool syncing)
{
    if (m_syncing == syncing)
        return;
    m_syncing = syncing;
    emit isSyncingChanged();
}

void PelquinActivity::sync()
{
    if (!m_synchronize || !m_account)
        return;
    const std::optional<QString> user = signedInUser();
    if (!user || m_syncing)
        return;
    ++m_syncGeneration;
    m_syncUser = *user;
    setSyncing(true);
    setSyncMessage(std::nullopt);
    // The runs to upload as they are now; runs stored meanwhile wait for the
    // next synchronisation.
    m_pending.clear();
    for (const PelquinSession &session : std::as_const(m_sessions)) {
        if (!session.synced && session.ownerID == m_syncUser)
            m_pending.append(session);
    }
    m_pendingNext = 0;
    uploadNext();
}

void PelquinActivity::uploadNext()
{
    if (signedInUser() != m_syncUser)
        return endSync();
    if (m_pendingNext == m_pending.size())
        return download();
    const PelquinSession &run = m_pending.at(m_pendingNext);
    const std::optional<QByteArray> body = encodeUpload(run);
    if (!body)
        return failSync();
    const QPointer<PelquinActivity> self(this);
    const quint64 generation = m_syncGeneration;
    const Key key{m_syncUser, run.id};
    m_account->request(
        QStringLiteral("/api/activity"),
        [self, generation, key](AccountResult<QByteArray> result) {
            if (!self || self->m_syncGeneration != generation || !self->m_syncing)
                return;
            if (std::holds_alternative<AccountFailure>(result))
                return self->failSync();
            // Marked even when the user has changed meanwhile: the account has it.
            self->markSynced(key);
            ++self->m_pendingNext;
            self->uploadNext();
        },
        QStringLiteral("POST"), std::nullopt, *body);
}

void PelquinActivity::download()
{
    const QPointer<PelquinActivity> self(this);
    const quint64 generation = m_syncGeneration;
    m_account->request(QStringLiteral("/api/analytics"), [self, generation](AccountResult<QByteArray> result) {
        if (!self || self->m_syncGeneration != generation || !self->m_syncing)
            return;
        if (std::holds_alternative<AccountFailure>(result))
            return self->failSync();
        if (self->signedInUser() != self->m_syncUser)
            return self->endSync();
        self->merge(std::get<QByteArray>(result));
    });
}

void PelquinActivity::merge(const QByteArray &answer)
{
    const std::optional<QList<PelquinSession>> history = decodeHistory(answer, m_syncUser);
    if (!history)
        return failSync();
    bool added = false;
    for (const PelquinSession &run : *history) {
        // Known here for this user (also a duplicate earlier in the answer).
        if (find(Key{m_syncUser, run.id}))
            continue;
        appendSession(run);
        added = true;
    }
    if (added)
        sessionsEdited();
    // Nothing new and nothing behind: the file stays as it is. A store that
    // cannot be written still says so.
    if (added || m_unsaved || !m_writable)
        persist();
    endSync();
}

void PelquinActivity::failSync()
{
    setSyncMessage(QString::fromUtf8(AccountTexts::activitySyncFailed));
    // Keeps the marks of the runs uploaded so far; a failed save puts its
    // own text in place of the message above.
    persist();
    endSync();
}

void PelquinActivity::endSync()
{
    m_pending.clear();
    m_pendingNext = 0;
    setSyncing(false);
    emit syncFinished();
    // It ran for a user who is no longer the signed-in one: the one signed
    // in now gets a synchronisation of their own.
    const std::optional<QString> user = signedInUser();
    if (user && *user != m_syncUser)
        QMetaObject::invokeMethod(this, &PelquinActivity::sync, Qt::QueuedConnection);
}
