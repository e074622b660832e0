/*
 * Implements the cancellable sleep: one CoroutineWake ends at whichever comes first, the timer,
 * the cancellation or the owner's destruction, and reports whether the timer did.
 */
#include "cancellable_wait.h"

namespace velmora {

namespace detail {

void endEarly(CoroutineWake &wake, const QObject *owner, const Cancellation *cancel)
{
    // A cancellation that has already fired will not emit cancelled again, so the wake must end
    // here at once.
    if (cancel && cancel->isCancelled()) {
        wake.end();
        return;
    }
    if (cancel)
        wake.endOn(cancel, &Cancellation::cancelled);
    if (owner)
        wake.endWith(owner);
}

} // namespace detail

QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, std::shared_ptr<Cancellation> cancel,
                           const QObject *owner)
{
    CoroutineWake wake;
    detail::endEarly(wake, owner, cancel.get());
    // A negative duration starts no timer, so only cancellation or the owner's destruction can end
    // the wait.
    if (duration.count() >= 0)
        wake.fireAfter(duration);
    co_await wake;
    co_return wake.fired();
}

} // namespace velmora
