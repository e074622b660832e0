#include "platform/desktop/posix_process_launcher.h"
#include "platform/next_signal.h"

#include <QElapsedTimer>
#include <QProcess>

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <csignal>
#include <limits>
#include <sys/types.h>
#include <unistd.h>

namespace velmora {

namespace {

int clampedMs(std::chrono::milliseconds duration)
{
    return int(std::clamp<qint64>(duration.count(), 0, std::numeric_limits<int>::max()));
}

// QProcess's state signal is private: it carries a QPrivateSignal tag that is not among the
// arguments a queued call transports. Awaited directly, QCoro's signal waiter would be called
// with that tag read from beyond the queued arguments. The signal is relayed through this
// argument-less one instead, which is awaited.
class StateRelay : public QObject
{
    Q_OBJECT

public:
    explicit StateRelay(QProcess &process)
    {
        connect(&process, &QProcess::stateChanged, this, &StateRelay::changed);
    }

signals:
    void changed();
};

} // namespace

QCoro::Task<ProcessOutcome> PosixProcessLauncher::run(ProcessRequest request)
{
    QProcess process;
    process.setProgram(request.program);
    process.setArguments(request.arguments);
    if (request.workingDirectory)
        process.setWorkingDirectory(*request.workingDirectory);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Nothing answers on standard input: a command that reads it sees its end at once.
    process.setStandardInputFile(QProcess::nullDevice());
    // A session of its own makes the child the leader of a new process group (pgid == pid).
    process.setChildProcessModifier([] { ::setsid(); });

    // Output is taken as it arrives, each channel up to the limit; whatever comes after is
    // drained and counted, so a command printing without end costs no memory.
    ProcessExit collected;
    const auto collect = [&process, &collected,
                          limit = request.outputLimit](QProcess::ProcessChannel channel) {
        const bool out = channel == QProcess::StandardOutput;
        QByteArray &kept = out ? collected.standardOutput : collected.standardError;
        qint64 &dropped = out ? collected.standardOutputDropped : collected.standardErrorDropped;
        process.setReadChannel(channel);
        while (process.bytesAvailable() > 0) {
            const qint64 room = limit < 0 ? process.bytesAvailable() : limit - kept.size();
            if (room > 0) {
                kept.append(process.read(std::min(room, process.bytesAvailable())));
            } else {
                char sink[65536];
                const qint64 n = process.read(sink, sizeof sink);
                if (n <= 0)
                    break;
                dropped += n;
            }
        }
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     [&collect] { collect(QProcess::StandardOutput); });
    QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                     [&collect] { collect(QProcess::StandardError); });

    QElapsedTimer clock;
    clock.start();
    StateRelay stateChanged(process);
    process.start();
    // Leaving the Starting state means the program either runs (or already ran) or failed to
    // start; a failure is reported through the state change as well as errorOccurred.
    while (process.state() == QProcess::Starting) {
        auto changed = nextSignal(&stateChanged, &StateRelay::changed);
        co_await std::move(changed);
    }
    if (process.error() == QProcess::FailedToStart)
        co_return ProcessLaunchFailure{process.errorString()};
    const pid_t group = pid_t(process.processId());

    const auto remaining = request.timeout - std::chrono::milliseconds(clock.elapsed());
    bool finished = process.state() == QProcess::NotRunning;
    if (!finished && remaining.count() > 0)
        finished = co_await qCoro(process).waitForFinished(clampedMs(remaining));
    if (!finished && process.state() != QProcess::NotRunning) {
        if (group > 0)
            ::kill(-group, SIGTERM);
        if (process.state() != QProcess::NotRunning)
            co_await qCoro(process).waitForFinished(clampedMs(terminationGrace));
        // Whatever ignored SIGTERM, including children the leader left behind, goes now.
        if (group > 0)
            ::kill(-group, SIGKILL);
        if (process.state() != QProcess::NotRunning)
            co_await qCoro(process).waitForFinished(clampedMs(terminationGrace));
        co_return ProcessTimedOut{};
    }
    collect(QProcess::StandardOutput);
    collect(QProcess::StandardError);
    collected.exitCode = process.exitCode();
    co_return collected;
}

std::expected<void, QString> PosixProcessLauncher::startDetached(const QString &program,
                                                                 const QStringList &arguments,
                                                                 const QString &workingDirectory)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        return std::unexpected(process.errorString());
    return {};
}

} // namespace velmora

#include "posix_process_launcher.moc"
