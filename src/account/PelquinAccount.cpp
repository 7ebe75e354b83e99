/*
 * Holds the signed-in session and runs every exchange with the account backend. A user operation
 * passes through performAuth(), which admits one at a time and publishes busy state and errors,
 * then through request(), which reports each answer as a body or a failure. Answers that open a
 * session end in acceptSession(), which stores the token before anything is published. A
 * generation counter, raised whenever a session starts or ends, lets late answers about an older
 * session be recognised and dropped. Browser sign-in adds a wait between two requests that a
 * callback, a timeout or a cancel can end.
 */
#include "account/PelquinAccount.h"

#include "account/AccountBrowserSignIn.h"
#include "account/AccountTexts.h"
#include "account/AccountTokenStore.h"
#include "platform/Clock.h"
#include "platform/PreferencesStore.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Carries no message, as readable() shows the generic text for this kind.
AccountFailure decodingFailure()
{
    return {AccountFailure::Kind::decoding, {}, 0};
}

// The message of a refused answer: the "error" member of a JSON object of
// strings, else the generic server text.
QString refusalMessage(const QByteArray &body)
{
    // Every member has to be a string, not just "error": {"error":"x","code":5} is turned down by
    // stringObject() and gives the generic text.
    if (const std::optional<QJsonObject> object = stringObject(body)) {
        if (object->contains(QLatin1String("error")))
            return object->value(QLatin1String("error")).toString();
    }
    return text(AccountTexts::serverUnavailable);
}

} // namespace

// A browser sign-in that is waiting for its outcome. m_browser owns it, and its being set is what
// "waiting" means throughout this class.
struct PelquinAccount::BrowserAttempt
{
    Completion<QString> done;
    std::unique_ptr<pelquin::Timer> timeout;
};

PelquinAccount &PelquinAccount::shared()
{
    // Kept until the process ends, as the service it stands for.
    static PelquinAccount *account = [] {
        PelquinAccountOptions options;
        options.origin = configuredOrigin();
        // Has to come before the next statement, which moves options away together with the
        // service name.
        auto *tokens = new KeychainTokenStore(options.keychainService);
        return new PelquinAccount(std::move(options), userPreferences(), *tokens, pelquin::Clock::system());
    }();
    return *account;
}

PreferencesStore &PelquinAccount::preferences()
{
    return userPreferences();
}

std::optional<QUrl> PelquinAccount::configuredOrigin()
{
    // An unset variable reads as an empty string, which parseOrigin() refuses, so the account then
    // runs unconfigured.
    return parseOrigin(qEnvironmentVariable("PELQUIN_API_ORIGIN"));
}

std::optional<QUrl> PelquinAccount::parseOrigin(const QString &text)
{
    // QUrl lower-cases the scheme, so the exact spelling is checked on the text.
    if (!text.startsWith(QLatin1String("https:")))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    // A text such as "https:/path" has the right scheme but no host, and no request could be built
    // on it.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

PelquinAccount::PelquinAccount(PelquinAccountOptions options, PreferencesStore &defaults, AccountTokenStore &tokens,
                               pelquin::Clock &clock, QObject *parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_defaults(defaults),
      m_tokens(tokens),
      m_clock(clock),
      m_network(new QNetworkAccessManager(this))
{
    // Done before the early return below, so openBrowser can be called without a check in every
    // configuration.
    if (!m_options.openBrowser)
        m_options.openBrowser = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    if (!m_options.origin) {
        // Without a backend no token can be used: nothing to read from the
        // password store (nor a keyring to wake up at every start).
        m_isLoaded = true;
        // No isLoadedChanged here: nobody can have connected to the signal while the object is
        // still being constructed.
        return;
    }
    QPointer<PelquinAccount> self(this);
    // Remembered so the late answer can be matched to its time. If the read starts at generation 0
    // and a sign-in completes first, the counter is 1 when the old token arrives, and that token
    // is ignored.
    const quint64 generation = m_sessionGeneration;
    m_tokens.read(originText(), [self, generation](std::optional<QString> token) {
        if (!self)
            return;
        // A session opened while the store was read is newer than what it held.
        if (generation == self->m_sessionGeneration && token) {
            // Token and cached profile are in place before isLoadedChanged is emitted, so a
            // listener finds the last known user without waiting for the network.
            self->m_token = token;
            self->loadProfile();
        }
        self->m_isLoaded = true;
        emit self->isLoadedChanged(true);
        // m_isLoaded must already be true here, or restore() would only queue the request again.
        // The exchange empties the member first, so the queued work runs once.
        if (std::function<void()> pending = std::exchange(self->m_restoreWhenLoaded, {}))
            self->restore(std::move(pending));
    });
}

PelquinAccount::~PelquinAccount() = default;

QString PelquinAccount::originText() const
{
    // This text names both the stored token and the cached profile, so each backend address has
    // its own session and switching between them does not mix users.
    return m_options.origin ? m_options.origin->toString() : QStringLiteral("unconfigured");
}

QString PelquinAccount::profileKey() const
{
    return QStringLiteral("pelquin.account.profile.") + originText();
}

void PelquinAccount::loadProfile()
{
    const std::optional<QByteArray> data = m_defaults.data(profileKey());
    if (!data)
        return;
    // A cached profile that no longer decodes is passed over without an error. The token stays in
    // use, and the next restore() writes a fresh profile.
    if (std::optional<PelquinUser> user = PelquinUser::decode(*data))
        setUser(std::move(user));
}

// ---- requests

void PelquinAccount::request(const QString &path, std::function<void(AccountResult<QByteArray>)> done,
                             const QString &method, const std::optional<Payload> &payload,
                             const std::optional<QByteArray> &rawBody, bool authenticated)
{
    // Delivers an early failure from the event loop, so that done never runs before request() has
    // returned, just as with a real answer. It moves done away, so it may be used once and only
    // before done is handed to the reply's handler.
    const auto fail = [this, &done](AccountFailure failure) {
        QTimer::singleShot(0, this, [done = std::move(done), failure] { done(failure); });
    };
    if (!m_options.origin)
        return fail(AccountFailure::api(AccountTexts::notConfigured));
    const QUrl url = m_options.origin->resolved(QUrl(path));
    // A path that would name another host ("//elsewhere/…") is no path of this backend.
    if (!url.isValid() || url.isRelative() || !AccountBrowserSignIn::isSameOrigin(url, *m_options.origin))
        return fail(AccountFailure::api(AccountTexts::badAddress));

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Redirects are followed only within the origin, so the token never
    // reaches another host; TLS errors are never ignored.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    if (authenticated) {
        // Answered without using the network, with the same status a backend gives for an unknown
        // session.
        if (!m_token)
            return fail(AccountFailure::api(AccountTexts::signInFirst, 401));
        request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + m_token->toUtf8());
    }
    QByteArray body;
    // A ready-made body takes precedence, and payload is not looked at when both are given.
    if (rawBody) {
        body = *rawBody;
    } else if (payload) {
        QJsonObject object;
        for (auto it = payload->constBegin(); it != payload->constEnd(); ++it)
            object.insert(it.key(), it.value());
        body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    // A POST, PUT or PATCH always carries a body with its length: without
    // one Qt sends neither Content-Length nor Transfer-Encoding, which
    // front ends refuse (411). With nothing to send, that is an empty JSON
    // object, as the content type promises.
    static const QStringList withBody{QStringLiteral("POST"), QStringLiteral("PUT"), QStringLiteral("PATCH")};
    // The comparison ignores case, but the method is sent as the caller spelled it. A GET or
    // DELETE with neither payload nor raw body goes out without any body.
    const bool sendsBody = rawBody || payload || withBody.contains(method.toUpper());
    if (sendsBody && !rawBody && !payload)
        body = QByteArrayLiteral("{}");
    QNetworkReply *reply = sendsBody ? m_network->sendCustomRequest(request, method.toLatin1(), body)
                                     : m_network->sendCustomRequest(request, method.toLatin1());

    // What the timer and the redirect handler leave for the finished handler. Both end the request
    // with abort(), which on its own looks like any other network error.
    struct Flight
    {
        bool timedOut = false;
        int refusedRedirect = 0;
        std::unique_ptr<pelquin::Timer> timer;
    };
    auto flight = std::make_shared<Flight>();
    const QPointer<QNetworkReply> guarded(reply);
    // The flight owns the timer and the timer owns its callback. A strong pointer in the callback
    // would close that circle and keep all of it alive for ever.
    const std::weak_ptr<Flight> weakFlight = flight;
    flight->timer = m_clock.makeTimer(
        [guarded, weakFlight] {
            // The timer can fire when the reply has finished or is already deleted, so each of
            // these is tested before the reply is touched.
            if (const std::shared_ptr<Flight> f = weakFlight.lock(); f && guarded && guarded->isRunning()) {
                // Set before abort(), because abort() emits finished at once and the handler must
                // already see the reason.
                f->timedOut = true;
                guarded->abort();
            }
        },
        false);
    // Started once and not renewed by redirects or arriving data, so it limits the whole request
    // from sending to the last byte.
    flight->timer->start(m_options.requestTimeout);

    const QUrl origin = *m_options.origin;
    // Under the policy set above, Qt waits at each redirect until redirectAllowed is emitted. Each
    // hop is compared with the configured origin, not with the hop before it.
    connect(reply, &QNetworkReply::redirected, this, [reply, flight, origin](const QUrl &target) {
        if (AccountBrowserSignIn::isSameOrigin(target, origin)) {
            emit reply->redirectAllowed();
            return;
        }
        // The redirect's own status, such as 302, is kept both as the mark of a refusal and as the
        // status of the failure. Like the timeout flag it must be set before abort().
        flight->refusedRedirect = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->abort();
    });
    // Reports exactly one outcome. The order of the tests matters: the account's own aborts come
    // first, since a reply cut short may already have a status from its headers and would
    // otherwise pass for a complete answer.
    connect(reply, &QNetworkReply::finished, this, [reply, flight, done = std::move(done)] {
        flight->timer->stop();
        reply->deleteLater();
        if (flight->timedOut) {
            done(AccountFailure{AccountFailure::Kind::transport, QStringLiteral("timed out"), 0});
            return;
        }
        if (flight->refusedRedirect) {
            done(AccountFailure::api(AccountTexts::serverUnavailable, flight->refusedRedirect));
            return;
        }
        // An answer with a status is an HTTP answer, whatever error() says.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Qt also sets error() for statuses such as 401 or 404. Testing that first would turn them
        // into transport failures, and restore() could no longer tell an ended session from a lost
        // connection.
        if (status.isValid()) {
            const int code = status.toInt();
            const QByteArray answer = reply->readAll();
            // A 204 counts as success with an empty body. That suits operations that ignore the
            // body, while those that read a record from it report a decoding failure.
            if (code >= 200 && code <= 299)
                done(answer);
            else
                done(AccountFailure::api(refusalMessage(answer), code));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            done(AccountFailure{AccountFailure::Kind::transport, reply->errorString(), 0});
            return;
        }
        done(AccountFailure::api(AccountTexts::noHttpAnswer));
    });
}

QString PelquinAccount::readable(const AccountFailure &failure)
{
    switch (failure.kind) {
    case AccountFailure::Kind::api:
        return failure.message;
    // The technical message, such as "timed out", is not shown; the user gets one text for all
    // connection trouble.
    case AccountFailure::Kind::transport:
        return text(AccountTexts::network);
    case AccountFailure::Kind::decoding:
    case AccountFailure::Kind::cancelled:
        break;
    }
    return text(AccountTexts::generic);
}

// ---- the stored session

void PelquinAccount::acceptSession(const QByteArray &body, Completion<bool> done)
{
    const std::optional<PelquinAccountResponse> response = PelquinAccountResponse::decode(body);
    if (!response) {
        done(decodingFailure());
        return;
    }
    // Without a token no session can be opened: nothing is stored, and the current user and token
    // stay as they were.
    if (!response->token) {
        done(AccountFailure::api(AccountTexts::keychain));
        return;
    }
    QPointer<PelquinAccount> self(this);
    const QString token = *response->token;
    // The password store comes first, and memory changes only after it has accepted the token. If
    // the write fails, the previous session stays in use and the one in memory still matches what
    // was stored before.
    m_tokens.write(originText(), token, [self, token, response = *response, done = std::move(done)](bool stored) {
        if (!self)
            return;
        if (!stored) {
            done(AccountFailure::api(AccountTexts::keychain));
            return;
        }
        self->m_token = token;
        // Makes any answer still on its way for the earlier session stale, including the first
        // read of the password store.
        ++self->m_sessionGeneration;
        // Called after the token is set, so whoever reacts to userChanged can already send
        // requests as the new user.
        self->apply(response);
        self->setConnectionMessage({});
        done(true);
    });
}

void PelquinAccount::apply(const PelquinAccountResponse &response)
{
    // Publishes the user and renews the cached copy that loadProfile() reads at the next start.
    // Token and generation are left alone, so this also serves answers that only update the
    // profile.
    setUser(response.user);
    m_defaults.setData(profileKey(), response.user.encode());
}

void PelquinAccount::clear()
{
    m_token.reset();
    // Without this step an answer to an earlier restore() could bring back the user who has just
    // been removed.
    ++m_sessionGeneration;
    setUser(std::nullopt);
    // Both messages are emptied here, so a caller that wants to explain why the session ended must
    // set its message after clear().
    setErrorMessage({});
    setConnectionMessage({});
    m_defaults.remove(profileKey());
    // Not waited for: the session in memory is already over, and the empty callback discards the
    // end of the job.
    m_tokens.remove(originText(), [] {});
}

void PelquinAccount::restore(std::function<void()> done)
{
    // Early calls are chained into one: after restore(A) and restore(B), a single request is made
    // once the token is known, and then A and B run in that order. A call without done still
    // queues the restore.
    if (!m_isLoaded) {
        // The stored token is still being read; restore once it is known.
        m_restoreWhenLoaded = [earlier = std::move(m_restoreWhenLoaded), done = std::move(done)] {
            if (earlier)
                earlier();
            if (done)
                done();
        };
        return;
    }
    // With no session there is nothing to ask. While another restore runs, done is called at once,
    // so it tells that this call is over, not that the profile is fresh.
    if (!m_token || m_isRestoring) {
        if (done)
            done();
        return;
    }
    setRestoring(true);
    const quint64 generation = m_sessionGeneration;
    QPointer<PelquinAccount> self(this);
    request(QStringLiteral("/api/me"), [self, generation, done = std::move(done)](AccountResult<QByteArray> result) {
        if (!self)
            return;
        // The session this answer speaks of has ended or been replaced.
        if (generation == self->m_sessionGeneration) {
            if (const auto *failure = std::get_if<AccountFailure>(&result)) {
                // Only a 401 ends the session. Any other status, a timeout or a lost connection
                // keeps the token and the cached user and just sets the connection message, so a
                // backend outage signs nobody out.
                if (failure->kind == AccountFailure::Kind::api && failure->status == 401) {
                    // In this order because clear() empties the error message.
                    self->clear();
                    self->setErrorMessage(failure->message);
                } else {
                    self->setConnectionMessage(text(AccountTexts::noConnection));
                }
            } else if (const std::optional<PelquinAccountResponse> response =
                           PelquinAccountResponse::decode(std::get<QByteArray>(result))) {
                self->apply(*response);
                self->setConnectionMessage({});
            } else {
                self->setConnectionMessage(text(AccountTexts::noConnection));
            }
        }
        // Outside the generation test on purpose: even a stale answer ends the restore, and a flag
        // left set would make each later restore() return without asking.
        self->setRestoring(false);
        if (done)
            done();
    });
}

// ---- user-started operations

template <typename T>
void PelquinAccount::performAuth(std::function<void(Completion<T>)> operation,
                                 std::function<void(std::optional<T>)> done)
{
    // A second operation is turned away, not queued: its done gets nullopt at once, and the
    // running operation and its messages are not disturbed.
    if (m_isBusy) {
        if (done)
            done(std::nullopt);
        return;
    }
    setBusy(true);
    setErrorMessage({});
    QPointer<PelquinAccount> self(this);
    // Every path through operation must call this completion once. A path that forgets it leaves
    // the account busy, and all later operations are then refused.
    operation([self, done = std::move(done)](AccountResult<T> result) {
        if (!self)
            return;
        std::optional<T> value;
        // A cancelled operation reaches done as nullopt like a failure, but leaves no error
        // message, since the user chose to stop.
        if (T *ok = std::get_if<T>(&result)) {
            value = std::move(*ok);
        } else if (const AccountFailure &failure = std::get<AccountFailure>(result);
                   failure.kind != AccountFailure::Kind::cancelled) {
            // The message is in place before isBusy falls.
            self->setErrorMessage(readable(failure));
        }
        // Busy falls before done runs, so done may start the next operation straight away without
        // being turned away.
        self->setBusy(false);
        if (done)
            done(std::move(value));
    });
}

namespace {

// Runs next with the body of a successful answer; a failure goes to finish.
template <typename T>
std::function<void(AccountResult<QByteArray>)> onBody(std::function<void(AccountResult<T>)> finish,
                                                      std::function<void(const QByteArray &)> next)
{
    // Exactly one of the two functions runs. If it is next, the duty to call finish passes to it,
    // and each body handler below must reach finish in all its branches.
    return [finish = std::move(finish), next = std::move(next)](AccountResult<QByteArray> result) {
        if (const auto *failure = std::get_if<AccountFailure>(&result))
            finish(*failure);
        else
            next(std::get<QByteArray>(result));
    };
}

std::function<void(bool)> orNothing(std::function<void(bool)> done)
{
    // Replaces an empty function with one that does nothing, so the wrappers below can call done
    // without testing it.
    return done ? done : [](bool) {};
}

} // namespace

void PelquinAccount::authOptions(std::function<void(std::optional<PelquinAuthOptions>)> done)
{
    // Goes around performAuth(), so it works while another operation is busy and shows no error: a
    // refusal, a lost connection and an unreadable answer all become nullopt. Unlike elsewhere,
    // done is called without a test and must not be empty.
    request(
        QStringLiteral("/api/auth/options"),
        [done = std::move(done)](AccountResult<QByteArray> result) {
            if (const auto *body = std::get_if<QByteArray>(&result))
                done(PelquinAuthOptions::decode(*body));
            else
                done(std::nullopt);
        },
        QStringLiteral("GET"), std::nullopt, std::nullopt, false);
}

void PelquinAccount::authenticate(bool registering, const QString &name, const QString &email,
                                  const QString &password, std::function<void(std::optional<PelquinAuthResult>)> done)
{
    // The same members go to both paths, so a login carries the name too.
    const Payload payload{{QStringLiteral("name"), name}, {QStringLiteral("email"), email},
                          {QStringLiteral("password"), password}};
    performAuth<PelquinAuthResult>(
        [this, registering, payload](Completion<PelquinAuthResult> finish) {
            request(
                registering ? QStringLiteral("/api/auth/register") : QStringLiteral("/api/auth/login"),
                onBody<PelquinAuthResult>(finish,
                                          [this, finish](const QByteArray &body) {
                                              // Both a registration and a login may be asked
                                              // to confirm the address first: an answer is
                                              // read as a challenge before it is read as a
                                              // session.
                                              if (std::optional<PelquinEmailChallenge> challenge =
                                                      PelquinEmailChallenge::decode(body)) {
                                                  // Ends the operation successfully, but without a
                                                  // session: no token is stored, and confirmEmail()
                                                  // has to follow with this challenge. A session
                                                  // answer has no "challengeId", so it fails the
                                                  // challenge decoding and falls through to
                                                  // acceptSession().
                                                  finish(PelquinAuthResult(*challenge));
                                                  return;
                                              }
                                              // acceptSession() reports a bool, while this
                                              // operation yields a variant. The inner completion
                                              // passes a failure on and turns success into
                                              // PelquinSignedIn.
                                              acceptSession(body, [finish](AccountResult<bool> accepted) {
                                                  if (const auto *failure = std::get_if<AccountFailure>(&accepted))
                                                      finish(*failure);
                                                  else
                                                      finish(PelquinAuthResult(PelquinSignedIn{}));
                                              });
                                          }),
                QStringLiteral("POST"), payload, std::nullopt, false);
        },
        std::move(done));
}

void PelquinAccount::sendEmailCode(const QString &email, PelquinEmailPurpose purpose,
                                   const std::optional<PelquinEmailChallenge> &resending,
                                   std::function<void(std::optional<PelquinEmailChallenge>)> done)
{
    // For a registration this gives /api/auth/register, the same path authenticate() uses, and
    // with the suffix below /api/auth/register/resend.
    QString path = QStringLiteral("/api/auth/") + rawValue(purpose);
    Payload payload;
    // A resend is identified by its challenge alone; the email argument is then not used.
    if (resending) {
        path += QStringLiteral("/resend");
        payload.insert(QStringLiteral("challengeId"), resending->challengeId);
    } else {
        payload.insert(QStringLiteral("email"), email);
    }
    performAuth<PelquinEmailChallenge>(
        [this, path, payload](Completion<PelquinEmailChallenge> finish) {
            request(path,
                    onBody<PelquinEmailChallenge>(finish,
                                                  [finish](const QByteArray &body) {
                                                      if (auto challenge = PelquinEmailChallenge::decode(body))
                                                          finish(*challenge);
                                                      else
                                                          finish(decodingFailure());
                                                  }),
                    QStringLiteral("POST"), payload, std::nullopt, false);
        },
        std::move(done));
}

void PelquinAccount::confirmEmail(const PelquinEmailChallenge &challenge, const QString &code,
                                  PelquinEmailPurpose purpose, std::function<void(bool)> done)
{
    // The purpose must be the one the challenge was requested with, as it selects the path: a
    // reset gives /api/auth/reset/confirm.
    const QString path = QStringLiteral("/api/auth/") + rawValue(purpose) + QStringLiteral("/confirm");
    const Payload payload{{QStringLiteral("challengeId"), challenge.challengeId}, {QStringLiteral("code"), code}};
    // The answer has to carry a user and a token, because a confirmed address opens a session.
    // True therefore means the token has also been stored.
    performAuth<bool>(
        [this, path, payload](Completion<bool> finish) {
            request(path,
                    onBody<bool>(finish, [this, finish](const QByteArray &body) { acceptSession(body, finish); }),
                    QStringLiteral("POST"), payload, std::nullopt, false);
        },
        [done = orNothing(std::move(done))](std::optional<bool> ok) { done(ok.value_or(false)); });
}

void PelquinAccount::resetPassword(const PelquinEmailChallenge &challenge, const QString &code,
                                   const QString &password, std::function<void(bool)> done)
{
    const Payload payload{{QStringLiteral("challengeId"), challenge.challengeId},
                          {QStringLiteral("code"), code},
                          {QStringLiteral("password"), password}};
    // Any 2xx answer is success and its body is not read. No session is opened, so the user still
    // has to sign in with the new password.
    performAuth<bool>(
        [this, payload](Completion<bool> finish) {
            request(QStringLiteral("/api/auth/reset/confirm"),
                    onBody<bool>(finish, [finish](const QByteArray &) { finish(true); }), QStringLiteral("POST"),
                    payload, std::nullopt, false);
        },
        [done = orNothing(std::move(done))](std::optional<bool> ok) { done(ok.value_or(false)); });
}

void PelquinAccount::updateName(const QString &name, std::function<void(bool)> done)
{
    // True only when the answer contained a readable user, which then replaces the published and
    // the cached profile.
    performAuth<bool>(
        [this, name](Completion<bool> finish) {
            request(QStringLiteral("/api/me"),
                    onBody<bool>(finish,
                                 [this, finish](const QByteArray &body) {
                                     // A token in this answer is not a new session.
                                     if (auto response = PelquinAccountResponse::decode(body)) {
                                         apply(*response);
                                         finish(true);
                                     } else {
                                         finish(decodingFailure());
                                     }
                                 }),
                    QStringLiteral("PATCH"), Payload{{QStringLiteral("name"), name}});
        },
        [done = orNothing(std::move(done))](std::optional<bool> ok) { done(ok.value_or(false)); });
}

void PelquinAccount::changePassword(const QString &current, const QString &replacement, std::function<void(bool)> done)
{
    const Payload payload{{QStringLiteral("currentPassword"), current}, {QStringLiteral("newPassword"), replacement}};
    // The body is ignored and the current token stays in use. The request leaves the last argument
    // of request() at its default, unlike the sign-in calls, which pass false.
    performAuth<bool>(
        [this, payload](Completion<bool> finish) {
            request(QStringLiteral("/api/auth/password"),
                    onBody<bool>(finish, [finish](const QByteArray &) { finish(true); }), QStringLiteral("POST"),
                    payload);
        },
        [done = orNothing(std::move(done))](std::optional<bool> ok) { done(ok.value_or(false)); });
}

void PelquinAccount::logout(std::function<void()> done)
{
    // Refused while another operation runs. done is still called, so it is no proof that the
    // session has ended.
    if (m_isBusy) {
        if (done)
            done();
        return;
    }
    setBusy(true);
    QPointer<PelquinAccount> self(this);
    // Sent without performAuth() because a failure here is not an error to show. Even offline the
    // session is cleared, at the latest when the request times out.
    request(
        QStringLiteral("/api/auth/logout"),
        [self, done = std::move(done)](AccountResult<QByteArray>) {
            if (!self)
                return;
            // Whatever the backend said, the session ends here.
            self->clear();
            self->setBusy(false);
            if (done)
                done();
        },
        QStringLiteral("POST"));
}

// ---- browser sign-in

void PelquinAccount::signIn(PelquinAuthProvider provider, std::function<void(bool)> done)
{
    // Stays busy through the whole sequence: the start request, the wait for the browser, the
    // exchange and the storing of the token. The verifier is carried along in the captures and is
    // never written to a member or to disk.
    performAuth<bool>(
        [this, provider](Completion<bool> finish) {
            // Made for this attempt only; it leaves the computer in the exchange alone.
            const QString verifier = AccountBrowserSignIn::makeVerifier();
            // Only the hash goes out at the start. The exchange later sends the verifier it was
            // made from, which ties both requests to the same attempt.
            const Payload start{{QStringLiteral("provider"), rawValue(provider)},
                                {QStringLiteral("desktopChallenge"), AccountBrowserSignIn::desktopChallenge(verifier)}};
            request(
                QStringLiteral("/api/auth/oauth/start"),
                onBody<bool>(finish, [this, provider, verifier, finish](const QByteArray &body) {
                    const std::optional<QJsonObject> links = stringObject(body);
                    bool allUrls = links.has_value();
                    if (links) {
                        // Every member is tested, not just "url", so one unusable link makes the
                        // whole answer a decoding failure. Relative texts such as "abc" pass here,
                        // as this tests only the form; the place is tested below.
                        for (auto it = links->constBegin(); it != links->constEnd() && allUrls; ++it) {
                            const QUrl url(it.value().toString(), QUrl::StrictMode);
                            allUrls = url.isValid() && !url.isEmpty();
                        }
                    }
                    if (!allUrls) {
                        finish(decodingFailure());
                        return;
                    }
                    if (!links->contains(QLatin1String("url"))) {
                        finish(AccountFailure::api(AccountTexts::signInPage));
                        return;
                    }
                    const QUrl page(links->value(QLatin1String("url")).toString(), QUrl::StrictMode);
                    // The page must lie on the configured backend before it is opened, so an
                    // answer cannot send the user's browser to another site.
                    if (!AccountBrowserSignIn::isAuthorizePage(page, *m_options.origin)) {
                        finish(AccountFailure::api(AccountTexts::signInPage));
                        return;
                    }
                    waitForBrowser(page, [this, provider, verifier, finish](AccountResult<QString> outcome) {
                        if (const auto *failure = std::get_if<AccountFailure>(&outcome)) {
                            finish(*failure);
                            return;
                        }
                        const AccountBrowserSignIn::Callback callback =
                            AccountBrowserSignIn::readCallback(std::get<QString>(outcome));
                        // Each branch that returns has called finish first, so the account does
                        // not stay busy. Only success leaves the switch and goes on to the
                        // exchange.
                        switch (callback.kind) {
                        case AccountBrowserSignIn::Callback::Kind::refused:
                            finish(AccountFailure::api(AccountTexts::callbackRefused));
                            return;
                        case AccountBrowserSignIn::Callback::Kind::cancelled:
                            // Giving up on the page ends the same way as cancelBrowserSignIn():
                            // performAuth() shows no message.
                            finish(AccountFailure{AccountFailure::Kind::cancelled, {}, 0});
                            return;
                        case AccountBrowserSignIn::Callback::Kind::malformed:
                            finish(AccountFailure::api(text(AccountTexts::providerPrefix) + title(provider)
                                                       + text(AccountTexts::providerSuffix)));
                            return;
                        case AccountBrowserSignIn::Callback::Kind::success:
                            break;
                        }
                        // An empty code is sent like any other, and the backend's refusal is then
                        // what the user sees.
                        request(QStringLiteral("/api/auth/oauth/exchange"),
                                onBody<bool>(finish,
                                             [this, finish](const QByteArray &answer) {
                                                 acceptSession(answer, finish);
                                             }),
                                QStringLiteral("POST"),
                                Payload{{QStringLiteral("code"), callback.code},
                                        {QStringLiteral("verifier"), verifier}},
                                std::nullopt, false);
                    });
                }),
                QStringLiteral("POST"), start, std::nullopt, false);
        },
        [done = orNothing(std::move(done))](std::optional<bool> ok) { done(ok.value_or(false)); });
}

void PelquinAccount::waitForBrowser(const QUrl &page, Completion<QString> done)
{
    // Replaces any attempt already there without calling its completion. The busy check in
    // performAuth() is what keeps two from overlapping, so this must only be called from within an
    // operation.
    m_browser = std::make_unique<BrowserAttempt>();
    m_browser->done = std::move(done);
    // A closed browser tab never calls back: the attempt must not hold the
    // account busy for ever.
    m_browser->timeout = m_clock.makeTimer(
        [this] { endBrowserAttempt(AccountFailure::api(AccountTexts::browserUnfinished)); }, false);
    m_browser->timeout->start(m_options.browserTimeout);
    emit isWaitingForBrowserChanged(true);
    // Opened last, when the attempt, its completion and its timeout are complete, because a
    // failure ends the attempt at once through the same function as every other outcome.
    if (!m_options.openBrowser(page))
        endBrowserAttempt(AccountFailure::api(AccountTexts::browserFailed));
}

void PelquinAccount::endBrowserAttempt(AccountResult<QString> outcome)
{
    // Callback, timeout, cancel and a failed launch all meet here. The first one wins and those
    // that come later find no attempt, so the completion runs once.
    if (!m_browser)
        return;
    // Taken out of the member before anything is emitted or called, so a slot or completion that
    // comes back into this class already sees the wait as over.
    std::unique_ptr<BrowserAttempt> attempt = std::move(m_browser);
    attempt->timeout->stop();
    emit isWaitingForBrowserChanged(false);
    // Must be taken before the next statement gives the attempt away.
    Completion<QString> done = std::move(attempt->done);
    // The timer may be the caller; it goes once the stack has unwound.
    QTimer::singleShot(0, this, [attempt = std::shared_ptr<BrowserAttempt>(std::move(attempt))] {});
    done(std::move(outcome));
}

bool PelquinAccount::handleBrowserCallback(const QString &address)
{
    if (!m_browser)
        return false;
    // The address is not judged here: any text ends the attempt, and readCallback() then decides
    // what it meant. True says that an attempt was waiting, not that the sign-in succeeded.
    endBrowserAttempt(address);
    return true;
}

void PelquinAccount::cancelBrowserSignIn()
{
    // Has no effect when no browser is awaited. A request already under way, such as the exchange,
    // is not stopped by it.
    endBrowserAttempt(AccountFailure{AccountFailure::Kind::cancelled, {}, 0});
}

// ---- published state

void PelquinAccount::setUser(std::optional<PelquinUser> user)
{
    // All fields are compared, so a restore() that brings the same profile emits nothing and
    // listeners do not redraw in vain.
    if (m_user == user)
        return;
    m_user = std::move(user);
    emit userChanged();
}

void PelquinAccount::setBusy(bool busy)
{
    if (m_isBusy == busy)
        return;
    // As in the other setters, the value changes before the signal, so a slot that reads it back
    // gets the new state.
    m_isBusy = busy;
    emit isBusyChanged(busy);
}

void PelquinAccount::setRestoring(bool restoring)
{
    if (m_isRestoring == restoring)
        return;
    m_isRestoring = restoring;
    emit isRestoringChanged(restoring);
}

void PelquinAccount::setErrorMessage(const QString &message)
{
    // QString treats null and empty as equal, so clearing a message that is already empty emits
    // nothing.
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged(message);
}

void PelquinAccount::setConnectionMessage(const QString &message)
{
    if (m_connectionMessage == message)
        return;
    // Kept apart from the error message: this one tells how the background refresh went, and
    // starting a user operation does not erase it. A new session, a successful restore or clear()
    // empties it.
    m_connectionMessage = message;
    emit connectionMessageChanged(message);
}
