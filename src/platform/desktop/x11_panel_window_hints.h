#pragma once

#include "panel_window_hints.h"

namespace velmora {

// The EWMH form: _NET_WM_STATE (sticky, skip taskbar, skip pager, above) and _NET_WM_DESKTOP
// 0xFFFFFFFF, asked of the window manager with client messages. Does nothing off X11.
class X11PanelWindowHints final : public PanelWindowHints
{
public:
    void apply(QWindow &window) override;
};

} // namespace velmora
