// Peers that reset their connections at the worst moment: while the server
// still has a long state to write to them. Real sockets on loopback, the
// real service driving both servers, a hand-stepped clock for the pushes.
// A reset is followed at once, before the event loop runs, by the push that
// writes to the dead connection, so the server learns of the reset inside
// its own send.
#include "remote/RemoteTestSupport.h"

#include "common/ServiceHarness.h"
#include "remote/BrowserServer.h"
#include "remote/DirectorServer.h"

#include <QJsonArray>

#include <gtest/gtest.h>
#include "common/TestSupport.h"

using namespace remotetest;
using namespace std::chrono_literals;

namespace {

// A script of `count` words, short enough per word for a 100 k-word script
// to fit one director message.
QString scriptOf(int count, const QString &tail = QString())
{
    QStringList words;
    words.reserve(count + 1);
    for (int i = 0; i < count; ++i)
        words << QStringLiteral("w%1").arg(i % 10000);
    if (!tail.isEmpty())
        words << tail;
    return words.join(QLatin1Char(' '));
}

QByteArray command(const QString &type, const QString &text, std::optional<qint64> read = std::nullopt)
{
    return DirectorCommand{type, text, read}.toJson();
}

qsizetype wordCountOf(const QByteArray &state)
{
    return QJsonDocument::fromJson(state).object().value("words").toArray().size();
}

struct ResetRig
{
    ResetRig()
    {
        h.settings->setDirectorServerPort(freePortPair());
        h.settings->setDirectorModeEnabled(true);
        h.service->updateDirectorServer();
        h.settings->setBrowserServerPort(freePortPair());
        h.settings->setBrowserServerEnabled(true);
        h.service->updateBrowserServer();
    }
    DirectorServer &director() { return *h.service->session().directorServer(); }
    BrowserServer &browser() { return *h.service->session().browserServer(); }

    // A director on `device` that sent the token and was sent a state.
    std::unique_ptr<DeviceViewer> openDirector(int device, int receiveBuffer = 0)
    {
        auto page = std::make_unique<DeviceViewer>(remotetest::device(device));
        page->receiveBufferBytes = receiveBuffer;
        if (!page->open(director().wsPort(), pelquin::test::deadlineMs))
            return nullptr;
        page->send(command(QStringLiteral("auth"), director().authToken()));
        if (!page->waitForMessages(1, pelquin::test::deadlineMs))
            return nullptr;
        return page;
    }

    // One push of both servers, with a new reading position so that the
    // director's state changes too. Nothing else runs in between.
    void push()
    {
        h.recognizer->setRecognizedCharCount(++m_read % 5);
        h.clock.advance(100ms);
    }

    // Pushes until `done`, letting the sockets work between pushes.
    bool pushUntil(const std::function<bool()> &done)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.elapsed() > pelquin::test::deadlineMs)
                return false;
            push();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    ServiceHarness h{ListeningMode::wordTracking};
    int m_read = 0;
};

} // namespace

// A director whose page never reads sends a page, then edits as fast as it
// can, and resets its connection while its states pile up. Another director
// and a phone keep being served. The states of a short page go out from the
// push itself; those of a 100 k-word page are made on another thread and go
// out when they come back.
TEST(RemoteResets, ADirectorThatNeverReadsResetsWhileItsEditsGoOut)
{
    struct Row
    {
        const char *what;
        int words;
        int pushesBeforeReset; // enough whole states to fill both ends' buffers
        int edits;             // each a whole new script, prepared in turn
    };
    for (const Row &row : {Row{"short page", 5000, 150, 10}, Row{"100 k-word page", 100000, 12, 4}}) {
        SCOPED_TRACE(row.what);
        ResetRig rig;
        auto watcher = rig.openDirector(2);
        ASSERT_TRUE(watcher);
        Viewer phone;
        ASSERT_TRUE(phone.open(rig.browser().wsPort()));
        auto stuck = rig.openDirector(3, 4096);
        ASSERT_TRUE(stuck);
        stuck->stopReading();

        stuck->send(command(QStringLiteral("setText"), scriptOf(row.words)));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return rig.h.service->directorIsReading() && rig.h.recognizer->words().size() == row.words; },
            pelquin::test::deadlineMs));
        // Edits, each a whole new script, as fast as the socket takes them.
        const int edits = row.edits;
        for (int i = 1; i <= edits; ++i)
            stuck->send(command(QStringLiteral("updateText"), scriptOf(row.words, QStringLiteral("edit%1").arg(i)), 3));
        int pushes = 0;
        ASSERT_TRUE(rig.pushUntil([&] {
            ++pushes;
            return rig.h.recognizer->textUpdates == edits && pushes > row.pushesBeforeReset
                   && !watcher->messages.isEmpty() && wordCountOf(watcher->messages.last()) == row.words + 1;
        }));
        ASSERT_FALSE(stuck->closed) << "the server closed the director before it reset";

        stuck->reset();
        rig.push();
        // The others are served on.
        const qsizetype seen = watcher->messages.size();
        const qsizetype phoneSeen = phone.messages.size();
        ASSERT_TRUE(rig.pushUntil(
            [&] { return watcher->messages.size() > seen + 2 && phone.messages.size() > phoneSeen + 2; }));
        EXPECT_EQ(rig.director().directorCount(), 1);
        EXPECT_FALSE(watcher->closed);
        EXPECT_FALSE(phone.closed);
        EXPECT_TRUE(rig.h.service->directorIsReading());
    }
}

// Six phones with a 4 KB window connect, never read, and drop off the
// network one by one (RST) while a director edits a long page; each drop is
// met by the next push. A phone that reads and the director are served on.
TEST(RemoteResets, PhoneViewsResetOneByOneWhileADirectorEditsALongPage)
{
    ResetRig rig;
    constexpr int words = 100000;
    auto director = rig.openDirector(2);
    ASSERT_TRUE(director);
    Viewer phone;
    ASSERT_TRUE(phone.open(rig.browser().wsPort()));
    std::vector<std::unique_ptr<DeviceViewer>> stuck;
    for (int i = 0; i < 6; ++i) {
        stuck.push_back(std::make_unique<DeviceViewer>(device(10 + i)));
        stuck.back()->receiveBufferBytes = 4096;
        ASSERT_TRUE(stuck.back()->open(rig.browser().wsPort(), pelquin::test::deadlineMs)) << i;
        stuck.back()->stopReading();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.browser().connectionCount() == 7; }, pelquin::test::deadlineMs));

    director->send(command(QStringLiteral("setText"), scriptOf(words)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.h.service->directorIsReading(); }, pelquin::test::deadlineMs));
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const int updates = rig.h.recognizer->textUpdates;
        director->send(command(QStringLiteral("updateText"), scriptOf(words, QStringLiteral("edit%1").arg(i)), 3));
        int pushes = 0;
        ASSERT_TRUE(rig.pushUntil([&] {
            ++pushes;
            return rig.h.recognizer->textUpdates > updates && pushes > 8 && !phone.messages.isEmpty()
                   && wordCountOf(phone.messages.last().toUtf8()) == words + 1;
        }));
        ASSERT_FALSE(stuck[size_t(i)]->closed);
        stuck[size_t(i)]->reset();
        rig.push();
    }
    const qsizetype seen = phone.messages.size();
    ASSERT_TRUE(rig.pushUntil([&] { return phone.messages.size() > seen + 2; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.browser().connectionCount() == 1; }, pelquin::test::deadlineMs));
    EXPECT_FALSE(phone.closed);
    EXPECT_FALSE(director->closed);
    EXPECT_EQ(rig.director().directorCount(), 1);
}
