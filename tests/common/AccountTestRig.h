#pragma once

#include "account/PelquinAccount.h"
#include "common/AccountBackendStandIn.h"
#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "common/MemoryTokenStore.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include "common/TestSupport.h"

// An account service on a stand-in backend, an in-memory password store and
// preferences, and a hand-stepped clock. The browser is the test: opened
// pages are collected, and browse() follows one like a browser would.
struct AccountTestRig
{
    AccountBackendStandIn backend;
    MemoryPreferencesStore preferences;
    MemoryTokenStore tokens;
    ManualClock clock;
    QList<QUrl> opened;
    bool browserOpens = true;
    std::unique_ptr<PelquinAccount> account;

    explicit AccountTestRig(bool withOrigin = true)
    {
        EXPECT_TRUE(backend.start());
        make(withOrigin ? std::optional<QUrl>(QUrl(backend.origin())) : std::nullopt);
    }

    void make(std::optional<QUrl> origin)
    {
        account.reset();
        PelquinAccountOptions options;
        options.origin = std::move(origin);
        options.requestTimeout = std::chrono::seconds(20);
        options.browserTimeout = std::chrono::minutes(10);
        options.openBrowser = [this](const QUrl &url) {
            opened << url;
            return browserOpens;
        };
        account = std::make_unique<PelquinAccount>(std::move(options), preferences, tokens, clock);
        EXPECT_TRUE(QTest::qWaitFor([&] { return account->isLoaded(); }, pelquin::test::deadlineMs));
    }

    // Runs an operation with a callback taking R and waits for its answer.
    template <typename R, typename Start>
    R run(Start start)
    {
        std::optional<R> out;
        start([&out](R value) { out.emplace(std::move(value)); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, pelquin::test::deadlineMs));
        return out ? std::move(*out) : R{};
    }
    template <typename Start>
    void runVoid(Start start)
    {
        bool done = false;
        start([&done] { done = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, pelquin::test::deadlineMs));
    }

    // Signs in with a fresh stand-in user; the user's id.
    QString signIn(const QString &email = QStringLiteral("anna@example.org"))
    {
        const QString id = backend.addUser(email, QStringLiteral("secret1"), QStringLiteral("Анна"));
        const auto result = run<std::optional<PelquinAuthResult>>([&](auto done) {
            account->authenticate(false, QString(), email, QStringLiteral("secret1"), done);
        });
        EXPECT_TRUE(result && std::holds_alternative<PelquinSignedIn>(*result));
        return id;
    }

    QString storedToken() const { return tokens.secrets.value(account->originText()); }

    // What a browser does with the authorize page: fetch it and read where
    // it sends the user.
    QString browse(const QUrl &page)
    {
        QNetworkAccessManager network;
        QNetworkRequest request(page);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = network.get(request);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, pelquin::test::deadlineMs));
        const QString location = QString::fromUtf8(reply->rawHeader("Location"));
        delete reply;
        return location;
    }
};
