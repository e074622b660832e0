#include "platform/desktop/wayland_globals.h"

#include <wayland-client.h>

namespace velmora {

namespace {

void onGlobal(void *data, wl_registry *, uint32_t, const char *interface, uint32_t)
{
    static_cast<QStringList *>(data)->append(QString::fromLatin1(interface));
}

void onGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

} // namespace

std::optional<QStringList> waylandGlobals()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return std::nullopt;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return std::nullopt;
    QStringList globals;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!answered)
        return std::nullopt;
    return globals;
}

bool offersDataControl(const QStringList &globals)
{
    // The protocol wl-clipboard 2.1 speaks (KWin, Sway, Hyprland offer it).
    return globals.contains(QLatin1String("zwlr_data_control_manager_v1"));
}

bool offersVirtualKeyboard(const QStringList &globals)
{
    // The protocol wtype speaks (Sway, Hyprland offer it to every client).
    return globals.contains(QLatin1String("zwp_virtual_keyboard_manager_v1"));
}

} // namespace velmora
