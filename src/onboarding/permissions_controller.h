#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmora {

class PermissionService;
class Settings;

// The first-run permissions walkthrough: shows whether the microphone can be recorded and
// the screen captured, sends the user to the desktop's settings for either, and records that
// the walkthrough was done. The statuses are read when the screen is shown (`refresh`) and on
// "Refresh Status", never in the background.
class PermissionsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application with its services")
    Q_PROPERTY(bool micGranted READ micGranted NOTIFY micGrantedChanged)
    Q_PROPERTY(bool screenGranted READ screenGranted NOTIFY screenGrantedChanged)
    Q_PROPERTY(bool allGranted READ allGranted NOTIFY allGrantedChanged)
    Q_PROPERTY(QString mainButtonText READ mainButtonText NOTIFY allGrantedChanged)
    Q_PROPERTY(bool isComplete READ isComplete NOTIFY isCompleteChanged)

public:
    PermissionsController(PermissionService &permissions, Settings &settings,
                          QObject *parent = nullptr);

    bool micGranted() const { return m_micGranted; }
    bool screenGranted() const { return m_screenGranted; }
    bool allGranted() const { return m_micGranted && m_screenGranted; }
    // "Get Started" when both are granted, else "Skip for Now".
    QString mainButtonText() const;
    bool isComplete() const { return m_isComplete; }

    // For views: each starts its operation and returns; results arrive through the properties.
    // Reads both statuses afresh ("Refresh Status", and when the screen is shown).
    Q_INVOKABLE void refresh();
    // The microphone's Enable button: reads its status again; when there is still no
    // microphone, opens the desktop's sound settings, where an input can be chosen.
    Q_INVOKABLE void requestMicrophone();
    // The screen recording Enable button: tries a capture (result discarded), then opens the
    // desktop's privacy settings. The status is not read again until `refresh`.
    Q_INVOKABLE void openScreenRecordingSettings();
    // The main button, whatever its text: records that the walkthrough was done and leaves.
    Q_INVOKABLE void finish();

    // The operations themselves, finishing when they have ended.
    QCoro::Task<> refreshStatuses();
    QCoro::Task<> requestMicrophoneAndWait();
    QCoro::Task<> openScreenRecordingSettingsAndWait();

signals:
    void micGrantedChanged();
    void screenGrantedChanged();
    void allGrantedChanged();
    void isCompleteChanged();
    // The user left the walkthrough; the setting is already written.
    void completed();

private:
    void setMicGranted(bool on);
    void setScreenGranted(bool on);
    void setGranted(bool &granted, bool on, void (PermissionsController::*changed)());

    PermissionService &m_permissions;
    Settings &m_settings;
    bool m_micGranted = false;
    bool m_screenGranted = false;
    bool m_isComplete = false;
};

} // namespace velmora
