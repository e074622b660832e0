#pragma once

#include "platform/desktop/process_launcher.h"

#include <QList>
#include <QStringList>

#include <optional>

// Records detached starts without running them, or fails them with `failure` when set.
// Commands to run go to `runner` (tests of the local tools run real commands); without one they
// fail.
class RecordingProcessLauncher final : public velmora::ProcessLauncher
{
public:
    explicit RecordingProcessLauncher(velmora::ProcessLauncher *runner = nullptr) : runner(runner)
    {
    }

    velmora::ProcessLauncher *runner;
    QList<QStringList> detached; // program followed by its arguments
    std::optional<QString> failure;

    QCoro::Task<velmora::ProcessOutcome> run(velmora::ProcessRequest request) override
    {
        if (!runner)
            co_return velmora::ProcessLaunchFailure{QStringLiteral("not in tests")};
        auto running = runner->run(std::move(request));
        co_return co_await std::move(running);
    }
    std::expected<void, QString> startDetached(const QString &program, const QStringList &arguments,
                                               const QString &) override
    {
        if (failure)
            return std::unexpected(*failure);
        detached.append(QStringList{program} + arguments);
        return {};
    }
};
