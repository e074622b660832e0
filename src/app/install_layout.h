#pragma once

#include <QIcon>
#include <QString>

namespace velmora::install_layout {

// Where Velmora finds its own files. An installed Velmora has the same shape below whatever
// prefix it was installed into (/usr, /usr/local, ~/.local, /opt/velmora), so each place is
// found from the folder its executable runs from (`appDir`, that is <prefix>/bin), without
// settings or environment variables.

// <prefix>/libexec/velmora: the programs the app starts itself (the local agent service).
QString serviceDir(const QString &appDir);
// <prefix>/share/icons: the icon theme folder that holds the app icon.
QString iconsDir(const QString &appDir);
// True when `appDir` is the build folder the executable was built into (`buildAppDir`, both
// compared after resolving links). A copy installed anywhere else is never taken for the build.
bool isBuildTree(const QString &appDir, const QString &buildAppDir);

// Lets icon lookups find the icons installed below the app's own prefix, also where that prefix
// is not one of the desktop's data folders (an install under /opt, say).
void useInstalledIcons(const QString &appDir);
// The app icon: "velmora" from the icon theme where it is installed, else the one built into the
// app, so a window and the tray item always have one.
QIcon appIcon();

} // namespace velmora::install_layout
