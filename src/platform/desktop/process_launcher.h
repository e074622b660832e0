#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <optional>
#include <variant>

namespace velmora {

struct ProcessRequest
{
    QString program;
    QStringList arguments;
    std::optional<QString> workingDirectory;
    std::chrono::milliseconds timeout{30'000};
    // The most bytes kept of each output channel; the rest is read and dropped so that the
    // program is never blocked on a full pipe. Negative: everything is kept.
    qint64 outputLimit = -1;
};

// The process ran to its end.
struct ProcessExit
{
    int exitCode = 0;
    QByteArray standardOutput;
    QByteArray standardError;
    // Bytes read past the output limit and dropped, per channel.
    qint64 standardOutputDropped = 0;
    qint64 standardErrorDropped = 0;
};

// The process could not be started; `description` is the system's text.
struct ProcessLaunchFailure
{
    QString description;
};

// The deadline passed first; the process and everything it started were killed.
struct ProcessTimedOut
{
};

using ProcessOutcome = std::variant<ProcessExit, ProcessLaunchFailure, ProcessTimedOut>;

// Runs programs. `run` waits for the exit without blocking the thread; `startDetached` starts a
// program that outlives the caller and answers the launch failure's description, if any.
class ProcessLauncher
{
public:
    virtual ~ProcessLauncher() = default;
    virtual QCoro::Task<ProcessOutcome> run(ProcessRequest request) = 0;
    virtual std::expected<void, QString> startDetached(const QString &program,
                                                       const QStringList &arguments,
                                                       const QString &workingDirectory) = 0;
};

} // namespace velmora
