#include "worker_pool.h"

#include "connection_guard.h"

#include <cstdio>

namespace devserver {

ElasticPool::ElasticPool(std::size_t maxThreads, ConnectionGuard *guard)
    : m_max(maxThreads < 1 ? 1 : maxThreads), m_guard(guard)
{
}

ElasticPool::~ElasticPool()
{
    shutdown();
}

void ElasticPool::enqueue(std::function<void()> fn)
{
    // The server enqueues each connection right after accepting it, on its listening thread.
    if (const int socket = takeAcceptedSocket(); m_guard && socket >= 0) {
        fn = [guard = m_guard, socket, serve = std::move(fn)] {
            guard->enter(socket);
            serve();
            guard->leave();
        };
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_shutdown)
            return;
        m_jobs.push_back(std::move(fn));
        if (m_jobs.size() > m_idle && m_threads.size() < m_max) {
            try {
                m_threads.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                // No more threads: the job waits for a free worker.
            }
        }
    }
    m_cv.notify_one();
}

void ElasticPool::shutdown()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_shutdown = true;
        threads.swap(m_threads);
    }
    m_cv.notify_all();
    for (auto &t : threads)
        if (t.joinable())
            t.join();
}

void ElasticPool::work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            ++m_idle;
            m_cv.wait(lock, [this] { return !m_jobs.empty() || m_shutdown; });
            --m_idle;
            if (m_jobs.empty())
                return; // shutting down and nothing left
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            std::fputs("velmora-devserver: a request failed with an unexpected exception\n",
                       stderr);
        }
    }
}

} // namespace devserver
