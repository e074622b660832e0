/*
 * Backs the settings screen's five sections, reading and writing through the application state,
 * the settings store, the API client, the autostart entry, the permission service and, when given,
 * the update checker and the model-key store. Most properties are forwarded live, with their
 * sources' change signals re-emitted here. Launch-at-login and local mode are cached and re-read
 * in open, which also resets the permission rows to not granted and reloads the agent model
 * config. Permission probes and the model-key load are coroutines that check a QPointer after each
 * await, so they stop if the controller was destroyed while waiting.
 */
#include "settings_controller.h"

#include "autostart_entry.h"
#include "backend/api_client.h"
#include "backend/settings.h"
#include "conversation/agent_action_gate.h"
#include "conversation/app_state.h"
#include "platform/token_store.h"
#include "update_checker.h"
#include "voice/dictation_settings.h"

#include <QCoreApplication>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

// Delegates with default options; the constructor body then falls back to the default agent model
// config path.
SettingsController::SettingsController(AppState &appState, APIClient &api, Settings &settings,
                                       AutostartEntry &autostart, PermissionService &permissions,
                                       UpdateChecker *updater, QObject *parent)
    : SettingsController(appState, api, settings, autostart, permissions, updater, Options{},
                         parent)
{
}

SettingsController::SettingsController(AppState &appState, APIClient &api, Settings &settings,
                                       AutostartEntry &autostart, PermissionService &permissions,
                                       UpdateChecker *updater, Options options, QObject *parent)
    : QObject(parent), m_appState(appState), m_api(api), m_settings(settings),
      m_autostart(autostart), m_permissions(permissions), m_updater(updater),
      m_options(std::move(options)), m_toneChips(*appState.tones())
{
    connect(&m_appState, &AppState::agentNameChanged, this, &SettingsController::agentNameChanged);
    connect(&m_appState, &AppState::isConnectedChanged, this,
            &SettingsController::isConnectedChanged);
    connect(&m_settings, &Settings::flowStateCompleteChanged, this,
            &SettingsController::flowStateCompleteChanged);
    // One generic value signal covers every key; only the dictation key, input devices and agent
    // action keys are turned into property signals.
    connect(&m_settings, &Settings::valueChanged, this, [this](const QString &key) {
        if (key == QLatin1StringView(kDictationKeySetting) ||
            key == QLatin1StringView(kInputDevicesKeysSetting))
            emit shortcutsChanged();
        if (key == QLatin1StringView(AgentActionGate::kSetting))
            emit runAgentActionsChanged();
    });
    // The shown address depends on both the mode and the base URL, so a change to either
    // re-announces it.
    connect(this, &SettingsController::useLocalModeChanged, this,
            &SettingsController::connectionAddressChanged);
    connect(&m_api, &APIClient::baseURLChanged, this,
            &SettingsController::connectionAddressChanged);
    m_launchAtLogin = m_autostart.isEnabled();
    m_useLocalMode = m_settings.useLocalMode();
    // An empty path means the default; the resolved path is kept so that later reads and writes
    // use the same file.
    if (m_options.agentModelConfigPath.isEmpty())
        m_options.agentModelConfigPath = AgentModelConfig::defaultPath();
    m_agentModel = AgentModelConfig::read(m_options.agentModelConfigPath);
}

SettingsController::~SettingsController() = default;

void SettingsController::open()
{
    if (m_section != Section::General) {
        m_section = Section::General;
        emit selectedSectionChanged();
    }
    // The autostart entry is read again because it may have changed outside this screen since the
    // last opening.
    const bool enabled = m_autostart.isEnabled();
    // A pending error forces a notification even when the state matches, so the error text is
    // cleared on reopening.
    if (enabled != m_launchAtLogin || !m_launchAtLoginError.isEmpty()) {
        m_launchAtLogin = enabled;
        m_launchAtLoginError.clear();
        emit launchAtLoginChanged();
    }
    const bool local = m_settings.useLocalMode();
    if (local != m_useLocalMode) {
        m_useLocalMode = local;
        emit useLocalModeChanged();
    }
    // Rows go back to not granted on each opening and are read again only when the Permissions
    // section is selected.
    setGranted({{Permission::Microphone, false},
                {Permission::ScreenCapture, false},
                {Permission::KeyboardAccess, false}});
    m_agentModelMessage.clear();
    m_agentModelFailed = false;
    // The refresh is started and left to run; the empty callback just ties its completion to this
    // object's lifetime.
    QCoro::connect(refreshAgentModel(), this, [] {});
}

QStringList SettingsController::sections() const
{
    return {u"General"_s, u"Personalization"_s, u"Shortcuts"_s, u"Permissions"_s, u"Connection"_s};
}

void SettingsController::selectSection(Section section)
{
    if (section != m_section) {
        m_section = section;
        emit selectedSectionChanged();
    }
    // Selecting Permissions refreshes the rows even when that section was already selected.
    if (section == Section::Permissions)
        refreshPermissions();
}

// --- General --------------------------------------------------------------------------------

void SettingsController::setLaunchAtLogin(bool on)
{
    // A failed write supplies the error text, and the cached state is re-read from the entry
    // instead of being taken from on.
    const auto written = on ? m_autostart.enable() : m_autostart.disable();
    m_launchAtLoginError = written ? QString() : written.error();
    m_launchAtLogin = m_autostart.isEnabled();
    // Always notified: a switch the user flipped must fall back when the change failed.
    emit launchAtLoginChanged();
}

QString SettingsController::versionText() const
{
    const QString version = QCoreApplication::applicationVersion();
    // An unset application version shows as "Version ?".
    return u"Version "_s + (version.isEmpty() ? u"?"_s : version);
}

void SettingsController::checkForUpdates()
{
    if (m_updater)
        m_updater->checkForUpdates();
}

void SettingsController::selectTone(const QString &toneId)
{
    // Unlike the tray's tone chips, nothing is written to the settings store here.
    m_appState.tones()->selectToneById(toneId);
}

// --- Personalization ------------------------------------------------------------------------

QString SettingsController::agentName() const
{
    return m_appState.agentName();
}

void SettingsController::setAgentName(const QString &name)
{
    m_appState.setAgentName(name);
}

bool SettingsController::flowStateComplete() const
{
    return m_settings.flowStateComplete();
}

QString SettingsController::flowStateButtonText() const
{
    return flowStateComplete() ? u"Re-run"_s : u"Start"_s;
}

void SettingsController::startFlowState()
{
    emit startFlowStateRequested();
}

// --- Shortcuts ------------------------------------------------------------------------------

QVariantList SettingsController::shortcuts() const
{
    // Command is Super and Option is Alt here; Fn is the dictation key.
    const auto row = [](const QString &action, const QStringList &keys) {
        return QVariantMap{{u"action"_s, action}, {u"keys"_s, keys}};
    };
    // The rows depend on the facility name set through setGlobalKeys: "portal", "toggle command",
    // or otherwise the default rows with the dictation key's label.
    if (m_globalKeys == u"portal") {
        // The chords suggested to the desktop, which the user may change in its settings.
        return {
            row(u"Toggle notch"_s, {u"Super"_s, u"Shift"_s, u"B"_s}),
            row(u"Push to talk"_s, {u"Super"_s, u"Alt"_s, u"Space"_s, u"hold"_s}),
            row(u"AI voice command"_s, {u"Super"_s, u"Ctrl"_s, u"Space"_s, u"hold"_s}),
        };
    }
    if (m_globalKeys == u"toggle command") {
        return {
            row(u"Push to talk"_s, {u"velmora --dictation toggle"_s}),
            row(u"AI voice command"_s, {u"velmora --voice-command toggle"_s}),
        };
    }
    // The label from the options, when set, wins over the one derived from the stored dictation
    // key.
    return {
        row(u"Toggle notch"_s, {u"Super"_s, u"Shift"_s, u"B"_s}),
        row(u"Push to talk"_s,
            {m_options.dictationKeyLabel.value_or(dictationKeyLabel(dictationKey(m_settings))),
             u"hold"_s}),
        row(u"Voice transcribe"_s, {u"Alt"_s, u"hold"_s}),
        row(u"AI voice command"_s, {u"Super"_s, u"Alt"_s, u"hold"_s}),
    };
}

void SettingsController::setGlobalKeys(const QString &facility)
{
    if (facility == m_globalKeys)
        return;
    m_globalKeys = facility;
    emit shortcutsChanged();
}

bool SettingsController::inputDevicesChoiceShown() const
{
    return m_globalKeys == u"toggle command" || m_globalKeys == u"input devices";
}

QString SettingsController::inputDevicesProblem() const
{
    // A problem is shown only when device keys are turned on and the facility in use is still
    // "toggle command".
    if (!inputDevicesKeys() || m_globalKeys != u"toggle command")
        return {};
    return u"No keyboard device can be read yet: run the command below, then log out and in "
           u"again."_s;
}

bool SettingsController::inputDevicesKeys() const
{
    // The setting reads as off when it was never stored.
    return m_settings.value(QString::fromLatin1(kInputDevicesKeysSetting), false).toBool();
}

void SettingsController::setInputDevicesKeys(bool on)
{
    // The write goes through the settings store, and the constructor's valueChanged handler turns
    // it into shortcutsChanged.
    if (on == inputDevicesKeys())
        return;
    m_settings.setValue(QString::fromLatin1(kInputDevicesKeysSetting), on);
}

QString SettingsController::inputDevicesExplanation() const
{
    return u"Where the desktop offers no global shortcuts, Velmora can read the keyboard "
           u"devices directly. That needs your account in the \u201cinput\u201d group (or a "
           u"udev rule), and it lets every program you run read every key you type, passwords "
           u"included. Turn this on only if you accept that. To join the group, run the command "
           u"below, then log out and in again."_s;
}

QString SettingsController::inputDevicesCommand() const
{
    return u"sudo usermod -aG input $USER"_s;
}

// --- Permissions ----------------------------------------------------------------------------

void SettingsController::setGranted(std::initializer_list<std::pair<Permission, bool>> values)
{
    bool changed = false;
    for (const auto &[permission, granted] : values)
        changed = m_permissionRows.setGranted(permission, granted) || changed;
    if (changed)
        emit permissionsChanged();
}

void SettingsController::refreshPermissions()
{
    // The task is started and dropped; its own QPointer checks stop it if the controller goes
    // away.
    refreshPermissionsAndWait();
}

QCoro::Task<> SettingsController::refreshPermissionsAndWait()
{
    QPointer<SettingsController> self(this);
    // The probes run one after another, each awaited before the next starts, and the rows are
    // updated only after all three have answered.
    auto micProbe = m_permissions.isGranted(Permission::Microphone);
    const bool mic = co_await std::move(micProbe);
    // The controller may have been destroyed while the probe was pending.
    if (!self)
        co_return;
    auto screenProbe = m_permissions.isGranted(Permission::ScreenCapture);
    const bool screen = co_await std::move(screenProbe);
    if (!self)
        co_return;
    auto keyboardProbe = m_permissions.isGranted(Permission::KeyboardAccess);
    const bool keyboard = co_await std::move(keyboardProbe);
    if (!self)
        co_return;
    setGranted({{Permission::Microphone, mic},
                {Permission::ScreenCapture, screen},
                {Permission::KeyboardAccess, keyboard}});
}

void SettingsController::enablePermission(int row)
{
    // Rows out of range are ignored, which keeps permissionAt from throwing.
    if (row >= 0 && row < m_permissionRows.rowCount())
        enablePermissionAndWait(m_permissionRows.permissionAt(row));
}

QCoro::Task<> SettingsController::enablePermissionAndWait(Permission permission)
{
    const SettingsPage page = PermissionService::settingsPageFor(permission);
    // Screen capture is only read again on "Refresh status".
    if (permission == Permission::ScreenCapture) {
        m_permissions.openSettings(page);
        co_return;
    }
    QPointer<SettingsController> self(this);
    auto probe = m_permissions.isGranted(permission);
    const bool granted = co_await std::move(probe);
    if (!self)
        co_return;
    // The row is updated before any settings page opens, so a permission already granted opens
    // nothing.
    setGranted({{permission, granted}});
    // Nothing here asks the user; the desktop's settings are where it is granted.
    if (!granted)
        m_permissions.openSettings(page);
}

// --- Connection -----------------------------------------------------------------------------

void SettingsController::setUseLocalMode(bool on)
{
    // The client is told even when the cached value already matches, so it always follows the
    // switch.
    m_api.setUseLocalMode(on);
    if (on == m_useLocalMode)
        return;
    m_useLocalMode = on;
    emit useLocalModeChanged();
}

bool SettingsController::isConnected() const
{
    return m_appState.isConnected();
}

QString SettingsController::connectionStatusText() const
{
    return isConnected() ? u"Connected"_s : u"Connecting..."_s;
}

QString SettingsController::connectionAddress() const
{
    // Local mode shows the local URL's authority (host and port); cloud mode shows only the host.
    return m_useLocalMode ? localServiceAddress() : m_api.cloudURL().host();
}

QString SettingsController::localServiceAddress() const
{
    return m_api.localURL().authority();
}

// --- Agent actions --------------------------------------------------------------------------

namespace {

// The order matches the labels in runAgentActionsChoices, so an index means the same position in
// both.
constexpr AgentActionGate::Policy kRunAgentActionsChoices[] = {
    AgentActionGate::Policy::Automatically,
    AgentActionGate::Policy::AskForChanges,
    AgentActionGate::Policy::AskForEverything,
};

} // namespace

int SettingsController::runAgentActions() const
{
    const auto policy = AgentActionGate::policyFromStored(
        m_settings.value(QString::fromLatin1(AgentActionGate::kSetting)).toString());
    // A policy missing from the array gives 3, one past the end, which matches no choice.
    return int(std::ranges::find(kRunAgentActionsChoices, policy) -
               std::begin(kRunAgentActionsChoices));
}

void SettingsController::setRunAgentActions(int index)
{
    // Out-of-range indexes and the current choice are rejected, so no redundant write fires a
    // change.
    if (index < 0 || index >= int(std::size(kRunAgentActionsChoices)) || index == runAgentActions())
        return;
    m_settings.setValue(QString::fromLatin1(AgentActionGate::kSetting),
                        AgentActionGate::storedValue(kRunAgentActionsChoices[index]));
}

QStringList SettingsController::runAgentActionsChoices() const
{
    return {u"Automatically"_s, u"Ask before commands and file changes"_s,
            u"Ask before every action"_s};
}

// --- Agent model ----------------------------------------------------------------------------

QCoro::Task<> SettingsController::refreshAgentModel()
{
    // The config is re-read and announced before the key check, so the model fields update even
    // when no key is loaded.
    m_agentModel = AgentModelConfig::read(m_options.agentModelConfigPath);
    emit agentModelChanged();
    // The keyring is asked only when a model is set, so that a user without one is never
    // asked to unlock it here.
    if (!m_options.modelKey || !m_agentModel.configured())
        co_return;
    QPointer<SettingsController> self(this);
    auto loading = m_options.modelKey->load();
    const StoredTokens stored = co_await std::move(loading);
    if (!self)
        co_return;
    // A stored but empty token counts as no key saved.
    const bool saved = stored.accessToken && !stored.accessToken->isEmpty();
    // Only a change is announced here, since the config itself was announced already.
    if (saved != m_agentModelKeySaved) {
        m_agentModelKeySaved = saved;
        emit agentModelChanged();
    }
}

void SettingsController::saveAgentModel(const QString &url, const QString &model,
                                        const QString &key)
{
    AgentModelConfig config{url.trimmed(), model.trimmed()};
    while (config.url.endsWith(u'/'))
        config.url.chop(1);
    const QString trimmedKey = key.trimmed();
    // The config file is written before the key is checked, so a rejected key still leaves the new
    // URL and model on disk.
    std::optional<QString> failure = config.write(m_options.agentModelConfigPath);
    // The key checks run only when a key was typed; an empty key leaves any saved key in place.
    if (!failure && !trimmedKey.isEmpty()) {
        if (!m_options.modelKey)
            failure = u"This build cannot keep an API key."_s;
        else if (trimmedKey.contains(u'\n') || trimmedKey.contains(u'\r'))
            failure = u"The API key must be one line."_s;
    }
    if (failure) {
        m_agentModelMessage = *failure;
        m_agentModelFailed = true;
        emit agentModelChanged();
        return;
    }
    if (!trimmedKey.isEmpty()) {
        // The key is kept as the entry's access token, with the second argument left empty.
        m_options.modelKey->save(trimmedKey, QString());
        m_agentModelKeySaved = true;
    }
    // The in-memory config takes the cleaned values, matching what was written to the file.
    m_agentModel = config;
    m_agentModelFailed = false;
    m_agentModelMessage = config.configured()
                              ? u"Saved. Velmora's local service uses this model from the next "
                                "start of Velmora."_s
                              : u"Saved. Without a model the local service answers with its "
                                "built-in script from the next start of Velmora."_s;
    emit agentModelChanged();
}

void SettingsController::forgetAgentModelKey()
{
    // Without a key store there is nothing to forget, and no message changes.
    if (!m_options.modelKey)
        return;
    m_options.modelKey->clear();
    m_agentModelKeySaved = false;
    m_agentModelFailed = false;
    m_agentModelMessage = u"The API key was removed."_s;
    emit agentModelChanged();
}

} // namespace velmora
