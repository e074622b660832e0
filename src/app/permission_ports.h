#pragma once

#include <QCoroTask>

#include <functional>

namespace velmora {

class MicrophoneProbe;
class ScreenCaptureProbe;

// The desktop settings pages the permission rows send the user to.
enum class PermissionPage { Privacy, Sound };

// What the settings screen's permission rows ask the system. Any member may be missing: its
// permission then reads as not granted, and its page as not openable.
struct PermissionPorts
{
    MicrophoneProbe *microphone = nullptr;
    ScreenCaptureProbe *screen = nullptr;
    // The keyboard can be observed and typed into (on X11: the display opens and has the
    // RECORD and XTEST extensions).
    std::function<QCoro::Task<bool>()> accessibility;
    // Opens a settings page of the desktop; false when it has none or it did not open.
    std::function<bool(PermissionPage)> openSettings;
};

} // namespace velmora
