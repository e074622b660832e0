#pragma once

#include <QIcon>
#include <QString>

namespace velmora {

// Lets icon lookups find the icons installed below the app's own prefix (`appDir` is the folder
// the executable runs from), also where that prefix is not one of the desktop's data folders
// (an install under /opt, say).
void useInstalledIcons(const QString &appDir);
// The app icon: "velmora" from the icon theme where it is installed, else the one built into the
// app, so a window and the tray item always have one.
QIcon appIcon();

} // namespace velmora
