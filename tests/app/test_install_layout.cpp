#include "app/app_icon.h"
#include "backend/install_layout.h"
#include "backend/local_service_launcher.h"
#include "test_classes.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using velmora::LocalServiceLauncher;
namespace layout = velmora::install_layout;

namespace {

const QString bindir = u"" VELMORA_TEST_BINDIR ""_s;
const QString libexecdir = u"" VELMORA_TEST_LIBEXECDIR ""_s;
const QString datadir = u"" VELMORA_TEST_DATADIR ""_s;

void makeProgram(const QString &path, bool executable = true)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable)
        permissions |= QFileDevice::ExeOwner;
    QVERIFY(file.setPermissions(permissions));
}

// A prefix holding the app icon where `cmake --install` puts it, in a theme with an index.
void installIcon(const QString &prefix)
{
    const QString theme = prefix + u'/' + datadir + u"/icons/hicolor"_s;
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
    const QString appDir = prefix + u'/' + bindir;
    QCOMPARE(layout::serviceDir(appDir), prefix + u'/' + libexecdir);
    QCOMPARE(layout::iconsDir(appDir), prefix + u'/' + datadir + u"/icons"_s);
}

void InstallLayoutTest::serviceProgram_data()
{
    // Paths are below a temporary folder holding a build tree and a few installs:
    //   build/src/app, build/tests/app, build/devserver/velmora-devserver (the build's service)
    //   usr/bin with usr/<libexecdir>/velmora-devserver (an install)
    //   bare/bin (an install whose service is missing)
    //   broken/bin with a service that is not executable
    //   beside/bin with velmora-devserver beside the app and one in its libexec folder
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("appDir");
    QTest::addColumn<QString>("buildDir");
    QTest::addColumn<QString>("expected"); // "PATH": whatever PATH offers, never the build's

    const QString installed = u"usr/"_s + libexecdir + u"/velmora-devserver"_s;
    QTest::newRow("app in the build tree")
        << QString() << u"build/src/app"_s << u"build"_s << u"build/devserver/velmora-devserver"_s;
    QTest::newRow("test in the build tree") << QString() << u"build/tests/app"_s << u"build"_s
                                            << u"build/devserver/velmora-devserver"_s;
    QTest::newRow("build tree through a link")
        << QString() << u"linked-build/src/app"_s << u"build"_s
        << u"build/devserver/velmora-devserver"_s;
    QTest::newRow("installed: its own, not the build's")
        << QString() << u"usr/bin"_s << u"build"_s << installed;
    QTest::newRow("installed without its service: never the build's")
        << QString() << u"bare/bin"_s << u"build"_s << u"PATH"_s;
    QTest::newRow("a service that is not a program is passed over")
        << QString() << u"broken/bin"_s << u"build"_s << u"PATH"_s;
    QTest::newRow("beside the app before the installed place")
        << QString() << u"beside/bin"_s << u"build"_s << u"beside/bin/velmora-devserver"_s;
    QTest::newRow("build folder gone") << QString() << u"gone/src/app"_s << u"gone"_s << u"PATH"_s;
    QTest::newRow("the environment first") << u"/somewhere/velmora-devserver"_s << u"usr/bin"_s
                                           << u"build"_s << u"/somewhere/velmora-devserver"_s;
}

void InstallLayoutTest::serviceProgram()
{
    QFETCH(QString, environment);
    QFETCH(QString, appDir);
    QFETCH(QString, buildDir);
    QFETCH(QString, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const auto at = [&root](const QString &relative) { return root.filePath(relative); };
    const QString buildProgram = at(u"build/devserver/velmora-devserver"_s);
    makeProgram(buildProgram);
    QVERIFY(QDir().mkpath(at(u"build/src/app"_s)));
    QVERIFY(QDir().mkpath(at(u"build/tests/app"_s)));
    QVERIFY(QFile::link(at(u"build"_s), at(u"linked-build"_s)));
    QVERIFY(QDir().mkpath(at(u"usr/bin"_s)));
    makeProgram(at(u"usr/"_s + libexecdir + u"/velmora-devserver"_s));
    QVERIFY(QDir().mkpath(at(u"bare/bin"_s)));
    QVERIFY(QDir().mkpath(at(u"broken/bin"_s)));
    makeProgram(at(u"broken/"_s + libexecdir + u"/velmora-devserver"_s), false);
    makeProgram(at(u"beside/bin/velmora-devserver"_s));
    makeProgram(at(u"beside/"_s + libexecdir + u"/velmora-devserver"_s));
    if (QTest::currentTestFailed())
        return;

    LocalServiceLauncher::ProgramSearch search;
    search.fromEnvironment = environment;
    search.appDir = at(appDir);
    search.buildDir = at(buildDir);
    search.buildProgram = buildProgram;
    const QString found = LocalServiceLauncher::findProgram(search);

    if (expected == u"PATH") {
        QCOMPARE(found, QStandardPaths::findExecutable(u"velmora-devserver"_s));
        QVERIFY(!found.startsWith(root.path()));
    } else {
        QCOMPARE(found, expected.startsWith(u'/') ? expected : at(expected));
    }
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

    velmora::useInstalledIcons(prefix.path() + u'/' + bindir);
    velmora::useInstalledIcons(prefix.path() + u'/' + bindir);
    const QStringList paths = QIcon::themeSearchPaths();
    // A theme icon looks itself up again once the paths change: read it before they do.
    const QIcon icon = velmora::appIcon();
    const QString name = icon.name();
    const QImage image = icon.pixmap(48).toImage();
    QIcon::setThemeSearchPaths(savedPaths);
    QIcon::setThemeName(savedTheme);

    QCOMPARE(paths, (QStringList{prefix.path() + u'/' + datadir + u"/icons"_s, nothing}));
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
    const QString nothing = prefix.filePath(u"no-icons"_s);
    QIcon::setThemeSearchPaths({nothing});
    QIcon::setThemeName(u"hicolor"_s);

    velmora::useInstalledIcons(prefix.path() + u'/' + bindir);
    const QStringList paths = QIcon::themeSearchPaths();
    const QIcon icon = velmora::appIcon();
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
