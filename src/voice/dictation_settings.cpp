#include "voice/dictation_settings.h"

#include "backend/settings.h"

using namespace Qt::StringLiterals;

namespace velmora {

using keys::DictationKey;

namespace {

// Each choice once: its stored value and its label. Right Ctrl, the first row, is the default
// for a missing or unknown value.
struct KeyChoice
{
    DictationKey key;
    QStringView settingValue;
    QStringView label;
};

constexpr KeyChoice kChoices[] = {
    {DictationKey::RightCtrl, u"right_ctrl", u"Right Ctrl"},
    {DictationKey::RightAlt, u"right_alt", u"Right Alt"},
    {DictationKey::Menu, u"menu", u"Menu"},
    {DictationKey::CapsLock, u"caps_lock", u"Caps Lock"},
};

const KeyChoice &choiceFor(DictationKey key)
{
    for (const KeyChoice &choice : kChoices)
        if (choice.key == key)
            return choice;
    return kChoices[0];
}

} // namespace

DictationKey dictationKeyFromSetting(const QString &value)
{
    for (const KeyChoice &choice : kChoices)
        if (value == choice.settingValue)
            return choice.key;
    return kChoices[0].key;
}

QString dictationKeySettingValue(DictationKey key)
{
    return choiceFor(key).settingValue.toString();
}

QString dictationKeyLabel(DictationKey key)
{
    return choiceFor(key).label.toString();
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
