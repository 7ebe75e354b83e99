#pragma once

#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <list>
#include <memory>

// A clock that moves only when the test says so. advance() fires every
// timer that falls due on the way, earliest first, each at its own moment
// (now() during a callback is that timer's due time).
class ManualClock : public pelquin::Clock
{
public:
    explicit ManualClock(QDateTime wallStart = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC))
        : m_wallStart(std::move(wallStart))
    {
    }
    ~ManualClock() override
    {
        for (Entry *e : m_entries)
            e->owner = nullptr;
    }

    pelquin::MonotonicTime now() const override { return pelquin::MonotonicTime(m_elapsed) + origin; }
    QDateTime currentDateTimeUtc() const override
    {
        return m_wallStart.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(m_elapsed).count());
    }
    std::unique_ptr<pelquin::Timer> makeTimer(std::function<void()> callback, bool repeating) override
    {
        return std::make_unique<ManualTimer>(this, std::move(callback), repeating);
    }

    // Moves the clock forward, firing due timers in order.
    void advance(std::chrono::nanoseconds step)
    {
        const std::chrono::nanoseconds target = m_elapsed + step;
        while (Entry *next = nextDue(target)) {
            m_elapsed = next->due;
            if (next->repeating)
                next->due += std::max(next->interval, std::chrono::nanoseconds(1));
            else
                next->active = false;
            const std::function<void()> callback = next->callback;
            callback();
        }
        m_elapsed = target;
    }
    std::chrono::nanoseconds elapsed() const { return m_elapsed; }
    // Timers that are running now.
    int activeTimerCount() const
    {
        return int(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry *e) { return e->active; }));
    }

    // Where now() starts: far from the steady clock's epoch, as a real one is.
    static constexpr std::chrono::hours origin{1000};

private:
    struct Entry
    {
        ManualClock *owner;
        std::function<void()> callback;
        bool repeating;
        bool active = false;
        std::chrono::nanoseconds interval{0};
        std::chrono::nanoseconds due{0};
        quint64 order = 0; // timers due at the same moment fire in start order
    };

    class ManualTimer final : public pelquin::Timer
    {
    public:
        ManualTimer(ManualClock *clock, std::function<void()> callback, bool repeating)
            : m_entry{clock, std::move(callback), repeating}
        {
            clock->m_entries.push_back(&m_entry);
        }
        ~ManualTimer() override
        {
            if (m_entry.owner)
                m_entry.owner->m_entries.remove(&m_entry);
        }
        void start(std::chrono::milliseconds interval) override
        {
            if (!m_entry.owner)
                return;
            m_entry.active = true;
            m_entry.interval = interval;
            m_entry.due = m_entry.owner->m_elapsed + interval;
            m_entry.order = ++m_entry.owner->m_starts;
        }
        void stop() override { m_entry.active = false; }
        bool isActive() const override { return m_entry.active; }

    private:
        Entry m_entry;
    };

    Entry *nextDue(std::chrono::nanoseconds target) const
    {
        Entry *best = nullptr;
        for (Entry *e : m_entries) {
            if (!e->active || e->due > target)
                continue;
            if (!best || e->due < best->due || (e->due == best->due && e->order < best->order))
                best = e;
        }
        return best;
    }

    QDateTime m_wallStart;
    std::chrono::nanoseconds m_elapsed{0};
    std::list<Entry *> m_entries;
    quint64 m_starts = 0;
};
