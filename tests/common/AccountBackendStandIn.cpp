/*
 * Serves HTTP on a loopback port from tables held in memory, so that a client can be run against
 * scripted account answers. Bytes from a socket gather in its Connection until one whole request
 * is there. The request is logged, then handle() applies the path's knob or asks answer() for the
 * backend's own reply, and send() writes it and closes. One counter, m_serial, numbers users,
 * tokens, challenges and sign-in codes alike, so a higher number means a later creation. start()
 * must succeed before port() and origin() are of use.
 */
#include "common/AccountBackendStandIn.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

struct AccountBackendStandIn::Connection
{
    QTcpSocket *socket = nullptr;
    QByteArray buffer;
    bool handled = false;
};

QJsonObject AccountBackendStandIn::Request::json() const
{
    // A body that is empty or not a JSON object gives an empty object, so answer() reads its
    // fields as empty strings.
    return QJsonDocument::fromJson(body).object();
}

AccountBackendStandIn::AccountBackendStandIn(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &AccountBackendStandIn::onNewConnection);
}

AccountBackendStandIn::~AccountBackendStandIn()
{
    // The sockets are still alive here: they belong to m_server and die later, in QObject's
    // destructor, which first cuts the connections to this object. The destroyed handler from
    // onNewConnection() does not run for them, so their states are freed here.
    for (Connection *connection : std::as_const(m_connections))
        delete connection;
}

bool AccountBackendStandIn::start()
{
    // Port 0 lets the system pick a free port, which port() reports afterwards; false means the
    // server could not listen.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 AccountBackendStandIn::port() const
{
    return m_server->serverPort();
}

QString AccountBackendStandIn::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString AccountBackendStandIn::addUser(const QString &email, const QString &password, const QString &name)
{
    const QString id = QStringLiteral("user-%1").arg(++m_serial);
    m_users.insert(id, User{id, email, name, password});
    return id;
}

QString AccountBackendStandIn::issueToken(const QString &userId)
{
    // The serial makes each token distinct, even for one user: serial 7 for user-1 hashes the
    // bytes 7user-1 and gives tok-7- followed by 16 hex digits. Earlier tokens stay valid.
    const int serial = ++m_serial;
    const QString token = QStringLiteral("tok-%1-%2").arg(serial).arg(
        QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(serial) + userId.toUtf8(),
                                                     QCryptographicHash::Sha1)
                                .toHex()
                                .left(16)));
    m_tokens.insert(token, userId);
    m_lastToken = token;
    return token;
}

void AccountBackendStandIn::revokeToken(const QString &token)
{
    m_tokens.remove(token);
}

std::optional<AccountBackendStandIn::Challenge> AccountBackendStandIn::lastChallenge(const QString &email) const
{
    std::optional<Challenge> found;
    // The hash has no order, so the newest challenge is found by the number in its id: ch12 gives
    // 12 after mid(2) and beats ch9, which a text comparison would rank higher.
    int best = -1;
    for (const Challenge &challenge : m_challenges) {
        const int serial = challenge.id.mid(2).toInt();
        if (challenge.email == email && serial > best) {
            best = serial;
            found = challenge;
        }
    }
    return found;
}

QList<AccountBackendStandIn::Request> AccountBackendStandIn::requestsFor(const QByteArray &path) const
{
    QList<Request> found;
    for (const Request &request : m_requests) {
        if (request.path == path)
            found << request;
    }
    return found;
}

void AccountBackendStandIn::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto *connection = new Connection{socket, {}, false};
        m_connections << connection;
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { onReadable(connection); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Disconnection only schedules the socket's deletion. The Connection is freed when that
        // happens, so code that finds the socket alive can use the Connection too; late answers in
        // handle() count on this.
        connect(socket, &QObject::destroyed, this, [this, connection] {
            m_connections.removeOne(connection);
            delete connection;
        });
    }
}

void AccountBackendStandIn::onReadable(Connection *connection)
{
    // TCP may deliver a request in pieces, so each arrival is appended and parsing starts again
    // from the top of the buffer until headers and body are complete.
    connection->buffer += connection->socket->readAll();
    if (connection->handled)
        return;
    const qsizetype end = connection->buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    Request request;
    const QList<QByteArray> lines = connection->buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    request.path = request.target.left(request.target.indexOf('?') >= 0 ? request.target.indexOf('?')
                                                                          : request.target.size());
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // Without this header the length is 0 and the request is complete at the blank line. With end
    // at 80 and a length of 25, the buffer must hold 80 + 4 + 25 = 109 bytes.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (connection->buffer.size() < end + 4 + length)
        return;
    request.body = connection->buffer.mid(end + 4, length);
    // Set before handle(), which may leave the connection open: bytes that arrive later must not
    // log and answer the request again.
    connection->handled = true;
    m_requests << request;
    handle(connection, request);
}

void AccountBackendStandIn::handle(Connection *connection, const Request &request)
{
    // A path without a knob gets a default one, with its switches off. Silence and closing are
    // settled first, so such requests are logged but leave the tables untouched.
    const Knob knob = m_knobs.value(request.path);
    if (knob.neverAnswer)
        return;
    if (knob.closeWithoutAnswer) {
        connection->socket->disconnectFromHost();
        return;
    }
    Answer reply;
    // As the front ends of real backends do: a request that may carry a body
    // must say how long it is, or it is refused before the backend sees it.
    const bool mayCarryBody = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    // The order decides what wins: 411, then the redirect, then the forced status. Only the last
    // branch calls answer(), so a redirected or forced request creates no user or token and does
    // not count as an upload.
    if (mayCarryBody && !request.headers.contains("content-length") && !request.headers.contains("transfer-encoding"))
        reply = Answer{411, "<html><body>Length Required</body></html>", {}};
    else if (!knob.redirectTo.isEmpty())
        reply = Answer{307, {}, knob.redirectTo};
    else if (knob.status)
        reply = Answer{knob.status, knob.body, {}};
    else
        reply = answer(request);
    // A held or delayed answer goes out only while the client still listens.
    const QPointer<QTcpSocket> socket(connection->socket);
    // The reply is already worked out: a held login has issued its token, and a delayed upload is
    // stored, before the client hears of it. Only the sending waits.
    const auto sendLater = [this, socket, connection, reply] {
        if (socket)
            send(connection, reply);
    };
    if (knob.hold) {
        m_held << sendLater;
        return;
    }
    if (knob.delayMs > 0) {
        QTimer::singleShot(knob.delayMs, this, sendLater);
        return;
    }
    send(connection, reply);
}

void AccountBackendStandIn::releaseHeld()
{
    // The list is emptied before anything is sent, so answers held from now on wait for the next
    // call.
    const QList<std::function<void()>> held = std::exchange(m_held, {});
    for (const std::function<void()> &sendAnswer : held)
        sendAnswer();
}

void AccountBackendStandIn::send(Connection *connection, const Answer &answer)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Stand-in\r\n";
    head += "Content-Type: application/json\r\nConnection: close\r\n";
    if (!answer.location.isEmpty())
        head += "Location: " + answer.location + "\r\n";
    head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n";
    connection->socket->write(head + answer.body);
    // Pending data still goes out before the socket closes, so the answer is not cut off. The
    // disconnected signal then starts the cleanup set up in onNewConnection().
    connection->socket->disconnectFromHost();
}

QJsonObject AccountBackendStandIn::userJson(const QString &userId) const
{
    const User user = m_users.value(userId);
    return QJsonObject{{QStringLiteral("id"), user.id},
                       {QStringLiteral("email"), user.email},
                       {QStringLiteral("name"), user.name},
                       {QStringLiteral("createdAt"), QStringLiteral("2026-01-05T09:00:00Z")},
                       {QStringLiteral("hasPassword"), !user.password.isEmpty()},
                       {QStringLiteral("emailVerified"), true}};
}

// With withToken set, this opens a new session and changes lastIssuedToken(). The /api/me routes
// pass false, so reading or renaming a profile adds no token.
QByteArray AccountBackendStandIn::accountAnswer(const QString &userId, bool withToken)
{
    QJsonObject object{{QStringLiteral("user"), userJson(userId)}};
    if (withToken)
        object.insert(QStringLiteral("token"), issueToken(userId));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

AccountBackendStandIn::Challenge &AccountBackendStandIn::newChallenge(const QString &purpose, const QString &email)
{
    const int serial = ++m_serial;
    // The remainder lies between 0 and 899999, which keeps the code at six digits. Serial 1 gives
    // 107919; serial 114 gives 902766, remainder 2766 and code 102766.
    Challenge challenge{QStringLiteral("ch%1").arg(serial), purpose, email,
                        QStringLiteral("%1").arg(100000 + serial * 7919 % 900000), {}, {}};
    // The reference points at the stored entry, so a caller can still fill in the name and
    // password.
    return *m_challenges.insert(challenge.id, challenge);
}

std::optional<QString> AccountBackendStandIn::bearerUser(const Request &request) const
{
    const QByteArray header = request.headers.value("authorization");
    if (!header.startsWith("Bearer "))
        return std::nullopt;
    const QString token = QString::fromUtf8(header.mid(7));
    if (!m_tokens.contains(token))
        return std::nullopt;
    return m_tokens.value(token);
}

namespace {

QByteArray error(const char *text)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), QString::fromUtf8(text)}})
        .toJson(QJsonDocument::Compact);
}

// The code is left out of the answer; a test takes it from lastChallenge().
QByteArray challengeJson(const AccountBackendStandIn::Challenge &challenge)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("challengeId"), challenge.id},
                                     {QStringLiteral("email"), challenge.email},
                                     {QStringLiteral("resendAfter"), 60}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// Tries the routes in turn, and the first that fits path and method answers. Routes open without a
// session stand before the bearer check, those that need one after it.
AccountBackendStandIn::Answer AccountBackendStandIn::answer(const Request &request)
{
    const QJsonObject in = request.json();
    const auto field = [&in](const char *key) { return in.value(QLatin1String(key)).toString(); };
    const QByteArray &path = request.path;
    const bool post = request.method == "POST";
    // Compares addresses exactly, letter case included; an empty result means there is no such
    // user.
    const auto findUser = [this](const QString &email) -> QString {
        for (const User &user : std::as_const(m_users)) {
            if (user.email == email)
                return user.id;
        }
        return {};
    };

    if (path == "/api/auth/options" && request.method == "GET")
        return {200, R"({"emailRegistration":true,"emailRecovery":true,"emailCodeLogin":true,)"
                     R"("providers":["google","telegram"]})", {}};
    if (path == "/api/auth/register" && post) {
        if (!findUser(field("email")).isEmpty())
            return {409, error("Этот адрес уже зарегистрирован."), {}};
        if (registerWithoutConfirmation)
            return {201, accountAnswer(addUser(field("email"), field("password"), field("name")), true), {}};
        // No user exists yet: the name and password wait in the challenge until the confirm route
        // gets the right code.
        Challenge &challenge = newChallenge(QStringLiteral("register"), field("email"));
        challenge.name = field("name");
        challenge.password = field("password");
        return {200, challengeJson(challenge), {}};
    }
    if (path == "/api/auth/login" && post) {
        const QString id = findUser(field("email"));
        if (id.isEmpty() || m_users.value(id).password != field("password"))
            return {401, error("Неверный адрес или пароль."), {}};
        // The purpose is register here too, so this code is confirmed at
        // /api/auth/register/confirm.
        if (loginNeedsConfirmation)
            return {200, challengeJson(newChallenge(QStringLiteral("register"), field("email"))), {}};
        return {200, accountAnswer(id, true), {}};
    }
    if ((path == "/api/auth/email" || path == "/api/auth/reset") && post) {
        if (findUser(field("email")).isEmpty())
            return {404, error("Такого аккаунта нет."), {}};
        return {200, challengeJson(newChallenge(QString::fromUtf8(path.mid(10)), field("email"))), {}};
    }
    if (path.endsWith("/resend") && post) {
        // Cuts out what stands between /api/auth/ (10 bytes) and /resend (7):
        // /api/auth/email/resend has 22 bytes, and 22 - 17 = 5 leaves email. The confirm route
        // does the same with its 8-byte ending.
        const QString purpose = QString::fromUtf8(path.mid(10, path.size() - 10 - 7));
        const Challenge old = m_challenges.value(field("challengeId"));
        if (old.id.isEmpty() || old.purpose != purpose)
            return {404, error("Запрос кода не найден."), {}};
        Challenge &renewed = newChallenge(purpose, old.email);
        renewed.name = old.name;
        renewed.password = old.password;
        m_challenges.remove(old.id);
        return {200, challengeJson(renewed), {}};
    }
    if (path.endsWith("/confirm") && post) {
        const QString purpose = QString::fromUtf8(path.mid(10, path.size() - 10 - 8));
        const Challenge challenge = m_challenges.value(field("challengeId"));
        if (challenge.id.isEmpty() || challenge.purpose != purpose)
            return {404, error("Запрос кода не найден."), {}};
        // A wrong code leaves the challenge in place for another try; the right one removes it, so
        // it works once.
        if (challenge.code != field("code"))
            return {400, error("Неверный код."), {}};
        m_challenges.remove(challenge.id);
        const QString id = findUser(challenge.email);
        if (purpose == QLatin1String("register")) {
            // A login that had to confirm the address opens the existing account.
            const QString user = id.isEmpty() ? addUser(challenge.email, challenge.password, challenge.name) : id;
            return {200, accountAnswer(user, true), {}};
        }
        if (purpose == QLatin1String("reset")) {
            // With a new password the reset ends without a session. Without one it falls through
            // to the common answer, which signs the user in and keeps the old password.
            if (in.contains(QLatin1String("password"))) {
                m_users[id].password = field("password");
                return {204, {}, {}};
            }
        }
        return {200, accountAnswer(id, true), {}};
    }
    if (path == "/api/auth/oauth/start" && post) {
        const QString state = QStringLiteral("st%1").arg(++m_serial);
        m_oauthStates.insert(state, field("desktopChallenge") + QLatin1Char('|') + field("provider"));
        return {200,
                QJsonDocument(QJsonObject{{QStringLiteral("url"),
                                           origin() + QStringLiteral("/api/auth/oauth/authorize?state=") + state}})
                    .toJson(QJsonDocument::Compact),
                {}};
    }
    if (path == "/api/auth/oauth/authorize" && request.method == "GET") {
        const QString state = QUrlQuery(QString::fromUtf8(request.target.mid(path.size() + 1)))
                                  .queryItemValue(QStringLiteral("state"));
        if (!m_oauthStates.contains(state))
            return {400, error("Вход не начат."), {}};
        // take() spends the state, even when the user then cancels. The first part is the
        // desktop's challenge, the second the provider, from which the user's address is built.
        const QStringList bound = m_oauthStates.take(state).split(QLatin1Char('|'));
        if (browserUserCancels)
            return {302, {}, "pelquin-auth://callback/cancelled"};
        QString userId = findUser(bound.value(1) + QStringLiteral("@example.org"));
        if (userId.isEmpty())
            userId = addUser(bound.value(1) + QStringLiteral("@example.org"), {}, QStringLiteral("Гость ") + bound.value(1));
        const QString code = QStringLiteral("oc%1").arg(++m_serial);
        m_oauthCodes.insert(code, OAuthCode{bound.value(0), userId});
        return {302, {}, "pelquin-auth://callback/success?code=" + code.toUtf8()};
    }
    if (path == "/api/auth/oauth/exchange" && post) {
        // One use only, and only with the verifier behind the challenge.
        const OAuthCode bound = m_oauthCodes.take(field("code"));
        const QString proof = QString::fromLatin1(
            QCryptographicHash::hash(field("verifier").toUtf8(), QCryptographicHash::Sha256).toHex());
        if (bound.userId.isEmpty() || bound.challenge != proof)
            return {400, error("Код входа недействителен."), {}};
        return {200, accountAnswer(bound.userId, true), {}};
    }

    const std::optional<QString> me = bearerUser(request);
    // A route that dereferences me must be on this list, since nothing later checks for an empty
    // one. The method is not looked at: a wrong one gets 401 without a valid token and the final
    // 404 with it.
    const bool authenticated = path == "/api/me" || path == "/api/auth/password" || path == "/api/auth/logout"
                               || path == "/api/activity" || path == "/api/analytics";
    if (authenticated && !me)
        return {401, error("Сессия истекла. Войдите снова."), {}};
    if (path == "/api/me" && request.method == "GET")
        return {200, accountAnswer(*me, false), {}};
    if (path == "/api/me" && request.method == "PATCH") {
        m_users[*me].name = field("name");
        return {200, accountAnswer(*me, false), {}};
    }
    if (path == "/api/auth/password" && post) {
        if (m_users.value(*me).password != field("currentPassword"))
            return {400, error("Текущий пароль неверен."), {}};
        m_users[*me].password = field("newPassword");
        return {204, {}, {}};
    }
    if (path == "/api/activity" && post) {
        // Uploads that fail or repeat a run count as well. After 3 uploads, failUpload(1) sets the
        // mark to 4, so the next one fails before it is stored; the counter then moves past the
        // mark, and a retry can succeed.
        if (++m_uploads == m_failUploadAt)
            return {m_failUploadStatus, error("Не удалось сохранить."), {}};
        // The backend keeps one copy of a run, whatever the letter case of its id.
        if (m_activityIds.value(*me).contains(field("id").toUpper()))
            return {200, "{}", {}};
        addActivity(*me, in);
        return {201, "{}", {}};
    }
    if (path == "/api/analytics" && request.method == "GET") {
        QJsonArray runs;
        for (const QJsonObject &run : m_activity.value(*me))
            runs.append(run);
        return {200, QJsonDocument(QJsonObject{{QStringLiteral("activity"), runs}}).toJson(QJsonDocument::Compact), {}};
    }
    if (path == "/api/auth/logout" && post) {
        // Ends only the session of this request; the user's other tokens stay valid.
        m_tokens.remove(QString::fromUtf8(request.headers.value("authorization").mid(7)));
        return {204, {}, {}};
    }
    return {404, "<html><body>Not found</body></html>", {}};
}
