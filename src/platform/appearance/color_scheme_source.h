#pragma once

#include <QObject>

#include <optional>

class QPalette;

namespace velmora {

// What the desktop says about light or dark appearance. This base class only holds the answer;
// PortalColorSchemeSource fills it from the XDG settings portal, and tests set it directly.
class ColorSchemeSource : public QObject
{
    Q_OBJECT

public:
    // The values of the portal setting org.freedesktop.appearance color-scheme.
    enum class Preference { NoPreference = 0, PreferDark = 1, PreferLight = 2 };
    Q_ENUM(Preference)

    explicit ColorSchemeSource(QObject *parent = nullptr);

    // Empty while the desktop has not answered, and where it never will.
    std::optional<Preference> preference() const { return m_preference; }
    void setPreference(std::optional<Preference> preference);

    // Values the portal does not define count as no preference.
    static Preference fromPortalValue(uint value);

signals:
    void preferenceChanged();

private:
    std::optional<Preference> m_preference;
};

// The desktop's explicit preference decides; where there is none (no answer, or "no
// preference") the palette does: dark when its window colour is darker than its text.
bool prefersDarkAppearance(std::optional<ColorSchemeSource::Preference> preference,
                           const QPalette &palette);

} // namespace velmora
