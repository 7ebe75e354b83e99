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

#include <sys/socket.h>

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

// Another device, as the server sees it: a socket bound to a source
// address of its own (every 127.x.y.z reaches the loopback).
inline QHostAddress device(int n)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(n));
}

// Connects a plain TCP socket from `from` (not waiting for the connection).
inline std::unique_ptr<QTcpSocket> socketFrom(const QHostAddress &from, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(from);
    socket->connectToHost(QHostAddress::LocalHost, port);
    return socket;
}

// A page load from `from`: the answer, or nothing when the connection was
// refused or closed without one.
inline QByteArray exchangeFrom(const QHostAddress &from, quint16 port, const QByteArray &request, int ms = 5000)
{
    const std::unique_ptr<QTcpSocket> socket = socketFrom(from, port);
    if (!QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState; }, ms))
        return {};
    socket->write(request);
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            answer += socket->readAll();
            return socket->state() == QAbstractSocket::UnconnectedState;
        },
        ms);
    return answer + socket->readAll();
}

// A WebSocket client written out by hand, so that it can speak from a
// source address of its choosing (QWebSocket cannot bind), and so that a
// test can hold it in any step: connected but silent, handshake sent, open.
class DeviceViewer
{
public:
    explicit DeviceViewer(const QHostAddress &from) : m_from(from)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { read(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        QObject::connect(&socket, &QTcpSocket::errorOccurred, [this] {
            if (socket.state() == QAbstractSocket::UnconnectedState)
                closed = true;
        });
    }

    // Connects and sends the upgrade request (without waiting).
    void start(quint16 port)
    {
        socket.bind(m_from);
        // A phone's small window: set before the connection is made, so
        // the kernel offers no more than that.
        if (receiveBufferBytes > 0) {
            const int bytes = receiveBufferBytes;
            ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        }
        socket.connectToHost(QHostAddress::LocalHost, port);
        QObject::connect(&socket, &QTcpSocket::connected, [this, port] {
            socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                         + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        });
    }
    // Connects and waits for the end of the handshake.
    bool open(quint16 port, int ms = 5000)
    {
        start(port);
        return QTest::qWaitFor([&] { return isOpen || closed; }, ms) && isOpen && !closed;
    }
    // Reads nothing more from now on: what the server sends piles up in
    // the kernel's buffers of both ends, then in the server's.
    void stopReading()
    {
        m_reading = false;
        socket.setReadBufferSize(1);
    }
    // Resets the connection (SO_LINGER 0: the kernel sends RST), as a phone
    // that drops off the network or a client that gives up on a send.
    void reset()
    {
        const linger hard{1, 0};
        ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket.abort();
        closed = true;
    }
    // One masked frame of any opcode, FIN set (text unless told).
    void send(const QByteArray &payload, int opcode = 0x1) { sendFrame(payload, 0x80 | opcode, true); }
    // One frame as given: the first byte (FIN, reserved bits, opcode) and
    // whether it is masked, as a client must.
    void sendFrame(const QByteArray &payload, int firstByte, bool masked)
    {
        QByteArray frame;
        frame.append(char(firstByte));
        const quint64 size = quint64(payload.size());
        const char maskBit = masked ? char(0x80) : char(0);
        if (size < 126) {
            frame.append(char(maskBit | char(size)));
        } else if (size < 65536) {
            frame.append(char(maskBit | 126));
            frame.append(char(size >> 8)).append(char(size & 0xff));
        } else {
            frame.append(char(maskBit | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
                frame.append(char((size >> shift) & 0xff));
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        if (masked)
            frame.append(mask, 4);
        for (qsizetype i = 0; i < payload.size(); ++i)
            frame.append(masked ? char(payload[i] ^ mask[i % 4]) : payload[i]);
        socket.write(frame);
    }
    bool waitForMessages(qsizetype count, int ms = 5000)
    {
        return QTest::qWaitFor([&] { return messages.size() >= count; }, ms);
    }
    bool waitForClose(int ms = 5000)
    {
        return QTest::qWaitFor([&] { return closed; }, ms);
    }
    QJsonObject last() const { return QJsonDocument::fromJson(messages.last()).object(); }

    QTcpSocket socket;
    QList<QByteArray> messages;
    bool isOpen = false;
    bool closed = false;
    // The close code of the server's close frame; 0 before one came.
    int closeCode = 0;
    // SO_RCVBUF for the next start(); 0 leaves the kernel's default.
    int receiveBufferBytes = 0;

private:
    void read()
    {
        if (!m_reading)
            return;
        m_buffer += socket.readAll();
        if (!isOpen) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            isOpen = m_buffer.startsWith("HTTP/1.1 101");
            m_buffer.remove(0, end + 4);
            if (!isOpen) {
                socket.abort();
                closed = true;
                return;
            }
        }
        while (m_buffer.size() >= 2) {
            const auto b0 = quint8(m_buffer[0]);
            quint64 size = quint8(m_buffer[1]) & 0x7f;
            qsizetype at = 2;
            if (size == 126) {
                if (m_buffer.size() < 4)
                    return;
                size = (quint64(quint8(m_buffer[2])) << 8) | quint8(m_buffer[3]);
                at = 4;
            } else if (size == 127) {
                if (m_buffer.size() < 10)
                    return;
                size = 0;
                for (int i = 0; i < 8; ++i)
                    size = (size << 8) | quint8(m_buffer[2 + i]);
                at = 10;
            }
            if (quint64(m_buffer.size() - at) < size)
                return;
            const QByteArray payload = m_buffer.mid(at, qsizetype(size));
            m_buffer.remove(0, at + qsizetype(size));
            const int opcode = b0 & 0x0f;
            if (opcode == 0x8) {
                closeCode = payload.size() >= 2 ? (quint8(payload[0]) << 8) | quint8(payload[1]) : 1005;
                closed = true;
                socket.abort();
                return;
            }
            if (opcode == 0x1 || opcode == 0x0) {
                m_message += payload;
                if (b0 & 0x80) {
                    messages.append(m_message);
                    m_message.clear();
                }
            }
        }
    }

    QHostAddress m_from;
    QByteArray m_buffer;
    QByteArray m_message;
    bool m_reading = true;
};

} // namespace remotetest
