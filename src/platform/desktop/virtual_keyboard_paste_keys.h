#pragma once

#include "platform/desktop/paste_keys.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

// The paste chord through the compositor's virtual keyboard (zwp_virtual_keyboard_v1, offered
// by wlroots compositors to every client), spoken in-process over the session's Wayland
// display. The keyboard uploads a complete US keymap and presses the chord's keys at their
// usual keycodes, so every toolkit sees an ordinary Ctrl+V: GTK 3 on Wayland takes no key
// from a minimal keymap that holds only the typed keys at codes of its own choosing (as
// wtype's does), while the same keys at the codes a US keyboard gives them are taken. The
// focused window is not known here: its class is always empty.
class VirtualKeyboardPasteKeys final : public PasteKeys
{
public:
    QCoro::Task<QString> focusedWindowClass() override;
    QCoro::Task<std::expected<void, QString>> sendChord(QString chord) override;

    // The Linux input key codes of `chord` ("ctrl+v", "ctrl+shift+v", "shift+Insert"): the
    // modifiers in the order they are pressed, the key last; nothing when a part is unknown.
    static std::optional<std::vector<std::uint32_t>> keyCodesFor(const QString &chord);
    // The keymap the keyboard uploads (XKB text, US layout); empty when it cannot be built.
    static QByteArray keymap();
};

} // namespace velmora
