// Tool calls in flight: a chat turn opens one, sends "tool_call" and waits; the client's
// POST /api/tool-result delivers the outcome to it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace devserver {

struct ToolOutcome
{
    bool isError = false;
    std::string text; // the result, or the error text
};

class ToolCalls
{
public:
    enum class Delivery { Delivered, Unknown, AlreadyAnswered };

    // Registers a new call of `userId`; answers its call id.
    std::string open(const std::string &userId);
    // Hands the client's outcome to the waiting turn. Unknown also covers calls of other users
    // and calls whose turn has given up.
    Delivery deliver(const std::string &userId, const std::string &callId, ToolOutcome outcome);
    // Waits for the outcome until `timeout` passes or `stop` becomes true. A delivered outcome
    // also forgets the call; after a timeout the call stays open (wait again, or cancel it).
    std::optional<ToolOutcome> wait(const std::string &callId, std::chrono::milliseconds timeout,
                                    const std::atomic<bool> &stop);
    // Forgets a call without waiting (its turn ended).
    void cancel(const std::string &callId);
    // Wakes every waiter (used when the server stops).
    void wakeAll();

private:
    struct Pending
    {
        std::string userId;
        std::optional<ToolOutcome> outcome;
    };
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::string, std::shared_ptr<Pending>> m_calls;
};

} // namespace devserver
