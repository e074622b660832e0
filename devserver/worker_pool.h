// The server's task queue: a pool that starts threads on demand, up to a limit.
// Streamed turns hold their worker for the whole turn (including the wait for a tool result),
// so a fixed small pool would starve other requests; this one grows instead.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace devserver {

class ConnectionGuard;

// A pool that starts threads on demand, up to `maxThreads`. With a guard, each connection the
// server hands over is watched by it while its worker serves it.
class ElasticPool : public httplib::TaskQueue
{
public:
    explicit ElasticPool(std::size_t maxThreads, ConnectionGuard *guard = nullptr);
    ~ElasticPool() override;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

private:
    void work();

    std::size_t m_max;
    ConnectionGuard *m_guard;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_shutdown = false;
};

} // namespace devserver
