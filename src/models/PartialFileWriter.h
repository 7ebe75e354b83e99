#pragma once

#include "models/Sha256.h"
#include "models/TransferTimeouts.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QFile>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

struct TransferOutcome {
    enum class Kind {
        completed, // the body was taken; `received` bytes are in the file
        transport, // refused by the writer: `message` is the user text
        network,   // the connection or a file step failed: `message`
        cancelled, // the caller cancelled before the file was complete
        rangeRefused, // a resumed request got 416: the server's file ends before the offset
    };
    Kind kind = Kind::completed;
    quint64 received = 0;
    QString message;
    // Lower-case hex SHA-256 of bytes 0..received, hashed while writing.
    QByteArray sha256;
};

// Writes the body of one GET into a partial file, continuing at an offset.
// Lives in one thread; run() starts the transfer and finished() arrives once.
class PartialFileWriter : public QObject {
    Q_OBJECT
public:
    using Progress = std::function<void(quint64 received, quint64 total, double bytesPerSecond)>;

    // clock times the timeouts and the rate; null: the system clock.
    PartialFileWriter(QString partialPath, quint64 resumeFrom, quint64 expectedSize, Progress onProgress,
                      QObject *parent = nullptr, pelquin::Clock *clock = nullptr);
    ~PartialFileWriter() override;

    void setTimeouts(const TransferTimeouts &timeouts) { m_timeouts = timeouts; }

    // GET, range from the offset (none at 0), no cache, capped same-or-safer redirects.
    static QNetworkRequest makeRequest(const QUrl &url, quint64 offset);
    // A fresh manager per transfer: nothing kept between downloads.
    static void configureManager(QNetworkAccessManager &manager);

    void run(QNetworkAccessManager &manager, const QNetworkRequest &request);
    // Ends the transfer; finished() reports a cancellation unless the file was already complete.
    void cancel();

    static std::optional<quint64> contentRangeStart(const QByteArray &value);

signals:
    void finished(const TransferOutcome &outcome);

private:
    void onReadyRead();
    void onFinished();
    bool handleResponse();
    bool accept(quint64 start);
    void fail(TransferOutcome::Kind kind, const QString &message);
    void stop();
    void complete(TransferOutcome outcome);
    void armTimer(int ms);
    void reportProgress();

    const QString m_partial;
    const quint64 m_resumeFrom;
    const quint64 m_expectedSize;
    const Progress m_onProgress;
    TransferTimeouts m_timeouts;

    QFile m_file;
    bool m_accepted = false;
    bool m_responseHandled = false;
    bool m_cancelled = false;
    bool m_done = false;
    quint64 m_received = 0;
    pelquin::Clock &m_clock;
    pelquin::MonotonicTime m_start;
    qint64 m_lastReportMs = -1;
    std::optional<TransferOutcome> m_failure;
    Sha256 m_hash;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<pelquin::Timer> m_timer;
    // Reports bytes that arrived within a report interval once it has passed,
    // so that a transfer that stalls still shows all it received.
    std::unique_ptr<pelquin::Timer> m_progressTimer;
    QByteArray m_buffer;
};

Q_DECLARE_METATYPE(TransferOutcome)
