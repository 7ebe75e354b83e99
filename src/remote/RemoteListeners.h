#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace pelquin {
class Clock;
} // namespace pelquin

// The two listeners of a remote output: an HTTP port that serves one page
// and, on the next port, a WebSocket port for that page's push channel.
//
// Only requests addressed to this computer are answered: the HTTP Host must
// name one of its own addresses, localhost, 127.0.0.1 or [::1] with the
// served port, and a WebSocket upgrade with an Origin must come from such a
// host at the HTTP port. A web page on another site therefore cannot read
// the page through DNS rebinding nor open the push channel.
//
// Limits: at most maxHttpConnections page requests at once, each closed
// after httpIdleTimeout; at most `maxConnections` WebSocket connections,
// counted from the moment they are accepted, each closed when its
// handshake has not finished after handshakeTimeout; incoming messages
// above `maxIncomingMessage` bytes close the connection, and so does
// unsent data above maxUnsentBytes (a viewer that stopped reading).
// Main thread only; every send happens here.
class RemoteListeners : public QObject
{
    Q_OBJECT

public:
    using ConnectionId = quint64;

    static constexpr int maxHttpConnections = 32;
    static constexpr std::chrono::milliseconds httpIdleTimeout{10000};
    static constexpr std::chrono::milliseconds handshakeTimeout{5000};
    static constexpr qint64 maxUnsentBytes = 1 << 20;
    static constexpr int maxRequestBytes = 65536;

    struct Options
    {
        int maxConnections = 32;
        qint64 maxIncomingMessage = 4096;
        QByteArray cacheControl = QByteArrayLiteral("no-cache");
        // The page's body for one request (UTF-8 HTML).
        std::function<QByteArray()> page;
    };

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

    // Every accepted WebSocket connection, in order of arrival.
    const QList<ConnectionId> &connections() const { return m_order; }
    // The handshake finished: messages can be sent.
    bool isOpen(ConnectionId id) const;
    // Sends one text message; closes the connection when its unsent data
    // would pass maxUnsentBytes. False when nothing was sent.
    bool sendText(ConnectionId id, const QString &text);
    void closeConnection(ConnectionId id);

    // The exact bytes of the answer to one request whose head is `head`.
    QByteArray responseFor(const QByteArray &head) const;
    // Whether a Host header value names this computer at `port`.
    bool isOwnHost(QByteArrayView host, quint16 port) const;
    bool isAllowedOrigin(const QString &origin) const;

signals:
    // A WebSocket connection was accepted (its handshake has not run yet).
    void accepted(ConnectionId id);
    // Its handshake finished.
    void opened(ConnectionId id);
    void textReceived(ConnectionId id, const QByteArray &utf8);
    void closed(ConnectionId id);

private:
    struct Connection
    {
        QPointer<QTcpSocket> tcp;
        QPointer<QWebSocket> ws;
    };

    void acceptHttp();
    void readRequest(QTcpSocket *socket);
    void acceptPush();
    void upgraded();
    void forget(ConnectionId id);
    bool isOwnHostName(const QString &host) const;

    Options m_options;
    pelquin::Clock &m_clock;
    QTcpServer *m_http = nullptr;
    QTcpServer *m_ws = nullptr;
    QWebSocketServer *m_upgrader = nullptr;
    // Open page requests and the bytes read from each.
    QHash<QTcpSocket *, QByteArray> m_requests;
    QHash<ConnectionId, Connection> m_connections;
    QList<ConnectionId> m_order;
    ConnectionId m_nextId = 1;
    QList<QHostAddress> m_ownAddresses;
};
