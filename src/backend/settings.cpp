/*
 * Wraps one owned QSettings store with typed accessors for fixed keys plus untyped access for any
 * key. Reads go through boolValue, optionalString or a direct value call. Writes go through
 * setBool or setOptionalString into setValue and remove. Only writes that change stored state
 * reach notify, which emits valueChanged and then the matching property signal.
 */
#include "settings.h"

namespace velmora {

// Uses the platform's native store for the "Velmora" organisation and application.
Settings::Settings(QObject *parent)
    : QObject(parent),
      m_settings(std::make_unique<QSettings>(QStringLiteral("Velmora"), QStringLiteral("Velmora")))
{
}

// Reads and writes the given file as INI instead of the native store.
Settings::Settings(const QString &filePath, QObject *parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

Settings::~Settings() = default;

QString Settings::fileName() const { return m_settings->fileName(); }

void Settings::sync() { m_settings->sync(); }

QVariant Settings::value(const QString &key, const QVariant &fallback) const
{
    return m_settings->value(key, fallback);
}

void Settings::setValue(const QString &key, const QVariant &value)
{
    // An equal write to an existing key emits nothing. Absence counts as a change: on a fresh
    // store, setUseLocalMode(false) stores false and emits both signals, and only a second
    // identical call returns early.
    if (m_settings->contains(key) && m_settings->value(key) == value)
        return;
    m_settings->setValue(key, value);
    notify(key);
}

void Settings::remove(const QString &key)
{
    // Removing an absent key emits nothing, mirroring the equality check in setValue.
    if (!m_settings->contains(key))
        return;
    m_settings->remove(key);
    notify(key);
}

bool Settings::contains(const QString &key) const { return m_settings->contains(key); }

void Settings::notify(const QString &key)
{
    emit valueChanged(key);
    // Only four keys have a property signal. Keys such as kServerUrl or kMeetings emit
    // valueChanged alone.
    if (key == QLatin1StringView(kUseLocalMode))
        emit useLocalModeChanged();
    else if (key == QLatin1StringView(kFlowStateComplete))
        emit flowStateCompleteChanged();
    else if (key == QLatin1StringView(kFlowStateDismissed))
        emit flowStateDismissedChanged();
    else if (key == QLatin1StringView(kPermissionsSetupDone))
        emit permissionsSetupDoneChanged();
}

bool Settings::boolValue(const char *key) const
{
    // An absent key reads as false.
    return m_settings->value(QLatin1StringView(key), false).toBool();
}

void Settings::setBool(const char *key, bool on) { setValue(QLatin1StringView(key), on); }

std::optional<QString> Settings::optionalString(const char *key) const
{
    const QVariant v = m_settings->value(QLatin1StringView(key));
    // Only a missing key gives an invalid variant, so a stored empty string comes back as an empty
    // string, not nullopt.
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

void Settings::setOptionalString(const char *key, const std::optional<QString> &value)
{
    // Nullopt removes the key, so a later optionalString read gives nullopt instead of an empty
    // string.
    if (value)
        setValue(QLatin1StringView(key), *value);
    else
        remove(QLatin1StringView(key));
}

bool Settings::useLocalMode() const { return boolValue(kUseLocalMode); }
void Settings::setUseLocalMode(bool on) { setBool(kUseLocalMode, on); }
std::optional<QString> Settings::serverUrl() const { return optionalString(kServerUrl); }
void Settings::setServerUrl(const std::optional<QString> &url) { setOptionalString(kServerUrl, url); }
std::optional<QString> Settings::currentSessionId() const { return optionalString(kCurrentSessionId); }
void Settings::setCurrentSessionId(const std::optional<QString> &id)
{
    setOptionalString(kCurrentSessionId, id);
}
std::optional<QString> Settings::selectedToneId() const { return optionalString(kSelectedToneId); }
void Settings::setSelectedToneId(const std::optional<QString> &id)
{
    setOptionalString(kSelectedToneId, id);
}
QByteArray Settings::selectedToneJson() const
{
    // An absent key gives an empty QByteArray, which looks the same as a stored empty one.
    return m_settings->value(QLatin1StringView(kSelectedTone)).toByteArray();
}
void Settings::setSelectedToneJson(const QByteArray &json) { setValue(QLatin1StringView(kSelectedTone), json); }
QByteArray Settings::voiceHistoryJson() const
{
    return m_settings->value(QLatin1StringView(kVoiceHistory)).toByteArray();
}
void Settings::setVoiceHistoryJson(const QByteArray &json) { setValue(QLatin1StringView(kVoiceHistory), json); }
QByteArray Settings::meetingsJson() const
{
    return m_settings->value(QLatin1StringView(kMeetings)).toByteArray();
}
void Settings::setMeetingsJson(const QByteArray &json) { setValue(QLatin1StringView(kMeetings), json); }
bool Settings::flowStateComplete() const { return boolValue(kFlowStateComplete); }
void Settings::setFlowStateComplete(bool on) { setBool(kFlowStateComplete, on); }
bool Settings::flowStateDismissed() const { return boolValue(kFlowStateDismissed); }
void Settings::setFlowStateDismissed(bool on) { setBool(kFlowStateDismissed, on); }
bool Settings::permissionsSetupDone() const { return boolValue(kPermissionsSetupDone); }
void Settings::setPermissionsSetupDone(bool on) { setBool(kPermissionsSetupDone, on); }

} // namespace velmora
