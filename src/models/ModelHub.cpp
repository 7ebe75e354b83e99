#include "models/ModelHub.h"

#include <QHostAddress>
#include <QReadWriteLock>

namespace ModelHub {

namespace {
QReadWriteLock &lock()
{
    static QReadWriteLock l;
    return l;
}
QString &storedBase()
{
    static QString base = defaultBaseAddress();
    return base;
}
} // namespace

QString defaultBaseAddress()
{
    return QStringLiteral("https://huggingface.co/");
}

QString baseAddress()
{
    QReadLocker locker(&lock());
    return storedBase();
}

bool isAcceptableBaseAddress(const QString &address)
{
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

bool setBaseAddress(const QString &address)
{
    QString value = address.isEmpty() ? defaultBaseAddress() : address;
    if (!isAcceptableBaseAddress(value))
        return false;
    if (!value.endsWith(QLatin1Char('/')))
        value += QLatin1Char('/');
    QWriteLocker locker(&lock());
    storedBase() = value;
    return true;
}

QString encodedPath(const QStringList &segments)
{
    QStringList encoded;
    encoded.reserve(segments.size());
    for (const QString &s : segments)
        encoded << QString::fromLatin1(QUrl::toPercentEncoding(s));
    return encoded.join(QLatin1Char('/'));
}

QStringList repoSegments(const QString &repoID)
{
    return repoID.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QUrl urlFor(const QStringList &segments, const QString &query)
{
    // "." and ".." cannot be encoded away (they are unreserved) and would
    // address another path; an empty piece would change the path's shape.
    for (const QString &s : segments) {
        if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."))
            return {};
    }
    QString text = baseAddress() + encodedPath(segments);
    if (!query.isEmpty())
        text += QLatin1Char('?') + query;
    const QUrl url = QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    return url;
}

} // namespace ModelHub
