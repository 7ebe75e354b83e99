#pragma once

#include <QString>
#include <QUrl>

// The model hub's base address: scheme, host and a trailing "/". It is
// configuration, read from any thread. Only https is accepted, except plain
// http to a loopback host (a hub stand-in on this machine).
namespace ModelHub {

QString defaultBaseAddress();

// The current base address, always ending in "/".
QString baseAddress();

// Sets the base address; refuses (returns false, keeps the old one) anything
// that is not https, or http to a loopback host. An empty text restores the default.
bool setBaseAddress(const QString &address);

bool isAcceptableBaseAddress(const QString &address);

// Each piece percent-encoded on its own; pieces joined by "/".
QString encodedPath(const QStringList &segments);

// The repository id's pieces, split at "/" with empty pieces dropped.
QStringList repoSegments(const QString &repoID);

// base + encoded segments; an invalid QUrl when a piece is empty, "." or "..",
// or the result is not a valid address.
QUrl urlFor(const QStringList &segments, const QString &query = {});

} // namespace ModelHub
