/*
 * Builds the Linux set of platform adapters, picking each one by the output paths that
 * chooseOutputPaths derives from the detected desktop session. linuxPlatformAdapters fills one
 * PlatformAdapters value. The process launcher is made first because the desktop launcher and the
 * settings opener take it by reference. The clipboard, screen capture, panel hints and paste keys
 * follow the chosen paths. outputFacilityReport makes the same path choice and probes the portals
 * over the session bus only when a path goes through them. The token stores choose between the
 * keyring and a file by the VELMORA_TOKEN_STORE variable.
 */
#include "linux_platform_adapters.h"

#include "platform/appearance/desktop_color_scheme.h"
#include "platform/audio/pulse_audio_capture.h"
#include "platform/desktop/fallback_paste_keys.h"
#include "platform/desktop/output_paths.h"
#include "platform/desktop/portal_paste_keys.h"
#include "platform/desktop/portal_screen_capture.h"
#include "platform/desktop/posix_process_launcher.h"
#include "platform/desktop/qt_clipboard.h"
#include "platform/desktop/wl_clipboard.h"
#include "platform/desktop/wtype_paste_keys.h"
#include "platform/desktop/system_settings_opener.h"
#include "platform/desktop/x11_panel_window_hints.h"
#include "platform/desktop/x11_screen_capture.h"
#include "platform/desktop/xdg_desktop_launcher.h"
#include "platform/desktop/xdo_key_injector.h"
#include "platform/desktop/xdo_paste_keys.h"
#include "platform/file_token_store.h"
#include "platform/keychain_token_store.h"
#include "platform/permission_probes/pulse_microphone_probe.h"
#include "platform/permission_probes/x11_input_probe.h"
#include "platform/keys/key_facility.h"
#include "platform/keys/x11_record_key_source.h"
#include "platform/permission_probes/x11_screen_capture_probe.h"
#include "platform/speech/whisper_speech_backend.h"

#include "voice/dictation_settings.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDebug>
#include <QSettings>
#include <QFileInfo>
#include <QGuiApplication>

namespace velmora {

namespace {

// The keyring, with the 0600 file where no keyring answers. VELMORA_TOKEN_STORE=file uses the
// file alone (test sessions, where a keyring would ask for a password on screen).
std::unique_ptr<TokenStore> makeTokenStore()
{
    // Only the exact value "file" selects the file store; any other value, or an unset variable,
    // gives the keyring store.
    if (qEnvironmentVariable("VELMORA_TOKEN_STORE") == u"file")
        return std::make_unique<FileTokenStore>(FileTokenStore::defaultPath());
    return std::make_unique<KeychainTokenStore>();
}

// The agent model's API key: its own keyring entry, its own 0600 file where none answers.
std::unique_ptr<TokenStore> makeModelKeyStore()
{
    // The key file sits in the folder of the default token file: for a default path of
    // /x/tokens.json this gives /x/agent-model-key.json.
    const QString file = QFileInfo(FileTokenStore::defaultPath()).path() +
                         QStringLiteral("/agent-model-key.json");
    if (qEnvironmentVariable("VELMORA_TOKEN_STORE") == u"file")
        return std::make_unique<FileTokenStore>(file);
    // The keyring store gets that same file, a five-second duration and its own entry name, so the
    // model key and the cloud token never share one entry.
    return std::make_unique<KeychainTokenStore>(file, std::chrono::seconds(5), nullptr,
                                                QStringLiteral("agent-model-key"));
}

// A plain function that the WlClipboard and FallbackPasteKeys adapters below are given for their
// warnings; noquote keeps the message free of added quotes.
void logWarning(const QString &message)
{
    qWarning().noquote() << message;
}

std::unique_ptr<Clipboard> makeClipboard(OutputPaths::Clipboard path)
{
    // The Qt clipboard is built on every path, which needs the QGuiApplication to exist already.
    // Unless the data-control path was chosen, it is the whole clipboard.
    auto toolkit = std::make_unique<QtClipboard>(*QGuiApplication::clipboard());
    if (path != OutputPaths::Clipboard::DataControl)
        return toolkit;
    // On the data-control path the Qt clipboard becomes the WlClipboard's inner one, alongside
    // default program settings and the warning logger.
    return std::make_unique<WlClipboard>(WlClipboard::Programs{}, std::move(toolkit), &logWarning);
}

// The desktop's remote control where its portal serves it, else the compositor's virtual keyboard.
std::unique_ptr<PasteKeys> makePortalOrVirtualKeyboard()
{
    // The lambda leaves the portal check on the session bus to portalElseKeyboard, while both
    // candidates are built here at once.
    return portalElseKeyboard([] { return remoteDesktopAnswers(QDBusConnection::sessionBus()); },
                              std::make_unique<PortalPasteKeys>(),
                              std::make_unique<WtypePasteKeys>());
}

std::unique_ptr<PasteKeys> makePasteKeys(OutputPaths::Paste path)
{
    switch (path) {
    case OutputPaths::Paste::Xdotool:
        // Xdotool leaves the switch for the shared return at the end, which also serves any value
        // no case names.
        break;
    case OutputPaths::Paste::Portal:
        return std::make_unique<PortalPasteKeys>();
    case OutputPaths::Paste::PortalThenXdotool:
        // Wraps the portal keys and the xdotool keys in FallbackPasteKeys, with the warning
        // logger.
        return std::make_unique<FallbackPasteKeys>(std::make_unique<PortalPasteKeys>(),
                                                   std::make_unique<XdoPasteKeys>(), &logWarning);
    case OutputPaths::Paste::PortalOrVirtualKeyboard:
        return makePortalOrVirtualKeyboard();
    case OutputPaths::Paste::PortalOrVirtualKeyboardThenXdotool:
        // Same as the case above, with the portal-or-virtual-keyboard choice in front of xdotool.
        return std::make_unique<FallbackPasteKeys>(makePortalOrVirtualKeyboard(),
                                                   std::make_unique<XdoPasteKeys>(), &logWarning);
    }
    return std::make_unique<XdoPasteKeys>();
}

} // namespace

keys::ChoosingKeySource::Options keyFacilityOptions()
{
    keys::ChoosingKeySource::Options options;
    options.wayland = isWaylandSession();
    // The user's own settings, as the app's settings object keeps them.
    options.inputDevicesAllowed = [] {
        return QSettings(QStringLiteral("Velmora"), QStringLiteral("Velmora"))
            .value(QString::fromLatin1(kInputDevicesKeysSetting), false)
            .toBool();
    };
    // A factory, so the X11 record source is made only when the key facility asks for one.
    options.makeX11 = [] { return std::make_unique<keys::X11RecordKeySource>(); };
    return options;
}

bool runThroughXWayland()
{
    return preferXWayland();
}

QCoro::Task<QStringList> outputFacilityReport()
{
    const OutputPaths paths = chooseOutputPaths(detectDesktopSession());
    PortalPresence portals;
    // Portals are probed only when paste or screenshots use them. For example, xdotool paste with
    // X11 screenshots skips the bus, and the default PortalPresence is described.
    if (paths.paste != OutputPaths::Paste::Xdotool ||
        paths.screenshot == OutputPaths::Screenshot::Portal) {
        auto probe = probePortals(QDBusConnection::sessionBus());
        portals = co_await std::move(probe);
    }
    co_return describeOutputPaths(paths, portals);
}

PlatformAdapters linuxPlatformAdapters()
{
    // Chosen once here, then read by the clipboard, screen capture, panel hints and paste choices
    // below.
    const OutputPaths paths = chooseOutputPaths(detectDesktopSession());
    PlatformAdapters a;
    // Made first: the desktop launcher and the settings opener below take *a.processes by
    // reference.
    a.processes = std::make_unique<PosixProcessLauncher>();
    a.tokens = makeTokenStore();
    // Kept apart from the cloud's, in a 0600 file beside the fallback token file.
    a.localTokens = std::make_unique<FileTokenStore>(
        QFileInfo(FileTokenStore::defaultPath()).path() + QStringLiteral("/local-tokens.json"));
    a.modelKey = makeModelKeyStore();
    a.desktop = std::make_unique<XdgDesktopLauncher>(*a.processes);
    a.clipboard = makeClipboard(paths.clipboard);
    if (paths.screenshot == OutputPaths::Screenshot::Portal)
        a.screen = std::make_unique<PortalScreenCapture>();
    else
        a.screen = std::make_unique<X11ScreenCapture>();
    a.keys = std::make_unique<XdoKeyInjector>();
    a.microphone = std::make_unique<PulseMicrophoneProbe>();
    a.screenProbe = std::make_unique<X11ScreenCaptureProbe>();
    a.keyboardAccess = std::make_unique<X11KeyboardAccessProbe>();
    a.settingsPages = std::make_unique<SystemSettingsOpener>(*a.processes);
    // reset takes ownership of the raw pointer the factory returns.
    a.colorScheme.reset(createDesktopColorSchemeSource());
    // The unmanaged form only when the panel path is XWayland override-redirect, else managed.
    a.panelHints = std::make_unique<X11PanelWindowHints>(
        paths.panel == OutputPaths::Panel::XWaylandOverrideRedirect
            ? X11PanelWindowHints::Form::Unmanaged
            : X11PanelWindowHints::Form::Managed);
    a.keySource = std::make_unique<keys::ChoosingKeySource>(keyFacilityOptions());
    a.paste = makePasteKeys(paths.paste);
    a.speech = std::make_unique<speech::WhisperSpeechBackend>();
    // The capture fields are factories, so each call makes a fresh PulseAudio capture. The
    // system-audio one passes an empty string as its second argument and the caller's output name
    // as its third.
    a.microphoneCapture = []() -> std::unique_ptr<audio::AudioCapture> {
        return std::make_unique<audio::PulseAudioCapture>(audio::CaptureDevice::Microphone);
    };
    a.systemAudioCapture = [](const std::string &output) -> std::unique_ptr<audio::AudioCapture> {
        return std::make_unique<audio::PulseAudioCapture>(audio::CaptureDevice::SystemAudio,
                                                          std::string(), output);
    };
    a.listOutputs = [] { return audio::PulseAudioCapture::listOutputs(); };
    return a;
}

} // namespace velmora
