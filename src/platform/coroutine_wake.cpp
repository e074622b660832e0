/*
 * Implements CoroutineWake's single wake-up. Firing events go through fireLater, which queues
 * wake(true) on the State's own context object, while ending events call wake directly.
 */
#include "coroutine_wake.h"

#include <utility>

namespace velmora {

void CoroutineWake::fireAfter(std::chrono::milliseconds duration)
{
    State *state = m_state.get();
    if (state->done)
        return;
    // Emplacing replaces any earlier timer, so only the latest fireAfter counts.
    state->timer.emplace();
    state->timer->setSingleShot(true);
    // The woken coroutine frees this wake, and the timer with it: not from inside the timer's
    // own signal.
    QObject::connect(
        &*state->timer, &QTimer::timeout, &state->context, [state] { state->fireLater(); },
        Qt::DirectConnection);
    state->timer->start(duration);
}

void CoroutineWake::endWith(const QObject *object)
{
    endOn(object, &QObject::destroyed);
}

void CoroutineWake::State::fireLater()
{
    if (!done)
        QMetaObject::invokeMethod(
            &context, [this] { wake(true); }, Qt::QueuedConnection);
}

void CoroutineWake::State::wake(bool hasFired)
{
    if (done)
        return;
    done = true;
    fired = hasFired;
    for (const QMetaObject::Connection &connection : std::as_const(connections))
        QObject::disconnect(connection);
    if (timer)
        timer->stop();
    // Resuming is the last step because the resumed coroutine may drop the last reference to this
    // State.
    if (awaiting)
        std::exchange(awaiting, nullptr).resume();
}

} // namespace velmora
