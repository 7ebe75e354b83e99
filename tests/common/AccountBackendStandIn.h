#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

// The account backend played on 127.0.0.1 over real HTTP/1.1: users with
// passwords, e-mail challenges with their codes, bearer tokens that can be
// revoked, and one-time browser sign-in codes bound to the SHA-256 of the
// desktop's verifier, and each user's practice history (POST /api/activity
// stores one run, GET /api/analytics answers {"activity": [...]}). Each path
// can be made to misbehave (forced status and body, a delay, an answer held
// until the test lets it go, no answer at all, a closed connection, a
// redirect), and the Nth upload from now can be made to fail; every request
// is logged. Like the front end of a real backend, it answers 411 to a POST,
// PUT or PATCH that gives neither Content-Length nor Transfer-Encoding.
class AccountBackendStandIn : public QObject
{
    Q_OBJECT
public:
    struct Knob
    {
        int status = 0;            // a forced status (0: answer as the backend would)
        QByteArray body;           // with status: the body sent
        int delayMs = 0;           // answer this much later
        bool neverAnswer = false;  // keep the connection open and silent
        bool hold = false;         // answer only at releaseHeld()
        bool closeWithoutAnswer = false;
        QByteArray redirectTo;     // answer 307 to this address instead

        static Knob answer(int status, QByteArray body, int delayMs = 0)
        {
            Knob knob;
            knob.status = status;
            knob.body = std::move(body);
            knob.delayMs = delayMs;
            return knob;
        }
        static Knob delayed(int delayMs) { return answer(0, {}, delayMs); }
        static Knob held()
        {
            Knob knob;
            knob.hold = true;
            return knob;
        }
        static Knob silent()
        {
            Knob knob;
            knob.neverAnswer = true;
            return knob;
        }
        static Knob closed()
        {
            Knob knob;
            knob.closeWithoutAnswer = true;
            return knob;
        }
        static Knob redirect(QByteArray to)
        {
            Knob knob;
            knob.redirectTo = std::move(to);
            return knob;
        }
    };

    struct Request
    {
        QByteArray method;
        QByteArray path;   // without the query
        QByteArray target; // as sent
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
        QJsonObject json() const;
    };

    struct Challenge
    {
        QString id;
        QString purpose; // register, email, reset
        QString email;
        QString code;
        QString name;
        QString password;
    };

    explicit AccountBackendStandIn(QObject *parent = nullptr);
    ~AccountBackendStandIn() override;

    bool start();
    quint16 port() const;
    QString origin() const; // "http://127.0.0.1:<port>"

    // A user who can sign in with this password; the user's id.
    QString addUser(const QString &email, const QString &password, const QString &name);
    // A token that opens a session for this user, as a sign-in would give.
    QString issueToken(const QString &userId);
    void revokeToken(const QString &token);
    bool isTokenValid(const QString &token) const { return m_tokens.contains(token); }
    int validTokenCount() const { return int(m_tokens.size()); }
    QString lastIssuedToken() const { return m_lastToken; }

    void setKnob(const QByteArray &path, const Knob &knob) { m_knobs.insert(path, knob); }
    void clearKnob(const QByteArray &path) { m_knobs.remove(path); }
    void clearKnobs() { m_knobs.clear(); }
    // Sends the answers that held knobs kept back, in the order they came.
    void releaseHeld();
    int heldCount() const { return int(m_held.size()); }

    // The practice history of a user as the backend keeps it: one object per
    // run (id, startedAt, durationSeconds, wordCount, mode), in upload order.
    QList<QJsonObject> activityOf(const QString &userId) const { return m_activity.value(userId); }
    void addActivity(const QString &userId, const QJsonObject &run)
    {
        m_activity[userId].append(run);
        m_activityIds[userId].insert(run.value(QStringLiteral("id")).toString().toUpper());
    }
    // The nth upload from now (1: the next one) is answered with this status
    // and not stored.
    void failUpload(int nth, int status = 500)
    {
        m_failUploadAt = m_uploads + nth;
        m_failUploadStatus = status;
    }
    // The registration signs the user in at once instead of asking for a code.
    bool registerWithoutConfirmation = false;
    // A correct login is answered with a code to confirm the address first.
    bool loginNeedsConfirmation = false;
    // The authorize page ends at pelquin-auth://callback/cancelled.
    bool browserUserCancels = false;

    // The last challenge sent to this address.
    std::optional<Challenge> lastChallenge(const QString &email) const;
    QList<Request> requests() const { return m_requests; }
    QList<Request> requestsFor(const QByteArray &path) const;
    void clearRequests() { m_requests.clear(); }

private:
    struct Connection;
    struct Answer
    {
        int status = 200;
        QByteArray body;
        QByteArray location;
    };
    void onNewConnection();
    void onReadable(Connection *connection);
    void handle(Connection *connection, const Request &request);
    Answer answer(const Request &request);
    void send(Connection *connection, const Answer &answer);
    QJsonObject userJson(const QString &userId) const;
    QByteArray accountAnswer(const QString &userId, bool withToken);
    Challenge &newChallenge(const QString &purpose, const QString &email);
    std::optional<QString> bearerUser(const Request &request) const;

    struct User
    {
        QString id;
        QString email;
        QString name;
        QString password;
    };
    QTcpServer *m_server;
    QList<Connection *> m_connections;
    QHash<QString, User> m_users;          // by id
    QHash<QString, QString> m_tokens;      // token -> user id
    QHash<QString, Challenge> m_challenges; // by id
    struct OAuthCode
    {
        QString challenge; // the desktop's SHA-256 of its verifier
        QString userId;
    };
    QHash<QString, QString> m_oauthStates; // state -> desktop challenge
    QHash<QString, OAuthCode> m_oauthCodes;
    QHash<QByteArray, Knob> m_knobs;
    QList<std::function<void()>> m_held; // the answers held knobs kept back
    QHash<QString, QList<QJsonObject>> m_activity; // by user id
    QHash<QString, QSet<QString>> m_activityIds;    // upper-case ids, by user id
    int m_uploads = 0;
    int m_failUploadAt = 0;
    int m_failUploadStatus = 500;
    QList<Request> m_requests;
    int m_serial = 0;
    QString m_lastToken;
};
