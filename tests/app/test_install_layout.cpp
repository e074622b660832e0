#include "app/install_layout.h"
#include "test_classes.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
namespace layout = velmora::install_layout;

namespace {

// A prefix holding the app icon where `cmake --install` puts it, in a theme with an index.
void installIcon(const QString &prefix)
{
    const QString theme = prefix + u"/" VELMORA_TEST_DATADIR u"/icons/hicolor"_s;
    QVERIFY(QDir().mkpath(theme + u"/48x48/apps"_s));
    QFile index(theme + u"/index.theme"_s);
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n"
                "[48x48/apps]\nSize=48\nType=Fixed\n");
    index.close();
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(theme + u"/48x48/apps/velmora.png"_s));
}

} // namespace

void InstallLayoutTest::placesBelowThePrefix_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::newRow("system") << u"/usr"_s;
    QTest::newRow("local") << u"/usr/local"_s;
    QTest::newRow("home") << u"/home/ann/.local"_s;
    QTest::newRow("own folder with a space") << u"/opt/Velmora Beta"_s;
}

void InstallLayoutTest::placesBelowThePrefix()
{
    // The app in <prefix>/<bindir> finds what the install rules put below the same prefix.
    QFETCH(QString, prefix);
    const QString appDir = prefix + u"/" VELMORA_TEST_BINDIR ""_s;
    QCOMPARE(layout::serviceDir(appDir), prefix + u"/" VELMORA_TEST_LIBEXECDIR ""_s);
    QCOMPARE(layout::iconsDir(appDir), prefix + u"/" VELMORA_TEST_DATADIR "/icons"_s);
}

void InstallLayoutTest::buildTreeOnlyForTheBuildFolder()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString build = root.filePath(u"build/src/app"_s);
    const QString installed = root.filePath(u"prefix/bin"_s);
    QVERIFY(QDir().mkpath(build));
    QVERIFY(QDir().mkpath(installed));
    QVERIFY(QFile::link(build, root.filePath(u"linked"_s)));

    QVERIFY(layout::isBuildTree(build, build));
    QVERIFY(layout::isBuildTree(build + u"/"_s, build));
    QVERIFY(layout::isBuildTree(root.filePath(u"linked"_s), build));
    QVERIFY(!layout::isBuildTree(installed, build));
    // A build folder that is gone, or none compiled in, makes nothing a build tree.
    QVERIFY(!layout::isBuildTree(installed, root.filePath(u"removed/src/app"_s)));
    QVERIFY(!layout::isBuildTree(root.filePath(u"removed/src/app"_s),
                                 root.filePath(u"removed/src/app"_s)));
    QVERIFY(!layout::isBuildTree(installed, QString()));
}

void InstallLayoutTest::appIconFromTheInstalledTheme()
{
    // A prefix outside the desktop's data folders: the icon is found below it all the same.
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    installIcon(prefix.path());
    const QStringList savedPaths = QIcon::themeSearchPaths();
    const QString savedTheme = QIcon::themeName();
    // Only a folder of no icons to begin with (an empty list would mean the system's folders).
    const QString nothing = prefix.filePath(u"no-icons"_s);
    QIcon::setThemeSearchPaths({nothing});
    QIcon::setThemeName(u"hicolor"_s);

    layout::useInstalledIcons(prefix.path() + u"/" VELMORA_TEST_BINDIR ""_s);
    layout::useInstalledIcons(prefix.path() + u"/" VELMORA_TEST_BINDIR ""_s);
    const QStringList paths = QIcon::themeSearchPaths();
    // A theme icon looks itself up again once the paths change: read it before they do.
    const QIcon icon = layout::appIcon();
    const QString name = icon.name();
    const QImage image = icon.pixmap(48).toImage();
    QIcon::setThemeSearchPaths(savedPaths);
    QIcon::setThemeName(savedTheme);

    QCOMPARE(paths, (QStringList{prefix.path() + u"/" VELMORA_TEST_DATADIR "/icons"_s, nothing}));
    QCOMPARE(name, u"velmora"_s);
    QCOMPARE(image.pixelColor(24, 24), QColor(Qt::red));
}

void InstallLayoutTest::appIconFallsBackToTheBuiltInOne()
{
    // Not installed (the build folder, or a prefix without icons): the built-in icon.
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const QStringList savedPaths = QIcon::themeSearchPaths();
    const QString savedTheme = QIcon::themeName();
    // Only a folder of no icons to begin with (an empty list would mean the system's folders).
    const QString nothing = prefix.filePath(u"no-icons"_s);
    QIcon::setThemeSearchPaths({nothing});
    QIcon::setThemeName(u"hicolor"_s);

    layout::useInstalledIcons(prefix.path() + u"/" VELMORA_TEST_BINDIR ""_s);
    const QStringList paths = QIcon::themeSearchPaths();
    const QIcon icon = layout::appIcon();
    const QString name = icon.name();
    const QImage image = icon.pixmap(48).toImage();
    QIcon::setThemeSearchPaths(savedPaths);
    QIcon::setThemeName(savedTheme);

    QCOMPARE(paths, QStringList{nothing});
    QVERIFY(name.isEmpty());
    QVERIFY(!image.isNull());
    // The logo: its corner is clear, its middle drawn.
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(image.pixelColor(24, 24).alpha(), 255);
}
