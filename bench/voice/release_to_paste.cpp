// Release to paste: the time from the end of a dictation (the key released) to the paste
// chord, with the paste delay and the tone request left out, against the engine's own time
// for the same samples on the same warm engine. Prints both and their ratio (target <= 1.1).
//
//   bench_release_to_paste MODEL CLIP.wav [runs]
#include "backend/settings.h"
#include "fakes/fake_audio_capture.h"
#include "fakes/fake_desktop_ports.h"
#include "fakes/fake_paste_keys.h"
#include "fakes/fake_permission_probes.h"
#include "platform/audio/resampler.h"
#include "platform/audio/wav_file.h"
#include "platform/permission_probes/permission_service.h"
#include "platform/speech/whisper_speech_backend.h"
#include "voice/speech_transcriber.h"
#include "voice/voice_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace velmora;

namespace {

// Sorts a copy; for an even count it returns the upper middle value.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODEL CLIP.wav [runs]\n", argv[0]);
        return 2;
    }
    const QString model = QString::fromLocal8Bit(argv[1]);
    // A non-numeric or zero count becomes 1, so the medians always have a value; the default is 5.
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    auto clip = audio::readWav(argv[2]);
    if (!clip) {
        std::fprintf(stderr, "%s\n", clip.error().c_str());
        return 1;
    }
    // One conversion feeds both the fake capture and the direct call, so both paths time the same
    // samples.
    const std::vector<float> samples =
        audio::toSpeechFormat(clip->samples, clip->channels, clip->sampleRate);

    QTemporaryDir dir;
    Settings settings(dir.filePath(QStringLiteral("settings.ini")));
    FakeMicrophoneProbe microphone;
    microphone.available = true;
    // Only the microphone probe is given, and it reports available; the other probe slots are
    // null.
    PermissionService permissions({&microphone, nullptr, nullptr, nullptr});
    speech::WhisperSpeechBackend backend;
    SpeechTranscriber transcriber(backend);
    FakeClipboard clipboard;
    FakePasteKeys paste;
    VoiceService::Dependencies deps(settings, permissions, transcriber, clipboard);
    // Each recording gets a new fake capture preloaded with the clip.
    deps.makeCapture = [&] {
        auto capture = std::make_unique<FakeAudioCapture>();
        capture->samples = samples;
        return capture;
    };
    // The model is found at once, at the path from the command line.
    deps.locateModel = [model]() -> QCoro::Task<std::expected<QString, QString>> {
        co_return model;
    };
    deps.recordingsFolder = dir.filePath(QStringLiteral("recordings"));
    deps.paste = &paste;
    QStringList lines; // the service's log, shown when a run goes wrong
    deps.log = [&lines](const QString &line) { lines.append(line); };
    // Both pauses are zero, so the figure leaves them out, as the summary line states.
    deps.pasteDelay = deps.pasteKeyPause = std::chrono::milliseconds(0);
    VoiceService voice(std::move(deps));
    {
        // Waits for the model to be ready or for an error. The check before exec skips the wait
        // when the model is already ready, since the signal would not come again.
        QEventLoop loop;
        QObject::connect(&voice, &VoiceService::whisperReadyChanged, &loop, &QEventLoop::quit);
        QObject::connect(&voice, &VoiceService::errorMessageChanged, &loop, &QEventLoop::quit);
        if (!voice.whisperReady())
            loop.exec();
        if (!voice.whisperReady()) {
            std::fprintf(stderr, "%s\n", qPrintable(voice.errorMessage()));
            return 1;
        }
    }

    std::vector<double> engineMs;
    std::vector<double> pipelineMs;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        // The direct call is the baseline for this run; alternating it with the dictation lets any
        // change in machine load fall on both.
        auto direct = transcriber.transcribe(QVector<float>(samples.begin(), samples.end()));
        QCoro::waitFor(std::move(direct));
        engineMs.push_back(double(timer.nsecsElapsed()) / 1e6);

        // Recording has fully started before the timer runs, so start-up is not counted.
        auto start = voice.startRecordingAndWait(VoiceService::Mode::Transcribe);
        QCoro::waitFor(std::move(start));
        // The dictation ends with the paste (which follows the return to idle), or at idle
        // without one: an empty transcript (a model that writes nothing) or a failure.
        bool pasted = false;
        QEventLoop loop;
        // The loop is the context object, so these connections go away when the loop is destroyed
        // at the end of the iteration; otherwise later runs would call lambdas that capture a dead
        // loop.
        QObject::connect(&voice, &VoiceService::pasted, &loop, [&] {
            pasted = true;
            loop.quit();
        });
        // Idle with an empty transcript or an error means no paste will follow; idle with text
        // keeps waiting for the paste signal.
        QObject::connect(&voice, &VoiceService::stateChanged, &loop, [&] {
            if (voice.state() == VoiceService::State::Idle &&
                (voice.currentTranscript().trimmed().isEmpty() || !voice.errorMessage().isEmpty()))
                loop.quit();
        });
        // Restarted just before the key release, so only release to paste is measured.
        timer.restart();
        voice.stopRecording(); // the key comes up
        // When stopRecording has already reached idle, the signals have already fired and exec
        // would never return.
        if (voice.state() != VoiceService::State::Idle)
            loop.exec();
        pipelineMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        // One run without a paste aborts the bench and prints the service's log.
        if (!pasted) {
            std::fprintf(stderr,
                         "run %d: nothing was pasted (%s). The figure needs a model that "
                         "writes text for the clip.\n",
                         run + 1,
                         voice.errorMessage().isEmpty() ? "the transcript was empty"
                                                        : qPrintable(voice.errorMessage()));
            for (const QString &line : std::as_const(lines))
                std::fprintf(stderr, "  %s\n", qPrintable(line));
            return 1;
        }
        std::printf("run %d: engine %.1f ms, release to paste %.1f ms\n", run + 1, engineMs.back(),
                    pipelineMs.back());
        // Flushes so each run's line shows up at once when stdout is piped.
        std::fflush(stdout);
    }
    const double engine = median(engineMs);
    const double pipeline = median(pipelineMs);
    std::printf("%.1f s clip, %d runs (medians)\n", double(samples.size()) / 16000.0, runs);
    std::printf("engine alone:           %8.1f ms\n", engine);
    std::printf("release to paste chord: %8.1f ms (paste delay and tone request left out)\n",
                pipeline);
    // An engine median of 400 ms and a pipeline median of 430 ms give 1.075, within the target.
    std::printf("ratio: %.3f (target <= 1.1)\n", pipeline / engine);
    return 0;
}
