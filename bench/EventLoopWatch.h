#pragma once

// What the benchmarks of the editor screen share: the event loop's longest
// stall, running the loop for a while or until something holds, and a
// Ctrl+V sent to a widget.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace benchsupport {

// The event loop's longest stall: a timer that fires on every turn notes
// the longest time between two of its firings.
struct StallWatch
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer beat;
    StallWatch()
    {
        beat.setInterval(0);
        QObject::connect(&beat, &QTimer::timeout, [this] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        clock.start();
        beat.start();
    }
    // Starts a new phase: its longest stall only.
    void restart()
    {
        last = clock.elapsed();
        longest = 0;
    }
};

// Runs the event loop for ms milliseconds, letting it sleep between events.
inline void runEventsFor(int ms)
{
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Waits (a minute unless told otherwise) until done() holds, the event loop
// running.
inline bool waitFor(const std::function<bool()> &done, int ms = 60000)
{
    QElapsedTimer deadline;
    deadline.start();
    while (!done() && deadline.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

inline void sendPaste(QObject *target)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::sendEvent(target, &release);
}

} // namespace benchsupport
