#pragma once

#include "platform/desktop/process_launcher.h"

namespace velmora {

// Runs each program in a session of its own, so that on a timeout the whole process group
// (a shell and everything it started) is terminated, then killed.
class PosixProcessLauncher final : public ProcessLauncher
{
public:
    // How long a timed-out group gets between SIGTERM and SIGKILL.
    static constexpr std::chrono::milliseconds terminationGrace{500};

    QCoro::Task<ProcessOutcome> run(ProcessRequest request) override;
    std::expected<void, QString> startDetached(const QString &program, const QStringList &arguments,
                                               const QString &workingDirectory) override;
};

} // namespace velmora
