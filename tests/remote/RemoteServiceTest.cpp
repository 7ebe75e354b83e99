// The service drives both servers: real servers on loopback ports, the
// service on its own settings with a recogniser driven by the test.
#include "remote/RemoteTestSupport.h"

#include "common/ServiceHarness.h"
#include "core/ScriptLimits.h"
#include "remote/BrowserServer.h"
#include "remote/DirectorServer.h"

#include <QJsonArray>
#include <QThreadPool>

#include <gtest/gtest.h>
#include "common/TestSupport.h"

using namespace remotetest;
using namespace std::chrono_literals;

namespace {

// Takes the words out of a state message as a variant list, so a test can compare it with a
// literal list or ask for its size. A state without a "words" array gives an empty list rather
// than an error, so the size checks inside the waits are simply false until a full state arrives.
QVariantList wordsOf(const QJsonObject &state)
{
    return state.value("words").toArray().toVariantList();
}

// Moves the harness clock on by 100 ms per step. The settle after each step lets work due at that
// moment run before the next one, so several ticks are not one long jump.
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
    // The port is set before the server is first enabled, so it already has its own free port when
    // it starts.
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
    // Message counts are cumulative over the connection: 1 is the idle state sent on connecting, 2
    // the first page, 3 the second page.
    ASSERT_TRUE(viewer.waitForMessages(1)); // nothing is read yet
    EXPECT_FALSE(viewer.last().value("isActive").toBool());
    h.service->setPages({QStringLiteral("First page here"), QStringLiteral("Second page")});
    ASSERT_TRUE(h.service->readCurrentPage());
    // Six characters are "First" and the space behind it, so the highlight ends where "page"
    // begins.
    h.recognizer->setRecognizedCharCount(6);
    tick(h);
    ASSERT_TRUE(viewer.waitForMessages(2));
    EXPECT_EQ(wordsOf(viewer.last()), (QVariantList{"First", "page", "here"}));
    EXPECT_EQ(viewer.last().value("highlightedCharCount").toInt(), 6);
    EXPECT_TRUE(viewer.last().value("hasNextPage").toBool());

    session.jumpToPage(1);
    tick(h);
    ASSERT_TRUE(viewer.waitForMessages(3));
    EXPECT_EQ(wordsOf(viewer.last()), (QVariantList{"Second", "page"}));
    EXPECT_FALSE(viewer.last().value("hasNextPage").toBool());

    ASSERT_TRUE(closeSessionForTest(*h.service));
    // Waits on the content of the last message, not on a count, because the number of states sent
    // while the session closes is not fixed here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.last().value("isActive").toBool(); }, pelquin::test::deadlineMs));

    h.settings->setBrowserServerEnabled(false);
    h.service->updateBrowserServer();
    EXPECT_FALSE(server.isRunning());
    // Stopping the server must also end the viewer's connection, not only refuse new ones.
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
    // The token goes first and the script follows without waiting for an answer. One socket keeps
    // its messages in order, so the authentication is handled before the setText.
    page.send(DirectorCommand{"auth", server.authToken(), std::nullopt}.toJson());
    page.send(R"({"type":"setText","text":"  Hello there\r\n\r\nfriends  "})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.service->directorIsReading(); }, pelquin::test::deadlineMs));
    // The director's reading runs with word tracking whatever the user chose. Only the mode in
    // effect changes; the stored one stays classic, which is what the settings return to after the
    // stop.
    EXPECT_EQ(h.settings->listeningMode(), ListeningMode::wordTracking);
    EXPECT_EQ(h.settings->storedListeningMode(), ListeningMode::classic);
    // The outer spaces and the blank line between paragraphs yield no empty words: three words
    // remain.
    EXPECT_EQ(h.recognizer->words(), (QStringList{"Hello", "there", "friends"}));

    h.recognizer->setRecognizedCharCount(6);
    tick(h);
    // The first state (sent with the token) was the idle one.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !page.messages.isEmpty() && page.last().value("isActive").toBool(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(page.last().value("highlightedCharCount").toInt(), 6);

    // The edit keeps no more than the reader has read.
    page.send(R"({"type":"updateText","text":"Hello there dear friends","readCharCount":40})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.recognizer->textUpdates == 1; }, pelquin::test::deadlineMs));
    // The page claimed 40 characters, more than the 24 in the new text. The recogniser's own
    // position of 6 stands, so an edit cannot move the reading forward.
    EXPECT_EQ(h.recognizer->recognizedCharCount(), 6);
    EXPECT_EQ(h.service->overlayController()->sourceText(), QStringLiteral("Hello there dear friends"));
    tick(h);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wordsOf(page.last()).size() == 4; }, pelquin::test::deadlineMs));

    // From the stop on, the page is told the reading is over, also while
    // the prompter is still going away.
    const qsizetype beforeStop = page.messages.size();
    page.send(R"({"type":"stop"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.service->directorIsReading(); }, pelquin::test::deadlineMs));
    // The reading is over before the overlay has gone, so the clock is moved once in between and
    // once after, and states from both stretches fall into the loop below.
    tick(h);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.service->overlayController()->isShowing(); }, pelquin::test::deadlineMs));
    tick(h);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.last().value("isActive").toBool(); }, pelquin::test::deadlineMs));
    // Every message since the stop is checked, not just the last: one active state in between
    // would make the page show the reading as running again.
    for (qsizetype i = beforeStop; i < page.messages.size(); ++i)
        EXPECT_FALSE(QJsonDocument::fromJson(page.messages[i].toUtf8()).object().value("isActive").toBool()) << i;
    EXPECT_EQ(h.settings->listeningMode(), ListeningMode::classic);

    // Switching the setting off ends a running director session too.
    page.send(R"({"type":"setText","text":"Again"})");
    // The stop ended the reading but not the connection: the same page starts another without
    // sending its token again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.service->directorIsReading(); }, pelquin::test::deadlineMs));
    h.settings->setDirectorModeEnabled(false);
    h.service->updateDirectorServer();
    EXPECT_FALSE(server.isRunning());
    // Checked without a wait, so the reading has to be over by the time updateDirectorServer()
    // returns.
    EXPECT_FALSE(h.service->directorIsReading());
    EXPECT_TRUE(page.waitForClose());
}

namespace {

// A harness with the director server already running, and the browser server too if asked. The
// harness member is initialised before the constructor body runs, so the body can use it although
// it is declared last.
struct DirectorRig
{
    explicit DirectorRig(bool withBrowser = false)
    {
        h.settings->setDirectorServerPort(freePortPair());
        h.settings->setDirectorModeEnabled(true);
        h.service->updateDirectorServer();
        if (withBrowser) {
            h.settings->setBrowserServerPort(freePortPair());
            h.settings->setBrowserServerEnabled(true);
            h.service->updateBrowserServer();
        }
    }
    DirectorServer &server() { return *h.service->session().directorServer(); }
    // Opens a page and sends the token, but does not wait to be admitted; callers settle or wait
    // for the first message. It uses EXPECT because ASSERT needs a function returning void. The
    // caller owns the page.
    std::unique_ptr<Viewer> director()
    {
        auto page = std::make_unique<Viewer>();
        EXPECT_TRUE(page->open(server().wsPort()));
        page->send(DirectorCommand{"auth", server().authToken(), std::nullopt}.toJson());
        return page;
    }

    ServiceHarness h{ListeningMode::wordTracking};
};

} // namespace

TEST(RemoteService, AMegabyteScriptKeepsDirectorsAndViewersConnected)
{
    DirectorRig rig(true);
    Viewer phone;
    ASSERT_TRUE(phone.open(rig.h.service->session().browserServer()->wsPort()));
    auto first = rig.director();
    settle(100);

    // The largest script a director may send: words filling a message of
    // up to 1 MiB, which the socket caps below the script's length limit.
    QByteArray command = R"({"type":"setText","text":")";
    const qsizetype prefix = command.size();
    int words = 0;
    // The 32 bytes left free cover the last step: a word such as "word100000 " adds 11 bytes at
    // most and the closing part 5, so the command stays within the limit.
    while (command.size() < DirectorServer::maxMessageBytes - 32)
        command += "word" + QByteArray::number(words++) + ' ';
    command += "end\"}";
    // Counts the closing "end", which the loop did not.
    ++words;
    ASSERT_LE(command.size(), DirectorServer::maxMessageBytes);
    // The text is plain ASCII, so bytes equal characters. The closing quote and brace are counted
    // too, which only makes the check two stricter.
    ASSERT_EQ(ScriptLimits::checkCharacters(command.size() - prefix), std::nullopt);
    first->send(command);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.h.service->directorIsReading(); }, pelquin::test::deadlineMs));
    rig.h.recognizer->setRecognizedCharCount(40);
    tick(rig.h, 2);

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !first->messages.isEmpty() && wordsOf(first->last()).size() == words; }, pelquin::test::deadlineMs));
    // The state outgrows the command that caused it: as a JSON array each word carries two quotes
    // and a comma instead of one space. Outgoing messages therefore pass 1 MiB.
    EXPECT_GT(first->messages.last().toUtf8().size(), 1 << 20);
    EXPECT_TRUE(first->last().value("isActive").toBool());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !phone.messages.isEmpty() && wordsOf(phone.last()).size() == words; }, pelquin::test::deadlineMs));

    // A director that comes now is admitted and sent the reading at once.
    auto second = rig.director();
    ASSERT_TRUE(second->waitForMessages(1, 30000));
    EXPECT_TRUE(second->last().value("isActive").toBool());
    EXPECT_EQ(second->last().value("highlightedCharCount").toInt(), 40);
    EXPECT_EQ(wordsOf(second->last()).size(), words);
    // Leaves time for a late disconnect to show before the closed flags are read.
    settle(200);
    EXPECT_FALSE(first->closed);
    EXPECT_FALSE(second->closed);
    EXPECT_FALSE(phone.closed);
    EXPECT_EQ(rig.server().directorCount(), 2);
}

TEST(RemoteService, ADirectorComingAfterAnUnwatchedEndIsToldTheReadingEnded)
{
    DirectorRig rig;
    auto first = rig.director();
    settle(100);
    first->send(R"({"type":"setText","text":"Hello there friends"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.h.service->directorIsReading(); }, pelquin::test::deadlineMs));
    rig.h.recognizer->setRecognizedCharCount(6);
    tick(rig.h);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->last().value("isActive").toBool(); }, pelquin::test::deadlineMs));

    // The director's page goes away; the reading ends with nobody watching.
    first->socket->close();
    // The server must have noticed the departure first, otherwise the session would still end with
    // a director connected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.server().connectionCount() == 0; }, pelquin::test::deadlineMs));
    ASSERT_TRUE(closeSessionForTest(*rig.h.service));
    EXPECT_FALSE(rig.h.service->directorIsReading());

    auto late = rig.director();
    ASSERT_TRUE(late->waitForMessages(1));
    EXPECT_FALSE(late->last().value("isActive").toBool());
    EXPECT_EQ(late->last().value("totalCharCount").toInt(), 0);
    tick(rig.h, 3);
    // Three more ticks bring no second message: an unchanged idle state is not sent again.
    EXPECT_EQ(late->messages.size(), 1);
}

// Long scripts are prepared and laid out off the main thread; whatever
// finishes late, the last command sent decides what the prompter does.
TEST(RemoteService, LongScriptsSentBackToBackAreTakenInOrderAndAStopBehindThemHolds)
{
    // Numbers the words, as in "beta0 beta1", so the first word and the count tell which script
    // was taken.
    const auto script = [](const QString &word, int count) {
        QStringList words;
        for (int i = 0; i < count; ++i)
            words << word + QString::number(i);
        return words.join(QLatin1Char(' '));
    };
    DirectorRig rig;
    auto page = rig.director();
    settle(100);
    page->send(DirectorCommand{"setText", script("alpha", 3000), std::nullopt}.toJson());
    page->send(DirectorCommand{"setText", script("beta", 2500), std::nullopt}.toJson());
    // The first script starts the reading and is not counted as an update; the second arrives
    // during it and replaces the text, giving 1. The pointer is tested first because this wait
    // begins before any reading has started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.h.recognizer && rig.h.recognizer->textUpdates == 1; }, pelquin::test::deadlineMs));
    ASSERT_TRUE(rig.h.service->directorIsReading());
    EXPECT_EQ(rig.h.recognizer->words().size(), 2500);
    EXPECT_EQ(rig.h.recognizer->words().constFirst(), QStringLiteral("beta0"));

    page->send(DirectorCommand{"setText", script("gamma", 2000), std::nullopt}.toJson());
    page->send(R"({"type":"stop"})");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !rig.h.service->directorIsReading() && !rig.h.service->overlayController()->isShowing(); }, pelquin::test::deadlineMs));
    // Whatever was still being laid out finishes: nothing starts again.
    QThreadPool::globalInstance()->waitForDone();
    // The pool being empty is not enough: results handed back to the main thread still need its
    // event loop to run before they could restart anything.
    settle(100);
    EXPECT_FALSE(rig.h.service->directorIsReading());
    EXPECT_FALSE(rig.h.service->overlayController()->isShowing());
    // One update for the beta script and one for gamma.
    EXPECT_EQ(rig.h.recognizer->textUpdates, 2); // the third script came before the stop
}
