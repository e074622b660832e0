#pragma once

#include <QObject>

namespace velmora {

// A cancellation flag for an operation in flight: cancelling aborts the network requests the
// operation is waiting for, which then end with Qt's "Operation canceled" failure.
class Cancellation : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    bool isCancelled() const { return m_cancelled; }
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        emit cancelled();
    }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

// Fires `fired` when any of the signals connected to `fire` is emitted; lets a coroutine wait
// for the first of several signals (for example readyRead or finished).
class SignalRelay : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    void fire() { emit fired(); }

signals:
    void fired();
};

} // namespace velmora
