#pragma once

// Waits a coroutine can be woken from early: by a cancellation, by the destruction of the object
// that runs it, or by the close of that object's coroutine scope. Both are a `CoroutineWake`
// (platform) with those ending events added.

#include "cancellation.h"
#include "platform/coroutine_wake.h"

#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <memory>
#include <utility>

namespace velmora {

// The coroutines an object runs end with the object. The object keeps a scope as a member,
// hands `token()` to each coroutine it starts, and calls `close()` first thing in its destructor
// (the scope's own destructor closes it too, but later, when the other members are gone). Every
// coroutine suspended in a `sleepFor` or `waitFor` with the token resumes inside `close()`, sees
// the token cancelled and returns without touching its owner; its frame is freed before the
// owner's destructor goes on. (A request given the token is aborted, but its coroutine resumes
// from the event loop; the API client closes a scope of its own to end its requests at once.)
// A coroutine suspended anywhere else would stay suspended for good once nothing is left to
// resume it, and its frame would never be freed.
class CoroutineScope
{
public:
    CoroutineScope() : m_token(std::make_shared<Cancellation>()) {}
    ~CoroutineScope() { close(); }
    CoroutineScope(const CoroutineScope &) = delete;
    CoroutineScope &operator=(const CoroutineScope &) = delete;

    // Cancelled once the scope is closed: a coroutine checks it after every wait.
    const std::shared_ptr<Cancellation> &token() const { return m_token; }
    bool isClosed() const { return m_token->isCancelled(); }
    void close() { m_token->cancel(); }

private:
    std::shared_ptr<Cancellation> m_token;
};

namespace detail {

// Sets `wake` to end when `cancel` fires or `owner` is destroyed (either may be null), or at once
// when `cancel` has fired already.
void endEarly(CoroutineWake &wake, const QObject *owner, const Cancellation *cancel);

} // namespace detail

// Waits `duration`, less when `cancel` fires or `owner` is destroyed first (either may be
// null). True when the whole time passed. In a loop that lives as long as an object, this takes
// the place of a bare sleep, which would hold its coroutine for good once the object and the
// event loop are gone.
QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, std::shared_ptr<Cancellation> cancel,
                           const QObject *owner = nullptr);

// Waits until `sender` emits `signal`; ends early when `sender` or `owner` is destroyed or
// `cancel` fires (`owner` and `cancel` may be null). True when the signal came.
template <typename Sender, typename Signal>
QCoro::Task<bool> waitFor(const Sender *sender, Signal signal, std::shared_ptr<Cancellation> cancel,
                          const QObject *owner = nullptr)
{
    CoroutineWake wake;
    detail::endEarly(wake, owner, cancel.get());
    if (sender) {
        wake.endWith(sender);
        wake.fireOn(sender, signal);
    } else {
        wake.end();
    }
    co_await wake;
    co_return wake.fired();
}

} // namespace velmora
