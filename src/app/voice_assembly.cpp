/*
 * Builds the dictation subsystem from the core services and the platform's adapters: a speech
 * backend, the model store, the transcriber, the voice service, an optional hotkey monitor and the
 * voice screen's controller, in that order because each takes references to the ones before it.
 * When the platform gives no speech engine, a backend is used whose every model load fails, so
 * nothing downstream has to check for null. startHotkeys() has to be called after construction
 * before any key reaches the service. Every hotkey handler defers its work to the event loop. The
 * destructor tears the parts down so that nothing outlives what it points into.
 */
#include "voice_assembly.h"

#include "app_options.h"
#include "backend/settings.h"
#include "conversation_assembly.h"
#include "core_services.h"
#include "platform_adapters.h"
#include "voice/dictation_settings.h"

#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Where the platform offers no speech engine.
class UnavailableSpeech final : public speech::SpeechBackend
{
public:
    std::expected<std::shared_ptr<speech::SpeechModel>, speech::SpeechError>
    loadModel(const std::filesystem::path &) override
    {
        // Every load fails with ModelMissing, so callers see an ordinary speech error rather than
        // a missing backend.
        return std::unexpected(speech::SpeechError{speech::SpeechError::Kind::ModelMissing,
                                                   "Speech recognition is not available."});
    }
};

// Empty means the keys work. For example, haveKeys true with facility "portal" gives an empty
// string. Only the "toggle command" facility gets the shortcut hint, and no key source at all gets
// the display notice.
QString keysNotice(bool haveKeys, const std::string &facility)
{
    if (!haveKeys)
        return u"Global keys are not available on this display."_s;
    if (facility == "toggle command")
        return u"This Wayland desktop does not let apps see keys pressed in other windows. Bind "
               u"a shortcut of the desktop to \u201cvelmora --dictation toggle\u201d to dictate; "
               u"Settings > Shortcuts shows the other ways."_s;
    return {};
}

// Runs `work` from the event loop, after the key handler has returned.
template <typename F> void later(QObject *context, F work)
{
    // The queued call runs on the next pass of the context's event loop. Qt drops the call if
    // `context` is destroyed before then.
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

} // namespace

VoiceAssembly::VoiceAssembly(const AppOptions &options, CoreServices &core,
                             ConversationAssembly &conversation, PlatformAdapters &platform)
    : m_keySource(platform.keySource.get())
{
    Settings &settings = *core.settings;
    speech::SpeechBackend *backend = platform.speech.get();
    // m_unavailableSpeech owns the fallback backend, so m_backend stays valid for this object's
    // lifetime.
    if (!backend) {
        m_unavailableSpeech = std::make_unique<UnavailableSpeech>();
        backend = m_unavailableSpeech.get();
    }
    // The base URL comes from the speech model URL setting. It is read once here, so a later
    // change to that setting does not reach this store.
    m_models = std::make_unique<ModelStore>(
        core.network, ModelStore::defaultFolder(),
        speechModelBaseUrl(settings.value(QString::fromLatin1(kSpeechModelUrlKey)).toString()));
    m_transcriber = std::make_unique<SpeechTranscriber>(*backend);

    // Self-test counts as having no speech even when the platform has an engine, so the locator
    // below fails at once.
    const bool speechAvailable = platform.speech != nullptr && !options.selfTest;
    ModelStore *models = m_models.get();
    VoiceService::Dependencies deps{settings, core.permissions, *m_transcriber,
                                    *platform.clipboard};
    deps.makeCapture = platform.microphoneCapture;
    m_backend = backend;
    // The model choice is read from settings on every call, so a changed model setting takes
    // effect the next time the model is located. `models` is a raw pointer into m_models, and
    // `settings` is captured by reference.
    m_locateModel = [models, &settings,
                     speechAvailable]() -> QCoro::Task<std::expected<QString, QString>> {
        if (!speechAvailable)
            co_return std::unexpected(u"Speech recognition is not available."_s);
        const QString variant =
            speechModelChoice(settings.value(QString::fromLatin1(kSpeechModelKey)).toString());
        auto ensure = models->ensureModel(variant);
        co_return co_await std::move(ensure);
    };
    // The same locator is handed out by modelLocator(), so every speech user resolves the model
    // file the same way.
    deps.locateModel = m_locateModel;
    deps.recordingsFolder =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/recordings"_s;
    deps.paste = platform.paste.get();
    deps.api = &core.api;
    deps.tones = conversation.appState.tones();
    deps.loadModelAtStart = !options.selfTest;
    m_voice = std::make_unique<VoiceService>(std::move(deps));

    // Without a key source there is no hotkey monitor, and startHotkeys() then does nothing.
    if (m_keySource) {
        m_keySource->setDictationKey(dictationKey(settings));
        m_hotkeys = std::make_unique<HotkeyMonitor>(*m_keySource);
        m_voice->setHotkeys(m_hotkeys.get());
        // The input devices setting restarts the key source only while the monitor is active and
        // the facility is not X11. A dictation key change is pushed to the key source in every
        // case.
        QObject::connect(&settings, &Settings::valueChanged, this,
                         [this, &settings](const QString &key) {
                             if (key == QLatin1StringView(kDictationKeySetting))
                                 m_keySource->setDictationKey(dictationKey(settings));
                             // Allowing or forbidding the keyboard devices: chosen afresh.
                             if (key == QLatin1StringView(kInputDevicesKeysSetting) &&
                                 m_keySource->facility() != "X11" && m_hotkeys->isActive())
                                 m_keySource->restart();
                         });
        // This callback is cleared in the destructor, because it reaches into m_screen and this
        // object.
        m_keySource->onFacilityChanged = [this] {
            m_screen->setKeysNotice(keysNotice(true, m_keySource->facility()));
            emit keyFacilityChanged();
        };
    }
    // The first notice comes from the facility as it stands now. Later changes arrive through
    // onFacilityChanged.
    m_screen = std::make_unique<VoiceScreenController>(
        *m_voice, core.permissions, *platform.clipboard, settings, m_models.get(),
        keysNotice(m_keySource != nullptr, m_keySource ? m_keySource->facility() : std::string()));
}

QString VoiceAssembly::keyFacility() const
{
    return m_keySource ? QString::fromStdString(m_keySource->facility()) : QString();
}

VoiceAssembly::~VoiceAssembly()
{
    // Clearing the callback first means the key source cannot call into this object once teardown
    // begins.
    if (m_keySource)
        m_keySource->onFacilityChanged = nullptr;
    m_models->cancel(); // a download does not outlive the services waiting for it
    // The screen and the monitor refer to the service; they go first.
    m_screen.reset();
    // The monitor goes after the screen and before the service, because the service was handed a
    // pointer to it through setHotkeys().
    m_hotkeys.reset();
    m_voice.reset();
}

void VoiceAssembly::publish(QVariantMap &views)
{
    // The screen controller is exposed to the views under the "voice" key.
    views.insert(u"voice"_s, QVariant::fromValue<QObject *>(m_screen.get()));
}

void VoiceAssembly::startHotkeys()
{
    if (!m_hotkeys)
        return;
    VoiceService *voice = m_voice.get();
    HotkeyMonitor &monitor = *m_hotkeys;
    // Each handler only posts its work through later(), so the key source's handler returns before
    // recording starts or the notch changes.
    monitor.onNotchToggle = [this] { later(this, [this] { emit notchToggleRequested(); }); };
    monitor.onVoiceTranscribeStart = [this, voice] {
        later(this, [this, voice] {
            voice->startRecording(VoiceService::Mode::Transcribe);
            emit notchExpandRequested();
        });
    };
    monitor.onAICommandStart = [this, voice] {
        later(this, [this, voice] {
            voice->startRecording(VoiceService::Mode::AiCommand);
            emit notchExpandRequested();
        });
    };
    // One end handler serves both modes. It unlocks before stopping, so a locked recording also
    // stops.
    const auto end = [this, voice] {
        later(this, [voice] {
            voice->setLocked(false);
            voice->stopRecording();
        });
    };
    monitor.onVoiceTranscribeEnd = end;
    monitor.onAICommandEnd = end;
    monitor.onLockChanged = [this, voice](bool locked) {
        later(this, [voice, locked] { voice->setLocked(locked); });
    };
    // Observing starts last, after all six handlers are set.
    monitor.start();
}

} // namespace velmora
