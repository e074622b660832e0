#include "test_desktop_adapters.h"

#include "conversation/local_tool_executor.h"
#include "platform/desktop/posix_process_launcher.h"
#include "platform/desktop/qt_clipboard.h"
#include "platform/desktop/x11_screen_capture.h"
#include "platform/desktop/xdg_desktop_launcher.h"
#include "platform/desktop/xdo_key_injector.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace velmora;

namespace {

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") &&
           QGuiApplication::platformName() == QLatin1String("xcb");
}

void writeEntry(const QString &path, const QByteArray &content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The real adapters, as the application composes them.
struct DesktopFixture
{
    PosixProcessLauncher processes;
    QtClipboard clipboard{*QGuiApplication::clipboard()};
    XdgDesktopLauncher desktop{processes, {}};
    X11ScreenCapture screen;
    XdoKeyInjector keys{2000};
    LocalToolExecutor executor{{processes, clipboard, desktop, screen, keys}};

    ToolOutcome run(const QString &tool, const QVariantMap &arguments = {})
    {
        return QCoro::waitFor(executor.execute(tool, arguments));
    }
};

} // namespace

void TestDesktopAdapters::splitsExecLines_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QStringList>("argv"); // empty: rejected

    QTest::newRow("plain") << "gedit --new-window" << QStringList{"gedit", "--new-window"};
    QTest::newRow("field codes dropped") << "app %U --flag %f" << QStringList{"app", "--flag"};
    QTest::newRow("embedded field code") << "app --file=%f" << QStringList{"app", "--file="};
    QTest::newRow("percent sign") << "app 100%%" << QStringList{"app", "100%"};
    QTest::newRow("quoted with escapes") << R"("/opt/My App/run" "say \"hi\" \\ \$HOME")"
                                         << QStringList{"/opt/My App/run", R"(say "hi" \ $HOME)"};
    QTest::newRow("shell characters stay literal")
        << "app ;rm -rf x|y" << QStringList{"app", ";rm", "-rf", "x|y"};
    QTest::newRow("unterminated quote") << R"(app "open)" << QStringList{};
    QTest::newRow("only a field code") << "%U" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestDesktopAdapters::splitsExecLines()
{
    QFETCH(QString, exec);
    QFETCH(QStringList, argv);
    const auto split = splitDesktopExec(exec);
    if (argv.isEmpty())
        QVERIFY(!split);
    else
        QCOMPARE(split.value_or(QStringList{"<rejected>"}), argv);
}

void TestDesktopAdapters::findsDesktopEntries()
{
    QTemporaryDir user;
    QTemporaryDir system;
    writeEntry(user.filePath("org.example.Editor.desktop"),
               "[Desktop Entry]\nType=Application\nName=Editor\nExec=user-editor %F\n");
    writeEntry(system.filePath("org.example.Editor.desktop"),
               "[Desktop Entry]\nType=Application\nName=Editor\nExec=system-editor\n");
    writeEntry(system.filePath("vendor/paint.desktop"),
               "[Desktop Entry]\nType=Application\nName=Paint Shop\nName[de]=Malen\n"
               "Exec=paint\\sshop\n");
    writeEntry(system.filePath("gone.desktop"),
               "[Desktop Entry]\nType=Application\nName=Gone\nExec=gone\nHidden=true\n");
    writeEntry(system.filePath("link.desktop"),
               "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.com\n");
    writeEntry(system.filePath("other-group.desktop"),
               "[Desktop Action new]\nName=Other\nExec=other\n");

    PosixProcessLauncher processes;
    XdgDesktopLauncher launcher(processes, {user.path(), system.path()});
    auto exec = [&](const QString &name) {
        const auto entry = launcher.findApplication(name);
        return entry ? entry->exec : QStringLiteral("<none>");
    };
    QCOMPARE(exec("org.example.Editor"), QStringLiteral("user-editor %F")); // user's first
    QCOMPARE(exec("org.example.Editor.desktop"), QStringLiteral("user-editor %F"));
    QCOMPARE(exec("Editor"), QStringLiteral("user-editor %F"));
    QCOMPARE(exec("vendor-paint"), QStringLiteral("paint shop")); // id from the subfolder
    QCOMPARE(exec("Paint Shop"), QStringLiteral("paint shop"));
    QCOMPARE(exec("Malen"), QStringLiteral("<none>"));
    QCOMPARE(exec("Gone"), QStringLiteral("<none>"));
    QCOMPARE(exec("Link"), QStringLiteral("<none>"));
    QCOMPARE(exec("Other"), QStringLiteral("<none>"));
    QCOMPARE(exec("editor"), QStringLiteral("<none>"));
}

void TestDesktopAdapters::launchesDesktopEntry()
{
    QTemporaryDir applications;
    QTemporaryDir output;
    const QString marker = output.filePath("launched with space");
    writeEntry(applications.filePath("velmora-test.desktop"),
               "[Desktop Entry]\nType=Application\nName=Velmora Test\nExec=/usr/bin/touch \"" +
                   marker.toUtf8() + "\" %U\n");
    PosixProcessLauncher processes;
    XdgDesktopLauncher launcher(processes, {applications.path()});
    QVERIFY(launcher.openApplication("Velmora Test"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 5000);
    QVERIFY(!launcher.openApplication("Not Installed"));
}

void TestDesktopAdapters::detachedStartFailure()
{
    PosixProcessLauncher processes;
    const auto started = processes.startDetached("/nonexistent/velmora-program", {}, QString());
    QVERIFY(!started);
    QVERIFY(!started.error().isEmpty());
}

void TestDesktopAdapters::screenshotIsPng()
{
    if (!hasDisplay())
        QSKIP("needs an X display");
    DesktopFixture fixture;
    const ToolOutcome outcome = fixture.run("take_screenshot");
    QVERIFY2(outcome.result, qPrintable(outcome.error.value_or(QString())));
    const QString prefix = QStringLiteral("data:image/png;base64,");
    QVERIFY(outcome.result->startsWith(prefix));
    const QByteArray png = QByteArray::fromBase64(outcome.result->mid(prefix.size()).toLatin1());
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    QImage image;
    QVERIFY(image.loadFromData(png, "PNG"));
    const QScreen *screen = QGuiApplication::primaryScreen();
    QCOMPARE(image.size(), screen->geometry().size() * screen->devicePixelRatio());
}

void TestDesktopAdapters::clipboardRoundTrip()
{
    if (!hasDisplay())
        QSKIP("needs an X display");
    DesktopFixture fixture;
    const QString text = QStringLiteral("velmora clipboard 👍🏽 \"quoted\"");
    QCOMPARE(fixture.run("copy_to_clipboard", {{"text", text}}).result,
             std::optional<QString>(QStringLiteral("Copied to clipboard: ") + text));
    QCOMPARE(QGuiApplication::clipboard()->text(), text);

    QGuiApplication::clipboard()->setText(QStringLiteral("set elsewhere"));
    QCOMPARE(fixture.run("read_clipboard").result,
             std::optional<QString>(QStringLiteral("set elsewhere")));
    QGuiApplication::clipboard()->clear();
    QCOMPARE(fixture.run("read_clipboard").result,
             std::optional<QString>(QStringLiteral("Clipboard is empty")));
}

void TestDesktopAdapters::typesIntoFocusedWindow()
{
    if (!hasDisplay())
        QSKIP("needs an X display");
    QLineEdit edit;
    edit.setWindowTitle(QStringLiteral("velmora typing target"));
    edit.resize(400, 40);
    edit.show();
    edit.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&edit));
    edit.setFocus();
    QTRY_VERIFY(edit.hasFocus());

    DesktopFixture fixture;
    const QString text = QStringLiteral("Say \"hi\" \\ back: a+b=c? 42%");
    const ToolOutcome outcome = fixture.run("type_text", {{"text", text}});
    QCOMPARE(outcome.result, std::optional<QString>(QStringLiteral("Typed: ") + text));
    QTRY_COMPARE_WITH_TIMEOUT(edit.text(), text, 5000);
}
