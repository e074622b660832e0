#pragma once

#include "platform/desktop/paste_keys.h"

namespace velmora {

// The paste chord through libxdo (XTEST), on a worker thread with a display connection of its
// own; the focused window's class from its WM_CLASS.
class XdoPasteKeys final : public PasteKeys
{
public:
    QCoro::Task<QString> focusedWindowClass() override;
    QCoro::Task<std::expected<void, QString>> sendChord(QString chord) override;
};

} // namespace velmora
