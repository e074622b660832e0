#include "cancellable_wait.h"

namespace velmora {

namespace detail {

Wake::Wake(std::chrono::milliseconds duration, const QObject *owner, const Cancellation *cancel)
{
    State *state = m_state.get();
    if (cancel && cancel->isCancelled()) {
        state->done = true;
        return;
    }
    if (cancel)
        state->connections[0] = QObject::connect(
            cancel, &Cancellation::cancelled, &state->context, [state] { state->wake(false); },
            Qt::DirectConnection);
    if (owner)
        state->connections[1] = QObject::connect(
            owner, &QObject::destroyed, &state->context, [state] { state->wake(false); },
            Qt::DirectConnection);
    if (duration.count() >= 0) {
        state->timer.setSingleShot(true);
        // The waiting coroutine frees this wait, and the timer with it: not from inside the
        // timer's own signal.
        QObject::connect(
            &state->timer, &QTimer::timeout, &state->context, [state] { state->wakeLater(); },
            Qt::DirectConnection);
        state->timer.start(duration);
    }
}

void Wake::State::disconnectAll()
{
    for (QMetaObject::Connection &connection : connections)
        QObject::disconnect(connection);
    timer.stop();
}

void Wake::State::wake(bool hasFired)
{
    if (done)
        return;
    disconnectAll();
    done = true;
    fired = hasFired;
    if (awaiting)
        std::exchange(awaiting, nullptr).resume();
}

void Wake::State::wakeLater()
{
    QMetaObject::invokeMethod(
        &context, [this] { wake(true); }, Qt::QueuedConnection);
}

} // namespace detail

QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, std::shared_ptr<Cancellation> cancel,
                           const QObject *owner)
{
    detail::Wake wake(duration, owner, cancel.get());
    co_await wake;
    co_return wake.fired();
}

} // namespace velmora
