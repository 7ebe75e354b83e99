/*
 * Runs jobs one at a time, in the order queued, on a single thread that lives from construction to
 * shutdown. Callers and worker share the job list and the stop flag under one lock; once stopping,
 * new jobs are refused.
 */
#include "transcription/SerialWorkQueue.h"

#include <pthread.h>

SerialWorkQueue::SerialWorkQueue(std::string name) : m_name(std::move(name))
{
    m_thread = std::thread([this] { loop(); });
}

SerialWorkQueue::~SerialWorkQueue()
{
    shutdown();
}

bool SerialWorkQueue::async(std::function<void()> job)
{
    {
        std::lock_guard guard(m_lock);
        if (m_stopping)
            return false;
        m_jobs.push_back(std::move(job));
    }
    m_cv.notify_one();
    return true;
}

void SerialWorkQueue::sync(const std::function<void()> &job)
{
    // Waiting here from the worker itself would deadlock, so the job runs inline, ahead of those
    // queued.
    if (isCurrent()) {
        job();
        return;
    }
    std::mutex doneLock;
    std::condition_variable doneCv;
    bool done = false;
    const bool queued = async([&] {
        job();
        std::lock_guard guard(doneLock);
        done = true;
        // Notifying under the lock keeps the waiter from returning and destroying these stack
        // variables too early.
        doneCv.notify_one();
    });
    if (!queued)
        return;
    std::unique_lock wait(doneLock);
    doneCv.wait(wait, [&] { return done; });
}

void SerialWorkQueue::shutdown()
{
    {
        std::lock_guard guard(m_lock);
        if (m_stopping)
            return;
        m_stopping = true;
    }
    m_cv.notify_one();
    if (m_thread.joinable() && !isCurrent())
        m_thread.join();
}

void SerialWorkQueue::loop()
{
    // Thread names are limited to 15 bytes.
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock guard(m_lock);
            m_cv.wait(guard, [&] { return m_stopping || !m_jobs.empty(); });
            // Stopping takes effect only once the list is empty, so jobs accepted before shutdown
            // still run.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}
