#pragma once

#include "models/ModelHub.h"

#include "models/CatalogModel.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
namespace pelquin {
class Clock;
class Timer;
} // namespace pelquin

// Errors of adding a repository; errorDescription() is what the user sees.
struct ModelRepositoryError {
    enum class Kind { malformedID, alreadyAdded, notFound, notPublic, notReachable, noUsableFiles, lookupFailed, other };
    Kind kind = Kind::other;
    QString text; // the id, the typed text, or a message (lookupFailed, other)

    QString errorDescription() const;
};

struct RepositoryResult {
    std::optional<CatalogModel> model;
    std::optional<ModelRepositoryError> error;
};

// Turns a hub repository id into a catalog entry of engine-readable files,
// pinned to the commit the hub reports. One resolution at a time per object;
// requests go out one after the other.
class HuggingFaceRepositoryResolver : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const RepositoryResult &)>;

    // Starts a resolution; `done` runs once, on this thread, after the
    // function has returned.
    // hubBase: a checked base address; clock times the timeout (null: the
    // system clock).
    static void resolve(const QString &repoID, Done done, int timeoutMs = 20000,
                        const QString &hubBase = ModelHub::defaultBaseAddress(), pelquin::Clock *clock = nullptr);

    // The hub's model-information answer, reduced to what the entry needs.
    struct Sibling {
        QString rfilename;
        std::optional<quint64> size;
        bool hasLfs = false;
        std::optional<QString> lfsSha256;
        std::optional<quint64> lfsSize;
    };
    struct APIResponse {
        QString id;
        std::optional<QString> sha;
        std::optional<QString> gated; // present: gated, with its text
        std::optional<bool> isPrivate;
        QList<Sibling> siblings;
        std::optional<QString> license;
        std::optional<QString> baseModel;
        std::optional<QString> architecture;
    };
    static std::optional<APIResponse> decode(const QByteArray &json);

    static bool hasEngineMagic(const QByteArray &firstBytes);
    static QList<CatalogQuantFile> labelled(QList<CatalogQuantFile> files);
    static QString displayName(const QString &repoName);

private:
    HuggingFaceRepositoryResolver(QString repoID, Done done, int timeoutMs, QString hubBase, pelquin::Clock &clock);
    void start();
    void infoFinished();
    void probeNext();
    void probeFinished(bool readable);
    void finishWithModel();
    void finish(RepositoryResult result);
    QNetworkReply *get(const QUrl &url, const QByteArray &rangeHeader);

    const QString m_repoID;
    const QString m_hubBase;
    const Done m_done;
    const int m_timeoutMs;
    QNetworkAccessManager *m_network = nullptr;
    QNetworkReply *m_reply = nullptr;
    std::unique_ptr<pelquin::Timer> m_timer;
    bool m_timedOut = false;
    QByteArray m_body;
    APIResponse m_info;
    QList<Sibling> m_candidates;
    qsizetype m_next = 0;
    QList<CatalogQuantFile> m_kept;
    bool m_finished = false;
};
