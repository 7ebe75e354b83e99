#pragma once

// Loopback clients of the remote servers: raw HTTP exchanges, WebSocket
// viewers that keep what they receive, and free port pairs.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <memory>

namespace remotetest {

// A port p with p + 1 free as well (the HTTP and the WebSocket port).
inline quint16 freePortPair()
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        QTcpServer first;
        if (!first.listen(QHostAddress::Any, 0))
            continue;
        const quint16 port = first.serverPort();
        if (port >= 65534 || port < 1024)
            continue;
        QTcpServer second;
        if (second.listen(QHostAddress::Any, quint16(port + 1)))
            return port;
    }
    return 0;
}

// Sends `request` as it stands and returns every byte until the server
// closes the connection (or 5 s pass).
inline QByteArray exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    answer += socket.readAll();
    return answer;
}

inline QByteArray getRequest(const QByteArray &host, const QByteArray &path = "/")
{
    return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: test\r\n\r\n";
}

// A browser-like WebSocket client that keeps every text message.
class Viewer
{
public:
    explicit Viewer(const QString &origin = QString()) : socket(std::make_unique<QWebSocket>(origin))
    {
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived,
                         [this](const QString &message) { messages.append(message); });
        QObject::connect(socket.get(), &QWebSocket::disconnected, [this] { closed = true; });
    }

    bool open(quint16 port)
    {
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        (void)QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState || closed; }, 5000);
        return socket->state() == QAbstractSocket::ConnectedState;
    }
    bool waitForMessages(qsizetype count, int ms = 5000)
    {
        return QTest::qWaitFor([&] { return messages.size() >= count; }, ms);
    }
    bool waitForClose(int ms = 5000)
    {
        return QTest::qWaitFor([&] { return closed; }, ms);
    }
    QJsonObject last() const { return QJsonDocument::fromJson(messages.last().toUtf8()).object(); }
    void send(const QByteArray &json) { socket->sendTextMessage(QString::fromUtf8(json)); }

    std::unique_ptr<QWebSocket> socket;
    QList<QString> messages;
    bool closed = false;
};

// Lets the event loop run for a moment (socket traffic, queued calls).
inline void settle(int ms = 50)
{
    QTest::qWait(ms);
}

} // namespace remotetest
