#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace pelquin {

using MonotonicTime = std::chrono::steady_clock::time_point;

// A timer whose time comes from a Clock. The callback runs on the thread
// that made the timer (the main thread in this program).
class Timer
{
public:
    virtual ~Timer() = default;
    // Starts, or starts again from now: the callback runs after interval,
    // then every interval for a repeating timer.
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// The one source of time for everything whose delays are behaviour: timed
// scrolling, countdowns, debounces, restarts, statistics. The program uses
// Clock::system(); tests hand in a clock they step by hand.
class Clock
{
public:
    virtual ~Clock() = default;

    // Monotonic: never jumps with the wall clock.
    virtual MonotonicTime now() const = 0;
    // The date and time of day, in UTC.
    virtual QDateTime currentDateTimeUtc() const = 0;
    // A timer that calls callback when it falls due; stopped until started.
    virtual std::unique_ptr<Timer> makeTimer(std::function<void()> callback, bool repeating) = 0;

    // Seconds of now() since an arbitrary origin.
    double seconds() const;
    // Calls callback once after delay, unless context is destroyed first.
    void singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> callback);

    // steady_clock, the system's date, and QTimers of the precise kind.
    static Clock &system();
};

} // namespace pelquin
