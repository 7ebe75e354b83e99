#pragma once

#include "models/ModelHub.h"

#include "models/CatalogModel.h"
#include "models/TransferTimeouts.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

class LocalSpeechModelStore;
class ModelDownloadAttempt;

// Where and how the download manager fetches.
struct ModelDownloadOptions {
    QString hubBase = ModelHub::defaultBaseAddress(); // a checked base address
    TransferTimeouts timeouts;
    // Free bytes for the folder, or nothing when unknown (the check then
    // passes); null: the volume's free space.
    std::function<std::optional<qint64>(const QString &folder)> freeSpace;
};
class ModelSelection;
class QThread;

// What the screens show for one file.
struct ModelDownloadState {
    enum class Kind { downloading, failed, queued, verifying };
    Kind kind = Kind::queued;
    quint64 received = 0;
    quint64 total = 0;
    double bytesPerSecond = 0;
    QString message;

    static ModelDownloadState queued() { return {Kind::queued, 0, 0, 0, {}}; }
    static ModelDownloadState verifying() { return {Kind::verifying, 0, 0, 0, {}}; }
    static ModelDownloadState downloading(quint64 r, quint64 t, double rate) { return {Kind::downloading, r, t, rate, {}}; }
    static ModelDownloadState failed(const QString &m) { return {Kind::failed, 0, 0, 0, m}; }

    static QString rawValue(Kind kind);
    bool isActive() const { return kind != Kind::failed; }
    double percentage() const;
    bool operator==(const ModelDownloadState &) const = default;
};

struct ModelDownloadError {
    enum class Kind { alreadyInstalled, checksumMismatch, sizeMismatch, insufficientSpace, transport, unsafeFileName };
    Kind kind = Kind::transport;
    QString fileName;
    quint64 expected = 0; // sizeMismatch: expected; insufficientSpace: needed
    quint64 actual = 0;   // sizeMismatch: actual; insufficientSpace: available
    QString message;      // transport

    QString errorDescription() const;
};

// Downloads model files into the models folder with resume and verification.
// Main thread; the transfer, hashing and file moves run on one worker thread.
class ModelDownloadManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasActiveDownload READ hasActiveDownload NOTIFY statesChanged)
    Q_PROPERTY(double overallProgress READ overallProgress NOTIFY statesChanged)
public:
    // Free bytes for the folder, or nothing when unknown (the check then passes).
    using FreeSpaceProbe = std::function<std::optional<qint64>(const QString &folder)>;

    // Downloads into the store's folder as the options say.
    explicit ModelDownloadManager(LocalSpeechModelStore &store, ModelDownloadOptions options = {},
                                  QObject *parent = nullptr);
    ~ModelDownloadManager() override;
    static ModelDownloadManager &shared();

    void setSelection(ModelSelection *selection) { m_selection = selection; }

    QMap<QString, ModelDownloadState> states() const { return m_states; }
    std::optional<ModelDownloadState> state(const QString &fileName) const;
    bool hasActiveDownload() const;
    double overallProgress() const { return overallProgress(m_states); }
    // Received over total of the downloading states.
    static double overallProgress(const QMap<QString, ModelDownloadState> &states);

    void download(const CatalogModel &model, const CatalogQuantFile &file);
    void cancel(const QString &fileName);
    void discardPartial(const QString &fileName);
    void clearError(const QString &fileName);

    static QString byteRate(double bytesPerSecond);
    // The partial file of a download in the store's folder, and its size.
    QString partialPath(const QString &fileName) const;
    quint64 partialSize(const QString &fileName) const;
    static std::optional<qint64> volumeFreeSpace(const QString &folder);
    // Lower-case hex SHA-256, read in pieces of at most 1 MiB; nothing on an I/O error.
    static std::optional<QByteArray> sha256(const QString &path, QString *error = nullptr,
                                            const std::atomic<bool> *cancel = nullptr);

signals:
    void statesChanged();
    // A download task of this file has ended (finished, failed or cancelled).
    void downloadEnded(const QString &fileName, bool installed);

private:
    struct Task {
        quint64 id = 0;
        QString fileName;
        CatalogModel model;
        CatalogQuantFile file;
        ModelDownloadAttempt *attempt = nullptr; // lives on the worker; deleted by us after it ended
        quint64 waitsFor = 0; // a cancelled task of the same file that must end first
        bool cancelled = false;
        QList<std::function<void()>> onEnd;
    };

    void startAttempt(quint64 id);
    void cancelTask(quint64 id);
    void taskEnded(quint64 id, bool installed, bool failed, const QString &message);
    void setState(const QString &fileName, const std::optional<ModelDownloadState> &state);
    void applySelection(const QString &fileName);

    LocalSpeechModelStore &m_store;
    QString m_hubBase;
    ModelSelection *m_selection = nullptr;
    TransferTimeouts m_timeouts;
    FreeSpaceProbe m_freeSpace;
    QThread *m_worker = nullptr;
    quint64 m_nextId = 1;
    QMap<QString, ModelDownloadState> m_states;
    QHash<QString, quint64> m_tasks;    // file name -> running task
    QHash<QString, quint64> m_retiring; // file name -> cancelled task still winding down
    QHash<quint64, Task> m_all;         // every task that has not ended yet
};
