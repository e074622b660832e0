#pragma once

// What every coroutine wait here is built on. A coroutine suspended on a `CoroutineWake` resumes
// exactly once, at the first of the events the wake was set up for:
//   - a firing event (`fireOn`: a signal; `fireAfter`: a timer running out) resumes it from the
//     event loop, never inside the sender's own signal; however often the signal comes before
//     the loop delivers the wake-up, the coroutine resumes once;
//   - an ending event (`endWith`: an object's destruction; `endOn`: a signal such as a
//     cancellation; `end()`) resumes it at once, inside the call that caused it, so that the
//     coroutine can finish and free its frame while the object it works for is being destroyed,
//     when the event loop may never run again.
// `fired()` tells which kind came. A wake that comes before the coroutine suspends keeps it from
// suspending at all, and nothing still queued for a wake outlives it.
//
// `co_await wake` waits. Copies share one wake: the coroutine machinery may copy an awaiter
// (GCC 12 does). Senders live on the waiting coroutine's thread.

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <QVarLengthArray>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

namespace velmora {

class CoroutineWake
{
public:
    CoroutineWake() : m_state(std::make_shared<State>()) {}

    // The set-up, before the wait. Once the wake has come, each of these does nothing.

    // Fires when `duration` has passed.
    void fireAfter(std::chrono::milliseconds duration);
    // Fires at the next emission of `signal`; what the signal carries is not needed.
    template <typename Sender, typename Signal> void fireOn(const Sender *sender, Signal signal)
    {
        State *state = m_state.get();
        if (!state->done)
            state->connections.append(QObject::connect(
                sender, signal, &state->context, [state] { state->fireLater(); },
                Qt::DirectConnection));
    }
    // Ends when `object` is destroyed.
    void endWith(const QObject *object);
    // Ends at the next emission of `signal`.
    template <typename Sender, typename Signal> void endOn(const Sender *sender, Signal signal)
    {
        State *state = m_state.get();
        if (!state->done)
            state->connections.append(QObject::connect(
                sender, signal, &state->context, [state] { state->wake(false); },
                Qt::DirectConnection));
    }
    // Ends now.
    void end() { m_state->wake(false); }

    bool hasCome() const { return m_state->done; }
    bool fired() const { return m_state->fired; }

    bool await_ready() const noexcept { return m_state->done; }
    void await_suspend(std::coroutine_handle<> awaiting) noexcept { m_state->awaiting = awaiting; }
    void await_resume() const noexcept {}

private:
    struct State
    {
        void wake(bool fired);
        void fireLater();

        // The receiver of every wake-up: what is still queued for it goes with it.
        QObject context;
        std::optional<QTimer> timer;
        QVarLengthArray<QMetaObject::Connection, 4> connections;
        std::coroutine_handle<> awaiting;
        bool done = false;
        bool fired = false;
    };
    std::shared_ptr<State> m_state;
};

} // namespace velmora
