#pragma once

// Waits a coroutine can be woken from early: by a cancellation, by the destruction of the object
// that runs it, or by the close of that object's coroutine scope.

#include "cancellation.h"

#include <QObject>
#include <QTimer>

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

// Suspends until the first of: the timer runs out (when `duration` is not negative), `signal`
// of `sender` (when given), the destruction of `sender` or `owner`, or `cancel` firing. The
// cancellation and a destruction resume the coroutine directly, from inside `cancel()` or the
// destructor; the timer and `signal` resume it from the event loop, never from inside the
// sender's own signal. `fired()` tells whether the timer ran out or the signal came.
class Wake
{
public:
    Wake(std::chrono::milliseconds duration, const QObject *owner, const Cancellation *cancel);
    template <typename Sender, typename Signal>
    Wake(const Sender *sender, Signal signal, const QObject *owner, const Cancellation *cancel)
        : Wake(std::chrono::milliseconds(-1), owner, cancel)
    {
        State *state = m_state.get();
        if (state->done)
            return;
        if (!sender) {
            state->done = true;
            return;
        }
        state->connections[2] = QObject::connect(
            sender, &QObject::destroyed, &state->context, [state] { state->wake(false); },
            Qt::DirectConnection);
        // Whatever the signal carries is not needed: nothing is queued but the wake-up.
        state->connections[3] = QObject::connect(
            sender, signal, &state->context, [state] { state->wakeLater(); }, Qt::DirectConnection);
    }

    bool await_ready() const noexcept { return m_state->done; }
    void await_suspend(std::coroutine_handle<> awaiting) { m_state->awaiting = awaiting; }
    void await_resume() const noexcept {}
    bool fired() const { return m_state->fired; }

private:
    struct State
    {
        ~State() { disconnectAll(); }
        void disconnectAll();
        void wake(bool fired);
        void wakeLater();

        // The receiver of every wake-up: what is still queued for it goes with it.
        QObject context;
        QTimer timer;
        QMetaObject::Connection connections[4];
        std::coroutine_handle<> awaiting;
        bool done = false;
        bool fired = false;
    };
    // Shared: the coroutine machinery may copy the awaiter.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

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
    detail::Wake wake(sender, signal, owner, cancel.get());
    co_await wake;
    co_return wake.fired();
}

} // namespace velmora
