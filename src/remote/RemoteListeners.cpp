#include "remote/RemoteListeners.h"

#include "platform/Clock.h"

#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

namespace {

QByteArray headerValue(const QByteArray &head, QByteArrayView name, int *count)
{
    QByteArray value;
    *count = 0;
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        if (line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        ++*count;
        value = line.mid(colon + 1).trimmed();
    }
    return value;
}

QByteArray forbidden()
{
    const QByteArray body = QByteArrayLiteral("Forbidden\n");
    return QByteArrayLiteral("HTTP/1.1 403 Forbidden\r\n"
                             "Content-Type: text/plain; charset=utf-8\r\n"
                             "Content-Length: ")
           + QByteArray::number(body.size()) + QByteArrayLiteral("\r\nConnection: close\r\n\r\n") + body;
}

} // namespace

RemoteListeners::RemoteListeners(Options options, pelquin::Clock &clock, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_clock(clock)
{
}

RemoteListeners::~RemoteListeners()
{
    stop();
}

quint16 RemoteListeners::httpPort() const
{
    return m_http ? m_http->serverPort() : 0;
}

void RemoteListeners::start(quint16 httpPort)
{
    stop();
    m_ownAddresses = QNetworkInterface::allAddresses();
    if (httpPort == 0 || httpPort == 65535)
        return;

    auto *http = new QTcpServer(this);
    if (http->listen(QHostAddress::Any, httpPort)) {
        m_http = http;
        connect(http, &QTcpServer::newConnection, this, &RemoteListeners::acceptHttp);
    } else {
        delete http;
    }

    auto *ws = new QTcpServer(this);
    if (!ws->listen(QHostAddress::Any, quint16(httpPort + 1))) {
        delete ws;
        return;
    }
    m_ws = ws;
    // The upgrader never listens itself: it only runs the handshake of the
    // sockets that acceptPush() hands it.
    m_upgrader = new QWebSocketServer(QStringLiteral("Pelquin"), QWebSocketServer::NonSecureMode, this);
    m_upgrader->setHandshakeTimeout(handshakeTimeout);
    connect(m_upgrader, &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator *authenticator) {
                authenticator->setAllowed(isAllowedOrigin(authenticator->origin()));
            });
    connect(m_upgrader, &QWebSocketServer::newConnection, this, &RemoteListeners::upgraded);
    connect(ws, &QTcpServer::newConnection, this, &RemoteListeners::acceptPush);
}

void RemoteListeners::stop()
{
    delete m_http;
    m_http = nullptr;
    const QList<QTcpSocket *> requests = m_requests.keys();
    m_requests.clear();
    for (QTcpSocket *socket : requests) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    const QList<ConnectionId> open = m_order;
    for (ConnectionId id : open)
        closeConnection(id);
    m_connections.clear();
    m_order.clear();
    delete m_ws;
    m_ws = nullptr;
    if (m_upgrader) {
        m_upgrader->disconnect(this);
        m_upgrader->deleteLater();
        m_upgrader = nullptr;
    }
}

// ---- the page ---------------------------------------------------------------

void RemoteListeners::acceptHttp()
{
    while (QTcpSocket *socket = m_http ? m_http->nextPendingConnection() : nullptr) {
        if (m_requests.size() >= maxHttpConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Not the listener's child: a restart must not delete a socket
        // that is still sending its answer. It dies with this object.
        socket->setParent(this);
        m_requests.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_requests.remove(socket);
            socket->deleteLater();
        });
        m_clock.singleShot(httpIdleTimeout, socket, [self = QPointer<RemoteListeners>(this), socket] {
            if (self)
                self->m_requests.remove(socket);
            socket->abort();
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void RemoteListeners::readRequest(QTcpSocket *socket)
{
    auto found = m_requests.find(socket);
    if (found == m_requests.end())
        return; // answered already: later bytes are never read
    QByteArray &buffer = found.value();
    buffer.append(socket->read(maxRequestBytes - buffer.size()));
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0 && buffer.size() < maxRequestBytes)
        return;
    const QByteArray answer = end < 0 ? forbidden() : responseFor(buffer.left(end));
    m_requests.erase(found);
    socket->write(answer);
    socket->disconnectFromHost();
}

QByteArray RemoteListeners::responseFor(const QByteArray &head) const
{
    int hosts = 0;
    const QByteArray host = headerValue(head, "host", &hosts);
    if (hosts != 1 || !isOwnHost(host, httpPort()))
        return forbidden();
    const QByteArray body = m_options.page ? m_options.page() : QByteArray();
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\n"
                             "Content-Type: text/html; charset=utf-8\r\n"
                             "Content-Length: ")
           + QByteArray::number(body.size()) + QByteArrayLiteral("\r\nCache-Control: ") + m_options.cacheControl
           + QByteArrayLiteral("\r\nConnection: close\r\n\r\n") + body;
}

bool RemoteListeners::isOwnHostName(const QString &host) const
{
    const QString name = host.toLower();
    if (name == QLatin1String("localhost") || name == QLatin1String("127.0.0.1") || name == QLatin1String("::1"))
        return true;
    QHostAddress address;
    if (!address.setAddress(name))
        return false;
    for (const QHostAddress &own : m_ownAddresses) {
        QHostAddress plain = own;
        plain.setScopeId(QString());
        if (plain.isEqual(address, QHostAddress::StrictConversion))
            return true;
    }
    return false;
}

bool RemoteListeners::isOwnHost(QByteArrayView hostHeader, quint16 port) const
{
    const QString value = QString::fromLatin1(hostHeader.data(), hostHeader.size());
    QString host;
    QString portText;
    if (value.startsWith(u'[')) {
        const qsizetype close = value.indexOf(u']');
        if (close < 0 || value.mid(close + 1, 1) != QLatin1String(":"))
            return false;
        host = value.mid(1, close - 1);
        portText = value.mid(close + 2);
        if (!host.contains(u':'))
            return false; // brackets hold IPv6 addresses only
    } else {
        const qsizetype colon = value.indexOf(u':');
        if (colon < 0 || value.indexOf(u':', colon + 1) >= 0)
            return false;
        host = value.left(colon);
        portText = value.mid(colon + 1);
    }
    bool ok = false;
    const uint number = portText.toUInt(&ok, 10);
    if (!ok || number != port || port == 0 || portText.startsWith(u'+'))
        return false;
    return isOwnHostName(host);
}

bool RemoteListeners::isAllowedOrigin(const QString &origin) const
{
    if (origin.isEmpty())
        return true;
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !url.userInfo().isEmpty()
        || !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() || url.hasFragment())
        return false;
    if (url.port() != int(httpPort()) || httpPort() == 0)
        return false;
    return isOwnHostName(url.host());
}

// ---- the push channel -------------------------------------------------------

void RemoteListeners::acceptPush()
{
    while (QTcpSocket *socket = m_ws ? m_ws->nextPendingConnection() : nullptr) {
        if (m_order.size() >= m_options.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The connection outlives a restart of the listener; the upgrader
        // and its WebSocket take care of the socket from here.
        socket->setParent(nullptr);
        const ConnectionId id = m_nextId++;
        m_connections.insert(id, Connection{socket, nullptr});
        m_order.append(id);
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { forget(id); });
        connect(socket, &QObject::destroyed, this, [this, id] { forget(id); });
        m_clock.singleShot(handshakeTimeout, socket, [self = QPointer<RemoteListeners>(this), id] {
            if (!self)
                return;
            const auto found = self->m_connections.constFind(id);
            if (found != self->m_connections.cend() && !found->ws)
                self->closeConnection(id);
        });
        emit accepted(id);
        if (m_upgrader && m_connections.contains(id))
            m_upgrader->handleConnection(socket);
    }
}

void RemoteListeners::upgraded()
{
    while (QWebSocket *ws = m_upgrader ? m_upgrader->nextPendingConnection() : nullptr) {
        ws->setMaxAllowedIncomingMessageSize(quint64(m_options.maxIncomingMessage));
        ws->setMaxAllowedIncomingFrameSize(quint64(m_options.maxIncomingMessage));
        ConnectionId match = 0;
        for (ConnectionId id : std::as_const(m_order)) {
            const Connection &c = m_connections[id];
            if (!c.ws && c.tcp && c.tcp->peerPort() == ws->peerPort() && c.tcp->peerAddress() == ws->peerAddress()) {
                match = id;
                break;
            }
        }
        if (!match) {
            // Its socket was closed meanwhile (deadline, stop()).
            ws->abort();
            ws->deleteLater();
            continue;
        }
        m_connections[match].ws = ws;
        connect(ws, &QWebSocket::disconnected, this, [this, match] { forget(match); });
        connect(ws, &QWebSocket::textMessageReceived, this,
                [this, match](const QString &message) { emit textReceived(match, message.toUtf8()); });
        emit opened(match);
    }
}

bool RemoteListeners::isOpen(ConnectionId id) const
{
    const auto found = m_connections.constFind(id);
    return found != m_connections.cend() && found->ws && found->ws->state() == QAbstractSocket::ConnectedState;
}

bool RemoteListeners::sendText(ConnectionId id, const QString &text)
{
    if (!isOpen(id))
        return false;
    QWebSocket *ws = m_connections[id].ws;
    if (ws->bytesToWrite() > maxUnsentBytes) {
        closeConnection(id);
        return false;
    }
    ws->sendTextMessage(text);
    if (ws->bytesToWrite() > maxUnsentBytes) {
        closeConnection(id);
        return false;
    }
    return true;
}

void RemoteListeners::closeConnection(ConnectionId id)
{
    const auto found = m_connections.constFind(id);
    if (found == m_connections.cend())
        return;
    const Connection connection = *found;
    forget(id);
    if (connection.ws) {
        connection.ws->abort();
        connection.ws->deleteLater();
    } else if (connection.tcp) {
        connection.tcp->abort();
    }
}

void RemoteListeners::forget(ConnectionId id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    if (found->ws)
        found->ws->disconnect(this);
    if (found->tcp)
        found->tcp->disconnect(this);
    if (found->ws)
        found->ws->deleteLater();
    m_connections.erase(found);
    m_order.removeOne(id);
    emit closed(id);
}
