#pragma once

#include "coroutine_wake.h"

#include <QObject>
#include <QPointer>

#include <coroutine>

namespace velmora {

// `co_await nextSignal(sender, &Sender::signal)` waits for the next emission of the signal and
// resumes the coroutine from the event loop, never inside the emission; the signal's arguments
// are not passed on. A sender that is already gone when the wait starts does not wait.
//
// QCoro's own signal awaiter resumes through a queued call with the awaiter itself as the target:
// when the signal is emitted again before the first call is delivered, the second call resumes
// the coroutine once more, wherever it waits by then, or after its frame is gone (a command that
// ends at once emits QProcess's state change twice in one turn of the loop). This wait is a
// `CoroutineWake` fired by the signal: it resumes once, and what is still queued for it goes
// with it.
//
// Only the signal ends the wait. A sender destroyed while it is waited for leaves the coroutine
// suspended: most callers wait for a signal of their own object and would go on touching it
// after it is gone. A wait that must end with its objects is backend's `waitFor`, with a
// cancellation and an owner.
template <typename Sender, typename Signal>
class NextSignal
{
public:
    NextSignal(Sender *sender, Signal signal) : m_sender(sender), m_signal(signal) {}

    bool await_ready() const noexcept { return m_sender.isNull(); }
    void await_suspend(std::coroutine_handle<> coroutine)
    {
        m_wake.fireOn(m_sender.data(), m_signal);
        m_wake.await_suspend(coroutine);
    }
    void await_resume() const noexcept {}

private:
    QPointer<Sender> m_sender;
    Signal m_signal;
    CoroutineWake m_wake;
};

template <typename Sender, typename Signal>
NextSignal<Sender, Signal> nextSignal(Sender *sender, Signal signal)
{
    return NextSignal<Sender, Signal>(sender, signal);
}

} // namespace velmora
