#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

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
// "Pelquin" folder of the user's data folder; a file that does not decode
// is set aside under a new name. Main thread only.
class PelquinActivity : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::optional<QString> syncMessage READ syncMessage NOTIFY syncMessageChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)

public:
    static constexpr double minimumSeconds = 1.0;
    static constexpr double maximumSeconds = 86400.0;

    using OwnerID = std::function<std::optional<QString>()>;

    static PelquinActivity &shared();
    // The default file: <GenericDataLocation>/Pelquin/activity.json.
    static QString defaultFile();

    // storageFile empty: defaultFile(). ownerID null: nobody signed in.
    // clock null: pelquin::Clock::system(); counted time is its monotonic
    // time, a run's start its date. Loads the file; writes nothing.
    explicit PelquinActivity(const QString &storageFile = {}, OwnerID ownerID = {}, pelquin::Clock *clock = nullptr,
                             QObject *parent = nullptr);

    const QList<PelquinSession> &sessions() const { return m_sessions; }
    const std::optional<QString> &syncMessage() const { return m_syncMessage; }
    bool isSyncing() const { return m_syncing; }

    // The current owner's runs, newest start first (equal starts keep their
    // stored order), and their sums. minutes() is the practice minutes of one
    // calendar day in the local time zone.
    QList<PelquinSession> visibleSessions() const;
    double totalSeconds() const;
    qint64 totalWords() const;
    double minutes(const QDate &day) const;
    // The signed-in user changed: the visible runs follow the new owner.
    void ownerChanged();
    // Brings the signed-in user's runs and the account's history together.
    void sync();
    QString file() const { return m_file; }
    bool hasOpenRun() const { return m_current.has_value(); }
    // Where a file that did not decode was moved at load; empty when none was.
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

signals:
    void sessionsChanged();
    void syncMessageChanged();
    void isSyncingChanged();
    // A finished run was stored; the synchronisation with the account starts here.
    void sessionStored(const PelquinSession &session);

private:
    struct Run
    {
        QUuid id;
        std::optional<QString> owner;
        QDateTime start;
        QString title;
        QString mode;
    };

    void tick();
    void persist();
    void setSyncMessage(const std::optional<QString> &message);

    QString m_file;
    QString m_setAsidePath;
    bool m_writable = true;
    OwnerID m_ownerID;
    pelquin::Clock &m_clock;
    QList<PelquinSession> m_sessions;
    std::optional<QString> m_syncMessage;
    bool m_syncing = false;
    std::optional<Run> m_current;
    double m_elapsed = 0;
    double m_lastTick = 0;
    bool m_wasActive = false;
    QHash<int, qint64> m_wordsByPage;
};
