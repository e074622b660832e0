#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>

namespace velmora {

// Sends a paste chord to the window that has the keyboard focus, and tells which kind of
// window that is (terminals paste with another chord than other applications).
class PasteKeys
{
public:
    virtual ~PasteKeys() = default;
    // The focused window's class (WM_CLASS class name, e.g. "Gnome-terminal"); empty when
    // unknown.
    virtual QCoro::Task<QString> focusedWindowClass() = 0;
    // Presses and releases `chord` ("ctrl+v", "ctrl+shift+v", "shift+Insert").
    virtual QCoro::Task<std::expected<void, QString>> sendChord(QString chord) = 0;
};

} // namespace velmora
