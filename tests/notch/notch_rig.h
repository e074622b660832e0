#pragma once

// The notch panel's collaborators on fakes: a client pointed at the fake service (or the real
// local one), the shared state, sign-in, a voice service whose microphone answers and whose
// model loads, and a panel window that records the frames it is given.

#include "backend/auth_service.h"
#include "client_fixture.h"
#include "conversation/app_state.h"
#include "fakes/fake_audio_capture.h"
#include "fakes/fake_desktop_ports.h"
#include "fakes/fake_paste_keys.h"
#include "fakes/fake_permission_probes.h"
#include "fakes/fake_speech_engine.h"
#include "notch/notch_panel_controller.h"
#include "platform/permission_probes/permission_service.h"
#include "voice/speech_transcriber.h"
#include "voice/voice_service.h"

#include <QTest>

#include <cmath>

namespace velmora::testing {

// Records what the controller asks of the window.
class FakeNotchSurface final : public NotchSurface
{
public:
    struct Frame
    {
        QRect rect;
        bool animated;
    };

    explicit FakeNotchSurface(std::optional<notch::ScreenArea> area) : screen(area) {}

    std::optional<notch::ScreenArea> screenArea() const override { return screen; }
    void setFrame(const QRect &frame, bool animate) override { frames.push_back({frame, animate}); }
    void orderFront() override { ++frontCount; }

    std::optional<notch::ScreenArea> screen;
    std::vector<Frame> frames;
    int frontCount = 0;
};

inline std::vector<float> voicedSamples(std::size_t count)
{
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = 0.3f * float(std::sin(double(i) * 0.06));
    return out;
}

struct NotchRig
{
    // A 1440 x 900 screen whose top 27 pixels a desktop panel keeps.
    static notch::ScreenArea defaultScreen()
    {
        return {QRect(0, 0, 1440, 900), QRect(0, 27, 1440, 873)};
    }

    explicit NotchRig(NotchPanelController::Options options = fastOptions(),
                      const QString &serverUrl = {})
        : client(std::chrono::seconds(15), serverUrl), state(client.settings, *client.api),
          auth(*client.api, client.settings)
    {
        microphone.available = true;
        backend.script.results = std::vector<speech::SpeechResult>{{" What time is it?", 0, 0}};
        VoiceService::Dependencies deps{client.settings, permissions, transcriber, clipboard};
        deps.makeCapture = [this] {
            auto capture = std::make_unique<FakeAudioCapture>();
            // Not the one-second warm-up's length, which the fake engine never holds.
            capture->samples = voicedSamples(20000);
            return capture;
        };
        deps.locateModel = []() -> QCoro::Task<std::expected<QString, QString>> {
            co_return QStringLiteral("model.bin");
        };
        deps.recordingsFolder = client.dir.path() + QStringLiteral("/recordings");
        deps.paste = &paste;
        deps.api = client.api.get();
        deps.log = [this](const QString &line) { voiceLines.append(line); };
        deps.pasteDelay = deps.pasteKeyPause = deps.restoreClipboardDelay =
            std::chrono::milliseconds(0);
        voice = std::make_unique<VoiceService>(std::move(deps));
        controller = std::make_unique<NotchPanelController>(
            NotchPanelController::Dependencies{
                *voice, clipboard,
                [this]() -> std::unique_ptr<NotchSurface> {
                    ++surfacesMade;
                    auto made = std::make_unique<FakeNotchSurface>(screen);
                    surface = made.get();
                    return made;
                },
                [this] { ++mainWindowRequests; },
                [this](const QString &line) { notchLines.append(line); }},
            std::move(options));
    }

    // The engine's warm-up and any transcription run on a worker thread that reads the fake
    // engine: they end before it goes.
    ~NotchRig()
    {
        (void)QTest::qWaitFor([&] { return !voice->whisperLoading() && !voice->isBusy(); }, 10000);
    }

    static NotchPanelController::Options fastOptions()
    {
        NotchPanelController::Options o;
        o.autoCollapseDelay = std::chrono::milliseconds(150);
        o.copiedFeedbackDuration = std::chrono::milliseconds(100);
        o.openInChatDelay = std::chrono::milliseconds(10);
        return o;
    }

    void configure() { controller->configure(&state, &auth); }
    NotchState::Mode mode() const { return controller->mode(); }
    bool voiceReady()
    {
        return QTest::qWaitFor([&] { return voice->whisperReady(); });
    }

    ClientFixture client;
    AppState state;
    AuthService auth;
    FakeMicrophoneProbe microphone;
    FakeSettingsPageOpener pages;
    PermissionService permissions{PermissionPorts{&microphone, nullptr, nullptr, &pages}};
    FakeSpeechBackend backend;
    SpeechTranscriber transcriber{backend};
    FakeClipboard clipboard;
    FakePasteKeys paste;
    std::optional<notch::ScreenArea> screen = defaultScreen();
    FakeNotchSurface *surface = nullptr;
    int surfacesMade = 0;
    int mainWindowRequests = 0;
    QStringList voiceLines;
    QStringList notchLines;
    std::unique_ptr<VoiceService> voice;
    std::unique_ptr<NotchPanelController> controller;
};

} // namespace velmora::testing
