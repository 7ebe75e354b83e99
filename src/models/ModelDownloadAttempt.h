#pragma once

#include "models/PartialFileWriter.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// One attempt at one file, run on the download worker thread: checks, the
// transfer into "<file>.partial", the digest and the move to the final name.
class ModelDownloadAttempt : public QObject {
    Q_OBJECT
public:
    enum class Outcome { installed, cancelled, failed };
    Q_ENUM(Outcome)

    struct Plan {
        quint64 taskId = 0;
        QString folder;
        QString fileName;
        QUrl url;
        quint64 size = 0;
        QString sha256;
        TransferTimeouts timeouts;
        std::function<std::optional<qint64>(const QString &)> freeSpace;
    };

    explicit ModelDownloadAttempt(Plan plan);

    // Any thread: stops hashing at once and the transfer on the worker thread.
    void requestCancel();

    Q_INVOKABLE void start();

signals:
    void progress(quint64 taskId, quint64 received, quint64 total, double bytesPerSecond);
    void verifying(quint64 taskId);
    void ended(quint64 taskId, ModelDownloadAttempt::Outcome outcome, const QString &message);

private:
    Q_INVOKABLE void cancelTransfer();
    void startTransfer(quint64 offset);
    void transferDone(const TransferOutcome &outcome);
    void verify(std::optional<QByteArray> digest);
    void end(Outcome outcome, const QString &message = {});

    Plan m_plan;
    QString m_finalPath;
    QString m_partialPath;
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
    QNetworkAccessManager *m_network = nullptr;
    QPointer<PartialFileWriter> m_writer;
    bool m_ended = false;
    bool m_restartedFromZero = false;
};
