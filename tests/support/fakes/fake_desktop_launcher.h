#pragma once

#include "platform/desktop/desktop_launcher.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>
#include <QUrl>

// Records the addresses and applications it is asked to open; only the `installed`
// applications open. With `follow` set it also fetches each address, as a browser would: the
// local agent service marks an account connected when its authorisation page is loaded.
class FakeDesktopLauncher final : public velmora::DesktopLauncher
{
public:
    QStringList installed;
    QList<QUrl> openedUrls;
    QStringList openedApplications;
    QNetworkAccessManager *follow = nullptr;

    void openUrl(const QUrl &url) override
    {
        openedUrls.append(url);
        if (follow) {
            QNetworkReply *reply = follow->get(QNetworkRequest(url));
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        }
    }
    bool openApplication(const QString &name) override
    {
        if (!installed.contains(name))
            return false;
        openedApplications.append(name);
        return true;
    }
};
