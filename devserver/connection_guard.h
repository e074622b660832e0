// Keeps connections that are slow to send their request head from holding the server's
// workers. cpp-httplib gives each connection a worker thread that waits on it, and its read
// timeout restarts with every byte, so a client trickling a head byte by byte holds a worker
// for as long as it likes; a thousand such clients starve every other request. The guard
// gives each request head a deadline (counted from the connection, or from the previous
// answer on a kept-alive connection) and lets only so many connections wait for their head at
// once: when one more arrives, the one that has waited longest is closed. A request that
// arrives whole at once therefore always gets in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace devserver {

// The socket of the connection the calling thread accepted last, once; -1 when there is none.
// cpp-httplib accepts connections and hands each to the task queue without showing its
// socket; the server's call to accept() is seen through a wrapper of it in this program.
int takeAcceptedSocket();

class ConnectionGuard
{
public:
    struct Limits
    {
        std::chrono::milliseconds headDeadline{10'000};
        std::size_t maxWaitingHeads = 64;
    };

    explicit ConnectionGuard(Limits limits);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard &) = delete;
    ConnectionGuard &operator=(const ConnectionGuard &) = delete;

    // The connection on `socket` starts, on the calling thread, waiting for its first head.
    // Its worker calls the other members from the same thread until `leave`.
    void enter(int socket);
    // The current request's head has arrived.
    void headArrived();
    // The answer is written; the connection waits for its next head (keep-alive).
    void awaitingHead();
    // The connection has ended (before its socket is closed).
    void leave();

    // Connections closed for a late head, or to make room; for logs and tests.
    std::uint64_t closedConnections() const;

private:
    struct Entry
    {
        int socket = -1; // a duplicate, so that it never names a later connection's socket
        bool waitingHead = false;
        std::chrono::steady_clock::time_point since;
    };

    void watch();
    void closeLocked(Entry &entry);
    void markWaiting(std::uint64_t id);

    Limits m_limits;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::uint64_t, Entry> m_entries; // by arrival: the oldest first
    std::uint64_t m_nextId = 1;
    std::uint64_t m_closed = 0;
    bool m_stopping = false;
    std::thread m_watchdog;
};

} // namespace devserver
