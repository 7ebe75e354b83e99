#include "common/AccountTestRig.h"

#include "shell/PelquinAuthenticationModel.h"

#include <QJsonObject>
#include <QSignalSpy>
#include "common/TestSupport.h"

namespace {

using Mode = PelquinAuthenticationModel::Mode;
using Field = PelquinAuthenticationModel::Field;
using Link = PelquinAuthenticationModel::Link;
using Knob = AccountBackendStandIn::Knob;

QString t(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// What the options endpoint answers when the screen appears.
enum class Offer { failed, allOn, codeLoginAbsent, codeLoginOff, registrationOffRecoveryOn, noProviders };

// The bodies differ in what they state as well as in the values: codeLoginAbsent leaves
// emailCodeLogin out, while codeLoginOff sets it to false. The tests expect the same result from
// both.
QByteArray offerBody(Offer offer)
{
    switch (offer) {
    // This empty body is not sent: ModelRig answers 503 for a failed offer.
    case Offer::failed:
        return {};
    case Offer::allOn:
        return R"({"emailRegistration":true,"emailRecovery":true,"emailCodeLogin":true,"providers":["google","telegram"]})";
    case Offer::codeLoginAbsent:
        return R"({"emailRegistration":true,"emailRecovery":false,"providers":["google"]})";
    case Offer::codeLoginOff:
        return R"({"emailRegistration":true,"emailRecovery":false,"emailCodeLogin":false,"providers":[]})";
    case Offer::registrationOffRecoveryOn:
        return R"({"emailRegistration":false,"emailRecovery":true,"emailCodeLogin":true,"providers":["telegram"]})";
    case Offer::noProviders:
        return R"({"emailRegistration":true,"emailRecovery":true,"emailCodeLogin":true,"providers":[]})";
    }
    // The switch covers each enumerator, so only a value outside the enum gets here. The line
    // keeps a return on every path.
    return {};
}

// A model on the stand-in backend, shown once with the given offer and
// waited for until the offer has been read.
struct ModelRig
{
    // Must stay above the model, which is built from its account and clock: members are created in
    // this order and destroyed in reverse.
    AccountTestRig rig;
    PelquinAuthenticationModel model;
    // Counts calls instead of keeping a flag, so a sign-in that completes twice fails the tests
    // that expect exactly one.
    int completions = 0;

    // The order matters: the knob has to be set before shown() asks for the options, and the spy
    // has to exist before the first signal.
    explicit ModelRig(Offer offer = Offer::allOn, bool startWithRegistration = false)
        : model(*rig.account, rig.clock, startWithRegistration)
    {
        model.onComplete = [this] { ++completions; };
        if (offer == Offer::failed)
            rig.backend.setKnob("/api/auth/options", Knob::answer(503, "down"));
        else
            rig.backend.setKnob("/api/auth/options", Knob::answer(200, offerBody(offer)));
        QSignalSpy changed(&model, &PelquinAuthenticationModel::changed);
        model.shown();
        // shown() may emit changed() itself. Taking the count after it makes the wait below end on
        // a later signal, the one that follows the answer. A 503 has to signal too, or the failed
        // offer would time out here.
        const int afterShow = int(changed.size());
        EXPECT_TRUE(QTest::qWaitFor([&] { return changed.size() > afterShow; }, pelquin::test::deadlineMs));
        // Later requests get the backend's ordinary answers again, including those for the
        // options.
        rig.backend.clearKnobs();
        // Drops the options request, so that a test can demand an empty log.
        rig.backend.clearRequests();
    }

    // Returns at once when nothing is running, for example after a submit() that ended in a local
    // check.
    void waitIdle()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.account->isBusy(); }, pelquin::test::deadlineMs));
    }
    // Submits and waits for the account's answer to land.
    void submitAndWait()
    {
        model.submit();
        waitIdle();
        // Runs what is still queued at the moment the account turns idle, so that the checks see
        // the model's final state.
        QCoreApplication::processEvents();
    }
    // Looks up the newest challenge the backend made for the address. Pass it trimmed, as the
    // backend received it. Without a challenge the result is an empty string.
    QString codeFor(const QString &email) const
    {
        const auto challenge = rig.backend.lastChallenge(email);
        return challenge ? challenge->code : QString();
    }
};

// The id is made up and was not issued by the backend, so this is for tests that look at the
// model's state and not for submitting a code.
PelquinEmailChallenge challengeFor(const QString &email)
{
    return PelquinEmailChallenge{QStringLiteral("ch-test"), email, 60};
}

// ---- what enables submit and what the step says, mode by mode

TEST(AuthenticationModel, SubmitRuleAndInstructionsByModeAndInput)
{
    // Also expected after a failed offer: while nothing is known, the email step stays open. Only
    // an offer that was read and does not state code login as true closes it.
    const QString sendCodes = t("Пришлём одноразовый код. При первом входе создадим аккаунт.");
    const QString noCodes = t("Отправка кодов сейчас недоступна. Можно войти с паролем.");
    const struct Case
    {
        const char *label;
        Offer offer;
        Mode mode;
        bool withChallenge; // entered through received() with a challenge for "pending@example.org"
        const char *name;
        const char *email;
        const char *password;
        const char *confirmation;
        const char *code;
        // Whether submit is possible, the opposite of what submitDisabled() returns.
        bool enabled;
        QString instruction;
    } cases[] = {
        {"choose never submits", Offer::allOn, Mode::choose, false, "Анна", "a@example.org", "p", "p", "", false, {}},
        {"email with an address", Offer::allOn, Mode::email, false, "", " a@example.org\n", "", "", "", true, sendCodes},
        {"email of blanks", Offer::allOn, Mode::email, false, "", " \n\t ", "", "", "", false, sendCodes},
        {"email before any offer", Offer::failed, Mode::email, false, "", "a@example.org", "", "", "", true, sendCodes},
        {"email, code login not stated", Offer::codeLoginAbsent, Mode::email, false, "", "a@example.org", "", "", "",
         false, noCodes},
        {"email, code login off", Offer::codeLoginOff, Mode::email, false, "", "a@example.org", "", "", "", false,
         noCodes},
        {"code of five digits", Offer::allOn, Mode::emailCode, false, "", " typed@example.org ", "", "", "12345", false,
         t("Отправили шестизначный код на typed@example.org. Он действует 15 минут.")},
        {"code of six digits", Offer::allOn, Mode::emailCode, true, "", "typed@example.org", "", "", "123456", true,
         t("Отправили шестизначный код на pending@example.org. Он действует 15 минут.")},
        {"login complete", Offer::allOn, Mode::login, false, "", "a@example.org", "secret", "", "", true, {}},
        {"login, password of blanks counts", Offer::allOn, Mode::login, false, "", "a@example.org", "  ", "", "", true,
         {}},
        {"login without password", Offer::allOn, Mode::login, false, "", "a@example.org", "", "", "", false, {}},
        {"login, address of blanks", Offer::allOn, Mode::login, false, "", "  ", "secret", "", "", false, {}},
        {"register complete", Offer::allOn, Mode::registration, false, " Анна ", "a@example.org", "p", "q", "", true,
         t("Пришлём код подтверждения на вашу почту.")},
        {"register, name of blanks", Offer::allOn, Mode::registration, false, "  ", "a@example.org", "p", "p", "",
         false, t("Пришлём код подтверждения на вашу почту.")},
        {"register without repeat", Offer::allOn, Mode::registration, false, "Анна", "a@example.org", "p", "", "",
         false, t("Пришлём код подтверждения на вашу почту.")},
        {"verify", Offer::allOn, Mode::verify, true, "", "", "", "", "654321", true,
         t("Введите шестизначный код из письма на pending@example.org. Он действует 15 минут.")},
        {"recover", Offer::allOn, Mode::recover, false, "", "a@example.org", "", "", "", true,
         t("Введите почту, которую подтверждали при регистрации.")},
        {"recover of blanks", Offer::allOn, Mode::recover, false, "", "\n", "", "", "", false,
         t("Введите почту, которую подтверждали при регистрации.")},
        {"reset complete", Offer::allOn, Mode::reset, true, "", "", "p", "q", "123456", true,
         t("Если pending@example.org привязан к аккаунту с паролем, на него придёт код.")},
        {"reset without repeat", Offer::allOn, Mode::reset, true, "", "", "p", "", "123456", false,
         t("Если pending@example.org привязан к аккаунту с паролем, на него придёт код.")},
        {"reset with a short code", Offer::allOn, Mode::reset, false, "", "r@example.org ", "p", "p", "12345", false,
         t("Если r@example.org привязан к аккаунту с паролем, на него придёт код.")},
    };
    // A new rig for each row, so no input, challenge or offer carries over from the row before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ModelRig m(c.offer);
        if (c.withChallenge)
            m.model.received(challengeFor(QStringLiteral("pending@example.org")), c.mode);
        else
            m.model.switchTo(c.mode);
        EXPECT_EQ(m.model.mode(), c.mode);
        // Inputs are typed after the step is entered: entering it empties the secrets.
        m.model.setName(t(c.name));
        m.model.setEmail(t(c.email));
        m.model.setPassword(t(c.password));
        m.model.setConfirmation(t(c.confirmation));
        m.model.setCode(t(c.code));
        // Both sides are plain bools, so a failure in either direction is reported, with the row's
        // label from the trace.
        EXPECT_EQ(!m.model.submitDisabled(), c.enabled);
        EXPECT_EQ(m.model.instructions(), c.instruction);
    }
}

TEST(AuthenticationModel, NothingSubmitsWhileTheAccountIsBusy)
{
    ModelRig m;
    // The login is never answered, which keeps the account busy for the rest of the test.
    m.rig.backend.setKnob("/api/auth/login", Knob::silent());
    m.model.switchTo(Mode::login);
    m.model.setEmail(QStringLiteral("a@example.org"));
    m.model.setPassword(QStringLiteral("secret"));
    m.model.submit();
    ASSERT_TRUE(m.rig.account->isBusy());
    // Every one of these steps gets complete inputs, so the busy account is the only thing left
    // that can disable submit.
    for (Mode mode : {Mode::email, Mode::login, Mode::recover}) {
        m.model.switchTo(mode);
        m.model.setEmail(QStringLiteral("a@example.org"));
        m.model.setPassword(QStringLiteral("secret"));
        EXPECT_TRUE(m.model.submitDisabled());
    }
    m.model.submit();
    EXPECT_EQ(m.rig.backend.requestsFor("/api/auth/email").size(), 0);
}

// ---- each step's submission against the backend

TEST(AuthenticationModel, EmailCodeSignInTrimsTheAddressAndCompletes)
{
    ModelRig m;
    // The account exists beforehand, so this is a sign-in and the name checked at the end must
    // come from the backend.
    m.rig.backend.addUser(QStringLiteral("anna@example.org"), QStringLiteral("secret1"), t("Анна"));
    m.model.switchTo(Mode::email);
    EXPECT_EQ(m.model.focus(), Field::email);
    m.model.setEmail(QStringLiteral("  anna@example.org \n"));
    m.submitAndWait();
    ASSERT_EQ(m.model.mode(), Mode::emailCode);
    EXPECT_EQ(m.model.focus(), Field::code);
    // Asserted before first() is used below, which must not be called on an empty list.
    ASSERT_EQ(m.rig.backend.requestsFor("/api/auth/email").size(), 1);
    EXPECT_EQ(m.rig.backend.requestsFor("/api/auth/email").first().json().value("email").toString(),
              QStringLiteral("anna@example.org"));
    ASSERT_TRUE(m.model.challenge());
    EXPECT_EQ(m.model.challenge()->email, QStringLiteral("anna@example.org"));

    // A wrong code leaves the step and the code as they are, with the backend's text.
    m.model.setCode(QStringLiteral("000000"));
    // Six digits satisfy the submit rule, so the refusal comes from the backend and not from a
    // local check.
    m.submitAndWait();
    EXPECT_EQ(m.model.mode(), Mode::emailCode);
    EXPECT_EQ(m.model.code(), QStringLiteral("000000"));
    EXPECT_EQ(m.model.errorText(), t("Неверный код."));
    EXPECT_EQ(m.completions, 0);

    // Replaces the wrong code without asking for a new one: the failed attempt leaves the
    // challenge usable.
    m.model.setCode(m.codeFor(QStringLiteral("anna@example.org")));
    m.submitAndWait();
    EXPECT_EQ(m.completions, 1);
    ASSERT_TRUE(m.rig.account->user());
    EXPECT_EQ(m.rig.account->user()->name, t("Анна"));
    // One request for the wrong code and one for the right one.
    EXPECT_EQ(m.rig.backend.requestsFor("/api/auth/email/confirm").size(), 2);
}

// A login with the right password can end in two ways, with a session or with a code to confirm
// the address. Each has its own rig, so the second starts signed out.
TEST(AuthenticationModel, PasswordLoginSignsInOrAsksForTheAddressFirst)
{
    // Answered with a session.
    {
        ModelRig m;
        m.rig.backend.addUser(QStringLiteral("anna@example.org"), QStringLiteral("secret1"), t("Анна"));
        // Visits the registration step only to leave a name behind. Switching steps empties the
        // secrets but keeps the name, which is why the login request below carries it.
        m.model.switchTo(Mode::registration);
        m.model.setName(t(" Анна "));
        m.model.switchTo(Mode::login);
        m.model.setEmail(QStringLiteral(" anna@example.org "));
        m.model.setPassword(QStringLiteral("wrong"));
        m.submitAndWait();
        EXPECT_EQ(m.model.mode(), Mode::login);
        EXPECT_EQ(m.model.errorText(), t("Неверный адрес или пароль."));
        // A refused login keeps the password, so the user can correct it instead of typing it
        // again.
        EXPECT_EQ(m.model.password(), QStringLiteral("wrong"));
        m.model.setPassword(QStringLiteral("secret1"));
        m.submitAndWait();
        EXPECT_EQ(m.completions, 1);
        EXPECT_TRUE(m.rig.account->user());
        // The login carries the name typed earlier, untrimmed, and the trimmed address.
        const QJsonObject sent = m.rig.backend.requestsFor("/api/auth/login").last().json();
        EXPECT_EQ(sent.value("name").toString(), t(" Анна "));
        EXPECT_EQ(sent.value("email").toString(), QStringLiteral("anna@example.org"));
    }
    // Answered with a code: the address is confirmed as for a new account.
    {
        ModelRig m;
        const QString id = m.rig.backend.addUser(QStringLiteral("bob@example.org"), QStringLiteral("secret1"),
                                                 QStringLiteral("Bob"));
        // Makes the backend answer a correct password with a code instead of a session.
        m.rig.backend.loginNeedsConfirmation = true;
        m.model.switchTo(Mode::login);
        m.model.setEmail(QStringLiteral("bob@example.org"));
        m.model.setPassword(QStringLiteral("secret1"));
        m.submitAndWait();
        ASSERT_EQ(m.model.mode(), Mode::verify);
        // The password alone signs nobody in here: there must be no user, no session and no
        // completion until the code is confirmed.
        EXPECT_FALSE(m.rig.account->user());
        EXPECT_FALSE(m.rig.account->hasSession());
        EXPECT_EQ(m.completions, 0);
        m.model.setCode(m.codeFor(QStringLiteral("bob@example.org")));
        m.submitAndWait();
        EXPECT_EQ(m.completions, 1);
        // The code goes to the confirmation endpoint of registration, not to the one for email
        // codes, since the step is verify.
        EXPECT_EQ(m.rig.backend.requestsFor("/api/auth/register/confirm").size(), 1);
        ASSERT_TRUE(m.rig.account->user());
        // The same id as before, so confirming signed in the existing account and did not make a
        // second one.
        EXPECT_EQ(m.rig.account->user()->id, id);
    }
}

TEST(AuthenticationModel, RegistrationChecksThePasswordLocallyThenConfirmsTheAddress)
{
    // The second argument opens the model on the registration step, with the focus in its first
    // field.
    ModelRig m(Offer::allOn, true);
    EXPECT_EQ(m.model.mode(), Mode::registration);
    EXPECT_EQ(m.model.focus(), Field::name);
    m.model.setName(t(" Анна "));
    m.model.setEmail(QStringLiteral(" new@example.org"));
    // Nine characters, and a different repeat: the length is told first.
    m.model.setPassword(t("пароль123"));
    m.model.setConfirmation(QStringLiteral("other"));
    // Plain submit() is enough, as the check fails before anything is sent. Six letters and three
    // digits make nine characters but fifteen bytes, so a rule that counted bytes would let this
    // password pass.
    m.model.submit();
    EXPECT_EQ(m.model.validation(), t("Придумайте пароль не короче 10 символов."));
    EXPECT_EQ(m.model.focus(), Field::password);
    // Ten Cyrillic letters (twenty bytes) pass the length rule; the repeat differs.
    m.model.setPassword(t("абвгдеёжзи"));
    // The repeat is still "other" from above, so now that the length is enough the second rule
    // speaks.
    m.model.submit();
    EXPECT_EQ(m.model.validation(), t("Пароли не совпадают."));
    // The local message also comes out through errorText(), the same accessor that gives the
    // backend's texts.
    EXPECT_EQ(m.model.errorText(), t("Пароли не совпадают."));
    EXPECT_EQ(m.model.focus(), Field::confirmation);
    // Ten user-perceived characters of which one is a letter with a combining accent.
    m.model.setPassword(QStringLiteral("abcdefghie\u0301"));
    // The accent is a separate code point, so the text has eleven UTF-16 units but ten visible
    // characters. The repeat uses the same sequence and therefore matches.
    m.model.setConfirmation(QStringLiteral("abcdefghie\u0301"));
    // Gives a request queued by mistake the chance to go out before the log is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m.rig.backend.requestsFor("/api/auth/register").isEmpty());

    m.submitAndWait();
    ASSERT_EQ(m.model.mode(), Mode::verify) << m.model.errorText().toStdString();
    // The message from the earlier refusals must be gone once a submission goes through.
    EXPECT_FALSE(m.model.validation());
    const QJsonObject sent = m.rig.backend.requestsFor("/api/auth/register").first().json();
    // The name is sent with its blanks while the address is trimmed.
    EXPECT_EQ(sent.value("name").toString(), t(" Анна "));
    EXPECT_EQ(sent.value("email").toString(), QStringLiteral("new@example.org"));
    // The password arrives exactly as typed, with letter and accent still two code points.
    // Composing them would change the bytes the backend compares.
    EXPECT_EQ(sent.value("password").toString(), QStringLiteral("abcdefghie\u0301"));
    // Entering the verify step has emptied the password, though the request still carried it.
    EXPECT_EQ(m.model.password(), QString());
    m.model.setCode(m.codeFor(QStringLiteral("new@example.org")));
    m.submitAndWait();
    EXPECT_EQ(m.completions, 1);
    ASSERT_TRUE(m.rig.account->user());
    EXPECT_EQ(m.rig.account->user()->name, t(" Анна "));
}

// Walks from recover through reset to login and then signs in, which shows that the backend really
// took the new password.
TEST(AuthenticationModel, RecoveryResetsThePasswordAndReturnsToLogin)
{
    ModelRig m;
    m.rig.backend.addUser(QStringLiteral("anna@example.org"), QStringLiteral("secret1"), t("Анна"));
    m.model.switchTo(Mode::recover);
    m.model.setEmail(QStringLiteral("anna@example.org "));
    m.submitAndWait();
    ASSERT_EQ(m.model.mode(), Mode::reset);
    m.model.setCode(m.codeFor(QStringLiteral("anna@example.org")));
    // Twelve characters with a blank in the middle, enough for the length rule, and the same text
    // is typed again at the login below.
    m.model.setPassword(QStringLiteral("новый пароль"));
    m.model.setConfirmation(QStringLiteral("новый пароль"));
    m.submitAndWait();
    EXPECT_EQ(m.model.mode(), Mode::login);
    // The field keeps what was typed, with the trailing blank: trimming happens only on the way to
    // the backend.
    EXPECT_EQ(m.model.email(), QStringLiteral("anna@example.org "));
    EXPECT_EQ(m.model.password(), QString());
    EXPECT_FALSE(m.model.challenge());
    EXPECT_EQ(m.model.notice(), t("Пароль обновлён. Войдите с новым паролем."));
    // A reset changes the password but does not sign in, so nothing is complete yet.
    EXPECT_EQ(m.completions, 0);

    // Only the password has to be typed again, because the address survived the change of step.
    m.model.setPassword(QStringLiteral("новый пароль"));
    m.submitAndWait();
    EXPECT_EQ(m.completions, 1);
}

TEST(AuthenticationModel, CodeStepsWithoutAPendingChallengeDoNothing)
{
    ModelRig m;
    // switchTo() enters the code steps without a challenge, which received() would have brought
    // along.
    for (Mode mode : {Mode::emailCode, Mode::verify, Mode::reset}) {
        m.model.switchTo(mode);
        m.model.setCode(QStringLiteral("123456"));
        m.model.setPassword(QStringLiteral("0123456789"));
        m.model.setConfirmation(QStringLiteral("0123456789"));
        // The submit rule looks at the inputs and not at the challenge, so submit is enabled here.
        // It is submit() and resend() themselves that must do nothing without one.
        EXPECT_FALSE(m.model.submitDisabled());
        m.model.submit();
        m.model.resend();
        EXPECT_FALSE(m.rig.account->isBusy());
    }
    // A request sent by mistake would take a moment to reach the backend, so the empty log is
    // checked only after a short wait.
    QTest::qWait(50);
    EXPECT_TRUE(m.rig.backend.requests().isEmpty());
    // A challenge survives only into a code step.
    m.model.received(challengeFor(QStringLiteral("x@example.org")), Mode::reset);
    // From reset to verify the challenge stays, as both are code steps. The switch to login then
    // drops it.
    m.model.switchTo(Mode::verify);
    EXPECT_TRUE(m.model.challenge());
    m.model.switchTo(Mode::login);
    EXPECT_FALSE(m.model.challenge());
}

// ---- the countdown before a new code

TEST(AuthenticationModel, ResendCountdownFollowsTheClock)
{
    ModelRig m;
    // A new screen may ask at once.
    EXPECT_LE(m.model.resendSecondsLeft(), 0);
    EXPECT_EQ(m.model.resendCountdownText(), QString());

    m.rig.backend.addUser(QStringLiteral("anna@example.org"), QStringLiteral("secret1"), t("Анна"));
    m.model.switchTo(Mode::email);
    m.model.setEmail(QStringLiteral("anna@example.org"));
    m.submitAndWait();
    ASSERT_EQ(m.model.mode(), Mode::emailCode);
    // Kept to show later that resending replaced the challenge and that the request named the old
    // one.
    const QString first = m.model.challenge()->challengeId;
    EXPECT_EQ(m.model.resendCountdownText(), t("Повторная отправка через 60 с"));
    // advance() moves the clock the model reads, so the minute passes without any waiting.
    m.rig.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(m.model.resendSecondsLeft(), 59);
    // Now 59.5 of the 60 seconds are over. The half second left is shown as 1, so the count is
    // rounded up and reaches 0 only when asking again is allowed.
    m.rig.clock.advance(std::chrono::milliseconds(58500));
    EXPECT_EQ(m.model.resendCountdownText(), t("Повторная отправка через 1 с"));
    // A half-typed code, there so that the resend can be seen to clear it.
    m.model.setCode(QStringLiteral("12"));

    // Exactly 60 seconds: the count is 0 and the text disappears.
    m.rig.clock.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(m.model.resendSecondsLeft(), 0);
    EXPECT_EQ(m.model.resendCountdownText(), QString());

    // Allowed now that the wait is over. It must stay on the same step and start the countdown
    // afresh with the new challenge.
    m.model.resend();
    m.waitIdle();
    QCoreApplication::processEvents();
    ASSERT_TRUE(m.model.challenge());
    EXPECT_NE(m.model.challenge()->challengeId, first);
    EXPECT_EQ(m.model.code(), QString());
    EXPECT_EQ(m.model.focus(), Field::code);
    EXPECT_EQ(m.model.notice(), t("Новый код запрошен."));
    EXPECT_EQ(m.model.mode(), Mode::emailCode);
    EXPECT_EQ(m.model.resendCountdownText(), t("Повторная отправка через 60 с"));
    const QJsonObject sent = m.rig.backend.requestsFor("/api/auth/email/resend").first().json();
    // The backend is told which challenge to replace, so the id must be the one from before the
    // resend.
    EXPECT_EQ(sent.value("challengeId").toString(), first);

    // The new code confirms; the old one is gone.
    m.model.setCode(m.codeFor(QStringLiteral("anna@example.org")));
    m.submitAndWait();
    EXPECT_EQ(m.completions, 1);
}

TEST(AuthenticationModel, AHugeResendWaitIsBoundedAndDoesNotOverflow)
{
    ModelRig m;
    // A double of 1e300 seconds fits no integer duration, and converting it unbounded would be
    // undefined behaviour. The model has to limit the value before it computes with it.
    m.model.received(PelquinEmailChallenge{QStringLiteral("c"), QStringLiteral("a@example.org"), 1e300},
                     Mode::emailCode);
    // The limit is one day, 86400 seconds.
    EXPECT_EQ(m.model.resendSecondsLeft(), 24 * 60 * 60);
    // A negative wait counts as already over, and it replaces the long one from the first
    // challenge.
    m.model.received(PelquinEmailChallenge{QStringLiteral("c"), QStringLiteral("a@example.org"), -5},
                     Mode::emailCode);
    EXPECT_LE(m.model.resendSecondsLeft(), 0);
}

// ---- links and the offer

TEST(AuthenticationModel, LinksFollowTheStepAndTheOffer)
{
    // Links are compared by text and target step, so the wording here must match the model
    // exactly.
    const Link toRegister{t("Создать аккаунт с паролем"), Mode::registration};
    const Link toRecover{t("Забыли пароль?"), Mode::recover};
    const Link toChoose{t("Все способы входа"), Mode::choose};
    // Whole lists are compared, so the order of the links counts as well. Without an offer the
    // registration link is shown but the recovery link is not: recovery has to be stated by the
    // backend.
    const struct
    {
        Offer offer;
        QList<Link> login;
    } cases[] = {
        {Offer::failed, {toRegister, toChoose}},
        {Offer::codeLoginAbsent, {toRegister, toChoose}},
        {Offer::registrationOffRecoveryOn, {toRecover, toChoose}},
        {Offer::allOn, {toRegister, toRecover, toChoose}},
    };
    for (const auto &c : cases) {
        ModelRig m(c.offer);
        m.model.switchTo(Mode::login);
        EXPECT_EQ(m.model.links(), c.login) << int(c.offer);
    }

    // The remaining steps, all under the offer that allows everything.
    ModelRig m;
    const QList<std::pair<Mode, QList<Link>>> steps{
        {Mode::choose, {}},
        {Mode::email, {{t("Войти с паролем"), Mode::login}, toChoose}},
        {Mode::emailCode, {{t("Изменить почту"), Mode::email}, {t("Войти с паролем"), Mode::login}}},
        {Mode::registration, {{t("Вернуться ко входу"), Mode::login}}},
        {Mode::verify, {{t("К форме регистрации"), Mode::registration}}},
        {Mode::recover, {{t("Вернуться ко входу"), Mode::login}}},
        {Mode::reset, {{t("К форме восстановления"), Mode::recover}}},
    };
    // One model walks through all the steps, so the links must depend on the current step and not
    // on the way to it. The code steps are entered without a challenge here and still have their
    // links.
    for (const auto &[mode, links] : steps) {
        m.model.switchTo(mode);
        EXPECT_EQ(m.model.links(), links) << int(mode);
    }
}

// Three separate rigs: a provider that is not offered, one tried before any offer was read, and
// one the user gives up.
TEST(AuthenticationModel, ProviderSignInOnlyForOfferedProviders)
{
    {
        ModelRig m(Offer::noProviders);
        EXPECT_FALSE(m.model.isProviderAvailable(PelquinAuthProvider::telegram));
        // Must end in a message alone: the account stays idle, no browser opens and no request
        // goes out.
        m.model.signIn(PelquinAuthProvider::google);
        EXPECT_EQ(m.model.errorText(), t("Вход через Google пока недоступен."));
        EXPECT_FALSE(m.rig.account->isBusy());
        // Time for a browser or a request started by mistake to show up before both lists are
        // checked.
        QTest::qWait(50);
        EXPECT_TRUE(m.rig.opened.isEmpty());
        EXPECT_TRUE(m.rig.backend.requests().isEmpty());
    }
    {
        // Before any offer, Google may be tried.
        ModelRig m(Offer::failed);
        // With the offer unread the model does not rule Google out, just as it keeps the email
        // step open.
        EXPECT_TRUE(m.model.isProviderAvailable(PelquinAuthProvider::google));
        m.model.signIn(PelquinAuthProvider::google);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m.rig.opened.isEmpty(); }, pelquin::test::deadlineMs));
        EXPECT_FALSE(m.model.validation());
        // browse() plays the browser for the address the account asked to open, and its result
        // goes back to the account as the callback would.
        EXPECT_TRUE(m.rig.account->handleBrowserCallback(m.rig.browse(m.rig.opened.first())));
        m.waitIdle();
        EXPECT_EQ(m.completions, 1);
        EXPECT_TRUE(m.rig.account->user());
    }
    {
        // A sign-in the user gives up shows nothing and completes nothing.
        ModelRig m(Offer::allOn);
        m.model.signIn(PelquinAuthProvider::telegram);
        // The sign-in must really be waiting for the browser first, or the cancelling below would
        // have nothing to end.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m.rig.account->isWaitingForBrowser(); }, pelquin::test::deadlineMs));
        m.model.cancelBrowserSignIn();
        m.waitIdle();
        // Giving up is the user's own choice, so it leaves no error text.
        EXPECT_EQ(m.model.errorText(), QString());
        EXPECT_EQ(m.completions, 0);
        EXPECT_FALSE(m.rig.account->isWaitingForBrowser());
    }
}

// ---- the code input

TEST(AuthenticationModel, CodeKeepsSixAsciiDigits)
{
    // Only 0 to 9 count and the first six are kept: "a1b2c3d4e5f6g7" holds seven digits and
    // becomes "123456". Digits of other scripts are dropped, not converted, so "12٣4" gives "124".
    // A test by Unicode digit class would let them in.
    const struct
    {
        const char *typed;
        const char *kept;
    } cases[] = {
        {"123456", "123456"},
        {" 12 34-56 ", "123456"},
        {"1234567", "123456"},
        {"a1b2c3d4e5f6g7", "123456"},
        {"１２３４５６", ""},                // full-width digits
        {"٠١٢٣٤٥", ""},                    // Arabic-Indic digits
        {"12٣4", "124"},
        {"", ""},
    };
    ModelRig m;
    m.model.switchTo(Mode::emailCode);
    // The same model takes all rows, so each input must replace the one before it. The last row
    // shows that an empty input clears the code.
    for (const auto &c : cases) {
        m.model.setCode(t(c.typed));
        EXPECT_EQ(m.model.code(), t(c.kept)) << c.typed;
    }
}

// ---- the screen's lifetime

TEST(AuthenticationModel, HidingForgetsSecretsAndShowingStartsOver)
{
    ModelRig m;
    // Reset is the step that holds all three secrets at once: the code, the password and its
    // repeat.
    m.model.received(challengeFor(QStringLiteral("a@example.org")), Mode::reset);
    m.model.setEmail(QStringLiteral("a@example.org"));
    m.model.setCode(QStringLiteral("123456"));
    m.model.setPassword(QStringLiteral("0123456789"));
    m.model.setConfirmation(QStringLiteral("0123456789"));
    m.model.hidden();
    EXPECT_EQ(m.model.password(), QString());
    EXPECT_EQ(m.model.confirmation(), QString());
    EXPECT_EQ(m.model.code(), QString());
    // Hiding takes the secrets only. Step, address and challenge stay until the screen is shown
    // again.
    EXPECT_EQ(m.model.mode(), Mode::reset);
    EXPECT_EQ(m.model.email(), QStringLiteral("a@example.org"));
    EXPECT_TRUE(m.model.challenge());

    // An offer that arrives after the screen went away is not taken.
    m.rig.backend.setKnob("/api/auth/options", Knob::answer(200, offerBody(Offer::noProviders), 200));
    // Showing goes back to the first step and asks for the options again, with an answer that
    // differs from the one already held.
    m.model.shown();
    EXPECT_EQ(m.model.mode(), Mode::choose);
    m.model.hidden();
    // Long enough for the late answer to arrive, so that the check below proves it was ignored and
    // not merely still on its way.
    QTest::qWait(400);
    ASSERT_TRUE(m.model.options());
    // Still the providers from the rig's first offer; the late answer would have left the list
    // empty.
    EXPECT_EQ(m.model.options()->providers, QStringList({"google", "telegram"}));
}

TEST(AuthenticationModel, AnAnswerAfterTheModelIsGoneIsDropped)
{
    AccountTestRig rig;
    rig.backend.addUser(QStringLiteral("anna@example.org"), QStringLiteral("secret1"), t("Анна"));
    // Holds the answer back so that the model can be destroyed while the request is still running.
    rig.backend.setKnob("/api/auth/login", Knob::delayed(200));
    // Lives outside the block, so that a callback arriving late would still write to a valid
    // variable and be counted.
    int completions = 0;
    {
        // Built directly instead of through ModelRig, because the model has to go before the
        // account does.
        auto model = std::make_unique<PelquinAuthenticationModel>(*rig.account, rig.clock, false);
        model->onComplete = [&completions] { ++completions; };
        model->switchTo(Mode::login);
        model->setEmail(QStringLiteral("anna@example.org"));
        model->setPassword(QStringLiteral("secret1"));
        model->submit();
        // Without this the answer might already have come, and the test would show nothing.
        ASSERT_TRUE(rig.account->isBusy());
    }
    // The account outlives the model and finishes the sign-in by itself. Only the model's part,
    // the call to onComplete, must not happen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.account->user().has_value(); }, pelquin::test::deadlineMs));
    EXPECT_FALSE(rig.account->isBusy());
    EXPECT_EQ(completions, 0);
}

} // namespace
