// The running instance of the browser sign-in end-to-end test: it owns the
// application's bus name as the program does, serves the account backend
// stand-in, and starts a browser sign-in. What happens is printed on stdout,
// one line per event, for the test to read.
//   sign-in-probe success|cancelled
#include "account/AccountBrowserSignIn.h"
#include "account/AccountTokenStore.h"
#include "account/PelquinAccount.h"
#include "common/AccountBackendStandIn.h"
#include "platform/Clock.h"
#include "platform/PreferencesStore.h"
#include "platform/SingleInstance.h"

#include <QGuiApplication>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Pelquin"));
    QGuiApplication::setOrganizationName(QStringLiteral("Pelquin"));
    const bool cancels = application.arguments().value(1) == QLatin1String("cancelled");

    AccountBackendStandIn backend;
    if (!backend.start())
        return 2;
    backend.browserUserCancels = cancels;

    SingleInstance instance(QStringLiteral("app.pelquin.Pelquin"));
    if (!instance.claim() || !instance.hasBus()) {
        say(QStringLiteral("no bus name"));
        return 2;
    }

    PelquinAccountOptions options;
    options.origin = QUrl(backend.origin());
    options.browserTimeout = std::chrono::minutes(2);
    KeychainTokenStore tokens(options.keychainService);
    PelquinAccount account(options, userPreferences(), tokens, pelquin::Clock::system());

    // As the program routes a handed-over sign-in address.
    QObject::connect(&instance, &SingleInstance::openRequested, &account, [&](const QStringList &uris) {
        for (const QString &uri : uris) {
            if (!AccountBrowserSignIn::isCallbackAddress(uri))
                continue;
            const bool taken = account.handleBrowserCallback(uri);
            say(QStringLiteral("callback %1 exchanges=%2")
                    .arg(taken ? QStringLiteral("taken") : QStringLiteral("refused"))
                    .arg(backend.requestsFor("/api/auth/oauth/exchange").size()));
        }
    });

    const auto start = [&] {
        account.signIn(PelquinAuthProvider::google, [&](bool ok) {
            say(QStringLiteral("signed-in=%1 user=%2 busy=%3 error=[%4]")
                    .arg(ok)
                    .arg(account.user() ? account.user()->id : QStringLiteral("none"))
                    .arg(account.isBusy())
                    .arg(account.errorMessage()));
        });
    };
    QObject::connect(&account, &PelquinAccount::isWaitingForBrowserChanged, &account,
                     [](bool waiting) { say(QStringLiteral("waiting-for-browser=%1").arg(waiting)); });
    if (account.isLoaded())
        start();
    else
        QObject::connect(&account, &PelquinAccount::isLoadedChanged, &account, start, Qt::SingleShotConnection);
    return application.exec();
}
