#pragma once

#include <QStringList>

#include <optional>

namespace velmora {

// The interface names the Wayland compositor of this session announces (its registry
// globals), or nothing when no compositor answers (not a Wayland session, or WAYLAND_DISPLAY
// names no socket). Connects, reads the registry once and disconnects.
std::optional<QStringList> waylandGlobals();

// The compositor lets any client read and set the clipboard (wlr data-control).
bool offersDataControl(const QStringList &globals);

// The compositor lets any client add a keyboard and type with it (wlroots' virtual keyboard).
bool offersVirtualKeyboard(const QStringList &globals);

} // namespace velmora
