#pragma once

#include <QString>
#include <QUrl>

namespace velmora {

// Opens addresses and installed applications through the desktop. Used on the GUI thread.
class DesktopLauncher
{
public:
    virtual ~DesktopLauncher() = default;
    // Hands the address to the desktop's default handler; the outcome is not reported.
    virtual void openUrl(const QUrl &url) = 0;
    // Starts the installed application whose identifier or name is `name`. Answers false when
    // no such application is known; the launch itself is not awaited.
    virtual bool openApplication(const QString &name) = 0;
};

} // namespace velmora
