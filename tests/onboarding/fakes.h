#pragma once

#include "platform/desktop/desktop_launcher.h"
#include "platform/desktop/process_launcher.h"
#include "fake_permission_probes.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

// Test doubles for the ports the onboarding controllers use.

// Records the addresses it is asked to open. With `follow` set it also fetches each one, as
// a browser would: the local agent service marks an account connected when its authorisation
// page is loaded.
class FakeDesktopLauncher final : public velmora::DesktopLauncher
{
public:
    QList<QUrl> openedUrls;
    QNetworkAccessManager *follow = nullptr;

    void openUrl(const QUrl &url) override
    {
        openedUrls.append(url);
        if (follow) {
            QNetworkReply *reply = follow->get(QNetworkRequest(url));
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        }
    }
    bool openApplication(const QString &) override { return false; }
};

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

