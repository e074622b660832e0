/*
 * Makes the app's installed icon theme findable and returns the app icon, with the built-in image
 * as the fallback.
 */
#include "app_icon.h"

#include "backend/install_layout.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace velmora {

void useInstalledIcons(const QString &appDir)
{
    const QString icons = install_layout::iconsDir(appDir);
    QStringList paths = QIcon::themeSearchPaths();
    if (!QFileInfo(icons).isDir() || paths.contains(icons))
        return;
    // First in the list, so this prefix's icons come before the desktop's.
    paths.prepend(icons);
    QIcon::setThemeSearchPaths(paths);
}

QIcon appIcon()
{
    return QIcon::fromTheme(u"velmora"_s, QIcon(u":/qt/qml/Velmora/Theme/images/Logo.png"_s));
}

} // namespace velmora
