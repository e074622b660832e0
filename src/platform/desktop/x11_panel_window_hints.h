#pragma once

#include "panel_window_hints.h"

namespace velmora {

// The EWMH form: _NET_WM_STATE (sticky, skip taskbar, skip pager, above) and _NET_WM_DESKTOP
// 0xFFFFFFFF, asked of the window manager with client messages. Does nothing off X11.
//
// Unmanaged, the window is override-redirect instead: no window manager places, stacks or
// focuses it, so it stays where the app puts it, above the windows, on every workspace. That is
// the form for a Wayland desktop, where the app runs through XWayland: a Wayland compositor
// takes an XWayland window's position only from an override-redirect window, and Qt 6.4
// cannot make a layer-shell surface.
class X11PanelWindowHints final : public PanelWindowHints
{
public:
    enum class Form { Managed, Unmanaged };

    explicit X11PanelWindowHints(Form form = Form::Managed) : m_form(form) {}

    Form form() const { return m_form; }
    Qt::WindowFlags windowFlags() const override;
    void apply(QWindow &window) override;

private:
    Form m_form;
};

} // namespace velmora
