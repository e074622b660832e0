#pragma once

#include "fake_desktop_launcher.h"
#include "fake_permission_probes.h"
#include "platform/desktop/process_launcher.h"

#include <QList>
#include <QStringList>

// Test doubles for the ports the onboarding controllers use.

// Runs nothing; records detached starts and answers `failure` when set.
class RecordingProcessLauncher final : public velmora::ProcessLauncher
{
public:
    QList<QStringList> detached; // program followed by its arguments
    std::optional<QString> failure;

    QCoro::Task<velmora::ProcessOutcome> run(velmora::ProcessRequest) override
    {
        co_return velmora::ProcessLaunchFailure{QStringLiteral("not in tests")};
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

