#include "remote/RemoteListeners.h"

#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <sys/resource.h>

#include <algorithm>

namespace {

QByteArray forbidden()
{
    const QByteArray body = QByteArrayLiteral("Forbidden\n");
    return QByteArrayLiteral("HTTP/1.1 403 Forbidden\r\n"
                             "Content-Type: text/plain; charset=utf-8\r\n"
                             "Content-Length: ")
           + QByteArray::number(body.size()) + QByteArrayLiteral("\r\nConnection: close\r\n\r\n") + body;
}

bool isOwnHostName(const QString &host, const QList<QHostAddress> &ownAddresses)
{
    const QString name = host.toLower();
    if (name == QLatin1String("localhost") || name == QLatin1String("127.0.0.1") || name == QLatin1String("::1"))
        return true;
    QHostAddress address;
    if (!address.setAddress(name))
        return false;
    for (const QHostAddress &own : ownAddresses) {
        QHostAddress plain = own;
        plain.setScopeId(QString());
        if (plain.isEqual(address, QHostAddress::StrictConversion))
            return true;
    }
    return false;
}

// One remote device: an IPv4 peer of the dual-stack listener arrives as
// ::ffff:a.b.c.d and counts as a.b.c.d.
QString addressKey(const QHostAddress &peer)
{
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : peer.toString();
}

// Enough for every limit of both servers together, with room for the rest
// of the program.
constexpr rlim_t wantedFileDescriptors = 8192;

struct Candidate
{
    QString address;
    pelquin::MonotonicTime since;
};

// Which member of a full pool gives way to a newcomer from `newcomer`: the
// oldest of the newcomer's own address when that address is at its limit,
// else, when the pool is full, the oldest of the address holding the most
// (of the one whose oldest is oldest among equals). -1 when nobody has to
// go, or when only addresses with a single member are left and singles
// may not be moved.
qsizetype giveWayIndex(const QList<Candidate> &pool, const QString &newcomer, const RemoteListeners::Limits &limits,
                       bool singlesMayGo, bool *refused)
{
    *refused = false;
    QHash<QString, int> counts;
    QHash<QString, qsizetype> oldest;
    for (qsizetype i = 0; i < pool.size(); ++i) {
        const QString &address = pool[i].address;
        ++counts[address];
        const auto found = oldest.constFind(address);
        if (found == oldest.cend() || pool[i].since < pool[*found].since)
            oldest.insert(address, i);
    }
    if (counts.value(newcomer) >= std::max(limits.perAddress, 1))
        return oldest.value(newcomer);
    if (pool.size() < std::max(limits.total, 1))
        return -1;
    qsizetype chosen = -1;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const qsizetype candidate = oldest.value(it.key());
        // Among equals the one whose oldest came first (in time, then in order).
        const bool older = chosen < 0 || pool[candidate].since < pool[chosen].since
                           || (pool[candidate].since == pool[chosen].since && candidate < chosen);
        if (it.value() > most || (it.value() == most && older)) {
            most = it.value();
            chosen = candidate;
        }
    }
    if (most < 2 && !singlesMayGo) {
        *refused = true;
        return -1;
    }
    return chosen;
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
    allowManySockets();

    auto *http = new QTcpServer(this);
    http->setListenBacklogSize(listenBacklog);
    if (http->listen(QHostAddress::Any, httpPort)) {
        m_http = http;
        connect(http, &QTcpServer::newConnection, this, &RemoteListeners::acceptHttp);
        connect(http, &QTcpServer::acceptError, this, [this, http] { acceptFailed(http); });
    } else {
        delete http;
    }

    auto *ws = new QTcpServer(this);
    ws->setListenBacklogSize(listenBacklog);
    if (!ws->listen(QHostAddress::Any, quint16(httpPort + 1))) {
        delete ws;
        return;
    }
    m_ws = ws;
    connect(ws, &QTcpServer::newConnection, this, &RemoteListeners::acceptPush);
    connect(ws, &QTcpServer::acceptError, this, [this, ws] { acceptFailed(ws); });
}

void RemoteListeners::stop()
{
    delete m_http;
    m_http = nullptr;
    const QList<QTcpSocket *> requests = m_requestOrder;
    for (QTcpSocket *socket : requests)
        dropRequest(socket);
    const QList<ConnectionId> open = m_order;
    for (ConnectionId id : open)
        closeConnection(id);
    m_connections.clear();
    m_order.clear();
    m_admitted.clear();
    delete m_ws;
    m_ws = nullptr;
}

void RemoteListeners::acceptFailed(QTcpServer *server)
{
    // QTcpServer stops accepting for good when accept() fails for want of
    // file descriptors; a flood must not close the door once it is over.
    // The limits above free sockets as newcomers arrive, so a moment later
    // there is room again.
    m_clock.singleShot(std::chrono::milliseconds(100), server, [server] { server->resumeAccepting(); });
}

void RemoteListeners::allowManySockets()
{
    // Each held connection is a file descriptor, and the usual soft limit
    // of 1,024 is below what a busy network (or a flood) opens; the hard
    // limit is the system's word.
    static const bool raised = [] {
        rlimit files{};
        if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= wantedFileDescriptors)
            return false;
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, wantedFileDescriptors);
        return setrlimit(RLIMIT_NOFILE, &files) == 0;
    }();
    (void)raised;
}

// ---- the page ---------------------------------------------------------------

void RemoteListeners::acceptHttp()
{
    while (QTcpSocket *socket = m_http ? m_http->nextPendingConnection() : nullptr) {
        const QHostAddress peer = socket->peerAddress();
        makeRoomForRequest(peer);
        // Not the listener's child: a restart must not delete a socket
        // that is still sending its answer. It dies with this object.
        socket->setParent(this);
        m_requests.insert(socket, Request{QByteArray(), peer, m_clock.now()});
        m_requestOrder.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (m_requests.remove(socket))
                m_requestOrder.removeOne(socket);
            socket->deleteLater();
        });
        // The whole request within the deadline; an answer still being
        // sent then is cut off as well.
        m_clock.singleShot(m_options.requestDeadline, socket, [self = QPointer<RemoteListeners>(this), socket] {
            if (self)
                self->dropRequest(socket);
        });
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void RemoteListeners::makeRoomForRequest(const QHostAddress &peer)
{
    QList<Candidate> pool;
    pool.reserve(m_requestOrder.size());
    for (QTcpSocket *socket : std::as_const(m_requestOrder)) {
        const Request &request = m_requests[socket];
        pool.append({addressKey(request.peer), request.since});
    }
    bool refused = false;
    const qsizetype victim = giveWayIndex(pool, addressKey(peer), m_options.requests, true, &refused);
    if (victim >= 0)
        dropRequest(m_requestOrder[victim]);
}

void RemoteListeners::dropRequest(QTcpSocket *socket)
{
    m_requests.remove(socket);
    m_requestOrder.removeOne(socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void RemoteListeners::readRequest(QTcpSocket *socket)
{
    auto found = m_requests.find(socket);
    if (found == m_requests.end())
        return; // answered already: later bytes are never read
    QByteArray &buffer = found->head;
    buffer.append(socket->read(maxRequestBytes - buffer.size()));
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0 && buffer.size() < maxRequestBytes)
        return;
    const QByteArray answer = end < 0 ? forbidden() : responseFor(buffer.left(end));
    m_requests.erase(found);
    m_requestOrder.removeOne(socket);
    socket->write(answer);
    socket->disconnectFromHost();
}

QByteArray RemoteListeners::responseFor(const QByteArray &head) const
{
    if (!isRequestForHost(head, httpPort(), m_ownAddresses))
        return forbidden();
    const QByteArray body = m_options.page ? m_options.page() : QByteArray();
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\n"
                             "Content-Type: text/html; charset=utf-8\r\n"
                             "Content-Length: ")
           + QByteArray::number(body.size()) + QByteArrayLiteral("\r\nCache-Control: ") + m_options.cacheControl
           + QByteArrayLiteral("\r\nConnection: close\r\n\r\n") + body;
}

bool RemoteListeners::isRequestForHost(const QByteArray &head, quint16 port, const QList<QHostAddress> &ownAddresses)
{
    const QList<QByteArray> hosts = websocket::headerValues(head, "host");
    return hosts.size() == 1 && isOwnHost(hosts.first(), port, ownAddresses);
}

bool RemoteListeners::isOwnHost(QByteArrayView hostHeader, quint16 port, const QList<QHostAddress> &ownAddresses)
{
    // A host and port are visible ASCII; Qt's number and address readers
    // would stop at a NUL or skip blanks and read a prefix.
    if (!std::all_of(hostHeader.begin(), hostHeader.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
        return false;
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
    // The port as browsers write it: decimal digits, no leading zero.
    const bool digits = !portText.isEmpty() && portText.size() <= 5 && portText.front() != u'0'
                        && std::all_of(portText.begin(), portText.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    bool ok = false;
    const uint number = digits ? portText.toUInt(&ok, 10) : 0;
    if (!ok || number != port || port == 0)
        return false;
    return isOwnHostName(host, ownAddresses);
}

bool RemoteListeners::isAllowedOrigin(const QString &origin, quint16 httpPort, const QList<QHostAddress> &ownAddresses)
{
    if (origin.isEmpty())
        return true;
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !url.userInfo().isEmpty()
        || !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() || url.hasFragment())
        return false;
    if (url.port() != int(httpPort) || httpPort == 0)
        return false;
    return isOwnHostName(url.host(), ownAddresses);
}

// ---- the push channel -------------------------------------------------------

RemoteListeners::Connection *RemoteListeners::find(ConnectionId id)
{
    const auto found = m_connections.find(id);
    return found == m_connections.end() ? nullptr : &found->second;
}

void RemoteListeners::acceptPush()
{
    while (QTcpSocket *socket = m_ws ? m_ws->nextPendingConnection() : nullptr) {
        const QHostAddress peer = socket->peerAddress();
        makeRoomToWait(peer);
        // Not the listener's child: the connection outlives a restart of
        // the listener. It dies with this object.
        socket->setParent(this);
        // A peer that sends faster than it is read waits in the kernel.
        socket->setReadBufferSize(readBufferBytes);
        const ConnectionId id = m_nextId++;
        const pelquin::MonotonicTime now = m_clock.now();
        Connection connection;
        connection.tcp = socket;
        connection.peer = peer;
        connection.address = addressKey(peer);
        connection.lastHeard = now;
        connection.lastTaken = now;
        connection.reader = websocket::FrameReader(m_options.maxWaitingMessage);
        m_connections.emplace(id, std::move(connection));
        m_order.append(id);
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { readPush(id); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, id] { written(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { forget(id); });
        connect(socket, &QObject::destroyed, this, [this, id] { forget(id); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Handshake and admission within the deadline, counted from acceptance.
        m_clock.singleShot(m_options.admissionDeadline, socket, [self = QPointer<RemoteListeners>(this), id] {
            if (!self)
                return;
            const Connection *c = self->find(id);
            if (c && !c->admitted)
                self->closeConnection(id);
        });
        if (socket->bytesAvailable() > 0)
            readPush(id);
    }
}

void RemoteListeners::makeRoomToWait(const QHostAddress &peer)
{
    QList<Candidate> pool;
    QList<ConnectionId> ids;
    for (ConnectionId id : std::as_const(m_order)) {
        const Connection &c = m_connections.at(id);
        if (c.admitted)
            continue;
        pool.append({c.address, c.lastHeard});
        ids.append(id);
    }
    bool refused = false;
    const qsizetype victim = giveWayIndex(pool, addressKey(peer), m_options.waiting, true, &refused);
    if (victim >= 0)
        closeConnection(ids[victim]);
}

void RemoteListeners::readPush(ConnectionId id)
{
    const Connection *c = find(id);
    if (!c)
        return;
    if (!c->open)
        readHandshake(id);
    else
        readFrames(id);
}

void RemoteListeners::readHandshake(ConnectionId id)
{
    Connection *c = find(id);
    QTcpSocket *socket = c->tcp;
    if (!socket)
        return;
    c->head.append(socket->read(maxRequestBytes - c->head.size()));
    const qsizetype end = c->head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (c->head.size() >= maxRequestBytes)
            shut(id, websocket::refusalAnswer(400));
        return;
    }
    QByteArray refusal;
    const std::optional<websocket::UpgradeRequest> request = websocket::readUpgradeRequest(c->head.left(end), &refusal);
    if (!request) {
        shut(id, refusal);
        return;
    }
    // A web page of another site may not open the channel.
    if (!isAllowedOrigin(request->origin, httpPort(), m_ownAddresses)) {
        shut(id, websocket::refusalAnswer(403));
        return;
    }
    // Frames sent right behind the handshake are read as frames.
    c->reader.feed(QByteArrayView(c->head).sliced(end + 4));
    c->head = QByteArray();
    c->open = true;
    socket->write(websocket::acceptAnswer(request->key));
    emit opened(id);
    if (m_options.admitOnOpen && find(id))
        admit(id);
    if (find(id))
        readFrames(id);
}

void RemoteListeners::readFrames(ConnectionId id)
{
    // Every step may close the connection (a reply that meets a reset, an
    // owner that closes it on a message): it is looked up again after each.
    for (;;) {
        Connection *c = find(id);
        if (!c || !c->tcp)
            return;
        if (c->tcp->bytesAvailable() > 0)
            c->reader.feed(c->tcp->readAll());
        std::optional<websocket::FrameReader::Message> message = c->reader.next();
        if (!message) {
            if (const std::optional<websocket::CloseCode> code = c->reader.failure())
                shut(id, websocket::closeFrame(*code));
            return;
        }
        c->lastHeard = m_clock.now();
        using Kind = websocket::FrameReader::Message::Kind;
        switch (message->kind) {
        case Kind::text:
            emit textReceived(id, message->payload);
            break;
        case Kind::binary:
        case Kind::pong:
            break; // heard, and dropped
        case Kind::ping:
            // Control frames go between whole messages, never into one.
            c->tcp->write(websocket::pongFrame(message->payload));
            break;
        case Kind::close:
            // Its code is sent back, as the closing handshake goes.
            shut(id, websocket::closeReply(message->payload));
            return;
        }
    }
}

bool RemoteListeners::isAdmitted(ConnectionId id) const
{
    const auto found = m_connections.find(id);
    return found != m_connections.end() && found->second.admitted;
}

bool RemoteListeners::admit(ConnectionId id)
{
    const Connection *c = find(id);
    if (!c || !c->open || !c->tcp)
        return false;
    if (c->admitted)
        return true;
    const QString newcomer = c->address;
    QList<Candidate> pool;
    for (ConnectionId other : std::as_const(m_admitted)) {
        const Connection &a = m_connections.at(other);
        pool.append({a.address, a.lastHeard});
    }
    bool refused = false;
    const qsizetype victim = giveWayIndex(pool, newcomer, m_options.admitted, false, &refused);
    if (victim >= 0 && m_options.makeRoomWhenFull) {
        closeConnection(m_admitted[victim]);
    } else if (victim >= 0 || refused) {
        closeConnection(id);
        return false;
    }
    Connection *connection = find(id);
    if (!connection)
        return false;
    connection->admitted = true;
    connection->lastTaken = m_clock.now();
    connection->reader.setMaxMessageBytes(m_options.maxIncomingMessage);
    m_admitted.append(id);
    emit admittedConnection(id);
    return true;
}

bool RemoteListeners::sendText(ConnectionId id, const QString &text)
{
    return sendFrames(id, textMessage(text.toUtf8()));
}

QByteArray RemoteListeners::textMessage(QByteArrayView utf8)
{
    QByteArray out;
    out.reserve(utf8.size() + (utf8.size() / frameSize + 1) * 10);
    qsizetype at = 0;
    do {
        const qsizetype size = std::min(frameSize, utf8.size() - at);
        const bool last = at + size == utf8.size();
        // FIN on the last frame; text opcode on the first, continuation after.
        out.append(char((last ? 0x80 : 0x00) | (at == 0 ? 0x1 : 0x0)));
        if (size < 126) {
            out.append(char(size));
        } else if (size <= 0xffff) {
            out.append(char(126));
            out.append(char(size >> 8));
            out.append(char(size & 0xff));
        } else {
            out.append(char(127));
            for (int shift = 56; shift >= 0; shift -= 8)
                out.append(char((quint64(size) >> shift) & 0xff));
        }
        out.append(utf8.data() + at, size);
        at += size;
    } while (at < utf8.size());
    return out;
}

bool RemoteListeners::sendFrames(ConnectionId id, const QByteArray &frames)
{
    Connection *c = find(id);
    if (!c || !c->admitted || !c->tcp || c->tcp->state() != QAbstractSocket::ConnectedState)
        return false;
    const pelquin::MonotonicTime now = m_clock.now();
    if (const qint64 unsent = c->tcp->bytesToWrite(); unsent > 0) {
        // What the kernel takes now counts as taken: a main thread that was
        // busy must not make every reader look stalled. A peer that reset
        // the connection makes this flush close it, and the connection is
        // gone when it returns.
        QPointer<QTcpSocket> socket = c->tcp;
        socket->flush();
        c = find(id);
        if (!c || !socket || socket->state() != QAbstractSocket::ConnectedState)
            return false;
        if (socket->bytesToWrite() < unsent)
            c->lastTaken = now;
    }
    if (c->tcp->bytesToWrite() == 0) {
        c->lastTaken = now;
        c->waiting = QByteArray();
        c->hasWaiting = false;
        // Whole messages only, so a pong never lands inside one. The
        // socket keeps the shared bytes, no copy; nothing of the
        // connection is touched after the write.
        c->tcp->write(frames);
        return true;
    }
    if (now - c->lastTaken >= m_options.stallTimeout) {
        closeConnection(id); // a reader that stopped reading
        return false;
    }
    c->waiting = frames;
    c->hasWaiting = true;
    return true;
}

void RemoteListeners::written(ConnectionId id)
{
    Connection *c = find(id);
    if (!c || !c->tcp)
        return;
    c->lastTaken = m_clock.now();
    if (c->hasWaiting && c->tcp->bytesToWrite() == 0) {
        const QByteArray frames = std::exchange(c->waiting, QByteArray());
        c->hasWaiting = false;
        c->tcp->write(frames);
    }
}

void RemoteListeners::closeConnection(ConnectionId id)
{
    const Connection *c = find(id);
    if (!c)
        return;
    const QPointer<QTcpSocket> socket = c->tcp;
    forget(id);
    if (socket) {
        socket->abort();
        socket->deleteLater();
    }
}

void RemoteListeners::shut(ConnectionId id, const QByteArray &last)
{
    const Connection *c = find(id);
    if (!c)
        return;
    const QPointer<QTcpSocket> socket = c->tcp;
    forget(id);
    if (!socket)
        return;
    // Nothing more is read; what is written goes before the close.
    m_clock.singleShot(closeGrace, socket, [socket] {
        if (socket)
            socket->abort();
    });
    socket->write(last);
    socket->disconnectFromHost(); // may close and delete it later at once
}

void RemoteListeners::forget(ConnectionId id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    if (QTcpSocket *socket = found->second.tcp)
        socket->disconnect(this);
    m_connections.erase(found);
    m_order.removeOne(id);
    m_admitted.removeOne(id);
    emit closed(id);
}
