#pragma once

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
// True when `appDir` lies in the build folder (`buildDir`, the project's build tree; both compared
// after resolving links): the app or a test run where they were built. A copy installed anywhere
// else is never taken for the build.
bool isInBuildTree(const QString &appDir, const QString &buildDir);

} // namespace velmora::install_layout
