// The token in the desktop's real Secret Service. Run by with-secret-service.sh
// on a private bus, with gnome-keyring serving it or with none at all.
#include "account/AccountTexts.h"
#include "account/AccountTokenStore.h"
#include "account/PelquinAccount.h"
#include "common/AccountBackendStandIn.h"
#include "platform/Clock.h"
#include "platform/PreferencesStore.h"

#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>
#include "common/TestSupport.h"

namespace {

// Guards logLines, because Qt calls the message handler on whichever thread logs.
QMutex logMutex;
QStringList logLines;
void captureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&logMutex);
    logLines << message;
}

// Returns one line per stored item whose user attribute equals the account, so callers use the
// list's size as the item count.
QStringList secretItems(const QString &account)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                               QStringLiteral("server"), QStringLiteral("app.pelquin.account")});
    // An EXPECT rather than an ASSERT, since gtest's fatal assertions cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(tool.waitForFinished(20000));
    QStringList found;
    // Items go to standard output, their attributes to standard error.
    const QString output = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // Trimming drops indentation and line ends, but the rest must match in full, so an account
        // that merely begins with this text is not counted.
        if (line.trimmed() == QStringLiteral("attribute.user = ") + account)
            found << line;
    }
    return found;
}

// Files under the test's folders that hold text.
QStringList filesContaining(const QString &text)
{
    // A file is listed twice if one of these folders lies inside another, so the result suits a
    // comparison with an empty list, not a count.
    QStringList roots = {qEnvironmentVariable("PELQUIN_KEYRING_HOME"),
                         QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                         QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                         QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)};
    QStringList found;
    for (const QString &root : roots) {
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8()))
                found << file.fileName();
        }
    }
    return found;
}

// The backend, preferences and token store outlive each account built on them. The account is
// declared last, so it is destroyed first, before the objects it was given.
struct KeychainRig
{
    AccountBackendStandIn backend;
    JsonPreferencesStore preferences{JsonPreferencesStore::defaultPath()};
    KeychainTokenStore tokens{QString::fromLatin1(PelquinAccountOptions::defaultKeychainService)};
    std::unique_ptr<PelquinAccount> account;

    KeychainRig()
    {
        EXPECT_TRUE(backend.start());
        reopen();
    }
    // Stands for a restart of the application: the old account is gone before its successor is
    // built, so what the new one knows must come from the stores or the backend. Returns once
    // loading is done.
    void reopen()
    {
        account.reset();
        PelquinAccountOptions options;
        options.origin = QUrl(backend.origin());
        account = std::make_unique<PelquinAccount>(options, preferences, tokens, pelquin::Clock::system());
        EXPECT_TRUE(QTest::qWaitFor([&] { return account->isLoaded(); }, pelquin::test::deadlineMs));
    }
    std::optional<PelquinAuthResult> login(const QString &email)
    {
        // The outer optional tells whether the callback has run, the inner one whether it brought
        // a result. A refused sign-in therefore ends the wait at once instead of running to the
        // deadline.
        std::optional<std::optional<PelquinAuthResult>> out;
        account->authenticate(false, {}, email, QStringLiteral("pw"), [&](auto r) { out = r; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, pelquin::test::deadlineMs));
        return out ? *out : std::nullopt;
    }
};

class AccountKeychain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Debug output is switched on so that the search for tokens in the log covers the most
        // talkative setting.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        qInstallMessageHandler(captureLog);
    }
    // A null handler puts Qt's default one back.
    void TearDown() override { qInstallMessageHandler(nullptr); }
    // Decides which of the two tests runs; the other skips itself, so both need a run of their own
    // environment.
    bool hasSecretService() const { return qEnvironmentVariable("PELQUIN_SECRET_SERVICE") == QLatin1String("keyring"); }
};

TEST_F(AccountKeychain, SessionLivesOnlyInThePasswordStore)
{
    if (!hasSecretService())
        GTEST_SKIP() << "run with a Secret Service";
    KeychainRig rig;
    rig.backend.addUser(QStringLiteral("k@example.org"), QStringLiteral("pw"), QStringLiteral("Кира"));
    const QString account = rig.account->originText();
    EXPECT_TRUE(secretItems(account).isEmpty());

    ASSERT_TRUE(rig.login(QStringLiteral("k@example.org")));
    // Kept now because the next sign-in changes what lastIssuedToken returns, and both tokens are
    // searched for at the end.
    const QString token = rig.backend.lastIssuedToken();
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(secretItems(account).size(), 1);
    // Signing in again replaces the one item in place.
    ASSERT_TRUE(rig.login(QStringLiteral("k@example.org")));
    const QString second = rig.backend.lastIssuedToken();
    EXPECT_EQ(secretItems(account).size(), 1);

    // A new start finds the session in the store and the profile in the preferences.
    rig.reopen();
    EXPECT_TRUE(rig.account->hasSession());
    ASSERT_TRUE(rig.account->user());
    EXPECT_EQ(rig.account->user()->name, QStringLiteral("Кира"));
    bool restored = false;
    rig.account->restore([&] { restored = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return restored; }, pelquin::test::deadlineMs));
    // The header proves that the reopened account read the second token back from the store, not
    // the one it replaced.
    EXPECT_EQ(rig.backend.requestsFor("/api/me").last().headers.value("authorization"),
              QByteArray("Bearer ") + second.toUtf8());

    bool out = false;
    rig.account->logout([&] { out = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return out; }, pelquin::test::deadlineMs));
    // Polled, because the item may disappear only after logout's callback has run. Each poll
    // starts the search tool again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return secretItems(account).isEmpty(); }, pelquin::test::deadlineMs));

    // Writes out pending preferences first; otherwise a token still waiting in memory would escape
    // the file search.
    rig.preferences.flush();
    for (const QString &t : {token, second}) {
        // The keyring's own folder is among those searched, so the token must not appear there as
        // plain text either.
        EXPECT_EQ(filesContaining(t), QStringList());
        QMutexLocker lock(&logMutex);
        EXPECT_FALSE(logLines.join(QLatin1Char('\n')).contains(t));
    }
}

// A sign-in the backend accepts must still fail as a whole when the token cannot be stored: no
// session, no user and no saved profile remain.
TEST_F(AccountKeychain, WithoutSecretServiceNothingIsStored)
{
    if (hasSecretService())
        GTEST_SKIP() << "run without a Secret Service";
    KeychainRig rig;
    rig.backend.addUser(QStringLiteral("n@example.org"), QStringLiteral("pw"), QStringLiteral("Нина"));
    EXPECT_FALSE(rig.login(QStringLiteral("n@example.org")));
    EXPECT_EQ(rig.account->errorMessage(), QString::fromUtf8(AccountTexts::keychain));
    EXPECT_FALSE(rig.account->hasSession());
    EXPECT_FALSE(rig.account->user());
    EXPECT_FALSE(rig.preferences.contains(rig.account->profileKey()));
    const QString token = rig.backend.lastIssuedToken();
    // A token was issued, so the sign-in got past the backend and the file search below has
    // something real to look for.
    ASSERT_FALSE(token.isEmpty());
    rig.preferences.flush();
    EXPECT_EQ(filesContaining(token), QStringList());
    rig.reopen();
    EXPECT_FALSE(rig.account->hasSession());
}

} // namespace
