#include "common/AccountTestRig.h"

#include "account/AccountBrowserSignIn.h"
#include "account/AccountTexts.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpSocket>
#include "common/TestSupport.h"

namespace {

using Knob = AccountBackendStandIn::Knob;

// The texts in AccountTexts and in the case tables are UTF-8 char pointers with Cyrillic in them,
// so both go through this one conversion before they are compared with the account's QStrings.
QString t(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Runs one raw request to its end and returns what the callback was given. Both optional body
// arguments stay unset; a test that wants a ready-made body calls request itself. With
// authenticated left true, a session is required.
AccountResult<QByteArray> call(AccountTestRig &rig, const QString &path, const QString &method = QStringLiteral("GET"),
                               bool authenticated = true)
{
    return rig.run<AccountResult<QByteArray>>([&](auto done) {
        rig.account->request(path, done, method, std::nullopt, std::nullopt, authenticated);
    });
}

// A success becomes a failure that no expected one equals: text "<succeeded>" and status -1. A
// wrong success thus shows up as a readable mismatch instead of an exception from std::get. Its
// kind is still api, so a check for api by kind alone would not notice a success; compare the
// whole failure or its text.
AccountFailure failureOf(const AccountResult<QByteArray> &result)
{
    const auto *failure = std::get_if<AccountFailure>(&result);
    return failure ? *failure : AccountFailure{AccountFailure::Kind::api, QStringLiteral("<succeeded>"), -1};
}

// ---- the request path

TEST(AccountRequest, NothingIsSentWithoutOriginOrToken)
{
    // The false argument leaves the account without an origin. The word "unconfigured" then stands
    // in for the origin, both in originText and at the end of the profile key.
    AccountTestRig unconfigured(false);
    EXPECT_EQ(unconfigured.account->originText(), QStringLiteral("unconfigured"));
    EXPECT_EQ(unconfigured.account->profileKey(), QStringLiteral("pelquin.account.profile.unconfigured"));
    // With neither origin nor token, the origin is reported first.
    EXPECT_EQ(failureOf(call(unconfigured, QStringLiteral("/api/me"))),
              AccountFailure::api(AccountTexts::notConfigured, 0));
    // authOptions reports failure by an empty optional alone and leaves errorMessage blank, while
    // updateName below puts its failure where the user sees it.
    const auto options = unconfigured.run<std::optional<PelquinAuthOptions>>(
        [&](auto done) { unconfigured.account->authOptions(done); });
    EXPECT_FALSE(options);
    EXPECT_EQ(unconfigured.account->errorMessage(), QString());

    AccountTestRig rig;
    // This rig has an origin but no session, so the next check in line answers. The 401 is made by
    // the account itself: the backend's request list is still empty at the end of the test.
    EXPECT_EQ(failureOf(call(rig, QStringLiteral("/api/me"))), AccountFailure::api(AccountTexts::signInFirst, 401));
    const bool renamed = rig.run<bool>([&](auto done) { rig.account->updateName(QStringLiteral("x"), done); });
    EXPECT_FALSE(renamed);
    EXPECT_EQ(rig.account->errorMessage(), t(AccountTexts::signInFirst));
    EXPECT_TRUE(rig.backend.requests().isEmpty());
}

// The request path starts with a slash, so it replaces the whole path of the origin: with the
// origin ending in /deep/base/, the backend sees /api/auth/options and not
// /deep/base/api/auth/options. The origin's own text keeps its path.
TEST(AccountRequest, PathReplacesTheOriginsPath)
{
    AccountTestRig rig;
    rig.make(QUrl(rig.backend.origin() + QStringLiteral("/deep/base/")));
    EXPECT_TRUE(std::holds_alternative<QByteArray>(call(rig, QStringLiteral("/api/auth/options"), "GET", false)));
    ASSERT_EQ(rig.backend.requests().size(), 1);
    EXPECT_EQ(rig.backend.requests().first().target, QByteArray("/api/auth/options"));
    EXPECT_EQ(rig.account->originText(), rig.backend.origin() + QStringLiteral("/deep/base/"));

    // What forms no address on the backend is refused before anything is sent.
    for (const char *path : {"http://[::1", "//elsewhere.example.org/api/me", "https://elsewhere.example.org/api/me"}) {
        // The first path has an unclosed IPv6 bracket and does not parse. The second, starting
        // with two slashes, names a host of its own when resolved against the origin, and the
        // third is a full address; either would carry the request away from the backend.
        EXPECT_EQ(failureOf(call(rig, QString::fromLatin1(path), "GET", false)),
                  AccountFailure::api(AccountTexts::badAddress))
            << path;
    }
    // Still the one request from the accepted path above, so the three refused ones never reached
    // the backend.
    EXPECT_EQ(rig.backend.requests().size(), 1);
}

// Refused answers: the non-blank "error" member of an all-string object,
// else the generic server text; the status is kept.
TEST(AccountRequest, RefusalTexts)
{
    AccountTestRig rig;
    // For example, {"error":"a","code":1} does hold a usable text, but the number makes it no
    // object of strings, so the generic text is expected, with status 400 kept. The same object
    // with "detail":"x" instead passes, and its own text is shown.
    const struct
    {
        int status;
        const char *body;
        const char *message;
    } cases[] = {
        {500, R"({"error":"Сбой на сервере"})", "Сбой на сервере"},
        {401, R"({"error":"Нет доступа","detail":"x"})", "Нет доступа"},
        {400, R"({"error":5})", AccountTexts::serverUnavailable},
        {400, R"({"error":"a","code":1})", AccountTexts::serverUnavailable},
        {400, R"({"message":"a"})", AccountTexts::serverUnavailable},
        // A blank text would leave the user an empty notice.
        {401, R"({"error":""})", AccountTexts::serverUnavailable},
        {401, R"({"error":" \n "})", AccountTexts::serverUnavailable},
        {400, R"(["error"])", AccountTexts::serverUnavailable},
        {503, "<html><body>down</body></html>", AccountTexts::serverUnavailable},
        {404, "", AccountTexts::serverUnavailable},
    };
    // One rig serves the whole table, since each setKnob puts a new answer in place for the same
    // path. The calls go out unauthenticated, so the 401 rows test only the reading of the answer
    // and need no session.
    for (const auto &c : cases) {
        rig.backend.setKnob("/api/auth/options", Knob::answer(c.status, c.body));
        EXPECT_EQ(failureOf(call(rig, QStringLiteral("/api/auth/options"), "GET", false)),
                  AccountFailure::api(t(c.message), c.status))
            << c.body;
    }
    // A success with no body is empty bytes; a record cannot be read from it.
    rig.backend.setKnob("/api/auth/options", Knob::answer(204, ""));
    // The whole variant is compared, so this holds only for the success alternative with no bytes
    // in it; a failure with status 204 would not be equal.
    EXPECT_EQ(call(rig, QStringLiteral("/api/auth/options"), "GET", false), AccountResult<QByteArray>(QByteArray()));
}

// Content-Type goes on every request, Authorization only where a session is
// used, and the bodies are JSON objects of strings.
TEST(AccountRequest, HeadersAndBodies)
{
    // The five calls from signIn to logout make one request each, in this order: login, GET of
    // /api/me, PATCH of /api/me, options, logout. The indexes 0, 2 and 4 used below depend on it,
    // so a call added in between shifts them.
    AccountTestRig rig;
    rig.signIn();
    rig.runVoid([&](auto done) { rig.account->restore(done); });
    rig.run<bool>([&](auto done) { rig.account->updateName(QStringLiteral("Аня"), done); });
    rig.run<std::optional<PelquinAuthOptions>>([&](auto done) { rig.account->authOptions(done); });
    rig.runVoid([&](auto done) { rig.account->logout(done); });

    const QList<AccountBackendStandIn::Request> requests = rig.backend.requests();
    ASSERT_EQ(requests.size(), 5);
    // By now logout has removed the stored token, so it is read back from a recorded request.
    // mid(7) cuts the seven characters of "Bearer " and the scheme is put back in front, so the
    // comparison in the loop also checks how the first header itself began.
    const QByteArray token = "Bearer " + rig.backend.requestsFor("/api/me").first().headers.value("authorization").mid(7);
    for (const auto &request : requests) {
        SCOPED_TRACE((request.method + " " + request.path).constData());
        EXPECT_EQ(request.headers.value("content-type"), QByteArray("application/json"));
        // /api/me is reached twice, by restore and by updateName, and both must carry the token.
        // Login and options are sent without it even though a session exists when the options are
        // asked for.
        const bool authenticated = request.path == "/api/me" || request.path == "/api/auth/logout";
        EXPECT_EQ(request.headers.contains("authorization"), authenticated);
        if (authenticated) {
            EXPECT_EQ(request.headers.value("authorization"), token);
        }
    }
    // Login sends the name too, as an empty string, so the member is there even when there is
    // nothing to put in it.
    EXPECT_EQ(requests[0].json(), (QJsonObject{{QStringLiteral("name"), QString()},
                                                {QStringLiteral("email"), QStringLiteral("anna@example.org")},
                                                {QStringLiteral("password"), QStringLiteral("secret1")}}));
    EXPECT_EQ(requests[2].method, QByteArray("PATCH"));
    EXPECT_EQ(requests[2].json(), (QJsonObject{{QStringLiteral("name"), QStringLiteral("Аня")}}));
    // Sign-out has nothing to say, but says so with an empty JSON object
    // and its length: front ends refuse a POST that gives no length.
    EXPECT_EQ(requests[4].method, QByteArray("POST"));
    EXPECT_EQ(requests[4].body, QByteArray("{}"));
    for (const auto &request : requests) {
        SCOPED_TRACE((request.method + " " + request.path).constData());
        if (request.method != "GET")
            EXPECT_EQ(request.headers.value("content-length"), QByteArray::number(request.body.size()));
    }
    // Logout is more than a local matter here: the backend has dropped the token as well.
    EXPECT_FALSE(rig.backend.isTokenValid(token.mid(7)));

    // A ready-made body of nothing still goes out with its length.
    const AccountResult<QByteArray> empty = rig.run<AccountResult<QByteArray>>([&](auto done) {
        // The fifth argument is set but empty, which is different from leaving it unset as call
        // does. The backend has nothing at this path and answers 404, which shows that the request
        // arrived.
        rig.account->request(QStringLiteral("/api/nowhere"), done, QStringLiteral("POST"), std::nullopt, QByteArray(),
                             false);
    });
    EXPECT_EQ(failureOf(empty).status, 404);
    ASSERT_EQ(rig.backend.requestsFor("/api/nowhere").size(), 1);
    EXPECT_EQ(rig.backend.requestsFor("/api/nowhere").first().headers.value("content-length"), QByteArray("0"));
}

// Like a real backend's front end, the stand-in refuses a POST that says
// neither how long its body is nor that it comes in chunks.
TEST(AccountBackendStandIn, RefusesAPostWithoutALength)
{
    // A raw socket is used because the test has to leave out a header that an HTTP client would
    // normally add by itself.
    AccountBackendStandIn backend;
    ASSERT_TRUE(backend.start());
    // Sends one request head and returns the status line of the answer. Writing directly after
    // connectToHost works because the socket buffers the bytes until it is connected. If no line
    // end comes in time, indexOf gives -1 and left(-1) returns whatever has arrived, so the
    // mismatch shows it.
    const auto send = [&backend](const QByteArray &head) {
        // The stand-in answers from this thread's event loop: wait in it.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, backend.port());
        socket.write(head);
        QByteArray answer;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                answer += socket.readAll();
                return answer.contains("\r\n");
            }, pelquin::test::deadlineMs));
        return answer.left(answer.indexOf("\r\n"));
    };
    // Each line here ends itself, so the callers append only the blank line that closes the head,
    // with Content-Length before it where the case needs one.
    const QByteArray host = "Host: 127.0.0.1\r\nContent-Type: application/json\r\n";
    EXPECT_EQ(send("POST /api/auth/options HTTP/1.1\r\n" + host + "\r\n"), "HTTP/1.1 411 Stand-in");
    EXPECT_EQ(send("PATCH /api/me HTTP/1.1\r\n" + host + "\r\n"), "HTTP/1.1 411 Stand-in");
    // With a length, even of nothing, the request reaches the backend.
    EXPECT_EQ(send("POST /api/nowhere HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"), "HTTP/1.1 404 Stand-in");
    // A GET is not expected to carry a body, so the same head without a length is accepted.
    EXPECT_EQ(send("GET /api/auth/options HTTP/1.1\r\n" + host + "\r\n"), "HTTP/1.1 200 Stand-in");
}

// No answer within the time-out, or a connection closed without one, is a
// network failure; the time-out runs on the account's clock.
TEST(AccountRequest, TransportFailuresReadAsTheNetworkText)
{
    AccountTestRig rig;
    rig.backend.setKnob("/api/auth/login", Knob::silent());
    // The outer optional tells whether the callback has run, the inner one whether it brought a
    // result. So has_value() false means still waiting, and a set outer value holding an empty
    // inner one means a failed login.
    std::optional<std::optional<PelquinAuthResult>> result;
    rig.account->authenticate(false, {}, QStringLiteral("a@b"), QStringLiteral("p"),
                              [&](auto value) { result = value; });
    // The clock may move only once the request is with the backend; otherwise the test could not
    // tell a time-out of a request under way from one that had not started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.backend.requestsFor("/api/auth/login").isEmpty(); }, pelquin::test::deadlineMs));
    // The limit is 20 seconds: at 19 nothing may have happened, and one more second ends the
    // request. The short real wait lets the event loop deliver a callback that came too early,
    // which the check after it would catch.
    rig.clock.advance(std::chrono::seconds(19));
    QTest::qWait(20);
    EXPECT_FALSE(result.has_value());
    rig.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, pelquin::test::deadlineMs));
    EXPECT_FALSE(*result);
    EXPECT_EQ(rig.account->errorMessage(), t(AccountTexts::network));
    EXPECT_FALSE(rig.account->isBusy());

    rig.backend.setKnob("/api/auth/options", Knob::closed());
    EXPECT_EQ(failureOf(call(rig, QStringLiteral("/api/auth/options"), "GET", false)).kind,
              AccountFailure::Kind::transport);
    // The failure's own text "x" is dropped: for a transport or decoding failure the kind alone
    // decides what the user reads.
    EXPECT_EQ(PelquinAccount::readable({AccountFailure::Kind::transport, QStringLiteral("x"), 0}),
              t(AccountTexts::network));
    EXPECT_EQ(PelquinAccount::readable({AccountFailure::Kind::decoding, {}, 0}), t(AccountTexts::generic));
}

// A redirect within the origin is followed with the token; one to another
// origin is not followed at all, so the token never reaches it.
TEST(AccountRequest, RedirectsStayOnTheOrigin)
{
    AccountTestRig rig;
    rig.signIn();
    AccountBackendStandIn elsewhere;
    ASSERT_TRUE(elsewhere.start());

    // The account asks for /api/old-me and ends up with the body of /api/me. Signing in does not
    // touch /api/me, so the first recorded request there is the redirected one, and its header
    // shows that the token went along.
    rig.backend.setKnob("/api/old-me", Knob::redirect((rig.backend.origin() + "/api/me").toUtf8()));
    const auto followed = call(rig, QStringLiteral("/api/old-me"));
    ASSERT_TRUE(std::holds_alternative<QByteArray>(followed));
    EXPECT_TRUE(PelquinAccountResponse::decode(std::get<QByteArray>(followed)));
    EXPECT_TRUE(rig.backend.requestsFor("/api/me").first().headers.contains("authorization"));

    rig.backend.setKnob("/api/me", Knob::redirect((elsewhere.origin() + "/api/me").toUtf8()));
    // The redirect that is not followed is treated like any refused answer: its status 307 is
    // kept, and having no "error" text it reads as the generic one.
    EXPECT_EQ(failureOf(call(rig, QStringLiteral("/api/me"))), AccountFailure::api(AccountTexts::serverUnavailable, 307));
    QTest::qWait(50);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

// ---- sign-in without a browser

TEST(AccountSignIn, LoginStoresTheSessionAndPublishesTheUser)
{
    AccountTestRig rig;
    // The spy has to be attached before signing in. Two signals are one rise and one fall of
    // isBusy, so the login neither flickers nor leaves the flag up.
    QSignalSpy busy(rig.account.get(), &PelquinAccount::isBusyChanged);
    const QString id = rig.signIn();
    EXPECT_EQ(busy.count(), 2);
    ASSERT_TRUE(rig.account->user());
    EXPECT_EQ(rig.account->user()->id, id);
    EXPECT_TRUE(rig.backend.isTokenValid(rig.storedToken()));
    // The profile is cached in the preferences under a key that belongs to the origin; a later
    // account reads the user from there before it has talked to the backend.
    EXPECT_EQ(PelquinUser::decode(*rig.preferences.data(rig.account->profileKey())), rig.account->user());

    // A refused login shows the backend's text and leaves the session alone.
    const auto refused = rig.run<std::optional<PelquinAuthResult>>([&](auto done) {
        // A failed login while signed in must not cost the user the running session, so the
        // session and the user are checked again after it.
        rig.account->authenticate(false, {}, QStringLiteral("anna@example.org"), QStringLiteral("wrong"), done);
    });
    EXPECT_FALSE(refused);
    EXPECT_EQ(rig.account->errorMessage(), QStringLiteral("Неверный адрес или пароль."));
    EXPECT_TRUE(rig.account->hasSession());
    EXPECT_TRUE(rig.account->user());
}

TEST(AccountSignIn, RegistrationWithCodeThenConfirmation)
{
    AccountTestRig rig;
    const QString email = QStringLiteral("new@example.org");
    const auto registered = rig.run<std::optional<PelquinAuthResult>>([&](auto done) {
        rig.account->authenticate(true, QStringLiteral("Новый"), email, QStringLiteral("pw123456"), done);
    });
    // A registration may answer with either a challenge or a session, so the alternative is
    // checked before std::get, which would throw on the other one. With a challenge there is no
    // session yet.
    ASSERT_TRUE(registered && std::holds_alternative<PelquinEmailChallenge>(*registered));
    PelquinEmailChallenge challenge = std::get<PelquinEmailChallenge>(*registered);
    EXPECT_FALSE(rig.account->hasSession());

    // Re-sending posts only the challenge, whatever address is passed.
    const auto renewed = rig.run<std::optional<PelquinEmailChallenge>>([&](auto done) {
        // Passing the existing challenge is what turns this into a re-send. Without one, the same
        // method starts afresh from the address, as the password reset test does.
        rig.account->sendEmailCode(QStringLiteral("ignored@x"), PelquinEmailPurpose::registration, challenge, done);
    });
    ASSERT_TRUE(renewed);
    EXPECT_EQ(rig.backend.requestsFor("/api/auth/register/resend").first().json(),
              (QJsonObject{{QStringLiteral("challengeId"), challenge.challengeId}}));
    // From here on the renewed challenge counts: the code used below is read from the backend's
    // last challenge for this address, and the two must belong together.
    challenge = *renewed;

    // A wrong code leaves the challenge usable, so the right code is accepted after it, and that
    // success also clears the message left by the failure.
    EXPECT_FALSE(rig.run<bool>([&](auto done) {
        rig.account->confirmEmail(challenge, QStringLiteral("000000"), PelquinEmailPurpose::registration, done);
    }));
    EXPECT_EQ(rig.account->errorMessage(), QStringLiteral("Неверный код."));
    EXPECT_TRUE(rig.run<bool>([&](auto done) {
        rig.account->confirmEmail(challenge, rig.backend.lastChallenge(email)->code, PelquinEmailPurpose::registration,
                                  done);
    }));
    EXPECT_EQ(rig.account->errorMessage(), QString());
    ASSERT_TRUE(rig.account->user());
    EXPECT_EQ(rig.account->user()->name, QStringLiteral("Новый"));
    EXPECT_TRUE(rig.backend.isTokenValid(rig.storedToken()));
}

// What a registration answer holds decides its outcome.
TEST(AccountSignIn, RegistrationAnswerTable)
{
    // The first row holds a full challenge as well as a user and a token, and the challenge wins:
    // no session is stored. The third has a user but no token to keep. The last lacks resendAfter,
    // so it is no valid challenge, and it has no user either.
    const QByteArray user = R"("user":{"id":"u9","name":"N","createdAt":"c"})";
    const struct
    {
        QByteArray body;
        int outcome; // 0 failed, 1 check e-mail, 2 signed in
    } cases[] = {
        {R"({"challengeId":"c","email":"e","resendAfter":5,)" + user + R"(,"token":"t"})", 1},
        {"{" + user + R"(,"token":"t"})", 2},
        {"{" + user + "}", 0},
        {R"({"challengeId":"c","email":"e"})", 0},
    };
    for (const auto &c : cases) {
        AccountTestRig rig;
        rig.backend.setKnob("/api/auth/register", Knob::answer(200, c.body));
        const auto result = rig.run<std::optional<PelquinAuthResult>>([&](auto done) {
            rig.account->authenticate(true, QStringLiteral("N"), QStringLiteral("e"), QStringLiteral("p"), done);
        });
        SCOPED_TRACE(c.body.constData());
        EXPECT_EQ(result.has_value(), c.outcome != 0);
        EXPECT_EQ(rig.account->hasSession(), c.outcome == 2);
        // Outcomes 0 and 1 both have to leave the token store empty; a secret is written only when
        // the user is really signed in.
        EXPECT_EQ(rig.tokens.secrets.isEmpty(), c.outcome != 2);
        EXPECT_FALSE(rig.account->isBusy());
        if (c.outcome == 0) {
            // Of the two failing rows, the one with a user but no token reads as a failure to keep
            // the session, and the one with neither reads as the generic text.
            EXPECT_EQ(rig.account->errorMessage(),
                      c.body.contains("user") && !c.body.contains("token") ? t(AccountTexts::keychain)
                                                                           : t(AccountTexts::generic));
        }
    }
}

TEST(AccountSignIn, EmailCodeAndPasswordReset)
{
    AccountTestRig rig;
    const QString email = QStringLiteral("codes@example.org");
    rig.backend.addUser(email, QStringLiteral("old"), QStringLiteral("К"));

    // No challenge is passed, so the request carries the address alone.
    const auto reset = rig.run<std::optional<PelquinEmailChallenge>>(
        [&](auto done) { rig.account->sendEmailCode(email, PelquinEmailPurpose::reset, std::nullopt, done); });
    ASSERT_TRUE(reset);
    EXPECT_EQ(rig.backend.requestsFor("/api/auth/reset").first().json(),
              (QJsonObject{{QStringLiteral("email"), email}}));
    EXPECT_TRUE(rig.run<bool>([&](auto done) {
        rig.account->resetPassword(*reset, rig.backend.lastChallenge(email)->code, QStringLiteral("new"), done);
    }));
    // Setting a new password does not sign the user in; that takes a login or, as below, a code
    // sent for signing in.
    EXPECT_FALSE(rig.account->user());
    // QJsonObject returns its keys sorted, so this list is in alphabetical order and says nothing
    // about the order in which they were set.
    EXPECT_EQ(rig.backend.requestsFor("/api/auth/reset/confirm").first().json().keys(),
              (QStringList{QStringLiteral("challengeId"), QStringLiteral("code"), QStringLiteral("password")}));

    const auto code = rig.run<std::optional<PelquinEmailChallenge>>(
        [&](auto done) { rig.account->sendEmailCode(email, PelquinEmailPurpose::email, std::nullopt, done); });
    ASSERT_TRUE(code);
    // The same confirmEmail as in registration, but with the e-mail purpose: a right code is
    // enough for a session, with no password.
    EXPECT_TRUE(rig.run<bool>([&](auto done) {
        rig.account->confirmEmail(*code, rig.backend.lastChallenge(email)->code, PelquinEmailPurpose::email, done);
    }));
    EXPECT_TRUE(rig.account->hasSession());

    // Unknown address: the backend's text.
    EXPECT_FALSE(rig.run<std::optional<PelquinEmailChallenge>>([&](auto done) {
        rig.account->sendEmailCode(QStringLiteral("nobody@x"), PelquinEmailPurpose::email, std::nullopt, done);
    }));
    EXPECT_EQ(rig.account->errorMessage(), QStringLiteral("Такого аккаунта нет."));
}

// One user-started operation at a time: a second one sends nothing and
// changes nothing.
TEST(AccountSignIn, BusyOperationsRefuseAtOnce)
{
    AccountTestRig rig;
    rig.backend.addUser(QStringLiteral("b@x"), QStringLiteral("p"), QStringLiteral("B"));
    // The 300 ms delay keeps the first login under way while the five calls below are made. Its
    // refusal text is needed later, to see when the message appears.
    rig.backend.setKnob("/api/auth/login", Knob::answer(401, R"({"error":"Стоп"})", 300));
    bool first = false;
    rig.account->authenticate(false, {}, QStringLiteral("b@x"), QStringLiteral("p"), [&](auto) { first = true; });
    EXPECT_TRUE(rig.account->isBusy());

    // No event loop runs between these calls and the check, so a count of 5 shows that each
    // callback ran inside its own call. logout reports no result, so its callback simply counts.
    int refused = 0;
    rig.account->authenticate(false, {}, QStringLiteral("b@x"), QStringLiteral("p"), [&](auto r) { refused += !r; });
    rig.account->updateName(QStringLiteral("x"), [&](bool ok) { refused += !ok; });
    rig.account->changePassword(QStringLiteral("a"), QStringLiteral("b"), [&](bool ok) { refused += !ok; });
    rig.account->signIn(PelquinAuthProvider::google, [&](bool ok) { refused += !ok; });
    rig.account->logout([&] { ++refused; });
    EXPECT_EQ(refused, 5);
    // A refused call must not lower the flag that belongs to the login still running.
    EXPECT_TRUE(rig.account->isBusy());

    // The message is in place before isBusy falls.
    QString messageWhenIdle;
    // Connected only now, with the login pending, so the slot sees the flag fall. Whoever reacts
    // to that signal may read errorMessage at once, which is why the message has to be set first.
    QObject::connect(rig.account.get(), &PelquinAccount::isBusyChanged, [&](bool busy) {
        if (!busy)
            messageWhenIdle = rig.account->errorMessage();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return first; }, pelquin::test::deadlineMs));
    EXPECT_EQ(messageWhenIdle, QStringLiteral("Стоп"));
    // The first login is the only request, so none of the five refused calls reached the backend.
    EXPECT_EQ(rig.backend.requests().size(), 1);
}

TEST(AccountSession, PasswordStoreRefusalStoresNothing)
{
    AccountTestRig rig;
    // The backend accepts this login; it is the local store that refuses the token. Without a kept
    // token there may be no half session, so neither the user nor the cached profile may appear.
    rig.tokens.writable = false;
    rig.backend.addUser(QStringLiteral("k@x"), QStringLiteral("p"), QStringLiteral("K"));
    EXPECT_FALSE(rig.run<std::optional<PelquinAuthResult>>([&](auto done) {
        rig.account->authenticate(false, {}, QStringLiteral("k@x"), QStringLiteral("p"), done);
    }));
    EXPECT_EQ(rig.account->errorMessage(), t(AccountTexts::keychain));
    EXPECT_FALSE(rig.account->hasSession());
    EXPECT_FALSE(rig.account->user());
    EXPECT_FALSE(rig.preferences.contains(rig.account->profileKey()));
}

// ---- the stored session

TEST(AccountSession, ReturningUserIsShownBeforeAnyTraffic)
{
    AccountTestRig rig;
    const QString id = rig.signIn();
    rig.backend.clearRequests();

    // make builds a new account over the same token store and preferences, as a restart of the
    // program would. The user is there at once, from the cached profile, and nothing has been
    // sent.
    rig.make(QUrl(rig.backend.origin()));
    ASSERT_TRUE(rig.account->user());
    EXPECT_EQ(rig.account->user()->id, id);
    EXPECT_TRUE(rig.account->hasSession());
    EXPECT_TRUE(rig.backend.requests().isEmpty());

    // Without the cached profile: signed in, user unknown until restored.
    rig.preferences.remove(rig.account->profileKey());
    rig.make(QUrl(rig.backend.origin()));
    // The stored token alone makes a session; the profile only tells whose it is. restore then
    // fetches the user from the backend.
    EXPECT_TRUE(rig.account->hasSession());
    EXPECT_FALSE(rig.account->user());
    rig.runVoid([&](auto done) { rig.account->restore(done); });
    ASSERT_TRUE(rig.account->user());
    EXPECT_EQ(rig.account->user()->id, id);

    // Another origin has its own session: signed out there.
    rig.make(QUrl(rig.backend.origin() + QStringLiteral("/other")));
    // The path counts as part of the origin here: the host and port are unchanged, yet with /other
    // at the end neither the session nor the profile is found.
    EXPECT_FALSE(rig.account->hasSession());
    EXPECT_FALSE(rig.account->user());
}

TEST(AccountSession, RestoreOutcomes)
{
    AccountTestRig rig;
    // No session: nothing is sent.
    rig.runVoid([&](auto done) { rig.account->restore(done); });
    EXPECT_TRUE(rig.backend.requests().isEmpty());

    rig.signIn();
    // Taken as a copy, so that it can be compared with the account's user after the failed
    // restore.
    const PelquinUser user = *rig.account->user();
    // A 503 says nothing about the session, so the user and the session stay, and the trouble goes
    // to connectionMessage instead of errorMessage. The next restore that succeeds clears it.
    rig.backend.setKnob("/api/me", Knob::answer(503, "busy"));
    rig.runVoid([&](auto done) { rig.account->restore(done); });
    EXPECT_EQ(rig.account->connectionMessage(), t(AccountTexts::noConnection));
    EXPECT_EQ(rig.account->user(), user);
    EXPECT_TRUE(rig.account->hasSession());

    rig.backend.clearKnobs();
    rig.runVoid([&](auto done) { rig.account->restore(done); });
    EXPECT_EQ(rig.account->connectionMessage(), QString());

    // A second restore while one runs sends nothing.
    rig.backend.clearRequests();
    // The delay keeps the first restore open while the second is asked for. The second one's
    // callback still runs, or runVoid would not come back, so a caller is not left waiting
    // although only one request goes out.
    rig.backend.setKnob("/api/me", Knob::delayed(200));
    bool first = false;
    rig.account->restore([&] { first = true; });
    rig.runVoid([&](auto done) { rig.account->restore(done); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return first; }, pelquin::test::deadlineMs));
    EXPECT_EQ(rig.backend.requestsFor("/api/me").size(), 1);

    // Refused: the session, the secret and the profile go; the backend's text shows.
    rig.backend.clearKnobs();
    // Here the backend itself turns the token down, which unlike the 503 above is final.
    rig.backend.revokeToken(rig.storedToken());
    rig.runVoid([&](auto done) { rig.account->restore(done); });
    EXPECT_FALSE(rig.account->hasSession());
    EXPECT_FALSE(rig.account->user());
    EXPECT_EQ(rig.account->errorMessage(), QStringLiteral("Сессия истекла. Войдите снова."));
    EXPECT_EQ(rig.account->connectionMessage(), QString());
    EXPECT_TRUE(rig.tokens.secrets.isEmpty());
    EXPECT_FALSE(rig.preferences.contains(rig.account->profileKey()));
}

// An answer about a session that has since ended or been replaced is dropped.
TEST(AccountSession, LateRestoreAnswersAreDropped)
{
    {
        // Signed out while restoring: a late 200 does not bring the user back.
        AccountTestRig rig;
        rig.signIn();
        // The answer to restore is held back for 300 ms, so logout ends the session in between. It
        // also shows that a running restore does not count as busy: logout is not refused.
        rig.backend.setKnob("/api/me", Knob::delayed(300));
        bool restored = false;
        rig.account->restore([&] { restored = true; });
        rig.runVoid([&](auto done) { rig.account->logout(done); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return restored; }, pelquin::test::deadlineMs));
        EXPECT_FALSE(rig.account->user());
        EXPECT_FALSE(rig.account->hasSession());
        EXPECT_FALSE(rig.preferences.contains(rig.account->profileKey()));
        // Dropping the answer still has to finish the restore: its callback has run, and the flag
        // is down again.
        EXPECT_FALSE(rig.account->isRestoring());
    }
    {
        // Signed out and in again: the late 401 about the old token does
        // not end the new session.
        AccountTestRig rig;
        rig.signIn();
        // The knob covers /api/me only, so the second sign-in, which goes to the login path, is
        // answered normally while the old 401 is still on its way.
        rig.backend.setKnob("/api/me", Knob::answer(401, R"({"error":"старый"})", 300));
        bool restored = false;
        rig.account->restore([&] { restored = true; });
        rig.runVoid([&](auto done) { rig.account->logout(done); });
        rig.signIn(QStringLiteral("second@example.org"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return restored; }, pelquin::test::deadlineMs));
        EXPECT_TRUE(rig.account->hasSession());
        ASSERT_TRUE(rig.account->user());
        EXPECT_EQ(rig.account->user()->email, QStringLiteral("second@example.org"));
        // The refusal text of the old session must not show up in the new one either.
        EXPECT_EQ(rig.account->errorMessage(), QString());
        EXPECT_TRUE(rig.backend.isTokenValid(rig.storedToken()));
    }
}

// ---- profile changes and sign-out

TEST(AccountProfile, RenamePasswordAndSignOut)
{
    AccountTestRig rig;
    rig.signIn();
    // A rename has to reach two places, the published user and the cached profile; otherwise the
    // old name would be back after the next start.
    EXPECT_TRUE(rig.run<bool>([&](auto done) { rig.account->updateName(QStringLiteral("Анна К."), done); }));
    EXPECT_EQ(rig.account->user()->name, QStringLiteral("Анна К."));
    EXPECT_EQ(PelquinUser::decode(*rig.preferences.data(rig.account->profileKey()))->name, QStringLiteral("Анна К."));

    // A rename answered with what is no account leaves the user as it was.
    rig.backend.setKnob("/api/me", Knob::answer(200, R"({"ok":true})"));
    // The status is 200, but the body holds no account, so the rename counts as failed and neither
    // the name nor the user is touched.
    EXPECT_FALSE(rig.run<bool>([&](auto done) { rig.account->updateName(QStringLiteral("X"), done); }));
    EXPECT_EQ(rig.account->errorMessage(), t(AccountTexts::generic));
    EXPECT_EQ(rig.account->user()->name, QStringLiteral("Анна К."));
    rig.backend.clearKnobs();

    // A wrong current password is an ordinary refusal: the text is shown and the session goes on,
    // unlike a refused restore.
    EXPECT_FALSE(rig.run<bool>([&](auto done) {
        rig.account->changePassword(QStringLiteral("wrong"), QStringLiteral("n"), done);
    }));
    EXPECT_EQ(rig.account->errorMessage(), QStringLiteral("Текущий пароль неверен."));
    EXPECT_TRUE(rig.account->hasSession());
    EXPECT_TRUE(rig.run<bool>([&](auto done) {
        rig.account->changePassword(QStringLiteral("secret1"), QStringLiteral("n"), done);
    }));
    EXPECT_EQ(rig.account->errorMessage(), QString());

    // Sign-out without a network still ends the session, and clears messages.
    const QString token = rig.storedToken();
    rig.account->clearErrorMessage();
    // The refused password change is there to leave a message behind, so that the blank message
    // after logout shows it was cleared and not merely absent.
    rig.backend.setKnob("/api/auth/password", Knob::answer(400, R"({"error":"e"})"));
    rig.run<bool>([&](auto done) { rig.account->changePassword({}, {}, done); });
    rig.backend.setKnob("/api/auth/logout", Knob::closed());
    rig.runVoid([&](auto done) { rig.account->logout(done); });
    EXPECT_FALSE(rig.account->hasSession());
    EXPECT_FALSE(rig.account->user());
    EXPECT_EQ(rig.account->errorMessage(), QString());
    EXPECT_TRUE(rig.tokens.secrets.isEmpty());
    EXPECT_TRUE(rig.backend.isTokenValid(token)); // the backend never heard of it

    // The counterpart: once the knobs are cleared, logout does reach the backend, and the second
    // token is no longer valid.
    rig.signIn(QStringLiteral("again@example.org"));
    const QString second = rig.storedToken();
    rig.backend.clearKnobs();
    rig.runVoid([&](auto done) { rig.account->logout(done); });
    EXPECT_FALSE(rig.backend.isTokenValid(second));
}

// ---- browser sign-in

struct BrowserCase : AccountTestRig
{
    // Empty while the attempt runs; set by the callback to whether the sign-in succeeded.
    std::optional<bool> result;
    // Resetting the result first lets one rig run several attempts in a row, as finish would
    // otherwise return on the old one. The callback writes into this object, so it has to outlive
    // the attempt.
    void start(PelquinAuthProvider provider = PelquinAuthProvider::google)
    {
        result.reset();
        account->signIn(provider, [this](bool ok) { result = ok; });
    }
    // Returns void because ASSERT_TRUE needs that. Such a failure leaves only this helper, and the
    // calling test goes on. However the attempt ended, neither flag may stay up.
    void finish()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, pelquin::test::deadlineMs));
        EXPECT_FALSE(account->isBusy());
        EXPECT_FALSE(account->isWaitingForBrowser());
    }
    // Waiting also stops when the attempt ends early, so a failed start does not use up the full
    // ten seconds; the second test then turns that case into false.
    bool waitForBrowser()
    {
        return QTest::qWaitFor([&] { return account->isWaitingForBrowser() || result.has_value(); }, 10000)
            && account->isWaitingForBrowser();
    }
};

TEST(AccountBrowser, SignInThroughTheBrowser)
{
    BrowserCase rig;
    rig.start();
    ASSERT_TRUE(rig.waitForBrowser());
    EXPECT_TRUE(rig.account->isBusy());
    ASSERT_EQ(rig.opened.size(), 1);
    // browse plays the user's part: it takes the address the account wanted opened and returns the
    // callback address that comes out at the end.
    const QString callback = rig.browse(rig.opened.first());
    ASSERT_TRUE(callback.startsWith(QStringLiteral("pelquin-auth://callback/success?code=")));
    EXPECT_TRUE(rig.account->handleBrowserCallback(callback));
    // Only once.
    EXPECT_FALSE(rig.account->handleBrowserCallback(callback));
    rig.finish();
    // Compared as an optional, so an unset result would fail here as well as false.
    EXPECT_EQ(rig.result, true);
    ASSERT_TRUE(rig.account->user());
    EXPECT_EQ(rig.account->user()->email, QStringLiteral("google@example.org"));
    EXPECT_TRUE(rig.backend.isTokenValid(rig.storedToken()));

    // The proof: a fresh challenge each time, the SHA-256 of the verifier
    // that only the exchange carries.
    const auto start = rig.backend.requestsFor("/api/auth/oauth/start").first().json();
    const auto exchange = rig.backend.requestsFor("/api/auth/oauth/exchange").first().json();
    EXPECT_EQ(start.value(QLatin1String("provider")).toString(), QStringLiteral("google"));
    EXPECT_EQ(exchange.value(QLatin1String("verifier")).toString().size(), 72);
    // Works the challenge out again from the verifier sent in the exchange and compares it with
    // the one sent at the start, which ties the two requests to the same attempt.
    EXPECT_EQ(AccountBrowserSignIn::desktopChallenge(exchange.value(QLatin1String("verifier")).toString()),
              start.value(QLatin1String("desktopChallenge")).toString());
    rig.start(PelquinAuthProvider::telegram);
    ASSERT_TRUE(rig.waitForBrowser());
    rig.account->cancelBrowserSignIn();
    rig.finish();
    EXPECT_NE(rig.backend.requestsFor("/api/auth/oauth/start").last().json(), start);

    // A stray callback with no attempt waiting is not taken.
    EXPECT_FALSE(rig.account->handleBrowserCallback(callback));
}

// How an attempt ends: the message shown, or none.
TEST(AccountBrowser, EndingsTable)
{
    // The attempts below use Telegram, and the provider's name is part of this text, so the two
    // have to change together.
    const QString providerText =
        t(AccountTexts::providerPrefix) + QStringLiteral("Telegram") + t(AccountTexts::providerSuffix);
    // An empty message means the attempt ends quietly, as both ways of cancelling do. The "no
    // code" row has the right address but nothing to exchange. The "unknown code" row gets past
    // the callback check and is refused at the exchange, so its text is the backend's own.
    const struct
    {
        const char *name;
        std::function<void(BrowserCase &)> act;
        QString message;
    } cases[] = {
        {"cancelled page", [](BrowserCase &r) { r.account->handleBrowserCallback(QStringLiteral("pelquin-auth://callback/cancelled")); }, {}},
        {"cancel action", [](BrowserCase &r) { r.account->cancelBrowserSignIn(); }, {}},
        {"time-out", [](BrowserCase &r) { r.clock.advance(std::chrono::minutes(10)); }, t(AccountTexts::browserUnfinished)},
        {"wrong host", [](BrowserCase &r) { r.account->handleBrowserCallback(QStringLiteral("pelquin-auth://other/success?code=1")); }, t(AccountTexts::callbackRefused)},
        {"no code", [](BrowserCase &r) { r.account->handleBrowserCallback(QStringLiteral("pelquin-auth://callback/success?state=1")); }, providerText},
        {"unknown code", [](BrowserCase &r) { r.account->handleBrowserCallback(QStringLiteral("pelquin-auth://callback/success?code=forged")); }, QStringLiteral("Код входа недействителен.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BrowserCase rig;
        rig.start(PelquinAuthProvider::telegram);
        ASSERT_TRUE(rig.waitForBrowser());
        // Nine minutes must leave the attempt waiting. The time-out row then adds ten more, 19 in
        // all, which is past the limit.
        rig.clock.advance(std::chrono::minutes(9));
        EXPECT_TRUE(rig.account->isWaitingForBrowser());
        c.act(rig);
        rig.finish();
        // Cancelling counts as not signed in too; only the message tells it apart from a failure.
        EXPECT_EQ(rig.result, false);
        EXPECT_EQ(rig.account->errorMessage(), c.message);
        EXPECT_FALSE(rig.account->hasSession());
    }
}

// The start answer must name an authorize page on the backend itself.
TEST(AccountBrowser, StartAnswerTable)
{
    // %1 is the backend's origin, %2 its port.
    const struct
    {
        QString body;
        QString message; // empty: the browser opens
    } cases[] = {
        {QStringLiteral(R"({"url":"%1/api/auth/oauth/authorize?x=1","help":"%1/help"})"), {}},
        {QStringLiteral(R"({"url":"%1/api/auth/oauth/authorize","n":1})"), t(AccountTexts::generic)},
        {QStringLiteral(R"({"link":"%1/api/auth/oauth/authorize"})"), t(AccountTexts::signInPage)},
        {QStringLiteral(R"({"url":"http://localhost:%2/api/auth/oauth/authorize"})"), t(AccountTexts::signInPage)},
        {QStringLiteral(R"({"url":"http://127.0.0.1:1/api/auth/oauth/authorize"})"), t(AccountTexts::signInPage)},
        {QStringLiteral(R"({"url":"http://127.0.0.1/api/auth/oauth/authorize"})"), t(AccountTexts::signInPage)},
        {QStringLiteral(R"({"url":"%1/api/auth/oauth/other"})"), t(AccountTexts::signInPage)},
    };
    for (const auto &c : cases) {
        BrowserCase rig;
        // replace changes the string in place, so it works on a copy and the table row stays as
        // written.
        const QString body = QString(c.body).replace(QStringLiteral("%1"), rig.backend.origin())
                                 .replace(QStringLiteral("%2"), QString::number(rig.backend.port()));
        SCOPED_TRACE(qPrintable(body));
        rig.backend.setKnob("/api/auth/oauth/start", Knob::answer(200, body.toUtf8()));
        rig.start();
        // An accepted page leaves the attempt waiting for a callback, so it is cancelled to let
        // finish return. Cancelling sets no message, which agrees with the row's empty one.
        if (c.message.isEmpty()) {
            ASSERT_TRUE(rig.waitForBrowser());
            rig.account->cancelBrowserSignIn();
        }
        rig.finish();
        EXPECT_EQ(rig.account->errorMessage(), c.message);
        // A page that is turned down must not be opened at all, so the number of opened addresses
        // is checked along with the message.
        EXPECT_EQ(rig.opened.size(), c.message.isEmpty() ? 1 : 0);
    }

    BrowserCase closed;
    // The start answer is fine here, but opening the browser fails. The attempt then has to end by
    // itself, since no callback could ever come.
    closed.browserOpens = false;
    closed.start();
    closed.finish();
    EXPECT_EQ(closed.account->errorMessage(), t(AccountTexts::browserFailed));
}

} // namespace
