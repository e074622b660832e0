#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <utility>

namespace velmora {

// `co_await nextSignal(sender, &Sender::signal)` waits for the next emission of the signal and
// resumes the coroutine from the event loop, never inside the emission; the signal's arguments
// are not passed on. A sender that is already gone does not wait.
//
// QCoro's own signal awaiter resumes through a queued call with the awaiter itself as the target:
// when the signal is emitted again before the first call is delivered, the second call resumes
// the coroutine once more, wherever it waits by then, or after its frame is gone (a command that
// ends at once emits QProcess's state change twice in one turn of the loop). Here every queued
// call shares a small state with the awaiter: only the first call resumes, and calls delivered
// after the awaiter has ended find nothing to resume.
template <typename Sender, typename Signal>
class NextSignal
{
public:
    NextSignal(Sender *sender, Signal signal) : m_sender(sender), m_signal(signal) {}
    NextSignal(const NextSignal &) = delete;
    NextSignal &operator=(const NextSignal &) = delete;
    NextSignal(NextSignal &&other) noexcept
        : m_sender(std::move(other.m_sender)), m_signal(other.m_signal),
          m_waiting(std::move(other.m_waiting)), m_connection(std::exchange(other.m_connection, {}))
    {
    }
    NextSignal &operator=(NextSignal &&) = delete;
    ~NextSignal()
    {
        if (m_connection)
            QObject::disconnect(m_connection);
        if (m_waiting)
            *m_waiting = {}; // calls still queued find nothing to resume
    }

    bool await_ready() const noexcept { return m_sender.isNull(); }
    void await_suspend(std::coroutine_handle<> coroutine)
    {
        m_waiting = std::make_shared<std::coroutine_handle<>>(coroutine);
        m_connection = QObject::connect(
            m_sender.data(), m_signal, m_sender.data(),
            [waiting = m_waiting] {
                if (const auto coroutine = std::exchange(*waiting, {}))
                    coroutine.resume();
            },
            Qt::QueuedConnection);
    }
    void await_resume() noexcept
    {
        if (m_connection)
            QObject::disconnect(std::exchange(m_connection, {}));
    }

private:
    QPointer<Sender> m_sender;
    Signal m_signal;
    std::shared_ptr<std::coroutine_handle<>> m_waiting;
    QMetaObject::Connection m_connection;
};

template <typename Sender, typename Signal>
NextSignal<Sender, Signal> nextSignal(Sender *sender, Signal signal)
{
    return NextSignal<Sender, Signal>(sender, signal);
}

} // namespace velmora
