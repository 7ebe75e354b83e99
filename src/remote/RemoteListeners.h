#pragma once

#include "platform/Clock.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "remote/WebSocketWire.h"

#include <chrono>
#include <functional>
#include <unordered_map>

class QTcpServer;
class QTcpSocket;

// The two listeners of a remote output: an HTTP port that serves one page
// and, on the next port, a WebSocket port for that page's push channel.
//
// Only requests addressed to this computer are answered: the HTTP Host must
// name one of its own addresses, localhost, 127.0.0.1 or [::1] with the
// served port, and a WebSocket upgrade with an Origin must come from such a
// host at the HTTP port. A web page on another site therefore cannot read
// the page through DNS rebinding nor open the push channel.
//
// Places are for users, not for sockets. Every kind of connection has a
// total and a per-address limit, and a newcomer never finds the door shut
// by sockets that only wait:
// - a page request must arrive whole within requestDeadline of acceptance;
//   one over its address's limit closes that address's oldest unfinished
//   request, one over the total closes the oldest of the address holding
//   the most;
// - a WebSocket connection waits (handshake, then whatever the owner asks
//   for, such as the director's token) in a pool of its own, under the same
//   rule, and is closed when not admitted within admissionDeadline;
// - admitted connections are the users. When their pool is full, either the
//   longest idle connection of the address holding the most gives way, or
//   the newcomer is refused (makeRoomWhenFull).
// Sends never pile up: while a connection still has unsent bytes, a new
// message waits in its one place and replaces any older one waiting there
// (every message is a whole state), so a slow reader gets the latest state
// when it catches up. One that takes no byte for stallTimeout while a
// message waits is closed; closing it changes nothing for anybody else.
//
// The WebSocket protocol is spoken here on the sockets themselves
// (WebSocketWire): a peer that breaks it (a frame without its mask, a
// message over the limit, text that is not UTF-8) is sent the close code
// of RFC 6455 and closed. A peer may reset its connection at any moment,
// also inside a write to it: a socket call that can close the connection
// (flush, write, close, abort) is the last use of what was looked up
// before it. Main thread only; every send happens here.
class RemoteListeners : public QObject
{
    Q_OBJECT

public:
    using ConnectionId = quint64;

    struct Limits
    {
        int total = 32;
        int perAddress = 8;
    };

    struct Options
    {
        // Page requests whose head has not arrived whole yet.
        Limits requests{64, 8};
        std::chrono::milliseconds requestDeadline{3000};
        // WebSocket connections not admitted yet.
        Limits waiting{32, 8};
        std::chrono::milliseconds admissionDeadline{5000};
        // Admitted connections.
        Limits admitted{32, 8};
        // Admitted when the handshake finishes; otherwise the owner calls admit().
        bool admitOnOpen = true;
        // A full admitted pool makes room (see above) instead of refusing.
        bool makeRoomWhenFull = true;
        // Largest message of a connection waiting for admission, and of an admitted one.
        qint64 maxWaitingMessage = 4096;
        qint64 maxIncomingMessage = 4096;
        std::chrono::milliseconds stallTimeout{15000};
        QByteArray cacheControl = QByteArrayLiteral("no-cache");
        // The page's body for one request (UTF-8 HTML).
        std::function<QByteArray()> page;
    };

    static constexpr int maxRequestBytes = 65536;
    // Connections the kernel may queue for us between two passes of the event loop.
    static constexpr int listenBacklog = 1024;

    RemoteListeners(Options options, pelquin::Clock &clock, QObject *parent = nullptr);
    ~RemoteListeners() override;

    // Stops, then listens on httpPort and httpPort + 1 on every address.
    // A port that cannot be bound leaves that listener absent.
    void start(quint16 httpPort);
    void stop();
    // The HTTP listener runs.
    bool isRunning() const { return m_http != nullptr; }
    bool isPushRunning() const { return m_ws != nullptr; }
    quint16 httpPort() const;

    // Every accepted WebSocket connection, waiting or admitted, in order of arrival.
    const QList<ConnectionId> &connections() const { return m_order; }
    // The admitted ones, in order of admission.
    const QList<ConnectionId> &admitted() const { return m_admitted; }
    bool contains(ConnectionId id) const { return m_connections.count(id) > 0; }
    bool isAdmitted(ConnectionId id) const;
    // Moves a connection whose handshake has finished into the admitted
    // pool. False when it cannot be admitted (closed, still in its
    // handshake, or refused by a full pool: then it is closed).
    bool admit(ConnectionId id);
    // Sends one text message to an admitted connection (see above for a
    // connection that has not taken the last one yet). False when it was
    // neither sent nor kept.
    bool sendText(ConnectionId id, const QString &text);
    // The same for a message framed already (textMessage()): the frames go
    // to the socket as they are, so a long message made on another thread
    // costs this one no conversion and no copy.
    bool sendFrames(ConnectionId id, const QByteArray &frames);
    // The WebSocket frames of one text message as a server sends them
    // (unmasked), cut every frameSize bytes.
    static QByteArray textMessage(QByteArrayView utf8);
    static constexpr qsizetype frameSize = 512 * 1024;
    // Most bytes taken into a push connection's read buffer at once.
    static constexpr qint64 readBufferBytes = 256 * 1024;
    // How long a connection being closed may take to send its last bytes
    // (the refusal of a handshake, a close frame) before it is cut.
    static constexpr std::chrono::milliseconds closeGrace{2000};
    void closeConnection(ConnectionId id);
    // Unfinished page requests held.
    int pendingRequestCount() const { return int(m_requests.size()); }

    // The exact bytes of the answer to one request whose head is `head`.
    QByteArray responseFor(const QByteArray &head) const;

    // The checks behind the answers, on any input.
    // Whether `head` (the request line and header lines, without the empty
    // line) has exactly one Host header naming this computer at `port`.
    static bool isRequestForHost(const QByteArray &head, quint16 port, const QList<QHostAddress> &ownAddresses);
    // Whether a Host header value names this computer at `port`.
    static bool isOwnHost(QByteArrayView host, quint16 port, const QList<QHostAddress> &ownAddresses);
    // Whether a WebSocket Origin may open the push channel: none, or this
    // computer's page at `httpPort`.
    static bool isAllowedOrigin(const QString &origin, quint16 httpPort, const QList<QHostAddress> &ownAddresses);

signals:
    // A WebSocket connection's handshake finished.
    void opened(ConnectionId id);
    // A connection became one that is sent to (sendText()).
    void admittedConnection(ConnectionId id);
    // A text message, as the peer sent it (valid UTF-8): a long one is
    // decoded by whoever reads it, on a thread of its choice.
    void textReceived(ConnectionId id, const QByteArray &utf8);
    void closed(ConnectionId id);

private:
    struct Request
    {
        QByteArray head;
        QHostAddress peer;
        pelquin::MonotonicTime since;
    };

    struct Connection
    {
        QPointer<QTcpSocket> tcp;
        QHostAddress peer;
        // The device it counts for (addressKey() of the peer).
        QString address;
        // The opening handshake was answered: frames go both ways.
        bool open = false;
        bool admitted = false;
        // Accepted, or last heard from: what "idle" is measured by.
        pelquin::MonotonicTime lastHeard;
        // The last time the connection took bytes, or had nothing to take.
        pelquin::MonotonicTime lastTaken;
        // The handshake's bytes until its head is whole.
        QByteArray head;
        websocket::FrameReader reader{0};
        // A message waiting for the one before it to be taken, framed.
        QByteArray waiting;
        bool hasWaiting = false;
    };

    void acceptHttp();
    void readRequest(QTcpSocket *socket);
    void dropRequest(QTcpSocket *socket);
    void makeRoomForRequest(const QHostAddress &peer);
    void acceptPush();
    void makeRoomToWait(const QHostAddress &peer);
    // A listener that could not accept (out of file descriptors) tries again.
    void acceptFailed(QTcpServer *server);
    // Raises the process's soft limit of open files towards its hard limit.
    static void allowManySockets();
    // Reads what a push connection sent: its handshake, then its frames.
    void readPush(ConnectionId id);
    void readHandshake(ConnectionId id);
    void readFrames(ConnectionId id);
    void written(ConnectionId id);
    // Takes the connection out of every pool, sends `last` (a refusal, a
    // close frame) and closes the socket once that is sent, or after closeGrace.
    void shut(ConnectionId id, const QByteArray &last);
    void forget(ConnectionId id);
    Connection *find(ConnectionId id);

    Options m_options;
    pelquin::Clock &m_clock;
    QTcpServer *m_http = nullptr;
    QTcpServer *m_ws = nullptr;
    // Unfinished page requests, and their order of arrival.
    QHash<QTcpSocket *, Request> m_requests;
    QList<QTcpSocket *> m_requestOrder;
    std::unordered_map<ConnectionId, Connection> m_connections;
    QList<ConnectionId> m_order;
    QList<ConnectionId> m_admitted;
    ConnectionId m_nextId = 1;
    QList<QHostAddress> m_ownAddresses;
};
