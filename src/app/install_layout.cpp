/*
 * Finds Velmora's folders relative to the executable's folder and lets the icon theme look there.
 */
#include "install_layout.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace velmora::install_layout {

namespace {

QString below(const QString &appDir, const char *relative)
{
    // cleanPath folds the relative part into the result: a part such as ../share turns
    // /opt/velmora/bin into /opt/velmora/share.
    return QDir::cleanPath(appDir + u'/' + QLatin1StringView(relative));
}

} // namespace

QString serviceDir(const QString &appDir)
{
    return below(appDir, VELMORA_SERVICE_DIR_FROM_BINDIR);
}

QString iconsDir(const QString &appDir)
{
    return below(appDir, VELMORA_DATA_DIR_FROM_BINDIR) + u"/icons"_s;
}

bool isBuildTree(const QString &appDir, const QString &buildAppDir)
{
    if (appDir.isEmpty() || buildAppDir.isEmpty())
        return false;
    const QString app = QFileInfo(appDir).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so two missing folders are never
    // taken for the same one.
    return !app.isEmpty() && app == QFileInfo(buildAppDir).canonicalFilePath();
}

void useInstalledIcons(const QString &appDir)
{
    const QString icons = iconsDir(appDir);
    QStringList paths = QIcon::themeSearchPaths();
    if (!QFileInfo(icons).isDir() || paths.contains(icons))
        return;
    // Prepended so these icons come before the desktop's. It is skipped when the folder is absent
    // or already listed, so repeated calls add nothing.
    paths.prepend(icons);
    QIcon::setThemeSearchPaths(paths);
}

QIcon appIcon()
{
    return QIcon::fromTheme(u"velmora"_s, QIcon(u":/qt/qml/Velmora/Theme/images/Logo.png"_s));
}

} // namespace velmora::install_layout
