/*
 * Runs a loopback HTTP server that answers from two tables, fixed JSON replies and files, and can
 * break a file's body in chosen ways. Each accepted socket gets a Connection: incoming bytes build
 * up until the headers are complete, the request is logged and answered, and a file body is then
 * fed out piece by piece as the socket drains. A finished answer frees the connection for its next
 * request, while a cut one closes, resets or falls silent. Everything is driven by socket signals
 * and timers, so the event loop must run, and start() must succeed before the port or address
 * means anything.
 */
#include "common/HubStandIn.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {
// The queue limit is checked before each piece, so a socket may hold up to one piece more than
// kMaxQueued; the rest of the body waits for bytesWritten.
constexpr qint64 kChunk = 64 * 1024;
constexpr qint64 kMaxQueued = 256 * 1024;

// Scrambles a word index so that neighbouring indexes give unrelated bytes, yet the same input
// gives the same output each time. The unsigned arithmetic wraps by definition.
quint64 splitmix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    default: return "Status";
    }
}
} // namespace

// One client socket and the answer in progress on it. Offsets count from the start of the file,
// not of the answer, so a ranged reply begins with pos above zero. stopAt never exceeds end, and
// end exceeds size only when surplus bytes follow the file.
struct HubStandIn::Connection {
    QTcpSocket *socket = nullptr;
    QByteArray in;
    // While this is set, newly read bytes only collect in `in`, so answers on one connection never
    // interleave.
    bool responded = false;
    // Body source
    QByteArray content;
    quint64 seed = 0;
    bool generatedBody = false;
    quint64 size = 0;  // the file's size (bytes past it are surplus)
    quint64 pos = 0;   // next absolute offset to send
    quint64 end = 0;   // offset where the body ends
    quint64 stopAt = 0; // offset where sending stops early
    enum class AtStop { close, stall, reset } atStop = AtStop::close;
    bool streaming = false;
    bool closeAtEnd = false; // a close-delimited body
    quint64 trickleBytes = 0; // pace the body: this many bytes per tick
    int trickleMs = 0;
    // Set while a paced body's timer is pending; it keeps bytesWritten from sending the next piece
    // early.
    bool waiting = false;
};

HubStandIn::HubStandIn(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &HubStandIn::onNewConnection);
}

HubStandIn::~HubStandIn()
{
    // The signals are cut first because abort() emits disconnected, which would run drop() and
    // change this list, and free c, in the middle of the loop.
    for (Connection *c : std::as_const(m_connections)) {
        c->socket->disconnect(this);
        c->socket->abort();
        delete c->socket;
        delete c;
    }
}

bool HubStandIn::start()
{
    // Port 0 lets the system pick a free port, so several instances can run side by side.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 HubStandIn::port() const
{
    return m_server->serverPort();
}

QString HubStandIn::baseAddress() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port());
}

void HubStandIn::setFile(const QByteArray &path, const File &file)
{
    m_files.insert(path, file);
}

void HubStandIn::setJson(const QByteArray &target, int status, const QByteArray &body)
{
    m_json.insert(target, {status, body});
}

QList<HubStandIn::Request> HubStandIn::requestsFor(const QByteArray &target) const
{
    QList<Request> out;
    for (const Request &r : m_requests) {
        if (r.target == target)
            out << r;
    }
    return out;
}

int HubStandIn::openConnections() const
{
    return int(m_connections.size());
}

// Example: offset 13 starts in word 1 at its byte 5, takes three bytes from there, then goes on
// with word 2 from byte 0. Overlapping ranges therefore agree byte for byte.
QByteArray HubStandIn::generated(quint64 seed, quint64 offset, quint64 length)
{
    // Byte i of the file is byte (i % 8) of a hash of word i / 8: any range
    // can be made on its own, so a huge file never sits in memory.
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    char *p = out.data();
    quint64 i = 0;
    while (i < length) {
        const quint64 at = offset + i;
        const quint64 word = splitmix(seed * 0x100000001B3ull + (at >> 3));
        for (unsigned b = unsigned(at & 7); b < 8 && i < length; ++b, ++i)
            p[i] = char((word >> (b * 8)) & 0xff);
    }
    return out;
}

// Hashes the same bytes a generated file serves, a mebibyte at a time, and returns the digest as
// lower-case hex.
QByteArray HubStandIn::generatedSha256(quint64 seed, quint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    constexpr quint64 piece = 1 << 20;
    for (quint64 at = 0; at < size; at += piece)
        hash.addData(generated(seed, at, std::min(piece, size - at)));
    return hash.result().toHex();
}

void HubStandIn::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto *c = new Connection;
        c->socket = socket;
        m_connections << c;
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { onReadable(c); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, c] { pump(c); });
        connect(socket, &QTcpSocket::disconnected, this, [this, c] { drop(c); });
    }
}

void HubStandIn::drop(Connection *c)
{
    // May be called twice for one connection: abort() in pump() can already have come here through
    // disconnected. The pointer is only compared until it is found in the list, so the second call
    // does nothing.
    if (!m_connections.removeOne(c))
        return;
    c->socket->disconnect(this);
    c->socket->deleteLater();
    delete c;
}

void HubStandIn::onReadable(Connection *c)
{
    c->in += c->socket->readAll();
    if (c->responded)
        return;
    // Headers may arrive in several reads; until the blank line is there, the bytes stay in the
    // buffer for the next readyRead.
    const qsizetype headerEnd = c->in.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = c->in.left(headerEnd).split('\n');
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    m_requests << request;
    // Whatever follows the headers is kept, as it may be the start of the next request.
    c->in.remove(0, headerEnd + 4);
    c->responded = true;
    c->atStop = Connection::AtStop::close;
    c->closeAtEnd = false;
    c->streaming = false;
    c->trickleBytes = 0;
    respond(c, request);
}

void HubStandIn::answered(Connection *c)
{
    // Ready for the next request on the same connection.
    c->responded = false;
    c->streaming = false;
    // A request that is already buffered raises no further readyRead, so it is picked up here. The
    // queued call lets the current answer unwind first, and the connection may be gone by the time
    // it runs, hence the check.
    if (c->in.contains("\r\n\r\n"))
        QMetaObject::invokeMethod(this, [this, c] {
            if (m_connections.contains(c))
                onReadable(c);
        }, Qt::QueuedConnection);
}

void HubStandIn::respond(Connection *c, const Request &request)
{
    // Connections stay open between answers: a server that closes first
    // races the client's own retry of an unanswered request.
    auto head = [](int status, const QList<QByteArray> &headers, bool close = false) {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
        for (const QByteArray &h : headers)
            out += h + "\r\n";
        out += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        return out;
    };
    auto simple = [&](int status, const QByteArray &type, const QByteArray &body) {
        c->socket->write(head(status, {"Content-Type: " + type, "Content-Length: " + QByteArray::number(body.size())}));
        c->socket->write(body);
        answered(c);
    };
    // JSON replies win over a file with the same target; for a file, a redirect wins over a forced
    // status.
    if (const auto json = m_json.constFind(request.target); json != m_json.constEnd()) {
        simple(json->first, "application/json", json->second);
        return;
    }
    const auto found = m_files.find(request.target);
    if (found == m_files.end()) {
        simple(404, "text/plain", "Entry not found");
        return;
    }
    // A reference, not a copy: interrupt mode takes offsets off the stored list, so each request
    // meets the next cut.
    File &f = *found;
    if (!f.redirectTo.isEmpty()) {
        c->socket->write(head(302, {"Location: " + f.redirectTo, "Content-Length: 0"}));
        answered(c);
        return;
    }
    if (f.status) {
        simple(f.status, "text/plain", "refused");
        return;
    }
    const bool generatedBody = f.content.isEmpty() && f.generatedSize > 0;
    const quint64 size = generatedBody ? f.generatedSize : quint64(f.content.size());
    std::optional<quint64> from;
    const QByteArray range = request.headers.value("range");
    if (range.startsWith("bytes=")) {
        bool ok = false;
        // Only the first number counts: "bytes=400-499" is served from 400 to the end. A suffix
        // range such as "bytes=-500" has no first number and gets the whole file with 200.
        const quint64 v = range.mid(6).split('-').value(0).toULongLong(&ok);
        if (ok)
            from = v;
    }
    c->content = f.content;
    c->seed = f.seed;
    c->generatedBody = generatedBody;
    c->size = size;
    c->end = size;
    c->stopAt = size;
    QList<QByteArray> headers{"Content-Type: application/octet-stream"};
    int status = 200;
    quint64 start = 0;
    const bool ranged = from.has_value() && f.mode != Mode::ignoreRange;
    if (ranged) {
        // For a file of 100 bytes, offset 99 still gets the last byte and offset 100 gets 416.
        if (*from >= size && size > 0) {
            simple(416, "text/plain", "range");
            return;
        }
        status = 206;
        start = f.mode == Mode::wrongOffset ? 0 : *from;
        if (f.mode == Mode::starContentRange)
            headers << "Content-Range: bytes */" + QByteArray::number(size);
        else if (f.mode != Mode::noContentRange)
            headers << "Content-Range: bytes " + QByteArray::number(start) + '-' + QByteArray::number(size - 1) + '/'
                    + QByteArray::number(size);
    }
    if (f.mode == Mode::longBody)
        c->end = size + f.extraBytes;
    c->stopAt = c->end;
    switch (f.mode) {
    case Mode::shortBody:
        c->stopAt = std::min(c->end, f.cutAt);
        c->atStop = Connection::AtStop::close;
        c->closeAtEnd = true;
        break;
    case Mode::stall:
        c->stopAt = std::min(c->end, f.cutAt);
        c->atStop = Connection::AtStop::stall;
        break;
    case Mode::interrupt:
        // Once the list is used up, stopAt stays at the end and the body is sent whole, which lets
        // a client that keeps retrying finish.
        if (!f.interruptAt.isEmpty())
            c->stopAt = std::min(c->end, f.interruptAt.takeFirst());
        c->atStop = Connection::AtStop::reset;
        break;
    default:
        break;
    }
    if (f.mode == Mode::trickle || (f.mode == Mode::stall && f.pacedStall)) {
        c->trickleBytes = f.trickleBytes;
        c->trickleMs = f.trickleMs;
    }
    // Announces the full remainder even when sending will stop early, so the client can tell that
    // bytes are lacking. For 1000 bytes from offset 400 it says 600. A short body goes without it,
    // and only the close marks its end.
    if (f.mode != Mode::shortBody)
        headers << "Content-Length: " + QByteArray::number(c->end - start);
    c->pos = start;
    c->streaming = true;
    c->socket->write(head(status, headers, f.mode == Mode::shortBody));
    pump(c);
}

// Entered from respond(), from bytesWritten and from the pacing timer, so it must cope with being
// called when there is nothing to send.
void HubStandIn::pump(Connection *c)
{
    if (!m_connections.contains(c) || !c->streaming || c->waiting)
        return;
    while (c->pos < c->stopAt && c->socket->bytesToWrite() < kMaxQueued) {
        const quint64 n = std::min<quint64>(c->trickleBytes ? c->trickleBytes : kChunk, c->stopAt - c->pos);
        QByteArray piece;
        if (c->pos >= c->size) {
            piece = QByteArray(qsizetype(n), 'X'); // surplus past the file
        } else {
            // A piece stops at the file's end even if surplus follows. With 100 bytes and 20
            // extra, the first pass sends 100 and the second 20 of filler, so pos moves by the
            // piece's real size rather than by n.
            const quint64 inFile = std::min(n, c->size - c->pos);
            piece = c->generatedBody ? generated(c->seed, c->pos, inFile) : c->content.mid(qsizetype(c->pos), qsizetype(inFile));
        }
        c->socket->write(piece);
        c->pos += quint64(piece.size());
        m_bodyBytesSent += quint64(piece.size());
        // With 100 bytes every 50 ms, a 250-byte body leaves as 100, 100 and 50; no wait follows
        // the last piece.
        if (c->trickleBytes && c->pos < c->stopAt) {
            c->waiting = true;
            QTimer::singleShot(c->trickleMs, this, [this, c] {
                if (!m_connections.contains(c))
                    return;
                c->waiting = false;
                pump(c);
            });
            return;
        }
    }
    // The queue is full, and bytesWritten will call back here.
    if (c->pos < c->stopAt)
        return;
    if (c->closeAtEnd) {
        c->streaming = false;
        c->socket->disconnectFromHost(); // closes once the queue is written
        return;
    }
    // Tested before the reset and stall cases, so a cut offset at or past the end counts as a
    // complete answer.
    if (c->pos >= c->end) {
        c->streaming = false;
        answered(c);
        return;
    }
    if (c->atStop == Connection::AtStop::reset) {
        // abort() throws away unsent data, so the reset waits until the queue has been handed
        // over; otherwise the client could receive less than the chosen offset.
        if (c->socket->bytesToWrite() == 0) {
            c->socket->abort();
            drop(c);
        }
        return;
    }
    // stall: keep the connection open and send nothing more
}
