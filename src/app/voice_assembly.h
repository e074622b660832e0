#pragma once

#include "voice/hotkey_monitor.h"
#include "voice/model_store.h"
#include "voice/speech_transcriber.h"
#include "voice/voice_service.h"
#include "voice_screen_controller.h"

#include <QObject>
#include <QVariantMap>

#include <memory>

namespace velmora {

struct AppOptions;
struct ConversationAssembly;
struct CoreServices;
struct PlatformAdapters;

// Dictation: the speech engine and its model store, the voice service (its model load starts
// here), the global hotkeys wired to it, and the voice screen's controller.
class VoiceAssembly : public QObject
{
    Q_OBJECT

public:
    VoiceAssembly(const AppOptions &options, CoreServices &core, ConversationAssembly &conversation,
                  PlatformAdapters &platform);
    ~VoiceAssembly() override;

    // The main window's properties this subsystem fills.
    void publish(QVariantMap &views);
    // Installs the six hotkey handlers and starts observing keys (or its silent retry). The
    // toggle command drives the same handlers.
    void startHotkeys();
    // How the global keys reach the app ("portal", "input devices", "toggle command", "X11");
    // empty without a key source.
    QString keyFacility() const;

    VoiceService &voice() { return *m_voice; }
    // The speech engine's backend (one model in memory, shared by every engine made from it)
    // and where its model file comes from, for the other users of speech.
    speech::SpeechBackend &speechBackend() { return *m_backend; }
    std::function<QCoro::Task<std::expected<QString, QString>>()> modelLocator() const
    {
        return m_locateModel;
    }
    HotkeyMonitor *hotkeys() { return m_hotkeys.get(); }
    // Aborts a model download in flight; those waiting for the model get "Cancelled.".
    void cancelModelDownload() { m_models->cancel(); }

Q_SIGNALS:
    // What the notch panel does with the hotkeys: its owner connects these.
    void notchToggleRequested();
    void notchExpandRequested();
    // keyFacility() changed (the portal turned out missing, the user allowed the devices).
    void keyFacilityChanged();

private:
    std::unique_ptr<speech::SpeechBackend> m_unavailableSpeech;
    std::unique_ptr<ModelStore> m_models;
    speech::SpeechBackend *m_backend = nullptr;
    std::function<QCoro::Task<std::expected<QString, QString>>()> m_locateModel;
    std::unique_ptr<SpeechTranscriber> m_transcriber;
    std::unique_ptr<VoiceService> m_voice;
    std::unique_ptr<HotkeyMonitor> m_hotkeys;
    std::unique_ptr<VoiceScreenController> m_screen;
    keys::KeySource *m_keySource = nullptr;
};

} // namespace velmora
