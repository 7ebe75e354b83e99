/*
 * Chooses the address models are fetched from and builds request URLs below it. An address from
 * the environment is trimmed, checked and given a trailing "/"; if it is refused, the built-in
 * address takes its place and the reason can be asked for separately. Addresses passed in by a
 * caller go through the same acceptance test. No state is kept here, so the address and the reason
 * for refusal come from separate reads of the environment.
 */
#include "models/ModelHub.h"

#include <QHostAddress>

namespace ModelHub {

QString builtInBaseAddress()
{
    return QStringLiteral("https://huggingface.co/");
}

namespace {

// At most one field is filled. Both are empty when the variable is unset or blank, which counts as
// no wish rather than as a problem.
struct EnvironmentAddress
{
    QString address; // checked; empty when unset or refused
    QString problem;
};

EnvironmentAddress environmentAddress()
{
    if (!qEnvironmentVariableIsSet(addressVariable))
        return {};
    const QString value = qEnvironmentVariable(addressVariable).trimmed();
    const QString name = QString::fromLatin1(addressVariable);
    if (value.isEmpty())
        return {};
    if (value.size() > addressLengthLimit)
        return {{}, QStringLiteral("Адрес в %1 длиннее %2 знаков; модели загружаются с %3.")
                        .arg(name)
                        .arg(addressLengthLimit)
                        .arg(builtInBaseAddress())};
    if (!isAcceptableBaseAddress(value))
        return {{}, QStringLiteral("Адрес в %1 не принят: нужен адрес https:// (http:// только к этому компьютеру) "
                                   "без имени пользователя, запроса и фрагмента; модели загружаются с %2.")
                        .arg(name, builtInBaseAddress())};
    // Paths are appended by plain concatenation, so a mirror path "/hf" has to become "/hf/" here.
    return {value.endsWith(QLatin1Char('/')) ? value : value + QLatin1Char('/'), {}};
}

} // namespace

QString defaultBaseAddress()
{
    const EnvironmentAddress configured = environmentAddress();
    return configured.address.isEmpty() ? builtInBaseAddress() : configured.address;
}

QString environmentAddressProblem()
{
    return environmentAddress().problem;
}

bool isAcceptableBaseAddress(const QString &address)
{
    // A query or fragment in the base would swallow the path that urlFor() appends after it.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    // Plain http only to this machine: nothing leaves it unencrypted.
    if (url.host() == QLatin1String("localhost"))
        return true;
    const QHostAddress host(url.host());
    return !host.isNull() && host.isLoopback();
}

std::optional<QString> checkedBaseAddress(const QString &address)
{
    // Only an empty text falls back to the default; a refused one gives nullopt, so the caller
    // learns of it.
    QString value = address.isEmpty() ? defaultBaseAddress() : address;
    if (!isAcceptableBaseAddress(value))
        return std::nullopt;
    if (!value.endsWith(QLatin1Char('/')))
        value += QLatin1Char('/');
    return value;
}

QString encodedPath(const QStringList &segments)
{
    QStringList encoded;
    encoded.reserve(segments.size());
    // Encoding before joining keeps a "/" inside a piece from adding a path level: "a/b" becomes
    // "a%2Fb".
    for (const QString &s : segments)
        encoded << QString::fromLatin1(QUrl::toPercentEncoding(s));
    return encoded.join(QLatin1Char('/'));
}

QStringList repoSegments(const QString &repoID)
{
    return repoID.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QUrl urlFor(const QString &base, const QStringList &segments, const QString &query)
{
    // "." and ".." cannot be encoded away (they are unreserved) and would
    // address another path; an empty piece would change the path's shape.
    for (const QString &s : segments) {
        if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."))
            return {};
    }
    QString text = base + encodedPath(segments);
    if (!query.isEmpty())
        text += QLatin1Char('?') + query;
    // The text is already percent-encoded, and fromEncoded() keeps "%2F" as it is. The query is
    // added unchanged, so callers must encode it themselves.
    const QUrl url = QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    return url;
}

} // namespace ModelHub
