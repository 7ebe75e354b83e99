/*
 * Checks how account records are decoded, encoded and bounded, and how browser sign-in builds its
 * proof and judges addresses. Most tests are tables: each row holds an input and the expected
 * outcome, and the loop names the row when it fails. The last test runs the fuzz target's check
 * over its stored seeds, tying these tables to the same decoders the fuzzer exercises. The tests
 * share no state and can run in any order.
 */
#include "account/AccountBrowserSignIn.h"
#include "account/AccountRecords.h"
#include "fuzz/AccountRecordsCheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

using Kind = AccountBrowserSignIn::Callback::Kind;

// The four flags give the expected verdict of each decoder on the same body. No row sets more than
// one, so the record kinds must stay distinguishable by their keys.
struct DecodeCase
{
    const char *json;
    bool user, response, options, challenge;
};

// Which record each body decodes as, under the strict keyed rules.
TEST(AccountRecords, StrictDecodingTable)
{
    // An optional field may be missing or null but not of another type: hasPassword null passes,
    // "yes" fails. Required fields accept neither null nor absence. A response may lack its token,
    // yet the token 3 or an incomplete user inside it rejects the whole body, as does one null
    // among the providers.
    const DecodeCase cases[] = {
        {R"({"id":"u","name":"n","createdAt":"c"})", true, false, false, false},
        {R"({"id":"u","name":"n","createdAt":"c","email":null,"hasPassword":null,"emailVerified":null})", true, false,
         false, false},
        {R"({"id":"u","name":"n","createdAt":"c","hasPassword":"yes"})", false, false, false, false},
        {R"({"id":"u","name":"n"})", false, false, false, false},
        {R"({"id":"u","name":null,"createdAt":"c"})", false, false, false, false},
        {R"({"id":7,"name":"n","createdAt":"c"})", false, false, false, false},
        {R"({"user":{"id":"u","name":"n","createdAt":"c"},"token":"t"})", false, true, false, false},
        {R"({"user":{"id":"u","name":"n","createdAt":"c"}})", false, true, false, false},
        {R"({"user":{"id":"u","name":"n","createdAt":"c"},"token":3})", false, false, false, false},
        {R"({"user":{"id":"u","name":"n"},"token":"t"})", false, false, false, false},
        {R"({"emailRegistration":true,"emailRecovery":false,"providers":["google"]})", false, false, true, false},
        {R"({"emailRegistration":true,"emailRecovery":false})", false, false, false, false},
        {R"({"emailRegistration":true,"emailRecovery":false,"providers":["google",null]})", false, false, false, false},
        {R"({"emailRegistration":1,"emailRecovery":false,"providers":[]})", false, false, false, false},
        {R"({"challengeId":"c","email":"e","resendAfter":30})", false, false, false, true},
        {R"({"challengeId":"c","email":"e","resendAfter":"30"})", false, false, false, false},
        {R"({"challengeId":"c","email":"e"})", false, false, false, false},
        {R"([{"id":"u","name":"n","createdAt":"c"}])", false, false, false, false},
        {"<html>", false, false, false, false},
        {"", false, false, false, false},
    };
    for (const DecodeCase &c : cases) {
        const QByteArray json(c.json);
        SCOPED_TRACE(c.json);
        // Every body goes through all four decoders, so a record accepted as the wrong kind fails
        // as surely as one wrongly refused.
        EXPECT_EQ(PelquinUser::decode(json).has_value(), c.user);
        EXPECT_EQ(PelquinAccountResponse::decode(json).has_value(), c.response);
        EXPECT_EQ(PelquinAuthOptions::decode(json).has_value(), c.options);
        EXPECT_EQ(PelquinEmailChallenge::decode(json).has_value(), c.challenge);
    }
}

TEST(AccountRecords, EncodingLeavesOutAbsentFields)
{
    // The unknown key x is ignored on decoding and must not come back on encoding; absent optional
    // fields are left out rather than written as null.
    const PelquinUser user = *PelquinUser::decode(R"({"id":"u","name":"Анна","createdAt":"2026","x":1})");
    const QJsonObject encoded = QJsonDocument::fromJson(user.encode()).object();
    const QStringList keys = encoded.keys();
    // Compared as sets, so the order of the keys does not matter.
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()),
              (QSet<QString>{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("createdAt")}));
    EXPECT_EQ(encoded.value(QLatin1String("name")).toString(), QStringLiteral("Анна"));

    const PelquinAuthOptions options = *PelquinAuthOptions::decode(
        R"({"emailRegistration":false,"emailRecovery":true,"providers":["telegram"]})");
    // An absent flag stays unknown instead of turning into false.
    EXPECT_EQ(options.emailCodeLogin, std::nullopt);
    EXPECT_EQ(options.providers, QStringList{QStringLiteral("telegram")});
}

TEST(AccountRecords, RawValuesAreExact)
{
    EXPECT_EQ(emailPurposeFromRaw(QStringLiteral("register")), PelquinEmailPurpose::registration);
    EXPECT_EQ(emailPurposeFromRaw(QStringLiteral("reset")), PelquinEmailPurpose::reset);
    EXPECT_EQ(emailPurposeFromRaw(QStringLiteral("email")), PelquinEmailPurpose::email);
    EXPECT_EQ(authProviderFromRaw(QStringLiteral("telegram")), PelquinAuthProvider::telegram);
    // Matching is case-sensitive and exact. "Google" is the title shown for a provider, not its
    // raw value, so it is refused here.
    for (const char *raw : {"Register", "EMAIL", "", "Google", "github"}) {
        EXPECT_EQ(emailPurposeFromRaw(QString::fromLatin1(raw)), std::nullopt) << raw;
        EXPECT_EQ(authProviderFromRaw(QString::fromLatin1(raw)), std::nullopt) << raw;
    }
    EXPECT_EQ(title(PelquinAuthProvider::google), QStringLiteral("Google"));
}

// A backend's wait is bounded before it enters any time arithmetic.
TEST(AccountRecords, ResendDelayIsBounded)
{
    // Seconds become milliseconds within 0 to one day: 0.25 gives 250, -5 gives 0, and 86401 is
    // cut to 86400000. Unbounded, 1e308 seconds would not fit a 64-bit count.
    const struct
    {
        const char *value;
        qint64 ms;
    } cases[] = {{"60", 60000}, {"0.25", 250}, {"-5", 0}, {"1e308", 86400000}, {"86401", 86400000}};
    for (const auto &c : cases) {
        // The value is spliced in without quotes, because a string in resendAfter makes decoding
        // fail.
        const auto challenge = PelquinEmailChallenge::decode(
            QByteArray(R"({"challengeId":"c","email":"e","resendAfter":)") + c.value + "}");
        // Values out of range still decode; the limit shows in the delay, not as a rejected
        // record.
        ASSERT_TRUE(challenge) << c.value;
        EXPECT_EQ(challenge->resendDelay().count(), c.ms) << c.value;
    }
}

TEST(AccountBrowserSignIn, VerifierAndChallenge)
{
    const QString verifier = AccountBrowserSignIn::makeVerifier();
    // Two upper-case UUIDs of 36 characters each, joined without a separator.
    EXPECT_EQ(verifier.size(), 72);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}){2}$"))
                    .match(verifier)
                    .hasMatch());
    const QString challenge = AccountBrowserSignIn::desktopChallenge(verifier);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(challenge).hasMatch());
    // The challenge is the lower-case hex SHA-256 of the verifier's text, dashes included: 32
    // bytes give 64 digits.
    EXPECT_EQ(challenge, QString::fromLatin1(
                             QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256).toHex()));
    EXPECT_NE(AccountBrowserSignIn::makeVerifier(), verifier);
}

TEST(AccountBrowserSignIn, AuthorizePageMustBeOnTheOrigin)
{
    // The origin has a path on purpose: /base plays no part, and a page below it is refused.
    const QUrl origin(QStringLiteral("https://api.example.org/base"));
    const struct
    {
        const char *page;
        // Scheme, host, port and path must all match, while query and fragment are free. The port
        // is compared as written, so :443 is refused although it is the default for https. A
        // trailing slash makes another path.
        bool accepted;
    } cases[] = {
        {"https://api.example.org/api/auth/oauth/authorize", true},
        {"https://api.example.org/api/auth/oauth/authorize?state=1&x=2#f", true},
        {"https://api.example.org:443/api/auth/oauth/authorize", false},
        {"https://api.example.org:8443/api/auth/oauth/authorize", false},
        {"http://api.example.org/api/auth/oauth/authorize", false},
        {"https://evil.example.org/api/auth/oauth/authorize", false},
        {"https://api.example.org/api/auth/oauth/authorize/", false},
        {"https://api.example.org/base/api/auth/oauth/authorize", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AccountBrowserSignIn::isAuthorizePage(QUrl(QString::fromLatin1(c.page)), origin), c.accepted)
            << c.page;
}

TEST(AccountBrowserSignIn, CallbackAddressTable)
{
    // Refused means the address is not the callback's at all: wrong scheme, host, letter case or
    // an added user name. Malformed means it is, but has no usable outcome. The first code wins
    // and is percent-decoded, so a%2Fb reads as a/b. An empty "code=" still counts as success,
    // while a bare "code" without the equals sign does not.
    const struct
    {
        const char *address;
        Kind kind;
        const char *code;
    } cases[] = {
        {"pelquin-auth://callback/success?code=abc", Kind::success, "abc"},
        {"pelquin-auth://callback/success?state=1&code=a%2Fb&code=second", Kind::success, "a/b"},
        {"pelquin-auth://callback/success?code=", Kind::success, ""},
        {"pelquin-auth://callback/success?code", Kind::malformed, ""},
        {"pelquin-auth://callback/success?other=1", Kind::malformed, ""},
        {"pelquin-auth://callback/success", Kind::malformed, ""},
        {"pelquin-auth://callback/cancelled", Kind::cancelled, ""},
        {"pelquin-auth://callback/elsewhere?code=1", Kind::malformed, ""},
        {"pelquin-auth://Callback/success?code=1", Kind::refused, ""},
        {"PELQUIN-AUTH://callback/success?code=1", Kind::refused, ""},
        {"pelquin-auth://callback.evil/success?code=1", Kind::refused, ""},
        {"pelquin-auth://user@callback/success?code=1", Kind::refused, ""},
        {"https://callback/success?code=1", Kind::refused, ""},
        {"", Kind::refused, ""},
    };
    for (const auto &c : cases) {
        const auto callback = AccountBrowserSignIn::readCallback(QString::fromLatin1(c.address));
        EXPECT_EQ(callback.kind, c.kind) << c.address;
        EXPECT_EQ(callback.code, QString::fromLatin1(c.code)) << c.address;
    }
    // This test looks at the address only, so an unknown path such as /x still counts as a
    // callback.
    EXPECT_TRUE(AccountBrowserSignIn::isCallbackAddress(QStringLiteral("pelquin-auth://callback/x")));
    EXPECT_FALSE(AccountBrowserSignIn::isCallbackAddress(QStringLiteral("vexlome://read?text=1")));
}

// Every seed of the records' fuzz target passes the target's own check.
TEST(AccountRecords, FuzzCorpusRoundTrips)
{
    const QDir corpus(QStringLiteral(PELQUIN_SOURCE_DIR "/tests/fuzz/corpus/account-records"));
    const QStringList seeds = corpus.entryList(QDir::Files);
    // A missing folder yields an empty list, and the loop below would then pass without checking
    // anything.
    ASSERT_GE(seeds.size(), 10);
    int accepted = 0;
    for (const QString &seed : seeds) {
        QFile file(corpus.filePath(seed));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(seed);
        const QByteArray data = file.readAll();
        EXPECT_EQ(accountRecordsViolation(data), QString()) << qPrintable(seed);
        // Adds one per seed at most, however many decoders accept it, since the joined conditions
        // give a single true or false.
        accepted += PelquinUser::decode(data) || PelquinAccountResponse::decode(data)
                    || PelquinAuthOptions::decode(data) || PelquinEmailChallenge::decode(data);
    }
    // The corpus holds records that decode, not only rejects.
    EXPECT_GE(accepted, 8);
}

} // namespace
