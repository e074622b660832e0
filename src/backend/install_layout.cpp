/*
 * Derives the app's install folders from its executable's folder and decides whether that folder
 * lies inside the build tree.
 */
#include "install_layout.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace velmora::install_layout {

namespace {

QString below(const QString &appDir, const char *relative)
{
    // cleanPath folds "..": "/usr/bin" joined with "../share" gives "/usr/share".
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

bool isInBuildTree(const QString &appDir, const QString &buildDir)
{
    if (appDir.isEmpty() || buildDir.isEmpty())
        return false;
    const QString app = QFileInfo(appDir).canonicalFilePath();
    const QString build = QFileInfo(buildDir).canonicalFilePath();
    // A folder that does not exist has an empty canonical path, so it never matches.
    if (app.isEmpty() || build.isEmpty())
        return false;
    // The appended '/' keeps "/src/build2" from counting as inside "/src/build".
    return app == build || app.startsWith(build + u'/');
}

} // namespace velmora::install_layout
