/*
 * Builds the meetings subsystem: a transcriber over the voice subsystem's speech backend, a
 * MeetingService wired to the core services and the platform's capture factories, and the Meetings
 * screen controller over that service. Sound-server calls that block are wrapped in coroutines
 * that run them on a worker thread. Outside the self-test, the Whisper model is loaded when the
 * Meetings tab is selected. Destruction drops the screen before the service it uses.
 */
#include "meetings_assembly.h"

#include "app_options.h"
#include "core_services.h"
#include "main_window_controller.h"
#include "platform/audio/sample_collector.h"
#include "platform_adapters.h"
#include "voice_assembly.h"

#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

using namespace Qt::StringLiterals;

namespace velmora {

MeetingsAssembly::MeetingsAssembly(const AppOptions &options, CoreServices &core,
                                   VoiceAssembly &voice, PlatformAdapters &platform,
                                   MainWindowController &mainWindow)
{
    // Owned here and passed to the service by reference, so it must outlive the service; it is
    // declared to.
    m_transcriber = std::make_unique<SpeechTranscriber>(voice.speechBackend());
    MeetingService::Dependencies deps{*core.settings, core.permissions, *m_transcriber};
    deps.api = &core.api;
    deps.makeMicrophone = platform.microphoneCapture;
    // Without a platform factory, makeSystemAudio stays unset; the wrapper only converts the
    // output name from QString to std::string.
    if (platform.systemAudioCapture)
        deps.makeSystemAudio = [factory = platform.systemAudioCapture](const QString &output) {
            return factory(output.toStdString());
        };
    // The sound server is asked synchronously: on a worker thread.
    if (platform.listOutputs)
        deps.listOutputs =
            [list = platform.listOutputs]() -> QCoro::Task<std::vector<audio::OutputDevice>> {
            // A listing that comes back empty-handed (no value) becomes an empty device list.
            auto listing = QtConcurrent::run(
                [list] { return list().value_or(std::vector<audio::OutputDevice>{}); });
            co_return co_await std::move(listing);
        };
    deps.locateModel = voice.modelLocator();
    // What the computer plays can be captured when the default output's monitor starts: tried
    // once on a worker thread.
    deps.checkSystemAudio = [factory = platform.systemAudioCapture]() -> QCoro::Task<bool> {
        if (!factory)
            co_return false;
        auto probe = QtConcurrent::run([factory] {
            // An empty output name selects the default output's monitor.
            auto capture = factory(std::string());
            if (!capture)
                return false;
            audio::SampleCollector collector;
            // The probe succeeds only when start returns a value; stop runs either way.
            const bool started = capture->start(collector).has_value();
            capture->stop();
            return started;
        });
        co_return co_await std::move(probe);
    };
    deps.dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The model is not loaded at construction; the tab hook below loads it.
    deps.loadModelAtStart = false;
    m_service = std::make_unique<MeetingService>(std::move(deps));
    m_screen = std::make_unique<MeetingsController>(*m_service, platform.clipboard.get());

    if (!options.selfTest) {
        MeetingService *service = m_service.get();
        // Fires on each selection change, so loadWhisperModel is called every time Meetings
        // becomes the selected tab.
        const auto loadOnFirstShow = [service, &mainWindow] {
            if (mainWindow.selectedTab() == MainTab::Meetings)
                service->loadWhisperModel();
        };
        connect(&mainWindow, &MainWindowController::selectedTabChanged, this, loadOnFirstShow);
        // Covers a view that already has Meetings selected when this is built.
        loadOnFirstShow();
    }
}

MeetingsAssembly::~MeetingsAssembly()
{
    // The screen goes first because it holds a reference to the service.
    m_screen.reset();
    m_service.reset();
}

void MeetingsAssembly::publish(QVariantMap &views)
{
    views.insert(u"meetings"_s, QVariant::fromValue<QObject *>(m_screen.get()));
}

} // namespace velmora
