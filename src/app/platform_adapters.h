#pragma once

#include "platform/appearance/color_scheme_source.h"
#include "platform/audio/audio_capture.h"
#include "platform/desktop/clipboard.h"
#include "platform/desktop/desktop_launcher.h"
#include "platform/desktop/key_injector.h"
#include "platform/desktop/panel_window_hints.h"
#include "platform/desktop/paste_keys.h"
#include "platform/desktop/process_launcher.h"
#include "platform/desktop/screen_capture.h"
#include "platform/desktop/settings_page_opener.h"
#include "platform/permission_probes/permission_probes.h"
#include "platform/keys/key_source.h"
#include "platform/speech/speech_engine.h"
#include "platform/token_store.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

// Everything the app asks of the system, one adapter per port. main() fills it with the Linux
// adapters; tests fill it with fakes. Members are destroyed in reverse order, so the process
// launcher, which others may use, comes first.
struct PlatformAdapters
{
    std::unique_ptr<ProcessLauncher> processes;
    std::unique_ptr<TokenStore> tokens;
    std::unique_ptr<TokenStore> localTokens; // those a local service issued; null: in memory
    // The API key of the local service's agent model, kept as the entry's access token; null:
    // none can be kept.
    std::unique_ptr<TokenStore> modelKey;
    std::unique_ptr<DesktopLauncher> desktop;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<ScreenCapture> screen;
    std::unique_ptr<KeyInjector> keys;
    std::unique_ptr<MicrophoneProbe> microphone;
    std::unique_ptr<ScreenCaptureProbe> screenProbe;
    std::unique_ptr<KeyboardAccessProbe> keyboardAccess;
    std::unique_ptr<SettingsPageOpener> settingsPages;
    std::unique_ptr<ColorSchemeSource> colorScheme;
    // What Qt's flags do not tell the desktop about the notch panel (all workspaces, no taskbar
    // entry); may be left empty.
    std::unique_ptr<PanelWindowHints> panelHints;
    // Dictation. Each may be left empty: the global keys, the paste or speech are then off.
    std::unique_ptr<keys::KeySource> keySource;
    std::unique_ptr<PasteKeys> paste;
    std::unique_ptr<speech::SpeechBackend> speech;
    std::function<std::unique_ptr<audio::AudioCapture>()> microphoneCapture;
    // Meetings: what the computer plays (the monitor of the named output; empty: the default).
    std::function<std::unique_ptr<audio::AudioCapture>(const std::string &output)>
        systemAudioCapture;
    // The outputs that can be recorded; may be left empty (only the default is offered).
    std::function<std::expected<std::vector<audio::OutputDevice>, audio::AudioError>()> listOutputs;
};

} // namespace velmora
