// A long meeting through the service: a clip looped into MINUTES of microphone and system audio,
// delivered SPEED times faster than real time while the pieces are transcribed in the
// background, then the stop. Prints, each against a baseline of the same run:
//  - from the stop to the meeting stored (no notes request) against one 30 s piece on the
//    same warm engine (target: the stop costs about one piece);
//  - the UI thread's intervals between 16 ms timer ticks while recording and transcribing (worst,
//    99th percentile), against the same while idle (target: at most 33 ms), and the UI thread's
//    own CPU time meanwhile (what the service's work costs it, apart from waiting for a core);
//    each late tick is told apart by what the kernel counted for the thread in it (worked,
//    waited for a core, or slept past its timer), the worst ones listed; with
//    VELMORA_BENCH_WHERE=1 a sampler also says where the thread was (state, system call,
//    kernel wait function) during each;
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
#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// What the kernel counts for the calling thread: time on a core, time runnable but waiting for
// one (/proc/thread-self/schedstat), context switches it asked for (sleeps, locks) and those
// forced on it, page faults.
struct ThreadTimes
{
    double cpuMs = 0;
    double queuedMs = 0;
    long voluntary = 0;
    long involuntary = 0;
    long minorFaults = 0;
    long majorFaults = 0;
    // The whole machine's: time its processors were taken away by the host running it (a
    // virtual machine's "steal"), summed over the processors.
    double stolenMs = 0;

    static ThreadTimes now()
    {
        ThreadTimes t;
        if (const int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC); fd >= 0) {
            char text[160] = {};
            const ssize_t n = ::read(fd, text, sizeof text - 1);
            ::close(fd);
            unsigned long long v[8] = {};
            if (n > 0 && std::sscanf(text, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0],
                                     &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) == 8)
                t.stolenMs = double(v[7]) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
        }
        if (const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC); fd >= 0) {
            char text[96] = {};
            const ssize_t n = ::read(fd, text, sizeof text - 1);
            ::close(fd);
            unsigned long long onCpu = 0, queued = 0;
            if (n > 0 && std::sscanf(text, "%llu %llu", &onCpu, &queued) == 2) {
                t.cpuMs = double(onCpu) / 1e6;
                t.queuedMs = double(queued) / 1e6;
            }
        }
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        t.voluntary = usage.ru_nvcsw;
        t.involuntary = usage.ru_nivcsw;
        t.minorFaults = usage.ru_minflt;
        t.majorFaults = usage.ru_majflt;
        return t;
    }
};

// Where a thread is, sampled every 2 ms from another thread: its state (R running or runnable,
// S asleep, D in uninterruptible wait), the system call it is in and the kernel function it
// sleeps in. Turned on with VELMORA_BENCH_WHERE=1; it costs a few per cent of a core.
class WhereSampler
{
public:
    struct Sample
    {
        qint64 atMs = 0;
        char state = '?';
        int syscall = -1; // -1: none (running in user space)
        char wchan[40] = {};
    };

    WhereSampler(pid_t tid, const QElapsedTimer &clock) : m_tid(tid), m_clock(clock)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~WhereSampler()
    {
        m_quit = true;
        m_thread.join();
    }

    // "R 12, S poll 3, S futex 40 (futex_wait_queue)": the samples taken in (from, to].
    std::string between(qint64 from, qint64 to) const
    {
        std::map<std::string, int> counts;
        const std::size_t end = m_count.load(std::memory_order_acquire);
        for (std::size_t i = end > kRing ? end - kRing : 0; i < end; ++i) {
            const Sample &s = m_ring[i % kRing];
            if (s.atMs <= from || s.atMs > to)
                continue;
            std::string key(1, s.state);
            if (s.state != 'R') {
                key += ' ' + syscallName(s.syscall);
                if (s.wchan[0])
                    key += std::string(" in ") + s.wchan;
            }
            ++counts[key];
        }
        std::string text;
        for (const auto &[key, n] : counts)
            text += (text.empty() ? "" : ", ") + key + " x" + std::to_string(n);
        return text.empty() ? "no samples" : text;
    }

private:
    static constexpr std::size_t kRing = 8192; // 16 s of samples

    static std::string syscallName(int nr)
    {
        switch (nr) {
        case -1:
            return "user";
        case SYS_poll:
            return "poll";
        case SYS_ppoll:
            return "ppoll";
        case SYS_futex:
            return "futex";
        case SYS_read:
            return "read";
        case SYS_write:
            return "write";
        case SYS_mmap:
            return "mmap";
        case SYS_munmap:
            return "munmap";
        case SYS_madvise:
            return "madvise";
        case SYS_openat:
            return "openat";
        case SYS_newfstatat:
            return "fstatat";
        case SYS_fdatasync:
            return "fdatasync";
        default:
            return "syscall " + std::to_string(nr);
        }
    }

    static std::string readSmall(const std::string &path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return {};
        char text[256];
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        return n > 0 ? std::string(text, std::size_t(n)) : std::string();
    }

    void run()
    {
        const std::string base = "/proc/self/task/" + std::to_string(m_tid) + "/";
        while (!m_quit) {
            Sample s;
            s.atMs = m_clock.elapsed();
            const std::string stat = readSmall(base + "stat");
            if (const auto close = stat.rfind(") ");
                close != std::string::npos && close + 2 < stat.size())
                s.state = stat[close + 2];
            const std::string call = readSmall(base + "syscall");
            if (!call.empty() && call.front() >= '0' && call.front() <= '9')
                s.syscall = std::atoi(call.c_str());
            const std::string wchan = readSmall(base + "wchan");
            if (wchan != "0")
                std::snprintf(s.wchan, sizeof s.wchan, "%s", wchan.c_str());
            const std::size_t at = m_count.load(std::memory_order_relaxed);
            m_ring[at % kRing] = s;
            m_count.store(at + 1, std::memory_order_release);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    pid_t m_tid;
    const QElapsedTimer &m_clock;
    std::array<Sample, kRing> m_ring{};
    std::atomic<std::size_t> m_count{0};
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

// The intervals between ticks of a 16 ms timer on the event loop, and for the late ones (over
// 33 ms) what the loop thread did meanwhile: worked, waited for a core, or slept past its timer
// (a lock, the disk, the memory map).
struct TickWatch
{
    struct Late
    {
        qint64 atMs = 0;
        qint64 intervalMs = 0;
        ThreadTimes used; // differences over the interval
        std::string where;
    };

    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    ThreadTimes lastTimes;
    ThreadTimes atStart;
    qint64 startMs = 0;
    std::vector<qint64> intervals;
    std::vector<Late> late;
    std::unique_ptr<WhereSampler> sampler;

    TickWatch()
    {
        timer.setInterval(16);
        timer.setTimerType(Qt::PreciseTimer);
        clock.start();
        if (qEnvironmentVariableIntValue("VELMORA_BENCH_WHERE") == 1)
            sampler = std::make_unique<WhereSampler>(pid_t(::syscall(SYS_gettid)), clock);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            const ThreadTimes times = ThreadTimes::now();
            intervals.push_back(now - last);
            if (now - last > 33) {
                Late l;
                l.atMs = now;
                l.intervalMs = now - last;
                l.used.cpuMs = times.cpuMs - lastTimes.cpuMs;
                l.used.queuedMs = times.queuedMs - lastTimes.queuedMs;
                l.used.voluntary = times.voluntary - lastTimes.voluntary;
                l.used.involuntary = times.involuntary - lastTimes.involuntary;
                l.used.minorFaults = times.minorFaults - lastTimes.minorFaults;
                l.used.majorFaults = times.majorFaults - lastTimes.majorFaults;
                l.used.stolenMs = times.stolenMs - lastTimes.stolenMs;
                if (sampler)
                    l.where = sampler->between(last, now);
                late.push_back(std::move(l));
            }
            last = now;
            lastTimes = times;
        });
    }
    void start()
    {
        intervals.clear();
        late.clear();
        last = clock.elapsed();
        startMs = last;
        atStart = ThreadTimes::now();
        lastTimes = atStart;
        timer.start();
    }
    // Of the late ticks: busy (the thread worked over a tick's worth), queued (runnable most of
    // the time past its tick, waiting for a core), stolen (the host had taken the machine's
    // processors most of that time), asleep (none of these: it slept past its timer).
    struct Kinds
    {
        int busy = 0, queued = 0, stolen = 0, asleep = 0;
    };
    Kinds kinds() const
    {
        Kinds k;
        for (const Late &l : late) {
            const double over = double(l.intervalMs) - 16;
            if (l.used.cpuMs > 17)
                ++k.busy;
            else if (l.used.queuedMs >= over / 2)
                ++k.queued;
            else if (l.used.stolenMs >= over / 2)
                ++k.stolen;
            else
                ++k.asleep;
        }
        return k;
    }

    // "worst W ms, 99th percentile P ms, L over 33 ms of N ticks (B busy, Q waiting for a core,
    // H stolen by the host, S asleep past the timer); UI thread CPU C % of one core, ..."
    std::string summary() const
    {
        std::vector<qint64> sorted = intervals;
        std::sort(sorted.begin(), sorted.end());
        const qint64 worst = sorted.empty() ? 0 : sorted.back();
        const qint64 p99 =
            sorted.empty() ? 0 : sorted[std::size_t(double(sorted.size() - 1) * 0.99)];
        const Kinds k = kinds();
        const ThreadTimes t = ThreadTimes::now();
        const double wallMs = double(std::max<qint64>(clock.elapsed() - startMs, 1));
        char text[400];
        std::snprintf(text, sizeof text,
                      "worst %lld ms, 99th percentile %lld ms, %zu over 33 ms of %zu ticks (%d "
                      "busy, %d waiting for a core, %d stolen by the host, %d asleep past the "
                      "timer); UI thread CPU "
                      "%.2f %% of one core, waited for a core %.2f %% of the time; %.1f s stolen "
                      "by the host",
                      worst, p99, late.size(), sorted.size(), k.busy, k.queued, k.stolen, k.asleep,
                      (t.cpuMs - atStart.cpuMs) / wallMs * 100,
                      (t.queuedMs - atStart.queuedMs) / wallMs * 100,
                      (t.stolenMs - atStart.stolenMs) / 1000);
        return text;
    }

    // The worst late ticks, one line each.
    void printWorst(const char *label, std::size_t count) const
    {
        std::vector<Late> sorted = late;
        std::sort(sorted.begin(), sorted.end(),
                  [](const Late &a, const Late &b) { return a.intervalMs > b.intervalMs; });
        if (sorted.size() > count)
            sorted.resize(count);
        for (const Late &l : sorted)
            std::printf("  %s late tick at %.1f s: %lld ms; on a core %.1f ms, waiting for one "
                        "%.1f ms, asleep %.1f ms; switches %ld asked %ld forced; faults %ld minor "
                        "%ld major; machine: %.0f ms stolen by the host%s%s\n",
                        label, double(l.atMs) / 1000, l.intervalMs, l.used.cpuMs, l.used.queuedMs,
                        double(l.intervalMs) - l.used.cpuMs - l.used.queuedMs, l.used.voluntary,
                        l.used.involuntary, l.used.minorFaults, l.used.majorFaults, l.used.stolenMs,
                        l.where.empty() ? "" : "; where: ", l.where.c_str());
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
    ticks.printWorst("idle", 5);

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
    ticks.timer.stop();
    // Printed before the stop, which can take long on a loaded machine.
    std::printf("UI thread ticks (16 ms timer) while recording and transcribing: %s\n"
                "                                               while idle: %s\n",
                recordingTicks.c_str(), idleTicks.c_str());
    ticks.printWorst("recording", 15);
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
    const double hours = double(total) / audio::kSpeechRate / 3600.0;
    std::printf("disk: %.1f MB per hour per source (%lld bytes for %.3f h, 2 sources)\n",
                double(bytes) / hours / 2 / 1e6, bytes, hours);
    return meeting ? 0 : 1;
}
