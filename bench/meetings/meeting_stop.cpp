// A long meeting through the service: a clip looped into MINUTES of microphone and system audio,
// delivered SPEED times faster than real time while the pieces are transcribed in the
// background, then the stop. Prints, each against a baseline of the same run:
//  - from the stop to the meeting stored (no notes request) against one 30 s piece on the
//    same warm engine (target: the stop costs about one piece);
//  - the UI thread's intervals between 16 ms timer ticks while recording and transcribing (worst,
//    99th percentile), against the same while idle (target: at most 33 ms), and the UI thread's
//    own CPU time meanwhile (what the service's work costs it, apart from waiting for a core);
//  - bytes written to disk per hour of audio per source.
//
//   bench_meeting_stop MODEL CLIP.wav [minutes=10] [speed=4]
#include "backend/settings.h"
#include "fakes/fake_permission_probes.h"
#include "meetings/meeting_service.h"
#include "platform/audio/resampler.h"
#include "platform/audio/wav_file.h"
#include "platform/permission_probes/permission_service.h"
#include "platform/speech/whisper_speech_backend.h"
#include "voice/speech_transcriber.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

using namespace velmora;

namespace {

// Plays a clip in a loop into the collector, `speed` times faster than real time, until
// `total` samples have gone.
class LoopCapture final : public audio::AudioCapture
{
public:
    LoopCapture(const std::vector<float> &clip, std::size_t total, double speed)
        : m_clip(clip), m_total(total), m_speed(speed)
    {
    }
    ~LoopCapture() override { stop(); }
    std::expected<audio::StreamFormat, audio::AudioError>
    start(audio::SampleCollector &collector) override
    {
        collector.begin(audio::kSpeechRate);
        m_thread = std::thread([this, &collector] {
            const auto begin = std::chrono::steady_clock::now();
            std::size_t sent = 0;
            std::vector<float> buffer(audio::kBufferFrames);
            while (sent < m_total && !m_quit) {
                for (std::size_t i = 0; i < buffer.size(); ++i)
                    buffer[i] = m_clip[(sent + i) % m_clip.size()];
                const std::size_t n = std::min(buffer.size(), m_total - sent);
                collector.push(std::span<const float>(buffer).first(n));
                sent += n;
                const auto due = begin + std::chrono::duration<double>(
                                             double(sent) / audio::kSpeechRate / m_speed);
                std::this_thread::sleep_until(due);
            }
            m_done = true;
        });
        return audio::StreamFormat{audio::kSpeechRate, 1};
    }
    void stop() override
    {
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool done() const { return m_done; }

private:
    const std::vector<float> &m_clip;
    std::size_t m_total;
    double m_speed;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_done{false};
};

// The intervals between ticks of a 16 ms timer on the event loop, and the loop thread's CPU time.
struct TickWatch
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    double lastCpu = 0;
    std::vector<qint64> intervals;
    // Of the late ticks, those the loop thread spent working rather than waiting for a core.
    int lateBusy = 0;
    double cpuAtStart = 0;
    TickWatch()
    {
        timer.setInterval(16);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            const double cpu = threadCpuSeconds();
            intervals.push_back(now - last);
            if (now - last > 33 && (cpu - lastCpu) * 1000 > 17)
                ++lateBusy;
            last = now;
            lastCpu = cpu;
        });
    }
    static double threadCpuSeconds()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }
    void start()
    {
        intervals.clear();
        clock.start();
        last = 0;
        cpuAtStart = threadCpuSeconds();
        lastCpu = cpuAtStart;
        lateBusy = 0;
        timer.start();
    }
    // "worst W ms, 99th percentile P ms, L over 33 ms of N ticks (B of them busy); UI thread CPU
    // C % of one core". A late tick is busy when the thread worked more than a tick's worth in
    // it: the service's own work, not a wait for a core on a loaded machine.
    std::string summary() const
    {
        std::vector<qint64> sorted = intervals;
        std::sort(sorted.begin(), sorted.end());
        const qint64 worst = sorted.empty() ? 0 : sorted.back();
        const qint64 p99 =
            sorted.empty() ? 0 : sorted[std::size_t(double(sorted.size() - 1) * 0.99)];
        const auto late =
            std::count_if(sorted.begin(), sorted.end(), [](qint64 i) { return i > 33; });
        const double cpu = (threadCpuSeconds() - cpuAtStart) / (double(clock.elapsed()) / 1000.0);
        char text[200];
        std::snprintf(
            text, sizeof text,
            "worst %lld ms, 99th percentile %lld ms, %td over 33 ms of %zu ticks (%d of them "
            "busy); UI thread CPU %.2f %% of one core",
            worst, p99, late, sorted.size(), lateBusy, cpu * 100);
        return text;
    }
};

qint64 folderBytes(const QString &path)
{
    qint64 total = 0;
    QDirIterator it(path, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODEL CLIP.wav [minutes] [speed]\n", argv[0]);
        return 2;
    }
    const double minutes = argc > 3 ? std::atof(argv[3]) : 10;
    const double speed = argc > 4 ? std::atof(argv[4]) : 4;
    auto clip = audio::readWav(argv[2]);
    if (!clip) {
        std::fprintf(stderr, "%s\n", clip.error().c_str());
        return 1;
    }
    const std::vector<float> samples =
        audio::toSpeechFormat(clip->samples, clip->channels, clip->sampleRate);
    const std::size_t total = std::size_t(minutes * 60 * audio::kSpeechRate);

    QTemporaryDir dir;
    Settings settings(dir.filePath(QStringLiteral("settings.ini")));
    FakeMicrophoneProbe microphone;
    microphone.available = true;
    PermissionService permissions({&microphone, nullptr, nullptr, nullptr});
    speech::WhisperSpeechBackend backend;
    SpeechTranscriber transcriber(backend);
    MeetingService::Dependencies deps(settings, permissions, transcriber);
    std::vector<LoopCapture *> captures;
    const auto loop = [&] {
        auto c = std::make_unique<LoopCapture>(samples, total, speed);
        captures.push_back(c.get());
        return c;
    };
    deps.makeMicrophone = loop;
    deps.makeSystemAudio = [&loop](const QString &) { return loop(); };
    const QString model = QString::fromLocal8Bit(argv[1]);
    deps.locateModel = [model]() -> QCoro::Task<std::expected<QString, QString>> {
        co_return model;
    };
    deps.dataFolder = dir.filePath(QStringLiteral("data"));
    MeetingService service(std::move(deps));
    // Blocking waits: the overload with a time limit would poll and load the loop thread.
    while (!service.whisperReady() && service.errorMessage().isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!service.whisperReady()) {
        std::fprintf(stderr, "model: %s\n", qPrintable(service.errorMessage()));
        return 1;
    }

    // Baselines: one 30 s piece on the warm engine; the UI thread's ticks while idle.
    std::vector<float> piece(MeetingService::kPieceSize);
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = samples[i % samples.size()];
    QElapsedTimer clock;
    clock.start();
    auto one = transcriber.transcribe(QVector<float>(piece.begin(), piece.end()));
    QCoro::waitFor(std::move(one));
    const double pieceSeconds = clock.elapsed() / 1000.0;
    std::printf("baseline: one 30 s piece on the warm engine: %.2f s\n", pieceSeconds);
    TickWatch ticks;
    ticks.start();
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const std::string idleTicks = ticks.summary();
    std::printf("baseline: UI thread ticks while idle for 20 s: %s\n", idleTicks.c_str());

    auto start = service.startRecordingAndWait();
    QCoro::waitFor(std::move(start));
    if (service.state() != MeetingService::State::Recording) {
        std::fprintf(stderr, "not recording: %s\n", qPrintable(service.errorMessage()));
        return 1;
    }
    ticks.start();
    QTimer collect;
    QObject::connect(&collect, &QTimer::timeout, &service, &MeetingService::collectPieces);
    collect.start(1000);
    while (!std::all_of(captures.begin(), captures.end(), [](auto *c) { return c->done(); }))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Like a person who stops a moment after the end: the last complete pieces are picked up.
    service.collectPieces();
    const std::string recordingTicks = ticks.summary();
    const qint64 bytes = folderBytes(dir.filePath(QStringLiteral("data/meeting-recordings")));

    clock.restart();
    auto stop = service.stopRecording(QString(), QStringLiteral("Bench"));
    const auto meeting = QCoro::waitFor(std::move(stop));
    const double stopSeconds = clock.elapsed() / 1000.0;
    const std::size_t pieces =
        (total + MeetingService::kPieceSize - 1) / MeetingService::kPieceSize;

    std::printf("recording: %.1f min of audio at %.1fx real time, %zu pieces, %d transcribed "
                "while recording\n",
                minutes, speed, pieces, service.piecesTranscribedEarly());
    std::printf("stop to stored: %.2f s; one 30 s piece: %.2f s; ratio %.2f%s\n", stopSeconds,
                pieceSeconds, stopSeconds / pieceSeconds, meeting ? "" : " (no meeting!)");
    std::printf("UI thread ticks (16 ms timer) while recording and transcribing: %s\n"
                "                                               while idle: %s\n",
                recordingTicks.c_str(), idleTicks.c_str());
    const double hours = double(total) / audio::kSpeechRate / 3600.0;
    std::printf("disk: %.1f MB per hour per source (%lld bytes for %.3f h, 2 sources)\n",
                double(bytes) / hours / 2 / 1e6, bytes, hours);
    return meeting ? 0 : 1;
}
