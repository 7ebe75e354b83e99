#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class PelquinAccount;

namespace pelquin {
class Clock;
} // namespace pelquin

// One finished practice run, as stored in activity.json.
struct PelquinSession
{
    QUuid id;
    std::optional<QString> ownerID;
    QDateTime startedAt; // UTC, whole seconds
    double durationSeconds = 0;
    qint64 wordCount = 0;
    QString mode;
    QString title;
    bool synced = false;

    bool operator==(const PelquinSession &) const = default;
};

// The practice statistics: the prompter opens a run when playback starts,
// samples it while it runs and closes it when playback ends. Runs of at
// least one counted second are kept, newest first, in activity.json in the
// "Pelquin" folder of the user's data folder; a file that cannot be read
// or does not decode is set aside under a new name, never written over.
// Main thread only.
//
// Every run belongs to the user signed in when it began, or to nobody; the
// file keeps the runs of every owner, the visible list and its totals only
// the current owner's. sync() uploads the signed-in user's new runs to the
// account, one request each, and takes over the runs the account knows from
// other computers.
class PelquinActivity : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::optional<QString> syncMessage READ syncMessage NOTIFY syncMessageChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)

public:
    static constexpr double minimumSeconds = 1.0;
    static constexpr double maximumSeconds = 86400.0;

    using OwnerID = std::function<std::optional<QString>()>;

    struct Options
    {
        QString storageFile;             // empty: defaultFile()
        OwnerID ownerID;                 // null: the account's signed-in user (nobody without an account)
        pelquin::Clock *clock = nullptr; // null: pelquin::Clock::system()
        // The account whose user the runs follow and which sync() talks to
        // (through its request path); null: sync() does nothing.
        PelquinAccount *account = nullptr;
        bool synchronize = true; // false: sync() never runs
    };

    // The account's shared instance's store: the owner follows its sign-in
    // and sign-out, and sync() runs against it.
    static PelquinActivity &shared();
    // The default file: <GenericDataLocation>/Pelquin/activity.json.
    static QString defaultFile();

    // storageFile empty: defaultFile(). ownerID null: nobody signed in.
    // clock null: pelquin::Clock::system(); counted time is its monotonic
    // time, a run's start its date. Loads the file; writes nothing.
    explicit PelquinActivity(const QString &storageFile = {}, OwnerID ownerID = {}, pelquin::Clock *clock = nullptr,
                             QObject *parent = nullptr);
    // With an account, its userChanged() reaches ownerChanged().
    explicit PelquinActivity(Options options, QObject *parent = nullptr);

    const QList<PelquinSession> &sessions() const { return m_sessions; }
    const std::optional<QString> &syncMessage() const { return m_syncMessage; }
    bool isSyncing() const { return m_syncing; }

    // The current owner's runs, newest start first (equal starts keep their
    // stored order), and their sums. minutes() is the practice minutes of one
    // calendar day in the local time zone. The list and the sums are made
    // once after each change of the runs or of the owner; minutes() looks
    // the day up in that list. The sums saturate rather than overflow.
    QList<PelquinSession> visibleSessions() const;
    double totalSeconds() const;
    qint64 totalWords() const;
    double minutes(const QDate &day) const;
    // The signed-in user changed: the visible runs follow the new owner.
    void ownerChanged();
    // Brings the signed-in user's runs and the account's history together:
    // uploads the user's unsynced runs in stored order, then adds the runs
    // of the account's history missing here. Does nothing without an
    // account, without a signed-in user or while a synchronisation runs. A
    // change of user ends the running one quietly at its next step, and a
    // new one starts for the user signed in then. Failures are published in
    // syncMessage; nothing is retried.
    void sync();
    QString file() const { return m_file; }
    bool hasOpenRun() const { return m_current.has_value(); }
    // Where a file that could not be read or did not decode was moved at
    // load; empty when none was.
    QString setAsidePath() const { return m_setAsidePath; }
    // Counted seconds of the open (or last closed) run.
    double elapsed() const { return m_elapsed; }

    void begin(const QString &title, const QString &mode);
    void sample(bool active, int page, qint64 words);
    void finish();

    static QByteArray encode(const QList<PelquinSession> &sessions);
    // nullopt when any element does not decode. An element decodes only when
    // encode() writes it back in a form that decodes to the same session: the
    // date in the one written form, the duration finite and not negative, the
    // word count a whole number from 0 to 2^53. Out-of-range numbers are refused,
    // not clamped.
    static std::optional<QList<PelquinSession>> decode(const QByteArray &json);

    // The body of one upload to the account: id, startedAt, durationSeconds,
    // wordCount and mode (never the title or the owner). nullopt for a run
    // that cannot be written (no id, a date without a written form, a
    // duration that is not finite).
    static std::optional<QByteArray> encodeUpload(const PelquinSession &session);
    // The account's history answer ({"activity": [...]}, every key of each
    // element required) as the runs of owner to take over, in the answer's
    // order, each synced and titled "Выступление". nullopt when the answer
    // or one element is malformed. Left out: a start that is no internet
    // date-time (a bare date, say), a duration that is not a finite number
    // from 0 to 86400, and a run the file could not load again; a word
    // count out of range is clamped to 0 to 2^53. Duplicates are kept.
    static std::optional<QList<PelquinSession>> decodeHistory(const QByteArray &json, const QString &owner);
    // A start time of the account: yyyy-mm-ddThh:mm:ss, optional fraction,
    // then Z or ±hh:mm; in UTC with the fraction dropped.
    static std::optional<QDateTime> parseInternetDate(const QString &text);

signals:
    void sessionsChanged();
    void syncMessageChanged();
    void isSyncingChanged();
    // A synchronisation ended (quietly, failed or done).
    void syncFinished();

private:
    struct Run
    {
        QUuid id;
        std::optional<QString> owner;
        QDateTime start;
        QString title;
        QString mode;
    };

    // A run's place in the lookup: its owner and id.
    struct Key
    {
        std::optional<QString> owner;
        QUuid id;
        bool operator==(const Key &) const = default;
    };
    friend size_t qHash(const Key &key, size_t seed) noexcept
    {
        return qHashMulti(seed, key.owner.has_value(), key.owner.value_or(QString()), key.id);
    }
    struct Visible
    {
        bool valid = false;
        std::optional<QString> owner;
        QList<PelquinSession> sessions; // newest start first
        double seconds = 0;
        qint64 words = 0;
    };

    void load();
    void tick();
    void persist();
    void setSyncMessage(const std::optional<QString> &message);
    void setSyncing(bool syncing);
    const Visible &visible() const;
    // Every change of m_sessions goes through these, which keep the lookup.
    void prependSession(const PelquinSession &session);
    void appendSession(const PelquinSession &session);
    // The stored position of the first run of this owner with this id.
    std::optional<qsizetype> find(const Key &key) const;
    void markSynced(const Key &key);
    void sessionsEdited();

    // The synchronisation's steps; each answer is dropped when its
    // generation is no longer the running one.
    std::optional<QString> signedInUser() const;
    void uploadNext();
    void download();
    void merge(const QByteArray &answer);
    void failSync();
    void endSync();

    QString m_file;
    QString m_setAsidePath;
    bool m_writable = true;
    // Runs were marked synced, or the last save failed: the file is behind.
    bool m_unsaved = false;
    OwnerID m_ownerID;
    pelquin::Clock &m_clock;
    QPointer<PelquinAccount> m_account;
    bool m_synchronize = true;
    QList<PelquinSession> m_sessions;
    // The first stored run of each (owner, id): its serial, which is its
    // position plus m_frontSerial's distance from 0. Runs are only ever put
    // at the front or at the end, so positions are found without a search.
    QHash<Key, qint64> m_lookup;
    qint64 m_frontSerial = 0;
    mutable Visible m_visible;
    std::optional<QString> m_syncMessage;
    bool m_syncing = false;
    quint64 m_syncGeneration = 0;
    QString m_syncUser;
    QList<PelquinSession> m_pending; // the runs to upload, as they were when the synchronisation began
    qsizetype m_pendingNext = 0;
    std::optional<Run> m_current;
    double m_elapsed = 0;
    double m_lastTick = 0;
    bool m_wasActive = false;
    QHash<int, qint64> m_wordsByPage;
};
