#pragma once

#include <QString>

#include <optional>

namespace velmora {

// The desktop clipboard, plain text only. Used on the GUI thread.
class Clipboard
{
public:
    virtual ~Clipboard() = default;
    // The clipboard's plain text, or nothing when it holds no text.
    virtual std::optional<QString> text() const = 0;
    // Clears the clipboard and puts `text` on it.
    virtual void setText(const QString &text) = 0;
};

} // namespace velmora
