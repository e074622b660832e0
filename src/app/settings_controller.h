#pragma once

#include "agent_model_config.h"
#include "permission_list_model.h"
#include "tone_chip_model.h"
#include "update_checker.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace velmora {

class APIClient;
class AppState;
class AutostartEntry;
class PermissionService;
class Settings;
class TokenStore;

// The Settings tab: its five sections and what each row does. The screen's own state
// (selected section, launch at login, local mode, permission flags) starts afresh each time
// the screen is shown: the view calls `open()` then.
class SettingsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application with its services")
    Q_PROPERTY(QStringList sections READ sections CONSTANT)
    Q_PROPERTY(Section selectedSection READ selectedSection WRITE selectSection NOTIFY
                   selectedSectionChanged)
    // General
    Q_PROPERTY(
        bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QString launchAtLoginError READ launchAtLoginError NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(velmora::UpdateChecker *updateChecker READ updateChecker CONSTANT)
    Q_PROPERTY(velmora::ToneChipModel *toneChips READ toneChips CONSTANT)
    // Personalization
    Q_PROPERTY(QString agentName READ agentName WRITE setAgentName NOTIFY agentNameChanged)
    Q_PROPERTY(bool flowStateComplete READ flowStateComplete NOTIFY flowStateCompleteChanged)
    Q_PROPERTY(QString flowStateButtonText READ flowStateButtonText NOTIFY flowStateCompleteChanged)
    // Shortcuts
    Q_PROPERTY(QVariantList shortcuts READ shortcuts NOTIFY shortcutsChanged)
    // How the global keys reach the app: "portal", "input devices", "toggle command" or "X11";
    // empty when they do not.
    Q_PROPERTY(QString globalKeys READ globalKeys NOTIFY shortcutsChanged)
    // Whether the choice of reading the keyboard devices is offered: on Wayland, where the
    // desktop has no global shortcuts portal (which comes first when it has).
    Q_PROPERTY(bool inputDevicesChoiceShown READ inputDevicesChoiceShown NOTIFY shortcutsChanged)
    // Why the keyboard devices, allowed, are not in use; empty when they are (or not allowed).
    Q_PROPERTY(QString inputDevicesProblem READ inputDevicesProblem NOTIFY shortcutsChanged)
    Q_PROPERTY(bool inputDevicesKeys READ inputDevicesKeys WRITE setInputDevicesKeys NOTIFY
                   shortcutsChanged)
    Q_PROPERTY(QString inputDevicesExplanation READ inputDevicesExplanation CONSTANT)
    Q_PROPERTY(QString inputDevicesCommand READ inputDevicesCommand CONSTANT)
    // Permissions
    Q_PROPERTY(velmora::PermissionListModel *permissions READ permissions CONSTANT)
    // Connection
    Q_PROPERTY(bool useLocalMode READ useLocalMode WRITE setUseLocalMode NOTIFY useLocalModeChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(QString connectionStatusText READ connectionStatusText NOTIFY isConnectedChanged)
    Q_PROPERTY(QString connectionAddress READ connectionAddress NOTIFY connectionAddressChanged)
    // host:port of the local agent service that local mode talks to.
    Q_PROPERTY(QString localServiceAddress READ localServiceAddress NOTIFY connectionAddressChanged)
    // "Run agent actions": the index into runAgentActionsChoices (automatically; ask before
    // commands and file changes; ask before every action).
    Q_PROPERTY(int runAgentActions READ runAgentActions WRITE setRunAgentActions NOTIFY
                   runAgentActionsChanged)
    Q_PROPERTY(QStringList runAgentActionsChoices READ runAgentActionsChoices CONSTANT)
    // "Agent Model": the model behind the app's own local service (see AgentModelConfig).
    Q_PROPERTY(QString agentModelUrl READ agentModelUrl NOTIFY agentModelChanged)
    Q_PROPERTY(QString agentModelName READ agentModelName NOTIFY agentModelChanged)
    Q_PROPERTY(bool agentModelKeySaved READ agentModelKeySaved NOTIFY agentModelChanged)
    Q_PROPERTY(QString agentModelMessage READ agentModelMessage NOTIFY agentModelChanged)
    Q_PROPERTY(bool agentModelFailed READ agentModelFailed NOTIFY agentModelChanged)

public:
    enum class Section { General, Personalization, Shortcuts, Permissions, Connection };
    Q_ENUM(Section)

    struct Options
    {
        // The key shown for the dictation key; unset: the one the dictation key setting binds.
        std::optional<QString> dictationKeyLabel;
        // Where the agent model's API key is kept (its access token); null: no key can be
        // saved.
        TokenStore *modelKey = nullptr;
        // The local service's config file; empty: AgentModelConfig::defaultPath().
        QString agentModelConfigPath;
    };

    // `updater` may be null: "Check for Updates" then does nothing.
    SettingsController(AppState &appState, APIClient &api, Settings &settings,
                       AutostartEntry &autostart, PermissionService &permissions,
                       UpdateChecker *updater, Options options, QObject *parent = nullptr);
    SettingsController(AppState &appState, APIClient &api, Settings &settings,
                       AutostartEntry &autostart, PermissionService &permissions,
                       UpdateChecker *updater, QObject *parent = nullptr);
    ~SettingsController() override;

    // The screen is shown: "General" first, launch at login read from the autostart entry,
    // local mode from its setting, the permission flags cleared.
    Q_INVOKABLE void open();

    // "General", "Personalization", "Shortcuts", "Permissions", "Connection".
    QStringList sections() const;
    Section selectedSection() const { return m_section; }
    // Showing "Permissions" reads the three permissions afresh.
    void selectSection(Section section);

    bool launchAtLogin() const { return m_launchAtLogin; }
    // Writes or removes the autostart entry; the switch then shows what the entry says, and
    // `launchAtLoginError` why a change did not take.
    void setLaunchAtLogin(bool on);
    QString launchAtLoginError() const { return m_launchAtLoginError; }
    // "Version " and the application's version, or "?" when it has none.
    QString versionText() const;
    UpdateChecker *updateChecker() const { return m_updater; }
    Q_INVOKABLE void checkForUpdates();
    ToneChipModel *toneChips() { return &m_toneChips; }
    // A tone chip: the preset with this id, or "Off" for an empty id.
    Q_INVOKABLE void selectTone(const QString &toneId);

    // The agent's name shown across the app, for this run only (not stored, not sent).
    QString agentName() const;
    void setAgentName(const QString &name);
    bool flowStateComplete() const;
    // "Re-run" once Flow State was completed, else "Start".
    QString flowStateButtonText() const;
    // Start / Re-run: asks the main window for the Flow State screen.
    Q_INVOKABLE void startFlowState();

    // Rows of {"action": text, "keys": [key texts]}, with the keys bound on this system (the
    // portal's suggested chords, or the toggle commands, where those are the global keys).
    QVariantList shortcuts() const;
    QString globalKeys() const { return m_globalKeys; }
    // The composition root tells how the global keys reach the app, and again when that changes.
    void setGlobalKeys(const QString &facility);
    bool inputDevicesChoiceShown() const;
    QString inputDevicesProblem() const;
    bool inputDevicesKeys() const;
    // Stores the user's choice; the app then chooses its global keys again.
    void setInputDevicesKeys(bool on);
    QString inputDevicesExplanation() const;
    QString inputDevicesCommand() const;

    PermissionListModel *permissions() { return &m_permissionRows; }
    bool micGranted() const { return m_permissionRows.isGranted(Permission::Microphone); }
    bool screenGranted() const { return m_permissionRows.isGranted(Permission::ScreenCapture); }
    bool accessibilityGranted() const
    {
        return m_permissionRows.isGranted(Permission::KeyboardAccess);
    }
    // "Refresh status" (and showing the section): reads the three permissions afresh.
    Q_INVOKABLE void refreshPermissions();
    // The Enable button of a row of `permissions`. Microphone: reads it again and, when there
    // is still none, opens the desktop's sound settings. Screen recording: opens the privacy
    // settings. Accessibility: reads it again and, when still missing, opens the privacy
    // settings.
    Q_INVOKABLE void enablePermission(int row);
    QCoro::Task<> refreshPermissionsAndWait();
    QCoro::Task<> enablePermissionAndWait(Permission permission);

    bool useLocalMode() const { return m_useLocalMode; }
    // Points the client at the local or the cloud address at once and stores the choice.
    void setUseLocalMode(bool on);
    bool isConnected() const;
    // "Connected" or "Connecting...".
    QString connectionStatusText() const;
    // In local mode the address of the service in use (the one the app started, on the port
    // the system chose), else the cloud's host.
    QString connectionAddress() const;
    QString localServiceAddress() const;
    int runAgentActions() const;
    void setRunAgentActions(int index);
    QStringList runAgentActionsChoices() const;

    QString agentModelUrl() const { return m_agentModel.url; }
    QString agentModelName() const { return m_agentModel.model; }
    bool agentModelKeySaved() const { return m_agentModelKeySaved; }
    // After a save: what happened, or why it did not.
    QString agentModelMessage() const { return m_agentModelMessage; }
    bool agentModelFailed() const { return m_agentModelFailed; }
    // Save: writes address and model to the service's config file and, when `key` is not
    // empty, keeps the key in the keyring. An empty address turns the model off.
    Q_INVOKABLE void saveAgentModel(const QString &url, const QString &model, const QString &key);
    // Forget Key: removes the saved key.
    Q_INVOKABLE void forgetAgentModelKey();
    QCoro::Task<> refreshAgentModel();

signals:
    void selectedSectionChanged();
    void launchAtLoginChanged();
    void agentNameChanged();
    void flowStateCompleteChanged();
    void permissionsChanged();
    void shortcutsChanged();
    void useLocalModeChanged();
    void connectionAddressChanged();
    void runAgentActionsChanged();
    void isConnectedChanged();
    void agentModelChanged();
    // The composition root connects this to MainWindowController::startFlowState.
    void startFlowStateRequested();

private:
    void setGranted(std::initializer_list<std::pair<Permission, bool>> values);

    AppState &m_appState;
    APIClient &m_api;
    Settings &m_settings;
    AutostartEntry &m_autostart;
    PermissionService &m_permissions;
    PermissionListModel m_permissionRows;
    UpdateChecker *m_updater;
    Options m_options;
    ToneChipModel m_toneChips;
    Section m_section = Section::General;
    QString m_globalKeys;
    bool m_launchAtLogin = false;
    QString m_launchAtLoginError;
    bool m_useLocalMode = false;
    AgentModelConfig m_agentModel;
    bool m_agentModelKeySaved = false;
    QString m_agentModelMessage;
    bool m_agentModelFailed = false;
};

} // namespace velmora
