#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The pieces of a browser sign-in that need no network: the one-time proof
// made for each attempt, the check of the authorize page, and the reading of
// the pelquin-auth callback address.
namespace AccountBrowserSignIn {

inline constexpr const char *callbackScheme = "pelquin-auth";
inline constexpr const char *authorizePath = "/api/auth/oauth/authorize";

// 72 characters: the upper-case text forms of two fresh random UUIDs.
QString makeVerifier();
// SHA-256 of the verifier's UTF-8 bytes, 64 lower-case hexadecimal digits.
QString desktopChallenge(const QString &verifier);

// The page lies on the origin's scheme, host and port (an absent port differs
// from an explicit one) at exactly the authorize path; query and fragment
// are not looked at.
bool isAuthorizePage(const QUrl &page, const QUrl &origin);

// True when url names the same scheme, host and port as origin (ports
// compared with the scheme's default filled in): where a request may be
// redirected without its bearer token going elsewhere.
bool isSameOrigin(const QUrl &url, const QUrl &origin);

// A pelquin-auth address by its scheme's spelling, before anything else is
// read from it.
bool isCallbackAddress(const QString &address);

struct Callback
{
    enum class Kind {
        refused,   // not pelquin-auth://callback
        cancelled, // the user gave up on the page
        success,   // a code to exchange
        malformed, // another path, or no usable code
    };
    Kind kind = Kind::refused;
    QString code; // success only; may be empty
};
// Reads the address exactly as written: scheme and host compared with their
// case, query items percent-decoded, the first "code" item taken; an item
// without "=" has no value.
Callback readCallback(const QString &address);

} // namespace AccountBrowserSignIn
