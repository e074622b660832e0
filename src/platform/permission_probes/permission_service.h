#pragma once

#include "platform/desktop/settings_page_opener.h"

#include <qcoro/qcorotask.h>

namespace velmora {

class MicrophoneProbe;
class ScreenCaptureProbe;
class KeyboardAccessProbe;

// What the app may need the user to allow.
enum class Permission {
    Microphone,     // dictation and meetings record it
    ScreenCapture,  // screenshots for the agent
    KeyboardAccess, // hotkeys observed, text typed into other windows
};

// The probes and the settings opener the service asks. Any member may be missing: its
// permission then reads as not granted, and no page opens.
struct PermissionPorts
{
    MicrophoneProbe *microphone = nullptr;
    ScreenCaptureProbe *screen = nullptr;
    KeyboardAccessProbe *keyboard = nullptr;
    SettingsPageOpener *settingsPages = nullptr;
};

// The one place that answers whether a permission is granted and sends the user to the
// desktop's page for it. The first-run walkthrough, the settings screen and the voice and
// meeting features share it. Nothing here asks the user; each answer is read afresh.
class PermissionService
{
public:
    explicit PermissionService(PermissionPorts ports = {});

    QCoro::Task<bool> isGranted(Permission permission);
    // False when the desktop has no such page or it did not open.
    bool openSettings(SettingsPage page);
    // Where the user grants `permission`: the sound settings choose a microphone; the
    // privacy settings hold the rest.
    static SettingsPage settingsPageFor(Permission permission);

private:
    PermissionPorts m_ports;
};

} // namespace velmora
