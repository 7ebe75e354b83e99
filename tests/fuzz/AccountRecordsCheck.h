#pragma once

#include "account/AccountBrowserSignIn.h"
#include "account/AccountRecords.h"

#include <QByteArray>
#include <QString>

// What the account records promise for any bytes from the backend: decoding
// never crashes, and whatever is accepted encodes to bytes that decode to the
// same record, and encode again to the same bytes. Empty when all holds,
// else the record that broke it.
inline QString accountRecordsViolation(const QByteArray &data)
{
    const auto roundTrips = [](const auto &record, auto decode) {
        const QByteArray encoded = record.encode();
        const auto again = decode(encoded);
        return again && *again == record && again->encode() == encoded;
    };
    if (const auto user = PelquinUser::decode(data); user && !roundTrips(*user, PelquinUser::decode))
        return QStringLiteral("PelquinUser");
    if (const auto response = PelquinAccountResponse::decode(data);
        response && !roundTrips(*response, PelquinAccountResponse::decode))
        return QStringLiteral("PelquinAccountResponse");
    if (const auto options = PelquinAuthOptions::decode(data);
        options && !roundTrips(*options, PelquinAuthOptions::decode))
        return QStringLiteral("PelquinAuthOptions");
    if (const auto challenge = PelquinEmailChallenge::decode(data); challenge) {
        if (!roundTrips(*challenge, PelquinEmailChallenge::decode))
            return QStringLiteral("PelquinEmailChallenge");
        const auto delay = challenge->resendDelay();
        if (delay.count() < 0 || delay > PelquinEmailChallenge::longestResendDelay)
            return QStringLiteral("PelquinEmailChallenge::resendDelay");
    }
    // The same bytes read as a callback address: any outcome, no crash, and a
    // code only from a success.
    const AccountBrowserSignIn::Callback callback = AccountBrowserSignIn::readCallback(QString::fromUtf8(data));
    if (callback.kind != AccountBrowserSignIn::Callback::Kind::success && !callback.code.isEmpty())
        return QStringLiteral("Callback");
    return {};
}
