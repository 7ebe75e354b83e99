#include "app/AppLifecycle.h"

#include <gtest/gtest.h>

#include <QUrl>

namespace {

TEST(AppLifecycle, ArgumentsBecomeRequests)
{
    using Request = AppLifecycle::Request;
    const std::pair<QStringList, Request> cases[] = {
        {{}, {}},
        {{QStringLiteral("--read-clipboard")}, {true, {}}},
        {{QStringLiteral("vexlome://read?text=Hi%20there")}, {false, {QStringLiteral("vexlome://read?text=Hi%20there")}}},
        {{QStringLiteral("talk.quorbell")}, {false, {QStringLiteral("file:///work/talk.quorbell")}}},
        {{QStringLiteral("../other/Talk.QUORBELL"), QStringLiteral("--unknown")},
         {false, {QStringLiteral("file:///other/Talk.QUORBELL")}}},
        {{QStringLiteral("/tmp/with space.quorbell")}, {false, {QStringLiteral("file:///tmp/with%20space.quorbell")}}},
    };
    for (const auto &[arguments, request] : cases)
        EXPECT_EQ(AppLifecycle::parseArguments(arguments, QStringLiteral("/work")), request)
            << arguments.join(QLatin1Char(' ')).toStdString();
}

TEST(AppLifecycle, DocumentExtensionIsComparedExactly)
{
    EXPECT_TRUE(AppLifecycle::isDocumentURL(QStringLiteral("file:///tmp/Talk.quorbell")));
    EXPECT_FALSE(AppLifecycle::isDocumentURL(QStringLiteral("file:///tmp/Talk.QUORBELL")));
    EXPECT_FALSE(AppLifecycle::isDocumentURL(QStringLiteral("vexlome://read?text=a.quorbell")));
    EXPECT_FALSE(AppLifecycle::isDocumentURL(QStringLiteral("file:///tmp/quorbell")));
}

} // namespace
