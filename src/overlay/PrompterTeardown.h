#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace pelquin {
class Clock;
}

// The delayed end of a prompter session: the windows stay 0.4 s after a
// dismissal while the views fold away. Every session that opens starts a new
// generation; a teardown scheduled for an older one is dropped, so a session
// shown right after a dismissal is not closed by it.
class PrompterTeardown
{
public:
    static constexpr std::chrono::milliseconds delay{400};

    // context: the teardown never runs after it is destroyed.
    PrompterTeardown(pelquin::Clock &clock, QObject *context) : m_clock(clock), m_context(context) {}

    void beginSession() { ++m_generation; }
    // Runs teardown after the delay, unless another session began meanwhile.
    void schedule(std::function<void()> teardown);

private:
    pelquin::Clock &m_clock;
    QObject *m_context;
    quint64 m_generation = 0;
};
