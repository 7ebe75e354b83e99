// The service drives both servers: real servers on loopback ports, the
// service on its own settings with a recogniser driven by the test.
#include "remote/RemoteTestSupport.h"

#include "common/ServiceHarness.h"
#include "remote/BrowserServer.h"
#include "remote/DirectorServer.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace remotetest;
using namespace std::chrono_literals;

namespace {

QVariantList wordsOf(const QJsonObject &state)
{
    return state.value("words").toArray().toVariantList();
}

void tick(ServiceHarness &h, int times = 1)
{
    for (int i = 0; i < times; ++i) {
        h.clock.advance(100ms);
        settle(5);
    }
}

} // namespace

TEST(RemoteService, BrowserViewersFollowSessionsPagesAndTheirEnd)
{
    ServiceHarness h(ListeningMode::wordTracking);
    h.settings->setBrowserServerPort(freePortPair());
    PrompterSession &session = h.service->session();
    BrowserServer &server = *session.browserServer();

    h.service->updateBrowserServer(); // off: stays stopped
    EXPECT_FALSE(server.isRunning());
    h.settings->setBrowserServerEnabled(true);
    h.service->updateBrowserServer();
    ASSERT_TRUE(server.isRunning());

    Viewer viewer;
    ASSERT_TRUE(viewer.open(server.wsPort()));
    h.service->setPages({QStringLiteral("First page here"), QStringLiteral("Second page")});
    ASSERT_TRUE(h.service->readCurrentPage());
    h.recognizer->setRecognizedCharCount(6);
    tick(h);
    ASSERT_TRUE(viewer.waitForMessages(1));
    EXPECT_EQ(wordsOf(viewer.last()), (QVariantList{"First", "page", "here"}));
    EXPECT_EQ(viewer.last().value("highlightedCharCount").toInt(), 6);
    EXPECT_TRUE(viewer.last().value("hasNextPage").toBool());

    session.jumpToPage(1);
    tick(h);
    ASSERT_TRUE(viewer.waitForMessages(2));
    EXPECT_EQ(wordsOf(viewer.last()), (QVariantList{"Second", "page"}));
    EXPECT_FALSE(viewer.last().value("hasNextPage").toBool());

    ASSERT_TRUE(closeSessionForTest(*h.service));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.last().value("isActive").toBool(); }, 5000));

    h.settings->setBrowserServerEnabled(false);
    h.service->updateBrowserServer();
    EXPECT_FALSE(server.isRunning());
    EXPECT_TRUE(viewer.waitForClose());
}

TEST(RemoteService, ADirectorSendsEditsAndStopsTheScript)
{
    ServiceHarness h(ListeningMode::classic);
    h.settings->setDirectorServerPort(freePortPair());
    PrompterSession &session = h.service->session();
    DirectorServer &server = *session.directorServer();
    h.settings->setDirectorModeEnabled(true);
    h.service->updateDirectorServer();
    ASSERT_TRUE(server.isRunning());

    Viewer page;
    ASSERT_TRUE(page.open(server.wsPort()));
    page.send(DirectorCommand{"auth", server.authToken(), std::nullopt}.toJson());
    page.send(R"({"type":"setText","text":"  Hello there\r\n\r\nfriends  "})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.service->directorIsReading(); }, 5000));
    EXPECT_EQ(h.settings->listeningMode(), ListeningMode::wordTracking);
    EXPECT_EQ(h.settings->storedListeningMode(), ListeningMode::classic);
    EXPECT_EQ(h.recognizer->words(), (QStringList{"Hello", "there", "friends"}));

    h.recognizer->setRecognizedCharCount(6);
    tick(h);
    ASSERT_TRUE(page.waitForMessages(1));
    EXPECT_TRUE(page.last().value("isActive").toBool());
    EXPECT_EQ(page.last().value("highlightedCharCount").toInt(), 6);

    // The edit keeps no more than the reader has read.
    page.send(R"({"type":"updateText","text":"Hello there dear friends","readCharCount":40})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.recognizer->textUpdates == 1; }, 5000));
    EXPECT_EQ(h.recognizer->recognizedCharCount(), 6);
    EXPECT_EQ(h.service->overlayController()->sourceText(), QStringLiteral("Hello there dear friends"));
    tick(h);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wordsOf(page.last()).size() == 4; }, 5000));

    page.send(R"({"type":"stop"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.service->directorIsReading(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.service->overlayController()->isShowing(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.last().value("isActive").toBool(); }, 5000));
    EXPECT_EQ(h.settings->listeningMode(), ListeningMode::classic);

    // Switching the setting off ends a running director session too.
    page.send(R"({"type":"setText","text":"Again"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.service->directorIsReading(); }, 5000));
    h.settings->setDirectorModeEnabled(false);
    h.service->updateDirectorServer();
    EXPECT_FALSE(server.isRunning());
    EXPECT_FALSE(h.service->directorIsReading());
    EXPECT_TRUE(page.waitForClose());
}
