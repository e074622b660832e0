#include "voice/dictation_settings.h"

#include "backend/settings.h"

using namespace Qt::StringLiterals;

namespace velmora {

using keys::DictationKey;

DictationKey dictationKeyFromSetting(const QString &value)
{
    if (value == u"right_alt")
        return DictationKey::RightAlt;
    if (value == u"menu")
        return DictationKey::Menu;
    if (value == u"caps_lock")
        return DictationKey::CapsLock;
    return DictationKey::RightCtrl;
}

QString dictationKeySettingValue(DictationKey key)
{
    switch (key) {
    case DictationKey::RightAlt:
        return u"right_alt"_s;
    case DictationKey::Menu:
        return u"menu"_s;
    case DictationKey::CapsLock:
        return u"caps_lock"_s;
    case DictationKey::RightCtrl:
        break;
    }
    return u"right_ctrl"_s;
}

QString dictationKeyLabel(DictationKey key)
{
    switch (key) {
    case DictationKey::RightAlt:
        return u"Right Alt"_s;
    case DictationKey::Menu:
        return u"Menu"_s;
    case DictationKey::CapsLock:
        return u"Caps Lock"_s;
    case DictationKey::RightCtrl:
        break;
    }
    return u"Right Ctrl"_s;
}

DictationKey dictationKey(const Settings &settings)
{
    return dictationKeyFromSetting(
        settings.value(QString::fromLatin1(kDictationKeySetting)).toString());
}

QStringList pasteChordChoices()
{
    return {u"auto"_s, u"ctrl+v"_s, u"ctrl+shift+v"_s, u"shift+Insert"_s};
}

QString pasteChordFor(const QString &windowClass, const QString &choice)
{
    if (choice == u"ctrl+v" || choice == u"ctrl+shift+v" || choice == u"shift+Insert")
        return choice;
    // Terminal emulators keep Ctrl+V for the program inside them and paste with Ctrl+Shift+V.
    static const QStringList terminals = {
        u"terminal"_s,        u"konsole"_s,     u"tilix"_s,      u"alacritty"_s, u"kitty"_s,
        u"wezterm"_s,         u"foot"_s,        u"terminator"_s, u"guake"_s,     u"tilda"_s,
        u"yakuake"_s,         u"terminology"_s, u"sakura"_s,     u"termite"_s,   u"st-256color"_s,
        u"cool-retro-term"_s, u"contour"_s,     u"ghostty"_s,    u"blackbox"_s,  u"kgx"_s,
    };
    const QString lower = windowClass.toLower();
    for (const QString &name : terminals) {
        if (lower.contains(name))
            return u"ctrl+shift+v"_s;
    }
    return u"ctrl+v"_s;
}

bool isWaylandSession()
{
    // Also when the app itself runs through XWayland: the keys of Wayland windows stay unseen.
    return qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland" ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace velmora
