#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 that plays the model hub: it serves
// JSON answers and files with byte ranges, and misbehaves on request.
class HubStandIn : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        normal,           // honours Range with 206 and Content-Range
        ignoreRange,      // always 200 with the whole file
        wrongOffset,      // 206 that starts at byte 0 whatever was asked
        noContentRange,   // 206 from the asked offset, without Content-Range
        starContentRange, // 206 from the asked offset with "bytes */size"
        shortBody,        // no Content-Length; the body ends at cutAt and the connection closes
        longBody,         // extraBytes of surplus after the file, counted in Content-Length
        stall,            // sends up to cutAt (paced like trickle if pacedStall), then nothing more
        interrupt,        // each request is cut (connection reset) at the next offset of interruptAt
        trickle,          // pieces of trickleBytes, one every trickleMs
    };

    struct File {
        QByteArray content;      // the file, or empty with generatedSize for a generated one
        quint64 generatedSize = 0;
        quint64 seed = 1;
        int status = 0;          // a forced status answer (0: serve the file)
        Mode mode = Mode::normal;
        quint64 cutAt = 0;
        QList<quint64> interruptAt;
        quint64 extraBytes = 0;
        QByteArray redirectTo;   // answer 302 to this path instead
        quint64 trickleBytes = 100;
        int trickleMs = 50;
        bool pacedStall = false;
    };

    struct Request {
        QByteArray method;
        QByteArray target;
        QHash<QByteArray, QByteArray> headers; // lower-case names
    };

    explicit HubStandIn(QObject *parent = nullptr);
    ~HubStandIn() override;

    bool start();
    quint16 port() const;
    QString baseAddress() const; // "http://127.0.0.1:<port>/"

    void setFile(const QByteArray &path, const File &file);
    void setJson(const QByteArray &target, int status, const QByteArray &body);
    File &file(const QByteArray &path) { return m_files[path]; }

    QList<Request> requests() const { return m_requests; }
    QList<Request> requestsFor(const QByteArray &target) const;
    void clearRequests() { m_requests.clear(); }
    // Body bytes written for every request so far.
    quint64 bodyBytesSent() const { return m_bodyBytesSent; }
    int openConnections() const;

    static QByteArray generated(quint64 seed, quint64 offset, quint64 length);
    static QByteArray generatedSha256(quint64 seed, quint64 size);

private:
    struct Connection;
    void onNewConnection();
    void onReadable(Connection *c);
    void respond(Connection *c, const Request &request);
    void pump(Connection *c);
    void answered(Connection *c);
    void drop(Connection *c);

    QTcpServer *m_server = nullptr;
    QHash<QByteArray, File> m_files;
    QHash<QByteArray, QPair<int, QByteArray>> m_json;
    QList<Request> m_requests;
    QList<Connection *> m_connections;
    quint64 m_bodyBytesSent = 0;
};
