#pragma once

#include "platform/desktop/key_injector.h"

namespace velmora {

// Types through libxdo (XTEST) into the focused X window, on a worker thread with a display
// connection of its own, so the GUI keeps handling the keys it may be receiving.
class XdoKeyInjector final : public KeyInjector
{
public:
    // Pause between keystrokes, in microseconds.
    explicit XdoKeyInjector(unsigned keyDelayUs = 12000) : m_keyDelayUs(keyDelayUs) {}

    QCoro::Task<std::expected<void, TypingFailure>> typeText(QString text) override;

private:
    unsigned m_keyDelayUs;
};

} // namespace velmora
