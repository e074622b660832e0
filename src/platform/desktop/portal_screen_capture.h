#pragma once

#include "platform/desktop/screen_capture.h"

#include <QDBusConnection>
#include <QStringList>

#include <chrono>

namespace velmora {

// The whole screen from the desktop's Screenshot portal, without the portal's own dialog where
// the desktop allows it (GNOME asks once for the permission). The portal writes an image file
// and answers its file:// address; it is converted to the PNG asked for, and removed when it
// lies in a temporary folder and belongs to this user (a picture the desktop saved in the
// user's own folders is left there).
class PortalScreenCapture final : public ScreenCapture
{
public:
    struct Options
    {
        // How long the portal may take, a first permission dialog included.
        std::chrono::milliseconds timeout = std::chrono::minutes(1);
        // The folders whose files the portal made only for this capture; empty: the temporary
        // folder and the runtime folder.
        QStringList temporaryFolders;
    };

    explicit PortalScreenCapture(QDBusConnection bus = QDBusConnection::sessionBus());
    PortalScreenCapture(QDBusConnection bus, Options options);

    QCoro::Task<std::expected<void, QString>> captureToPng(QString path) override;

private:
    bool isTemporary(const QString &file) const;

    QDBusConnection m_bus;
    Options m_options;
};

} // namespace velmora
