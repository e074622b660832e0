#pragma once

// The dictation choices a user can make: which key stands for the dictation key, which chord
// pastes, and whether the clipboard is given back after the paste.

#include "platform/keys/key_source.h"

#include <QString>
#include <QStringList>

namespace velmora {

class Settings;

inline constexpr auto kDictationKeySetting = "velmora_dictation_key";
inline constexpr auto kPasteChordSetting = "velmora_paste_chord";
inline constexpr auto kRestoreClipboardSetting = "velmora_restore_clipboard";
// Whether the user allowed the global keys to be read from the keyboard devices (Wayland
// without a global shortcuts portal). Off unless the user turns it on.
inline constexpr auto kInputDevicesKeysSetting = "velmora_keys_from_input_devices";

// "right_ctrl" (the default), "right_alt", "menu", "caps_lock".
keys::DictationKey dictationKeyFromSetting(const QString &value);
QString dictationKeySettingValue(keys::DictationKey key);
// "Right Ctrl", "Right Alt", "Menu", "Caps Lock".
QString dictationKeyLabel(keys::DictationKey key);
keys::DictationKey dictationKey(const Settings &settings);

// The chord that pastes into a window of class `windowClass`. `choice` "auto" (or anything
// unknown) picks Ctrl+Shift+V for terminals and Ctrl+V elsewhere; "ctrl+v", "ctrl+shift+v" and
// "shift+Insert" are taken as they are.
QString pasteChordFor(const QString &windowClass, const QString &choice);
// The values `choice` may take, "auto" first.
QStringList pasteChordChoices();

// Whether the session is Wayland, where the X11 global keys cannot see other windows' keys.
bool isWaylandSession();

} // namespace velmora
