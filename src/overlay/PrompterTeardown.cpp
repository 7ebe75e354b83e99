#include "overlay/PrompterTeardown.h"

#include "platform/Clock.h"

void PrompterTeardown::schedule(std::function<void()> teardown)
{
    const quint64 generation = m_generation;
    m_clock.singleShot(delay, m_context, [this, generation, teardown = std::move(teardown)] {
        // A session opened meanwhile is not this teardown's to close.
        if (generation == m_generation)
            teardown();
    });
}
