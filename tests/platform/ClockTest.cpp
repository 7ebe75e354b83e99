/*
 * Checks timers and single shots on the system clock, in real time, and on ManualClock, where time
 * moves only through advance(). The real-time test has to run the event loop while it waits,
 * whereas the manual ones get their callbacks inside advance() and can compare exact times.
 */
#include "common/ManualClock.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>
#include "common/TestSupport.h"

using namespace std::chrono_literals;

namespace {

TEST(SystemClock, SingleShotRunsOnceAndNotAfterItsContextIsGone)
{
    pelquin::Clock &clock = pelquin::Clock::system();
    int fired = 0;
    auto *context = new QObject;
    clock.singleShot(10ms, context, [&] { ++fired; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, pelquin::test::deadlineMs));

    auto *gone = new QObject;
    clock.singleShot(10ms, gone, [&] { ++fired; });
    delete gone;
    // Well past the 10 ms due time, so a shot that outlived its context would have raised the
    // count to 2.
    QTest::qWait(60);
    EXPECT_EQ(fired, 1);
    delete context;

    const pelquin::MonotonicTime before = clock.now();
    QTest::qWait(20);
    EXPECT_GE(clock.now() - before, 20ms);
}

TEST(ManualClock, FiresDueTimersInOrderAtTheirOwnMoment)
{
    ManualClock clock;
    std::vector<std::pair<char, std::chrono::nanoseconds>> log;
    auto repeating = clock.makeTimer([&] { log.emplace_back('r', clock.elapsed()); }, true);
    auto once = clock.makeTimer([&] { log.emplace_back('o', clock.elapsed()); }, false);
    repeating->start(100ms);
    once->start(250ms);
    clock.advance(99ms);
    EXPECT_TRUE(log.empty());
    // 99 + 301 reaches 400 ms in one step, yet each callback must read its own due time from
    // elapsed(), not 400.
    clock.advance(301ms);
    const std::vector<std::pair<char, std::chrono::nanoseconds>> expected{
        {'r', 100ms}, {'r', 200ms}, {'o', 250ms}, {'r', 300ms}, {'r', 400ms}};
    EXPECT_EQ(log, expected);
    EXPECT_FALSE(once->isActive());
    EXPECT_EQ(clock.activeTimerCount(), 1);
    repeating.reset();
    EXPECT_EQ(clock.activeTimerCount(), 0);
    // A fresh ManualClock starts at the same date, so the advanced one is 400 ms ahead and the
    // difference is negative.
    EXPECT_EQ(clock.currentDateTimeUtc().msecsTo(ManualClock().currentDateTimeUtc()), -400);
}

TEST(ManualClock, CallbacksMayStopRestartAndDestroyTimers)
{
    ManualClock clock;
    int ticks = 0;
    std::unique_ptr<pelquin::Timer> timer;
    // Declared before it is assigned because the callback captures it by reference to stop its own
    // timer in mid-advance.
    timer = clock.makeTimer(
        [&] {
            if (++ticks == 3)
                timer->stop();
        },
        true);
    timer->start(1s);
    clock.advance(10s);
    EXPECT_EQ(ticks, 3);

    // A single shot through the manual clock, with its context destroyed in between.
    int shots = 0;
    QObject kept;
    clock.singleShot(500ms, &kept, [&] { ++shots; });
    {
        QObject gone;
        // Adds 10 rather than 1, so a shot from the destroyed context would be told apart from the
        // kept one.
        clock.singleShot(500ms, &gone, [&] { shots += 10; });
    }
    clock.advance(499ms);
    EXPECT_EQ(shots, 0);
    clock.advance(1ms);
    EXPECT_EQ(shots, 1);
    clock.advance(5s);
    EXPECT_EQ(shots, 1);
    // No event loop runs here, so deletions left to deleteLater() are carried out by hand before
    // counting children.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(kept.children().size(), 0);
}

} // namespace
