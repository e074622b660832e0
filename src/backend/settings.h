#pragma once

#include <QByteArray>
#include <QObject>
#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

// The app's persisted settings: one typed accessor per key, change signals for the views.
// Backed by QSettings (organisation and application "Velmora"); tests pass a file of their
// own. Tokens are not settings: they live in the token store.
class Settings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool useLocalMode READ useLocalMode WRITE setUseLocalMode NOTIFY useLocalModeChanged)
    Q_PROPERTY(bool flowStateComplete READ flowStateComplete WRITE setFlowStateComplete NOTIFY
                   flowStateCompleteChanged)
    Q_PROPERTY(bool flowStateDismissed READ flowStateDismissed WRITE setFlowStateDismissed NOTIFY
                   flowStateDismissedChanged)
    Q_PROPERTY(bool permissionsSetupDone READ permissionsSetupDone WRITE setPermissionsSetupDone
                   NOTIFY permissionsSetupDoneChanged)

public:
    static constexpr auto kUseLocalMode = "velmora_use_local_mode";
    static constexpr auto kServerUrl = "velmora_server_url";
    static constexpr auto kCurrentSessionId = "currentSessionId";
    static constexpr auto kSelectedToneId = "selectedToneId";
    static constexpr auto kSelectedTone = "velmora_selected_tone";
    static constexpr auto kVoiceHistory = "velmora_voice_history";
    static constexpr auto kMeetings = "velmora_meetings";
    static constexpr auto kFlowStateComplete = "velmora_flow_state_complete";
    static constexpr auto kFlowStateDismissed = "velmora_flow_state_dismissed";
    static constexpr auto kPermissionsSetupDone = "velmora_permissions_setup_done";

    // The user's settings file.
    explicit Settings(QObject *parent = nullptr);
    // A settings file of the caller's choice (INI format), for tests and tools.
    explicit Settings(const QString &filePath, QObject *parent = nullptr);
    ~Settings() override;

    bool useLocalMode() const;
    void setUseLocalMode(bool on);
    std::optional<QString> serverUrl() const;
    void setServerUrl(const std::optional<QString> &url);
    std::optional<QString> currentSessionId() const;
    void setCurrentSessionId(const std::optional<QString> &id);
    std::optional<QString> selectedToneId() const;
    void setSelectedToneId(const std::optional<QString> &id);
    QByteArray selectedToneJson() const;
    void setSelectedToneJson(const QByteArray &json);
    QByteArray voiceHistoryJson() const;
    void setVoiceHistoryJson(const QByteArray &json);
    QByteArray meetingsJson() const;
    void setMeetingsJson(const QByteArray &json);
    bool flowStateComplete() const;
    void setFlowStateComplete(bool on);
    bool flowStateDismissed() const;
    void setFlowStateDismissed(bool on);
    bool permissionsSetupDone() const;
    void setPermissionsSetupDone(bool on);

    // Untyped access for keys added by later features; emits valueChanged.
    QVariant value(const QString &key, const QVariant &fallback = {}) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    bool contains(const QString &key) const;
    void sync();

    QString fileName() const;

signals:
    void valueChanged(const QString &key);
    void useLocalModeChanged();
    void flowStateCompleteChanged();
    void flowStateDismissedChanged();
    void permissionsSetupDoneChanged();

private:
    bool boolValue(const char *key) const;
    void setBool(const char *key, bool on);
    std::optional<QString> optionalString(const char *key) const;
    void setOptionalString(const char *key, const std::optional<QString> &value);
    void notify(const QString &key);

    std::unique_ptr<QSettings> m_settings;
};

} // namespace velmora
