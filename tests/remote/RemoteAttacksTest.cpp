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
