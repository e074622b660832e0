#include "tool_calls.h"

#include "util.h"

namespace devserver {

std::string ToolCalls::open(const std::string &userId)
{
    std::lock_guard lock(m_mutex);
    std::string id = "call_" + randomHex(12);
    m_calls.emplace(id, std::make_shared<Pending>(Pending{userId, std::nullopt}));
    return id;
}

ToolCalls::Delivery ToolCalls::deliver(const std::string &userId, const std::string &callId,
                                       ToolOutcome outcome)
{
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_calls.find(callId);
        if (it == m_calls.end() || it->second->userId != userId)
            return Delivery::Unknown;
        if (it->second->outcome)
            return Delivery::AlreadyAnswered;
        it->second->outcome = std::move(outcome);
    }
    m_cv.notify_all();
    return Delivery::Delivered;
}

std::optional<ToolOutcome> ToolCalls::wait(const std::string &callId,
                                           std::chrono::milliseconds timeout,
                                           const std::atomic<bool> &stop)
{
    std::unique_lock lock(m_mutex);
    const auto it = m_calls.find(callId);
    if (it == m_calls.end())
        return std::nullopt;
    const auto pending = it->second;
    m_cv.wait_for(lock, timeout, [&] { return pending->outcome.has_value() || stop.load(); });
    if (pending->outcome)
        m_calls.erase(callId);
    return pending->outcome;
}

void ToolCalls::cancel(const std::string &callId)
{
    std::lock_guard lock(m_mutex);
    m_calls.erase(callId);
}

void ToolCalls::wakeAll()
{
    {
        std::lock_guard lock(m_mutex);
    }
    m_cv.notify_all();
}

} // namespace devserver
