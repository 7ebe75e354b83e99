// The page port's checks on what a browser (or anybody on the network)
// sends: the request head with its Host header, and a WebSocket's Origin.
// Only this computer's names at the served port are accepted, whatever
// the spelling around them, and an accepted Host stays accepted in a
// request of its own.
#include "FuzzSupport.h"
#include "remote/RemoteListeners.h"

#include <QHostAddress>
#include <QUrl>

namespace {

constexpr quint16 port = 7373;

const QList<QHostAddress> &ownAddresses()
{
    static const QList<QHostAddress> addresses{
        QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress(QStringLiteral("::1")),
        QHostAddress(QStringLiteral("192.168.1.20")), QHostAddress(QStringLiteral("fe80::1%eth0"))};
    return addresses;
}

// The host part of an accepted Host value, as this computer's names go.
bool namesThisComputer(const QString &host)
{
    const QString name = host.toLower();
    if (name == QLatin1String("localhost"))
        return true;
    QHostAddress address;
    if (!address.setAddress(name))
        return false;
    address.setScopeId(QString());
    for (QHostAddress own : ownAddresses()) {
        own.setScopeId(QString());
        if (own.isEqual(address, QHostAddress::StrictConversion))
            return true;
    }
    return false;
}

void checkHost(const QByteArray &value)
{
    if (!RemoteListeners::isOwnHost(value, port, ownAddresses()))
        return;
    const QString text = QString::fromLatin1(value);
    fuzz::check(text.endsWith(QStringLiteral(":7373")), "a Host at another port");
    QString host = text.chopped(5);
    if (host.startsWith(u'[')) {
        fuzz::check(host.endsWith(u']'), "an unclosed bracket");
        host = host.mid(1, host.size() - 2);
    }
    fuzz::check(namesThisComputer(host), "a Host that names another computer");
    // The same value in a request of its own is answered.
    fuzz::check(RemoteListeners::isRequestForHost("GET / HTTP/1.1\r\nHost: " + value + "\r\n", port, ownAddresses()),
                "an accepted Host refused in a request");
    fuzz::check(!RemoteListeners::isRequestForHost("GET / HTTP/1.1\r\nHost: " + value + "\r\nhost: " + value + "\r\n",
                                                   port, ownAddresses()),
                "two Host headers accepted");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);

    // The input as a request head (up to the empty line, as the server reads it).
    const qsizetype end = input.indexOf("\r\n\r\n");
    const QByteArray head = end < 0 ? input : input.left(end);
    if (RemoteListeners::isRequestForHost(head, port, ownAddresses())) {
        int hosts = 0;
        QByteArray value;
        const QList<QByteArray> lines = head.split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "host") {
                ++hosts;
                value = line.mid(colon + 1).trimmed();
            }
        }
        fuzz::check(hosts == 1, "a request with other than one Host accepted");
        fuzz::check(RemoteListeners::isOwnHost(value, port, ownAddresses()), "a request accepted for another host");
    }

    // The input as a Host value and as an Origin.
    checkHost(input.trimmed());
    const QString origin = QString::fromUtf8(input);
    if (RemoteListeners::isAllowedOrigin(origin, port, ownAddresses()) && !origin.isEmpty()) {
        const QUrl url(origin, QUrl::StrictMode);
        fuzz::check(url.scheme() == QLatin1String("http") && url.port() == port, "an Origin of another scheme or port");
        fuzz::check(namesThisComputer(url.host()), "an Origin of another computer");
        fuzz::check(url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment(),
                    "an Origin with more than a host");
    }
    fuzz::check(!RemoteListeners::isAllowedOrigin(origin, 0, ownAddresses()) || origin.isEmpty(),
                "an Origin accepted without a page port");
    return 0;
}
