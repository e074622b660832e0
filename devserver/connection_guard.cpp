#include "connection_guard.h"

#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <utility>

namespace devserver {

namespace {

thread_local std::uint64_t t_connection = 0;
thread_local int t_accepted = -1;

} // namespace

int takeAcceptedSocket()
{
    return std::exchange(t_accepted, -1);
}

ConnectionGuard::ConnectionGuard(Limits limits) : m_limits(limits)
{
    m_watchdog = std::thread([this] { watch(); });
}

ConnectionGuard::~ConnectionGuard()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_watchdog.join();
    for (auto &[id, entry] : m_entries)
        if (entry.socket >= 0)
            ::close(entry.socket);
}

void ConnectionGuard::enter(int socket)
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_nextId++;
    t_connection = id;
    Entry &entry = m_entries[id];
    entry.socket = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    markWaiting(id);
}

void ConnectionGuard::markWaiting(std::uint64_t id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    it->second.waitingHead = true;
    it->second.since = std::chrono::steady_clock::now();
    std::size_t waiting = 0;
    for (const auto &[other, entry] : m_entries)
        waiting += entry.waitingHead && entry.socket >= 0;
    // Make room: the connection that has waited longest for its head goes first. Entries are
    // ordered by arrival; a kept-alive connection waiting again counts from its last answer.
    while (waiting > m_limits.maxWaitingHeads) {
        Entry *oldest = nullptr;
        for (auto &[other, entry] : m_entries)
            if (entry.waitingHead && entry.socket >= 0 && (!oldest || entry.since < oldest->since))
                oldest = &entry;
        if (!oldest)
            break;
        closeLocked(*oldest);
        --waiting;
    }
    m_wake.notify_all();
}

void ConnectionGuard::headArrived()
{
    std::lock_guard lock(m_mutex);
    if (const auto it = m_entries.find(t_connection); it != m_entries.end())
        it->second.waitingHead = false;
}

void ConnectionGuard::awaitingHead()
{
    std::lock_guard lock(m_mutex);
    markWaiting(t_connection);
}

void ConnectionGuard::leave()
{
    std::lock_guard lock(m_mutex);
    if (const auto it = m_entries.find(t_connection); it != m_entries.end()) {
        if (it->second.socket >= 0)
            ::close(it->second.socket);
        m_entries.erase(it);
    }
    t_connection = 0;
}

std::uint64_t ConnectionGuard::closedConnections() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

// Ends the connection's reads and writes: its worker's wait returns at once and it closes the
// connection as a client that went away. The worker still owns (and closes) the socket.
void ConnectionGuard::closeLocked(Entry &entry)
{
    ::shutdown(entry.socket, SHUT_RDWR);
    ::close(entry.socket);
    entry.socket = -1;
    entry.waitingHead = false;
    ++m_closed;
}

void ConnectionGuard::watch()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const auto now = std::chrono::steady_clock::now();
        auto next = now + std::chrono::hours(1);
        for (auto &[id, entry] : m_entries) {
            if (!entry.waitingHead || entry.socket < 0)
                continue;
            const auto deadline = entry.since + m_limits.headDeadline;
            if (deadline <= now)
                closeLocked(entry);
            else if (deadline < next)
                next = deadline;
        }
        m_wake.wait_until(lock, next);
    }
}

} // namespace devserver

// The server library's accept(), wrapped: the program's own definition takes the place of the
// C library's for the libraries it loads. It accepts as the C library does and notes the
// socket for the task queue.
extern "C" int accept(int socket, sockaddr *address, socklen_t *length)
{
    const int accepted = ::accept4(socket, address, length, 0);
    devserver::t_accepted = accepted;
    return accepted;
}
