#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The model hub's addresses. A base address is scheme, host and a trailing
// "/"; whoever downloads or resolves is handed one (the default unless told
// otherwise). Only https is accepted, except plain http to a loopback host
// (a hub stand-in on this machine). Any thread.
namespace ModelHub {

// The environment variable that names a mirror or an offline hub.
inline constexpr const char *addressVariable = "PELQUIN_MODEL_HUB_URL";
inline constexpr qsizetype addressLengthLimit = 2048;

QString builtInBaseAddress();

// The hub the program uses: PELQUIN_MODEL_HUB_URL when it is set to an
// acceptable address (checked, ending in "/"), otherwise the built-in one.
// Read at each call, so that it follows the environment.
QString defaultBaseAddress();

// Why the address in PELQUIN_MODEL_HUB_URL is not used (in Russian), or
// empty when it is unset or used.
QString environmentAddressProblem();

// The address ending in "/", or nullopt for anything that is not https, or
// http to a loopback host. An empty text stands for the default.
std::optional<QString> checkedBaseAddress(const QString &address);

bool isAcceptableBaseAddress(const QString &address);

// Each piece percent-encoded on its own; pieces joined by "/".
QString encodedPath(const QStringList &segments);

// The repository id's pieces, split at "/" with empty pieces dropped.
QStringList repoSegments(const QString &repoID);

// base (a checked base address) + encoded segments; an invalid QUrl when a
// piece is empty, "." or "..", or the result is not a valid address.
QUrl urlFor(const QString &base, const QStringList &segments, const QString &query = {});

} // namespace ModelHub
