// The browser and director servers on real loopback sockets, timed by a
// hand-stepped clock, with a recogniser driven by the test.
#include "remote/RemoteTestSupport.h"

#include "common/FakeReadingRecognizer.h"
#include "common/LongScript.h"
#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "core/NotchSettings.h"
#include "core/Presets.h"
#include "core/ScriptLimits.h"
#include "remote/BrowserServer.h"
#include "remote/DirectorServer.h"
#include "remote/RemoteListeners.h"
#include "session/ReadingSession.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include "common/TestSupport.h"

using namespace remotetest;
using namespace std::chrono_literals;

namespace {

QByteArray bodyOf(const QByteArray &response)
{
    return response.mid(response.indexOf("\r\n\r\n") + 4);
}

struct ServerRig
{
    ServerRig()
    {
        settings.setBrowserServerPort(freePortPair());
        settings.setDirectorServerPort(freePortPair());
    }

    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            clock.advance(100ms);
            settle(5);
        }
    }

    MemoryPreferencesStore store;
    NotchSettings settings{&store};
    ManualClock clock;
    FakeReadingRecognizer recognizer;
    ReadingSession session{&recognizer};
    bool paused = false;
    BrowserServer browser{{&settings, &clock, [this] { return paused; }}};
    DirectorServer director{{&settings, &clock, {}}};
};

class BrowserServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rig.browser.start();
        ASSERT_TRUE(rig.browser.isRunning());
    }
    quint16 http() const { return rig.settings.browserServerPort(); }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(http()); }

    ServerRig rig;
};

class DirectorServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rig.director.onSetText = [this](const DirectorServer::Script &script) {
            setTexts.append(script.text);
            pages.append(script.page.words);
            events.append(QStringLiteral("set %1").arg(script.page.words.size()));
        };
        rig.director.onUpdateText = [this](const DirectorServer::Script &script, int read) {
            updates.append({script.text, read});
            pages.append(script.page.words);
            events.append(QStringLiteral("update %1").arg(script.page.words.size()));
        };
        rig.director.onStop = [this] {
            ++stops;
            events.append(QStringLiteral("stop"));
        };
        rig.director.start();
        ASSERT_TRUE(rig.director.isRunning());
    }
    quint16 http() const { return rig.settings.directorServerPort(); }
    quint16 ws() const { return quint16(http() + 1); }
    QByteArray auth(const QString &token) const
    {
        return DirectorCommand{QStringLiteral("auth"), token, std::nullopt}.toJson();
    }
    // A viewer that sent the right token.
    std::unique_ptr<Viewer> director()
    {
        auto viewer = std::make_unique<Viewer>();
        EXPECT_TRUE(viewer->open(ws()));
        viewer->send(auth(rig.director.authToken()));
        settle();
        return viewer;
    }

    ServerRig rig;
    QStringList setTexts;
    QList<std::pair<QString, int>> updates;
    // The prepared words of every script, and every callback in order.
    QList<QStringList> pages;
    QStringList events;
    int stops = 0;
};

} // namespace

// ---- the page ---------------------------------------------------------------

TEST_F(BrowserServerTest, AnswersAnyRequestWithTheExactPageAndItsByteLength)
{
    const QByteArray page = BrowserServer::generateHTML(quint16(http() + 1));
    ASSERT_TRUE(page.contains("const WSP=" + QByteArray::number(http() + 1) + ",host=location.hostname;"));
    // The page holds multi-byte characters: its length in bytes is not in characters.
    ASSERT_NE(QString::fromUtf8(page).size(), page.size());
    const QByteArray expected = "HTTP/1.1 200 OK\r\n"
                                "Content-Type: text/html; charset=utf-8\r\n"
                                "Content-Length: "
                                + QByteArray::number(page.size())
                                + "\r\n"
                                  "Cache-Control: no-cache\r\n"
                                  "Connection: close\r\n\r\n"
                                + page;
    for (const QByteArray &request :
         {getRequest(host()), getRequest(host(), "/other/path?x=1"),
          "POST /x HTTP/1.0\r\nHost: " + host() + "\r\nContent-Length: 0\r\n\r\n"}) {
        EXPECT_EQ(exchange(http(), request), expected) << request.toStdString();
    }
    // Two requests on one connection: one answer, then the connection closes.
    EXPECT_EQ(exchange(http(), getRequest(host()) + getRequest(host())), expected);
}

TEST_F(BrowserServerTest, ThePagePortFollowsTheSettingBeforeARestart)
{
    const quint16 listening = http();
    const QByteArray listeningHost = host();
    rig.settings.setBrowserServerPort(9100);
    const QByteArray body = bodyOf(exchange(listening, getRequest(listeningHost)));
    // The Host names the listening port; the page carries the new setting's push port.
    EXPECT_TRUE(body.contains("const WSP=9101,")) << body.left(200).toStdString();
}

TEST_F(BrowserServerTest, OnlyRequestsAddressedToThisComputerAreAnswered)
{
    const QByteArray port = QByteArray::number(http());
    const QByteArray other = QByteArray::number(http() + 7);
    struct Row
    {
        QByteArray request;
        bool answered;
    };
    const QList<Row> rows = {
        {getRequest("127.0.0.1:" + port), true},
        {getRequest("localhost:" + port), true},
        {getRequest("LocalHost:" + port), true},
        {getRequest("[::1]:" + port), true},
        {getRequest("evil.example:" + port), false},
        {getRequest("127.0.0.1.evil.example:" + port), false},
        {getRequest("127.0.0.1:" + other), false},
        {getRequest("127.0.0.1"), false},
        {getRequest("127.0.0.1:" + port + "@evil.example"), false},
        {getRequest("[::1]"), false},
        {"GET / HTTP/1.1\r\nUser-Agent: none\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n\r\n", false},
        {"garbage\r\n\r\n", false},
        // Only the port's digits as browsers write them: no blank, sign,
        // leading zero or NUL around them.
        {getRequest("127.0.0.1: " + port), false},
        {getRequest("127.0.0.1:+" + port), false},
        {getRequest("127.0.0.1:0" + port), false},
        {getRequest("127.0.0.1:" + port + QByteArray("\v\0x", 3)), false},
        {getRequest("127.0.0.1" + QByteArray("\0", 1) + ".evil.example:" + port), false},
    };
    for (const Row &row : rows) {
        const QByteArray answer = exchange(http(), row.request);
        EXPECT_EQ(answer.startsWith("HTTP/1.1 200 OK\r\n"), row.answered) << row.request.toStdString();
        if (!row.answered) {
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 403 Forbidden\r\n")) << answer.toStdString();
        }
    }
}

TEST_F(BrowserServerTest, UnfinishedRequestsCloseAtTheDeadlineAndGiveWayDeviceByDevice)
{
    // An unfinished request is closed 3 s after acceptance, however it drips.
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, http());
    ASSERT_TRUE(idle.waitForConnected(5000));
    idle.write("GET / HTTP/1.1\r\nHost: 127.0.0.1");
    settle();
    rig.clock.advance(2900ms);
    idle.write(":");
    settle();
    EXPECT_EQ(idle.state(), QAbstractSocket::ConnectedState);
    rig.clock.advance(100ms);
    EXPECT_TRUE(QTest::qWaitFor([&] { return idle.state() == QAbstractSocket::UnconnectedState; }, pelquin::test::deadlineMs));

    const auto waitConnected = [](const std::vector<std::unique_ptr<QTcpSocket>> &sockets) {
        return QTest::qWaitFor(
            [&] {
                return std::all_of(sockets.begin(), sockets.end(),
                                   [](const auto &s) { return s->state() != QAbstractSocket::ConnectingState; });
            },
            5000);
    };
    const auto open = [](const std::vector<std::unique_ptr<QTcpSocket>> &sockets) {
        return std::count_if(sockets.begin(), sockets.end(),
                             [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; });
    };
    // A device holds eight unfinished requests; its ninth closes its oldest.
    std::vector<std::unique_ptr<QTcpSocket>> first;
    for (int i = 0; i < 9; ++i) {
        first.push_back(socketFrom(device(1), http()));
        ASSERT_TRUE(waitConnected(first));
        settle(10);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return first[0]->state() == QAbstractSocket::UnconnectedState; }, pelquin::test::deadlineMs));
    settle();
    EXPECT_EQ(open(first), 8);

    // 64 in all: a newcomer from yet another device closes the oldest
    // request of a device holding the most.
    std::vector<std::unique_ptr<QTcpSocket>> others;
    for (int d = 3; d < 10; ++d) {
        for (int i = 0; i < 8; ++i)
            others.push_back(socketFrom(device(d), http()));
        ASSERT_TRUE(waitConnected(others));
        settle(20);
    }
    settle();
    EXPECT_EQ(open(first) + open(others), 64);
    const QByteArray answer = exchangeFrom(device(20), http(), getRequest(host()));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return first[1]->state() == QAbstractSocket::UnconnectedState; }, pelquin::test::deadlineMs));
    settle();
    EXPECT_EQ(open(first) + open(others), 63);
}

TEST_F(DirectorServerTest, ServesItsPageWithoutTheTokenAndNeverCached)
{
    const QByteArray answer = exchange(http(), getRequest("localhost:" + QByteArray::number(http())));
    const QByteArray page = DirectorServer::generateHTML(ws());
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                          + QByteArray::number(page.size())
                          + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page);
    EXPECT_TRUE(page.contains("const WSP=" + QByteArray::number(ws()) + ",host=location.hostname;"));
    ASSERT_EQ(rig.director.authToken().size(), 64);
    EXPECT_FALSE(answer.contains(rig.director.authToken().toLatin1()));
}

// ---- the browser's state ----------------------------------------------------

TEST(BrowserProgress, TimedProgressCountsCharactersOfWholeAndPartWords)
{
    // "ab cde": 6 characters; a flag and a family emoji are one character each.
    const QList<int> abCde = {2, 3};
    struct Row
    {
        double progress;
        qint64 offset;
    };
    for (const Row &row : {Row{0, 0}, Row{0.5, 1}, Row{1, 3}, Row{1.5, 4}, Row{1.99, 5}, Row{2, 6}, Row{9, 6}}) {
        EXPECT_EQ(BrowserServer::charOffsetForWordProgress(abCde, row.progress, 6), row.offset) << row.progress;
    }
    EncodedWords words({QStringLiteral("🇺🇦"), QStringLiteral("👩‍👩‍👧x"), QStringLiteral("é")});
    EXPECT_EQ(words.lengths(), (QList<int>{1, 2, 1}));
    EXPECT_EQ(BrowserServer::charOffsetForWordProgress(words.lengths(), 2.5, 6), 2 + 3);
}

TEST_F(BrowserServerTest, StatesFollowTheModeThePauseAndThePageEnd)
{
    // "ab cde" (6 characters); speed 5 words a second = half a word a tick.
    rig.settings.setScrollSpeed(5);
    struct Row
    {
        ListeningMode mode;
        bool nextPage;
        bool paused;
        bool listening;
        bool speaking;
        int recognized;
        int ticks;
        qint64 highlighted;
        bool done;
    };
    const QList<Row> rows = {
        // Word tracking reads the recogniser, capped at the page.
        {ListeningMode::wordTracking, false, false, false, false, 4, 1, 4, false},
        {ListeningMode::wordTracking, false, false, false, false, 9, 1, 6, true},
        {ListeningMode::wordTracking, true, true, false, false, 6, 1, 6, true},
        // Classic: half a word a tick; the last page never reports done.
        {ListeningMode::classic, false, false, false, false, 0, 1, 1, false},
        {ListeningMode::classic, false, false, false, false, 0, 3, 4, false},
        {ListeningMode::classic, false, false, false, false, 0, 10, 6, false},
        {ListeningMode::classic, true, false, false, false, 0, 10, 6, true},
        {ListeningMode::classic, true, true, false, false, 0, 10, 0, false},
        // Silence-paused moves only while listening and hearing speech.
        {ListeningMode::silencePaused, false, false, true, false, 0, 3, 0, false},
        {ListeningMode::silencePaused, false, false, false, true, 0, 3, 0, false},
        {ListeningMode::silencePaused, false, false, true, true, 0, 3, 4, false},
    };
    for (const Row &row : rows) {
        rig.settings.setListeningMode(row.mode);
        rig.paused = row.paused;
        rig.recognizer.setIsListening(row.listening);
        rig.recognizer.setIsSpeaking(row.speaking);
        rig.recognizer.setRecognizedCharCount(row.recognized);
        rig.browser.showContent(&rig.session, {QStringLiteral("ab"), QStringLiteral("cde")}, 6, row.nextPage);
        BrowserState state;
        for (int i = 0; i < row.ticks; ++i)
            state = rig.browser.nextState();
        const std::string label = rawValue(row.mode).toStdString() + " ticks " + std::to_string(row.ticks)
                                  + (row.paused ? " paused" : "") + (row.nextPage ? " next" : "");
        EXPECT_EQ(state.highlightedCharCount, row.highlighted) << label;
        EXPECT_EQ(state.isDone, row.done) << label;
        EXPECT_EQ(state.highlightWords, row.mode == ListeningMode::wordTracking) << label;
        EXPECT_TRUE(state.isActive);
        EXPECT_EQ(state.isListening, row.listening) << label;
    }
    // A page change starts the timed position over, even with the same words.
    rig.settings.setListeningMode(ListeningMode::classic);
    rig.paused = false;
    rig.browser.showContent(&rig.session, {QStringLiteral("ab"), QStringLiteral("cde")}, 6, false);
    rig.browser.nextState();
    rig.browser.nextState();
    rig.browser.updateContent({QStringLiteral("ab"), QStringLiteral("cde")}, 6, false);
    EXPECT_EQ(rig.browser.nextState().highlightedCharCount, 1);
}

TEST_F(BrowserServerTest, ViewersGetTheWholeStateTenTimesASecondAndOneInactiveStateAtTheEnd)
{
    rig.settings.setListeningMode(ListeningMode::wordTracking);
    rig.settings.setFontColorPreset(FontColorPreset::yellow);
    rig.recognizer.setAudioLevels({0.25, 0.5});
    rig.recognizer.setLastSpokenText(QStringLiteral("said \"this\""));
    rig.recognizer.setRecognizedCharCount(3);
    const QStringList words = {QStringLiteral("<img src=x onerror=alert(1)>"), QStringLiteral("Привет"),
                               QStringLiteral("👩‍👩‍👧")};
    rig.browser.showContent(&rig.session, words, 37, true);

    Viewer viewer;
    ASSERT_TRUE(viewer.open(quint16(http() + 1)));
    rig.tick(3);
    ASSERT_TRUE(viewer.waitForMessages(3));
    EXPECT_EQ(viewer.messages.size(), 3); // unchanged states are sent all the same
    const QJsonObject state = viewer.last();
    QStringList keys = state.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"audioLevels", "cueColor", "fontColor", "hasNextPage", "highlightWords",
                                 "highlightedCharCount", "isActive", "isDone", "isListening", "lastSpokenText",
                                 "totalCharCount", "words"}));
    EXPECT_EQ(state.value("words").toArray().toVariantList(), QVariant(words).toList());
    EXPECT_EQ(state.value("highlightedCharCount").toInt(), 3);
    EXPECT_EQ(state.value("totalCharCount").toInt(), 37);
    EXPECT_EQ(state.value("audioLevels").toArray().toVariantList(), (QVariantList{0.25, 0.5}));
    EXPECT_EQ(state.value("fontColor").toString(), QStringLiteral("rgb(255,214,10)"));
    EXPECT_EQ(state.value("cueColor").toString(), QStringLiteral("#ffffff"));
    EXPECT_EQ(state.value("lastSpokenText").toString(), QStringLiteral("said \"this\""));
    EXPECT_TRUE(state.value("hasNextPage").toBool());
    EXPECT_TRUE(state.value("isActive").toBool());

    rig.browser.hideContent();
    ASSERT_TRUE(viewer.waitForMessages(4));
    rig.tick(5);
    settle(100);
    ASSERT_EQ(viewer.messages.size(), 4);
    EXPECT_EQ(viewer.messages.last(),
              QStringLiteral("{\"words\":[],\"highlightedCharCount\":0,\"totalCharCount\":0,\"audioLevels\":[],"
                             "\"isListening\":false,\"isDone\":false,\"fontColor\":\"#ffffff\",\"cueColor\":"
                             "\"#ffffff\",\"hasNextPage\":false,\"isActive\":false,\"highlightWords\":true,"
                             "\"lastSpokenText\":\"\"}"));

    // A page that connects again while nothing is read (a restarted server, a
    // phone back on the network) is told so at once, not left showing the
    // words it had.
    Viewer returning;
    ASSERT_TRUE(returning.open(quint16(http() + 1)));
    ASSERT_TRUE(returning.waitForMessages(1));
    EXPECT_EQ(returning.messages.last(), viewer.messages.last());
    rig.tick(5);
    settle(100);
    EXPECT_EQ(returning.messages.size(), 1);
}

TEST_F(BrowserServerTest, TimedProgressMovesOnlyWhileAViewerWatches)
{
    rig.settings.setListeningMode(ListeningMode::classic);
    rig.settings.setScrollSpeed(10); // one word a tick
    rig.browser.showContent(&rig.session, {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")},
                            13, false);
    rig.tick(5); // nobody watches: the position stays
    Viewer viewer;
    ASSERT_TRUE(viewer.open(quint16(http() + 1)));
    rig.tick(1);
    ASSERT_TRUE(viewer.waitForMessages(1));
    EXPECT_EQ(viewer.last().value("highlightedCharCount").toInt(), 4);
}

TEST_F(BrowserServerTest, WebSocketOriginsOfOtherSitesAreRefused)
{
    const QString port = QString::number(http());
    struct Row
    {
        QString origin;
        bool accepted;
    };
    for (const Row &row : {Row{QString(), true}, Row{"http://127.0.0.1:" + port, true},
                           Row{"http://localhost:" + port, true}, Row{"http://[::1]:" + port, true},
                           Row{"http://evil.example:" + port, false}, Row{"http://127.0.0.1", false},
                           Row{"http://127.0.0.1:" + QString::number(http() + 1), false},
                           Row{"https://127.0.0.1:" + port, false}, Row{QStringLiteral("null"), false}}) {
        Viewer viewer(row.origin);
        EXPECT_EQ(viewer.open(quint16(http() + 1)), row.accepted) << row.origin.toStdString();
    }
}

TEST_F(BrowserServerTest, ViewersGiveWayDeviceByDeviceLongestIdleFirst)
{
    const quint16 push = quint16(http() + 1);
    const auto openAll = [&](std::vector<std::unique_ptr<DeviceViewer>> &viewers, int device, int count) {
        for (int i = 0; i < count; ++i) {
            viewers.push_back(std::make_unique<DeviceViewer>(remotetest::device(device)));
            if (!viewers.back()->open(push))
                return false;
            rig.clock.advance(1s); // each arrives a second after the one before
        }
        return true;
    };
    // A device holds eight; its ninth takes the place of its longest idle
    // one: the first, unless the first has spoken since.
    std::vector<std::unique_ptr<DeviceViewer>> phone;
    ASSERT_TRUE(openAll(phone, 1, 8));
    phone[0]->send("still here");
    settle();
    ASSERT_TRUE(openAll(phone, 1, 1));
    EXPECT_TRUE(phone[1]->waitForClose());
    settle();
    EXPECT_FALSE(phone[0]->closed);
    EXPECT_EQ(rig.browser.connectionCount(), 8);

    // Full house (32): a newcomer from a ninth device closes the longest
    // idle viewer of a device holding the most.
    std::vector<std::unique_ptr<DeviceViewer>> tablets;
    ASSERT_TRUE(openAll(tablets, 2, 8));
    std::vector<std::unique_ptr<DeviceViewer>> singles;
    for (int d = 10; d < 26; ++d)
        ASSERT_TRUE(openAll(singles, d, 1));
    EXPECT_EQ(rig.browser.connectionCount(), 32);
    std::vector<std::unique_ptr<DeviceViewer>> newcomer;
    ASSERT_TRUE(openAll(newcomer, 30, 1));
    EXPECT_TRUE(phone[2]->waitForClose());
    settle();
    EXPECT_EQ(rig.browser.connectionCount(), 32);
    EXPECT_FALSE(newcomer[0]->closed);
    for (const auto &s : singles)
        EXPECT_FALSE(s->closed);

    // When every viewer is the only one of its device, a newcomer is refused.
    phone.clear();
    tablets.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.browser.connectionCount() == 17; }, pelquin::test::deadlineMs));
    for (int d = 40; d < 55; ++d)
        ASSERT_TRUE(openAll(singles, d, 1));
    EXPECT_EQ(rig.browser.connectionCount(), 32);
    DeviceViewer refused(remotetest::device(60));
    refused.open(push);
    EXPECT_TRUE(refused.waitForClose());
    for (const auto &s : singles)
        EXPECT_FALSE(s->closed);
}

TEST_F(BrowserServerTest, LimitsHandshakesAndMessageSizes)
{
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < 2; ++i) {
        viewers.push_back(std::make_unique<Viewer>());
        ASSERT_TRUE(viewers.back()->open(quint16(http() + 1))) << i;
    }
    // Messages are read and dropped; one above 4 KiB closes the connection.
    viewers[0]->send(QByteArray(4000, 'a'));
    viewers[1]->send(QByteArray(5000, 'a'));
    EXPECT_TRUE(viewers[1]->waitForClose());
    settle();
    EXPECT_FALSE(viewers[0]->closed);
    viewers.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.browser.connectionCount() == 0; }, pelquin::test::deadlineMs));

    // A connection that never finishes its handshake is closed after 5 s.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, quint16(http() + 1));
    ASSERT_TRUE(raw.waitForConnected(5000));
    settle();
    EXPECT_EQ(rig.browser.connectionCount(), 1);
    rig.clock.advance(4900ms);
    settle();
    EXPECT_EQ(raw.state(), QAbstractSocket::ConnectedState);
    rig.clock.advance(100ms);
    EXPECT_TRUE(QTest::qWaitFor([&] { return raw.state() == QAbstractSocket::UnconnectedState; }, pelquin::test::deadlineMs));
}

TEST(BrowserServerStall, AViewerThatStopsReadingIsClosedWhenItTakesNothingAndOnlyThen)
{
    // A stall time of two seconds keeps the test short.
    ServerRig rig;
    BrowserServer browser{{&rig.settings,
                           &rig.clock,
                           {},
                           BrowserServer::maxViewers,
                           BrowserServer::maxViewersPerAddress,
                           std::chrono::seconds(2)}};
    browser.start();
    QStringList words;
    for (int i = 0; i < 10000; ++i)
        words << QStringLiteral("слово%1").arg(i);
    browser.showContent(&rig.session, words, 10000 * 10, false);
    const quint16 push = quint16(rig.settings.browserServerPort() + 1);

    Viewer healthy;
    ASSERT_TRUE(healthy.open(push));
    // A client that takes the handshake and then reads nothing more.
    QTcpSocket slow;
    slow.setReadBufferSize(1024);
    slow.connectToHost(QHostAddress::LocalHost, push);
    ASSERT_TRUE(slow.waitForConnected(5000));
    slow.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(push)
               + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.connectionCount() == 2; }, pelquin::test::deadlineMs));
    settle(100);

    int ticks = 0;
    while (browser.connectionCount() == 2 && ticks < 400) {
        // The healthy viewer takes every state before the next is sent.
        rig.clock.advance(100ms);
        ASSERT_TRUE(healthy.waitForMessages(1)) << ticks;
        healthy.messages.clear();
        ++ticks;
    }
    EXPECT_EQ(browser.connectionCount(), 1) << ticks << " pushes";
    // Not before it could have taken nothing for two seconds.
    EXPECT_GE(ticks, 20);
    EXPECT_FALSE(healthy.closed);
    // The slow client finds its connection closed once it reads again.
    slow.setReadBufferSize(0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            slow.readAll();
            return slow.state() == QAbstractSocket::UnconnectedState;
        }, pelquin::test::deadlineMs));
}

TEST_F(BrowserServerTest, StopClosesViewersAndStartListensAgain)
{
    Viewer viewer;
    ASSERT_TRUE(viewer.open(quint16(http() + 1)));
    rig.browser.stop();
    EXPECT_FALSE(rig.browser.isRunning());
    EXPECT_TRUE(viewer.waitForClose());
    rig.browser.start();
    Viewer again;
    EXPECT_TRUE(again.open(quint16(http() + 1)));
}

TEST(LocalAddress, PrefersWiredAndWirelessInterfacesAndNeverTheLoopback)
{
    using A = BrowserServer::InterfaceAddress;
    struct Row
    {
        QList<A> addresses;
        std::optional<QString> chosen;
    };
    const QList<Row> rows = {
        {{{"lo", "127.0.0.1"}, {"docker0", "172.17.0.1"}, {"wlp2s0", "192.168.1.20"}}, "192.168.1.20"},
        {{{"docker0", "172.17.0.1"}, {"virbr0", "192.168.122.1"}}, "172.17.0.1"},
        {{{"eth0", "fe80::1"}, {"enp3s0", "10.0.0.5"}, {"eth1", "10.0.0.6"}}, "10.0.0.5"},
        {{{"lo", "127.0.0.1"}, {"lo", "::1"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Row &row : rows)
        EXPECT_EQ(BrowserServer::chooseLocalAddress(row.addresses), row.chosen);
}

// ---- the director -----------------------------------------------------------

TEST_F(DirectorServerTest, TokensAreNewPerStartAndWithoutRandomBytesTheServerStaysDown)
{
    const QString first = rig.director.authToken();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(first).hasMatch()) << first.toStdString();
    rig.director.start();
    EXPECT_NE(rig.director.authToken(), first);
    EXPECT_EQ(DirectorServer::pageAddress(QStringLiteral("192.168.1.20"), 7575, rig.director.authToken()),
              QStringLiteral("http://192.168.1.20:7575/#") + rig.director.authToken());

    DirectorServer starved({&rig.settings, &rig.clock, [](unsigned char *, std::size_t) { return false; }});
    rig.director.stop();
    starved.start();
    EXPECT_FALSE(starved.isRunning());
    EXPECT_TRUE(starved.authToken().isEmpty());
    EXPECT_FALSE(DirectorServer::tokenMatches(QString(), starved.authToken()));
}

TEST_F(DirectorServerTest, OnlyTheExactTokenSentFirstAuthenticates)
{
    const QString token = rig.director.authToken();
    struct Row
    {
        QByteArray first;
        bool kept;
    };
    const QList<Row> rows = {
        {auth(token), true},
        {auth(token.toUpper()), false},
        {auth(token.left(63)), false},
        {auth(QString()), false},
        {R"({"type":"auth"})", false},
        {DirectorCommand{"setText", QStringLiteral("Hi"), std::nullopt}.toJson(), false},
        {R"({"type":"stop"})", false},
    };
    for (const Row &row : rows) {
        Viewer viewer;
        ASSERT_TRUE(viewer.open(ws()));
        viewer.send(row.first);
        settle(100);
        if (!row.kept) {
            EXPECT_TRUE(viewer.waitForClose(2000)) << row.first.toStdString();
        } else {
            EXPECT_FALSE(viewer.closed);
        }
    }
    EXPECT_TRUE(setTexts.isEmpty());
    EXPECT_EQ(stops, 0);
}

TEST_F(DirectorServerTest, ConnectionsWithoutTheTokenCloseFiveSecondsAfterAcceptance)
{
    Viewer silent;
    Viewer confused; // invalid JSON is ignored, the deadline still holds
    Viewer late;
    Viewer prompt;
    for (Viewer *v : {&silent, &confused, &late, &prompt})
        ASSERT_TRUE(v->open(ws()));
    confused.send("{not json");
    prompt.send(auth(rig.director.authToken()));
    rig.clock.advance(4900ms);
    settle(100);
    late.send(auth(rig.director.authToken()));
    settle(100);
    for (Viewer *v : {&silent, &confused, &late, &prompt})
        EXPECT_FALSE(v->closed);
    rig.clock.advance(100ms);
    EXPECT_TRUE(silent.waitForClose());
    EXPECT_TRUE(confused.waitForClose());
    settle(100);
    EXPECT_FALSE(late.closed);
    EXPECT_FALSE(prompt.closed);
}

TEST_F(DirectorServerTest, TheSixthDirectorIsClosedAfterItsTokenUntilOneLeaves)
{
    std::vector<std::unique_ptr<Viewer>> five;
    for (int i = 0; i < DirectorServer::maxConnections; ++i)
        five.push_back(director());
    EXPECT_EQ(rig.director.directorCount(), 5);
    Viewer sixth;
    ASSERT_TRUE(sixth.open(ws()));
    sixth.send(auth(rig.director.authToken()));
    EXPECT_TRUE(sixth.waitForClose());
    settle();
    for (const auto &v : five)
        EXPECT_FALSE(v->closed);
    five.front()->socket->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.director.directorCount() == 4; }, pelquin::test::deadlineMs));
    auto later = director();
    settle(100);
    EXPECT_FALSE(later->closed);
    EXPECT_EQ(rig.director.directorCount(), 5);
}

TEST_F(DirectorServerTest, CommandsOfAnAuthenticatedDirectorReachTheCallbacks)
{
    auto viewer = director();
    viewer->send(R"({"type":"setText","text":"  Hello  "})");
    viewer->send(R"({"type":"updateText","text":"No count"})");
    viewer->send(R"({"type":"updateText","text":"Edited","readCharCount":-4})");
    viewer->send(R"({"type":"updateText","text":"Big","readCharCount":99999999999})");
    viewer->send(R"({"type":"auth","text":"again"})");
    viewer->send(R"({"type":"dance"})");
    viewer->send(R"({"type":"stop"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops == 1; }, pelquin::test::deadlineMs));
    EXPECT_EQ(setTexts, QStringList{QStringLiteral("  Hello  ")});
    ASSERT_EQ(updates.size(), 2);
    EXPECT_EQ(updates[0], std::make_pair(QStringLiteral("Edited"), -4));
    EXPECT_EQ(updates[1], std::make_pair(QStringLiteral("Big"), INT_MAX));
    // Each script arrives with its page prepared (from the trimmed text).
    EXPECT_EQ(pages, (QList<QStringList>{{"Hello"}, {"Edited"}, {"Big"}}));
    EXPECT_FALSE(viewer->closed);

    // A long script is prepared away from the main thread, and what comes
    // after it still arrives after it.
    events.clear();
    QByteArray words;
    for (int i = 0; i < 20000; ++i)
        words += "word ";
    viewer->send(R"({"type":"setText","text":")" + words + "\"}");
    viewer->send(R"({"type":"updateText","text":"Short","readCharCount":0})");
    viewer->send(R"({"type":"stop"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops == 2; }, pelquin::test::deadlineMs));
    EXPECT_EQ(events, (QStringList{"set 20000", "update 1", "stop"}));

    // A message above 1 MiB closes the connection; one below does not.
    viewer->send(R"({"type":"setText","text":")" + QByteArray(900 * 1024, 'a') + "\"}");
    ASSERT_TRUE(QTest::qWaitFor([&] { return setTexts.size() == 3; }, pelquin::test::deadlineMs));
    viewer->send(QByteArray((1 << 20) + 16, ' '));
    EXPECT_TRUE(viewer->waitForClose());
}

// A director's message is capped by its socket far below the script's
// length limit, so that cap is the limit a director meets: the largest
// script one message holds is taken, and a longer one is refused by the
// socket itself, with the close code for a message too big, to its sender
// only.
TEST_F(DirectorServerTest, AScriptLongerThanOneMessageHoldsIsRefusedToItsDirectorOnly)
{
    // Even one byte a character, a message holds fewer than a script may have.
    ASSERT_LT(DirectorServer::maxMessageBytes, ScriptLimits::maxCharacters);
    const auto setText = [](const QString &text) {
        return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("setText")},
                                         {QStringLiteral("text"), text}})
            .toJson(QJsonDocument::Compact);
    };
    // Short Cyrillic lines (two bytes a letter, "\n" escaped), topped up
    // with ASCII letters to exactly the largest message.
    QString largest = longScript(DirectorServer::maxMessageBytes / 2);
    largest += QString(DirectorServer::maxMessageBytes - setText(largest).size(), QLatin1Char('a'));
    ASSERT_EQ(setText(largest).size(), DirectorServer::maxMessageBytes);
    const QString longer = largest + QLatin1Char('a');

    auto sender = director();
    auto other = director();
    // One frame a message, as a browser sends it (the socket counts the
    // frames of a split message in decoded characters, not bytes).
    sender->socket->setOutgoingFrameSize(quint64(2 * DirectorServer::maxMessageBytes));
    sender->send(setText(largest));
    sender->send(R"({"type":"stop"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops == 1; }, 60000));
    ASSERT_EQ(setTexts.size(), 1);
    EXPECT_TRUE(setTexts.first() == largest);

    sender->send(setText(longer));
    ASSERT_TRUE(sender->waitForClose(60000));
    EXPECT_EQ(sender->socket->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    // The other director still commands; nothing of the refused script arrived.
    other->send(R"({"type":"stop"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops == 2; }, 60000));
    EXPECT_FALSE(other->closed);
    EXPECT_EQ(setTexts.size(), 1);
    EXPECT_TRUE(updates.isEmpty());
}

TEST_F(DirectorServerTest, StatesGoOnlyToAuthenticatedDirectorsAndOnlyWhenTheyChange)
{
    rig.recognizer.setRecognizedCharCount(2);
    rig.recognizer.setAudioLevels({0.5});
    rig.director.showContent(&rig.session, {QStringLiteral("ab"), QStringLiteral("cd")}, 5);
    Viewer stranger;
    ASSERT_TRUE(stranger.open(ws()));
    auto viewer = director();
    rig.tick(1);
    ASSERT_TRUE(viewer->waitForMessages(1));
    rig.tick(5);
    settle(100);
    EXPECT_EQ(viewer->messages.size(), 1); // unchanged: sent once
    EXPECT_TRUE(stranger.messages.isEmpty());
    const QJsonObject state = viewer->last();
    EXPECT_EQ(state.value("highlightedCharCount").toInt(), 2);
    EXPECT_EQ(state.value("totalCharCount").toInt(), 5);
    EXPECT_TRUE(state.value("isActive").toBool());
    EXPECT_FALSE(state.value("isDone").toBool());
    EXPECT_FALSE(state.contains("highlightWords"));

    rig.recognizer.setRecognizedCharCount(8);
    rig.tick(1);
    ASSERT_TRUE(viewer->waitForMessages(2));
    EXPECT_EQ(viewer->last().value("highlightedCharCount").toInt(), 5);
    EXPECT_TRUE(viewer->last().value("isDone").toBool());

    // A director that comes (back) after a restart gets the present state
    // at once, and nothing more while it stays the same.
    rig.director.start();
    EXPECT_TRUE(viewer->waitForClose());
    rig.director.showContent(&rig.session, {QStringLiteral("ab"), QStringLiteral("cd")}, 5);
    auto reloaded = director();
    ASSERT_TRUE(reloaded->waitForMessages(1));
    EXPECT_EQ(reloaded->messages.first(), viewer->messages.last());
    rig.tick(3);
    settle(100);
    EXPECT_EQ(reloaded->messages.size(), 1);

    rig.director.hideContent();
    ASSERT_TRUE(reloaded->waitForMessages(2));
    EXPECT_FALSE(reloaded->last().value("isActive").toBool());
    rig.director.hideContent();
    settle(100);
    EXPECT_EQ(reloaded->messages.size(), 2);
}

// A long page's state is made off the main thread and framed by the
// server itself: it must reach the page as the very JSON of the state, in
// frames a WebSocket puts back together, and a state made meanwhile must
// never be followed by the older one.
TEST_F(DirectorServerTest, ALongPageStateArrivesAsItsJsonAndNeverAfterANewerState)
{
    const auto page = [](const QString &tag) {
        QStringList words;
        for (int i = 0; i < 60000; ++i)
            words << (i % 3 == 0 ? QStringLiteral("слово") : i % 3 == 1 ? QStringLiteral("\"%1\\\t").arg(tag) : tag);
        return words;
    };
    rig.recognizer.setRecognizedCharCount(3);
    rig.recognizer.setAudioLevels({0.25, 0.5});
    auto viewer = director();
    ASSERT_TRUE(viewer->waitForMessages(1)); // nothing being read yet
    viewer->messages.clear();
    const auto stateOf = [this](const EncodedWords &encoded) {
        DirectorState state;
        state.words = &encoded;
        state.highlightedCharCount = 3;
        state.totalCharCount = 700000;
        state.isActive = true;
        state.isListening = rig.session.isListening();
        state.fontColor = cssColor(rig.settings.fontColorPreset());
        state.cueColor = cssColor(rig.settings.cueColorPreset());
        state.lastSpokenText = rig.session.lastSpokenText();
        for (qreal level : rig.session.audioLevels())
            state.audioLevels.append(double(level));
        return state.toJson().value_or(QByteArray());
    };

    const QStringList first = page(QStringLiteral("a"));
    rig.director.showContent(&rig.session, first, 700000);
    rig.tick(1);
    ASSERT_TRUE(viewer->waitForMessages(1, 60000));
    const QByteArray expected = stateOf(EncodedWords(first));
    // Set-up: more than one frame's worth, and made off the main thread.
    ASSERT_GT(expected.size(), RemoteListeners::frameSize);
    ASSERT_GT(EncodedWords(first).json().size(), DirectorServer::encodedAtOnceBytes);
    EXPECT_TRUE(viewer->messages.first().toUtf8() == expected);

    // The second page's state is being made when the reading ends: the
    // inactive state goes out, and the second page's never after it.
    rig.director.updateContent(page(QStringLiteral("b")), 700000);
    rig.clock.advance(100ms);
    rig.director.hideContent();
    const QStringList third = page(QStringLiteral("c"));
    rig.director.showContent(&rig.session, third, 700000);
    rig.clock.advance(100ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->messages.size() >= 3 && viewer->messages.last().size() > 1000; },
                                60000));
    settle(100);
    ASSERT_EQ(viewer->messages.size(), 3);
    EXPECT_FALSE(viewer->messages[1].contains(QLatin1String("\"b")));
    EXPECT_FALSE(QJsonDocument::fromJson(viewer->messages[1].toUtf8()).object().value("isActive").toBool());
    EXPECT_TRUE(viewer->messages[2].toUtf8() == stateOf(EncodedWords(third)));

    // A director that comes now gets the same bytes.
    auto later = director();
    ASSERT_TRUE(later->waitForMessages(1, 60000));
    EXPECT_EQ(later->messages.first(), viewer->messages.last());
}

TEST_F(DirectorServerTest, WithOnlyStrangersTheInactiveStateIsKeptButNotSent)
{
    rig.director.showContent(&rig.session, {QStringLiteral("ab")}, 2);
    Viewer stranger;
    ASSERT_TRUE(stranger.open(ws()));
    rig.director.hideContent();
    auto viewer = director();
    ASSERT_TRUE(viewer->waitForMessages(1));
    EXPECT_FALSE(viewer->last().value("isActive").toBool());
    EXPECT_TRUE(stranger.messages.isEmpty());
}
