#pragma once

namespace velmora {

// The desktop's settings pages where the user grants what the app asks for.
enum class SettingsPage { Privacy, Sound };

// Opens a settings page of the desktop.
class SettingsPageOpener
{
public:
    virtual ~SettingsPageOpener() = default;
    // False when the desktop has no such page or it did not open.
    virtual bool open(SettingsPage page) = 0;
};

} // namespace velmora
