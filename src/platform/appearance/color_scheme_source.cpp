#include "platform/appearance/color_scheme_source.h"

#include <QPalette>

namespace velmora {

ColorSchemeSource::ColorSchemeSource(QObject *parent) : QObject(parent) {}

void ColorSchemeSource::setPreference(std::optional<Preference> preference)
{
    if (preference == m_preference)
        return;
    m_preference = preference;
    emit preferenceChanged();
}

ColorSchemeSource::Preference ColorSchemeSource::fromPortalValue(uint value)
{
    switch (value) {
    case 1:
        return Preference::PreferDark;
    case 2:
        return Preference::PreferLight;
    default:
        return Preference::NoPreference;
    }
}

bool prefersDarkAppearance(std::optional<ColorSchemeSource::Preference> preference,
                           const QPalette &palette)
{
    if (preference == ColorSchemeSource::Preference::PreferDark)
        return true;
    if (preference == ColorSchemeSource::Preference::PreferLight)
        return false;
    return palette.color(QPalette::Window).lightness() <
           palette.color(QPalette::WindowText).lightness();
}

} // namespace velmora
