/*
 * Provides real time to the program: the steady clock, the UTC date and QTimer-backed timers
 * behind the Timer and Clock interfaces. Clock::singleShot() is built on makeTimer() alone, so it
 * works the same with a clock that supplies other timers. Its holder object is a child of the
 * context and owns the timer, so destroying the context also cancels the pending call.
 */
#include "platform/Clock.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace pelquin {

namespace {

class SystemTimer final : public Timer
{
public:
    SystemTimer(std::function<void()> callback, bool repeating)
    {
        m_timer.setSingleShot(!repeating);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [callback = std::move(callback)] { callback(); });
    }
    void start(std::chrono::milliseconds interval) override { m_timer.start(interval); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

class SystemClock final : public Clock
{
public:
    MonotonicTime now() const override { return std::chrono::steady_clock::now(); }
    QDateTime currentDateTimeUtc() const override { return QDateTime::currentDateTimeUtc(); }
    std::unique_ptr<Timer> makeTimer(std::function<void()> callback, bool repeating) override
    {
        return std::make_unique<SystemTimer>(std::move(callback), repeating);
    }
};

// Owns a single-shot timer for as long as its context lives, or until it fired.
class SingleShot final : public QObject
{
public:
    using QObject::QObject;
    std::unique_ptr<Timer> timer;
};

} // namespace

double Clock::seconds() const
{
    return std::chrono::duration<double>(now().time_since_epoch()).count();
}

void Clock::singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> callback)
{
    auto *holder = new SingleShot(context);
    QPointer<SingleShot> guard(holder);
    holder->timer = makeTimer(
        [guard, callback = std::move(callback)] {
            if (!guard)
                return;
            // Deletion is deferred because this very callback belongs to the timer that the holder
            // owns. It is requested before the callback runs, so the holder is not touched
            // afterwards, even if the callback destroys the context.
            guard->deleteLater();
            callback();
        },
        false);
    holder->timer->start(delay);
}

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace pelquin
