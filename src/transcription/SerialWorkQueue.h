// One worker thread that runs queued jobs one at a time, in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class SerialWorkQueue {
public:
    explicit SerialWorkQueue(std::string name);
    // Runs the jobs still queued, then joins the thread.
    ~SerialWorkQueue();
    SerialWorkQueue(const SerialWorkQueue &) = delete;
    SerialWorkQueue &operator=(const SerialWorkQueue &) = delete;

    // False when the queue is shutting down and the job was dropped.
    bool async(std::function<void()> job);
    // Waits until job has run; on the queue's own thread it runs at once.
    void sync(const std::function<void()> &job);
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }
    // Finishes the queued jobs and joins; later jobs are dropped.
    void shutdown();

private:
    void loop();

    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::string m_name;
    std::thread m_thread;
};
