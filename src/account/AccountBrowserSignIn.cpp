/*
 * Makes the proof for one browser sign-in and judges the addresses met on the way, as free
 * functions without any state. The verifier is random text, and its hash is what can be sent ahead
 * while the verifier itself is held back. Page and redirect addresses are compared with the
 * backend's origin, and the callback address is split by hand into an outcome and a code.
 */
#include "account/AccountBrowserSignIn.h"

#include <QCryptographicHash>
#include <QUuid>

namespace AccountBrowserSignIn {

QString makeVerifier()
{
    // Each UUID is 36 characters with its hyphens. The challenge must be hashed from this
    // upper-case text, since another case gives another hash.
    return (QUuid::createUuid().toString(QUuid::WithoutBraces) + QUuid::createUuid().toString(QUuid::WithoutBraces))
        .toUpper();
}

QString desktopChallenge(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool isAuthorizePage(const QUrl &page, const QUrl &origin)
{
    return page.isValid() && page.host() == origin.host() && page.scheme() == origin.scheme()
        && page.port() == origin.port() && page.path(QUrl::FullyEncoded) == QLatin1String(authorizePath);
}

bool isSameOrigin(const QUrl &url, const QUrl &origin)
{
    const int defaultPort = origin.scheme() == QLatin1String("https") ? 443 : 80;
    return url.isValid() && url.scheme() == origin.scheme() && url.host() == origin.host()
        && url.port(defaultPort) == origin.port(defaultPort);
}

bool isCallbackAddress(const QString &address)
{
    return address.startsWith(QLatin1String(callbackScheme) + QLatin1Char(':'));
}

Callback readCallback(const QString &address)
{
    const QString prefix = QLatin1String(callbackScheme) + QLatin1String("://callback");
    if (!address.startsWith(prefix))
        return {};
    QString rest = address.mid(prefix.size());
    if (!rest.isEmpty() && rest.front() != QLatin1Char('/') && rest.front() != QLatin1Char('?')
        && rest.front() != QLatin1Char('#'))
        return {}; // a longer host, a port or user information: not our callback
    // The fragment goes first, so a question mark inside it is not taken for the start of a query:
    // "/success#?code=1" is left as "/success" and is malformed.
    if (const qsizetype hash = rest.indexOf(QLatin1Char('#')); hash >= 0)
        rest.truncate(hash);
    const qsizetype mark = rest.indexOf(QLatin1Char('?'));
    const QString path = mark >= 0 ? rest.left(mark) : rest;
    if (path == QLatin1String("/cancelled"))
        return {Callback::Kind::cancelled, {}};
    if (path != QLatin1String("/success") || mark < 0)
        return {Callback::Kind::malformed, {}};
    const QString query = rest.mid(mark + 1);
    for (const QString &item : query.split(QLatin1Char('&'))) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString name = QUrl::fromPercentEncoding((equals >= 0 ? item.left(equals) : item).toUtf8());
        if (name != QLatin1String("code"))
            continue;
        if (equals < 0)
            return {Callback::Kind::malformed, {}};
        // Only the first equals sign divides name from value: "code=a=b" gives "a=b", and "code="
        // gives success with an empty code.
        return {Callback::Kind::success, QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8())};
    }
    return {Callback::Kind::malformed, {}};
}

} // namespace AccountBrowserSignIn
