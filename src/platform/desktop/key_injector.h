#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>

namespace velmora {

struct TypingFailure
{
    enum class Kind {
        NotPermitted, // the session does not allow synthetic input
        Failed,       // anything else; `description` says what
    };
    Kind kind = Kind::Failed;
    QString description;
};

// Sends synthetic keystrokes to the window that has the keyboard focus.
class KeyInjector
{
public:
    virtual ~KeyInjector() = default;
    // Types `text` literally into the focused window.
    virtual QCoro::Task<std::expected<void, TypingFailure>> typeText(QString text) = 0;
};

} // namespace velmora
