// The servers on a hostile network: one device (127.0.0.1) attacks without
// the token while another (127.0.0.2) loads the page, watches and directs.
// Real servers on loopback, timed by a hand-stepped clock.
#include "remote/RemoteTestSupport.h"

#include "common/FakeReadingRecognizer.h"
#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "core/NotchSettings.h"
#include "remote/BrowserServer.h"
#include "remote/DirectorServer.h"
#include "session/ReadingSession.h"

#include <sys/resource.h>

#include <gtest/gtest.h>
#include "common/TestSupport.h"

using namespace remotetest;
using namespace std::chrono_literals;

namespace {

const QHostAddress attacker = device(1);
const QHostAddress friendly = device(2);

struct AttackRig
{
    AttackRig()
    {
        settings.setBrowserServerPort(freePortPair());
        settings.setDirectorServerPort(freePortPair());
        browser.start();
        director.start();
        session.setPage(QStringLiteral("Hello there friends"));
        browser.showContent(&session, session.page().words, session.page().totalCharCount, false);
        director.showContent(&session, session.page().words, session.page().totalCharCount);
    }

    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            recognizer.setRecognizedCharCount(++read % 19);
            clock.advance(100ms);
            settle(5);
        }
    }

    QByteArray pageRequest(quint16 port) const { return getRequest("127.0.0.1:" + QByteArray::number(port)); }
    quint16 browserPage() const { return settings.browserServerPort(); }
    quint16 browserPush() const { return quint16(browserPage() + 1); }
    quint16 directorPage() const { return settings.directorServerPort(); }
    quint16 directorPush() const { return quint16(directorPage() + 1); }

    // A director on the friendly device: opens, sends the token, and is sent the present state.
    std::unique_ptr<DeviceViewer> friendlyDirector()
    {
        auto page = std::make_unique<DeviceViewer>(friendly);
        if (!page->open(directorPush()))
            return nullptr;
        page->send(DirectorCommand{QStringLiteral("auth"), director.authToken(), std::nullopt}.toJson());
        if (!page->waitForMessages(1, 3000) || page->closed)
            return nullptr;
        return page;
    }

    MemoryPreferencesStore store;
    NotchSettings settings{&store};
    ManualClock clock;
    FakeReadingRecognizer recognizer;
    ReadingSession session{&recognizer};
    BrowserServer browser{{&settings, &clock, {}}};
    DirectorServer director{{&settings, &clock, {}}};
    int read = 0;
};

// Keeps `count` sockets of `kind` from the attacker open, opening new ones
// for those the server closed.
template <class Socket, class Open>
void keepOpen(std::vector<std::unique_ptr<Socket>> &held, int count, Open open)
{
    std::erase_if(held, [](const std::unique_ptr<Socket> &s) {
        if constexpr (std::is_same_v<Socket, DeviceViewer>)
            return s->closed;
        else
            return s->state() == QAbstractSocket::UnconnectedState;
    });
    while (int(held.size()) < count)
        held.push_back(open());
}

} // namespace

TEST(RemoteAttacks, IdleDirectorConnectionsReopenedAsTheyDropLeaveThePlacesToDirectors)
{
    AttackRig rig;
    std::vector<std::unique_ptr<DeviceViewer>> idle;
    const auto openIdle = [&] {
        auto s = std::make_unique<DeviceViewer>(attacker);
        s->start(rig.directorPush());
        return s;
    };
    std::vector<std::unique_ptr<DeviceViewer>> directors;
    for (int round = 0; round < 3; ++round) {
        // Five idle sockets, and in the last round a flood of forty.
        keepOpen(idle, round == 2 ? 40 : 5, openIdle);
        settle(100);
        auto director = rig.friendlyDirector();
        ASSERT_TRUE(director) << "round " << round;
        EXPECT_TRUE(director->last().value("isActive").toBool());
        directors.push_back(std::move(director));
        // The idle ones go at the deadline; the directors stay.
        rig.clock.advance(DirectorServer::authDeadline);
        settle(100);
    }
    EXPECT_EQ(rig.director.directorCount(), 3);
    rig.tick(3);
    for (const auto &d : directors) {
        EXPECT_FALSE(d->closed);
        EXPECT_GE(d->messages.size(), 2);
    }
    // One device's sockets that wait for a token never hold more than its share.
    keepOpen(idle, 40, openIdle);
    settle(200);
    EXPECT_LE(rig.director.connectionCount() - rig.director.directorCount(), DirectorServer::maxWaitingPerAddress);
}

TEST(RemoteAttacks, IdleViewersHeldForeverLeaveRoomForAnotherDevice)
{
    AttackRig rig;
    std::vector<std::unique_ptr<DeviceViewer>> idle;
    for (int i = 0; i < BrowserServer::maxViewers; ++i) {
        idle.push_back(std::make_unique<DeviceViewer>(attacker));
        idle.back()->start(rig.browserPush());
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::count_if(idle.begin(), idle.end(), [](const auto &v) { return v->isOpen; }) >= 8; }, pelquin::test::deadlineMs));
    settle(100);
    DeviceViewer phone(friendly);
    ASSERT_TRUE(phone.open(rig.browserPush()));
    // Idle viewers are served for as long as they stay, ten minutes here.
    for (int minute = 0; minute < 10; ++minute) {
        rig.clock.advance(60s);
        rig.tick(1);
    }
    EXPECT_TRUE(phone.waitForMessages(11));
    EXPECT_FALSE(phone.closed);
    const auto served = std::count_if(idle.begin(), idle.end(), [](const auto &v) { return !v->closed; });
    EXPECT_EQ(served, BrowserServer::maxViewersPerAddress);
    for (const auto &v : idle) {
        if (!v->closed) {
            EXPECT_GE(v->messages.size(), 10);
        }
    }
}

TEST(RemoteAttacks, SlowRequestsDoNotKeepPageLoadsOut)
{
    AttackRig rig;
    for (const quint16 port : {rig.browserPage(), rig.directorPage()}) {
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        for (int i = 0; i < 32; ++i)
            slow.push_back(socketFrom(attacker, port));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::all_of(slow.begin(), slow.end(), [](const auto &s) {
                    return s->state() == QAbstractSocket::ConnectedState
                           || s->state() == QAbstractSocket::UnconnectedState;
                });
            }, pelquin::test::deadlineMs));
        // Each sends its head a few bytes at a time.
        for (const auto &s : slow)
            s->write("GET / HTTP/1.1\r\nHo");
        settle(100);
        for (int step = 0; step < 2; ++step) {
            const QByteArray answer = exchangeFrom(friendly, port, rig.pageRequest(port));
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << port << ": " << answer.left(60).toStdString();
            for (const auto &s : slow)
                s->write("s");
            rig.clock.advance(1s);
            settle(50);
        }
        // Dripping does not buy time: the whole request within the deadline.
        rig.clock.advance(1s);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return std::all_of(slow.begin(), slow.end(),
                                   [](const auto &s) { return s->state() == QAbstractSocket::UnconnectedState; });
            }, pelquin::test::deadlineMs));
    }
}

TEST(RemoteAttacks, AThousandIdleConnectionsOnThePagePortDoNotKeepPageLoadsOut)
{
    // The attacker's sockets and ours live in this process.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 4096 && files.rlim_max > files.rlim_cur) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    getrlimit(RLIMIT_NOFILE, &files);
    const int flood = files.rlim_cur >= 1400 ? 1000 : int(files.rlim_cur) - 400;
    ASSERT_GT(flood, 200);

    AttackRig rig;
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    int loads = 0;
    for (int i = 0; i < flood; ++i) {
        idle.push_back(socketFrom(attacker, rig.browserPage()));
        if (i % 250 == 249) {
            settle(20);
            const QByteArray answer = exchangeFrom(friendly, rig.browserPage(), rig.pageRequest(rig.browserPage()));
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << i << ": " << answer.left(60).toStdString();
            ++loads;
        }
    }
    settle(200);
    const QByteArray answer = exchangeFrom(friendly, rig.browserPage(), rig.pageRequest(rig.browserPage()));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.left(60).toStdString();
    EXPECT_EQ(loads, flood / 250);
}

namespace {

// Raises this process's soft limit of open files as far as needed for the
// attackers' sockets and the server's; false when the system will not.
bool allowSockets(rlim_t wanted)
{
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < wanted && files.rlim_max > files.rlim_cur) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, wanted);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    getrlimit(RLIMIT_NOFILE, &files);
    return files.rlim_cur >= wanted;
}

// The 250 addresses of the attackers, none of them the friendly one.
QHostAddress crowd(int n)
{
    return QHostAddress(QStringLiteral("127.1.%1.%2").arg(n / 200).arg(n % 200 + 1));
}

} // namespace

// What breaks the protocol closes the connection with the code RFC 6455
// gives for it, on both push ports, before and after the director's token;
// nothing of it reaches the server's owner.
TEST(RemoteAttacks, FramesThatBreakTheProtocolAreClosedWithItsCode)
{
    AttackRig rig;
    struct Row
    {
        const char *what;
        QByteArray payload;
        int firstByte;
        bool masked;
        int code;
    };
    const QByteArray auth = DirectorCommand{QStringLiteral("auth"), rig.director.authToken(), std::nullopt}.toJson();
    const Row rows[] = {
        {"unmasked text", "hello", 0x81, false, 1002},
        {"unmasked token", auth, 0x81, false, 1002},
        {"a reserved bit", "hello", 0xC1, true, 1002},
        {"an unknown opcode", "hello", 0x83, true, 1002},
        {"a split ping", "", 0x09, true, 1002},
        {"a continuation of no message", "hello", 0x80, true, 1002},
        {"text that is not UTF-8", QByteArray("caf\xC3", 4), 0x81, true, 1007},
        {"a close frame of one byte", QByteArray(1, '\x03'), 0x88, true, 1002},
    };
    for (const quint16 port : {rig.browserPush(), rig.directorPush()}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.what) + (port == rig.browserPush() ? " (phone view)" : " (director)"));
            DeviceViewer peer(friendly);
            ASSERT_TRUE(peer.open(port, pelquin::test::deadlineMs));
            peer.sendFrame(row.payload, row.firstByte, row.masked);
            ASSERT_TRUE(peer.waitForClose(pelquin::test::deadlineMs));
            EXPECT_EQ(peer.closeCode, row.code);
        }
    }
    EXPECT_EQ(rig.director.directorCount(), 0);

    // A message over the limit is refused from its frame's header, before
    // its payload could be sent; a well-formed peer beside it stays.
    auto director = rig.friendlyDirector();
    ASSERT_TRUE(director);
    DeviceViewer phone(friendly);
    ASSERT_TRUE(phone.open(rig.browserPush(), pelquin::test::deadlineMs));
    for (const quint16 port : {rig.browserPush(), rig.directorPush()}) {
        DeviceViewer peer(friendly);
        ASSERT_TRUE(peer.open(port, pelquin::test::deadlineMs));
        const char header[] = {char(0x81), char(0x80 | 127), 0, 0, 0, 0, 0x40, 0, 0, 0, 1, 2, 3, 4}; // 1 GiB
        peer.socket.write(header, sizeof header);
        ASSERT_TRUE(peer.waitForClose(pelquin::test::deadlineMs));
        EXPECT_EQ(peer.closeCode, 1009);
    }
    // A ping is answered between messages, and the connection goes on.
    phone.send("are you there", 0x9);
    rig.tick(2);
    EXPECT_TRUE(phone.waitForMessages(2, pelquin::test::deadlineMs));
    EXPECT_TRUE(director->waitForMessages(2, pelquin::test::deadlineMs));
    EXPECT_FALSE(phone.closed);
    EXPECT_FALSE(director->closed);
    EXPECT_EQ(rig.director.directorCount(), 1);
}

// Nine rounds of a burst of 1,000 connections from 250 addresses, half to
// each push port, every one starting its handshake. A phone and a director
// of another address that were there before keep their connections and are
// served on, and a director with the token that comes in the middle of the
// burst gets in: nobody of another address is pushed out.
TEST(RemoteAttacks, ABurstFromManyAddressesNeverCostsAnotherAddressItsConnection)
{
    ASSERT_TRUE(allowSockets(4096)) << "the burst needs 4,096 open files";
    AttackRig rig;
    DeviceViewer phone(friendly);
    ASSERT_TRUE(phone.open(rig.browserPush(), pelquin::test::deadlineMs));
    auto director = rig.friendlyDirector();
    ASSERT_TRUE(director);

    for (int round = 0; round < 9; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<DeviceViewer>> burst;
        std::unique_ptr<DeviceViewer> lateDirector;
        for (int i = 0; i < 1000; ++i) {
            burst.push_back(std::make_unique<DeviceViewer>(crowd(i % 250)));
            burst.back()->start(i % 2 ? rig.directorPush() : rig.browserPush());
            if (i == 500) {
                lateDirector = std::make_unique<DeviceViewer>(friendly);
                lateDirector->start(rig.directorPush());
            }
            if (i % 50 == 49)
                QCoreApplication::processEvents();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return lateDirector->isOpen || lateDirector->closed; },
                                    pelquin::test::deadlineMs));
        lateDirector->send(DirectorCommand{QStringLiteral("auth"), rig.director.authToken(), std::nullopt}.toJson());
        // Every connection of the burst is answered or closed.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::all_of(burst.begin(), burst.end(), [](const auto &s) { return s->isOpen || s->closed; });
            },
            pelquin::test::deadlineMs));
        const qsizetype phoneSeen = phone.messages.size();
        const qsizetype directorSeen = director->messages.size();
        rig.tick(2);
        EXPECT_TRUE(phone.waitForMessages(phoneSeen + 2, pelquin::test::deadlineMs));
        EXPECT_TRUE(director->waitForMessages(directorSeen + 2, pelquin::test::deadlineMs));
        EXPECT_TRUE(lateDirector->waitForMessages(1, pelquin::test::deadlineMs));
        EXPECT_FALSE(phone.closed);
        EXPECT_FALSE(director->closed);
        EXPECT_FALSE(lateDirector->closed);
        ASSERT_FALSE(phone.closed || director->closed) << "a connection of another address was closed";

        // The burst goes; the late ones leave as a page is closed.
        burst.clear();
        lateDirector.reset();
        rig.clock.advance(DirectorServer::authDeadline);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.director.connectionCount() == 1 && rig.browser.connectionCount() == 1; },
                                    pelquin::test::deadlineMs));
    }
    EXPECT_EQ(rig.director.directorCount(), 1);
}
