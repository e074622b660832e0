// The Wayland output adapters: paste keys and screenshots through a fake desktop portal on the
// test session bus, the wl-clipboard programs through stand-in scripts, the virtual keyboard
// against a fake compositor, and the path
// each facility takes in each kind of session.
#include "test_classes.h"

#include "desktop/fake_desktop_portal.h"
#include "fakes/fake_desktop_ports.h"
#include "fakes/fake_paste_keys.h"
#include "platform/desktop/fallback_paste_keys.h"
#include "platform/desktop/output_paths.h"
#include "platform/desktop/portal_paste_keys.h"
#include "platform/desktop/portal_screen_capture.h"
#include "platform/desktop/wayland_globals.h"
#include "platform/desktop/wl_clipboard.h"
#include "platform/desktop/virtual_keyboard_paste_keys.h"

#include <QDBusConnection>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QUrl>

#include <wayland-server.h>

#include <qcoro/qcorotask.h>

#include <xkbcommon/xkbcommon.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace velmora;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

bool sessionBusAvailable()
{
    return QDBusConnection::sessionBus().isConnected();
}

QString nextConnectionName()
{
    static int n = 0;
    return u"fake-desktop-portal-%1"_s.arg(++n);
}

PortalPasteKeys::Options quickPaste()
{
    PortalPasteKeys::Options options;
    options.startTimeout = 3s;
    options.requestTimeout = 3s;
    options.keyPause = 0ms;
    return options;
}

std::expected<void, QString> send(PasteKeys &keys, const QString &chord)
{
    return QCoro::waitFor(keys.sendChord(chord));
}

} // namespace

#define REQUIRE_BUS()                                                                              \
    if (!sessionBusAvailable())                                                                    \
        QSKIP("no session bus (run under scripts/with-test-session)");

void WaylandOutputTest::portalPasteSendsChord_data()
{
    QTest::addColumn<QString>("chord");
    QTest::addColumn<QStringList>("keys");
    // Control_L ffe3, Shift_L ffe1, v 76, Insert ff63; state 1 pressed, 0 released.
    QTest::newRow("ctrl+v") << u"ctrl+v"_s << QStringList{u"ffe3:1"_s, u"76:1"_s, u"76:0"_s,
                                                         u"ffe3:0"_s};
    QTest::newRow("ctrl+shift+v (terminals)")
        << u"ctrl+shift+v"_s
        << QStringList{u"ffe3:1"_s, u"ffe1:1"_s, u"76:1"_s, u"76:0"_s, u"ffe1:0"_s, u"ffe3:0"_s};
    QTest::newRow("shift+Insert") << u"shift+Insert"_s
                                  << QStringList{u"ffe1:1"_s, u"ff63:1"_s, u"ff63:0"_s,
                                                 u"ffe1:0"_s};
}

void WaylandOutputTest::portalPasteSendsChord()
{
    REQUIRE_BUS();
    QFETCH(QString, chord);
    QFETCH(QStringList, keys);
    FakeDesktopPortal portal;
    QVERIFY(portal.start(nextConnectionName()));
    PortalPasteKeys paste(QDBusConnection::sessionBus(), quickPaste());

    const auto first = send(paste, chord);
    QVERIFY2(first.has_value(), first ? "" : qPrintable(first.error()));
    QCOMPARE(portal.keys(), keys);
    QCOMPARE(portal.count(u"SelectDevices"_s), 1);
    const auto select = portal.callsOf(u"SelectDevices"_s).first();
    QCOMPARE(qdbus_cast<QVariantMap>(select.arguments.last()).value(u"types"_s).toUInt(), 1u);
    // Every key event names the session the portal made.
    const QString session = portal.callsOf(u"NotifyKeyboardKeysym"_s)
                                .first()
                                .arguments.value(0)
                                .value<QDBusObjectPath>()
                                .path();
    QVERIFY(session.contains(u"/session/"_s));

    // The next utterance uses the same session: the desktop is not asked again.
    const auto second = send(paste, chord);
    QVERIFY(second.has_value());
    QCOMPARE(portal.count(u"CreateSession"_s), 1);
    QCOMPARE(portal.count(u"Start"_s), 1);
    QCOMPARE(portal.keys().size(), 2 * keys.size());
}

void WaylandOutputTest::portalPasteRefused_data()
{
    QTest::addColumn<bool>("portalRuns");
    QTest::addColumn<QString>("method");
    QTest::addColumn<uint>("code");
    QTest::addColumn<uint>("devices");
    QTest::addColumn<int>("starts");

    QTest::newRow("user cancels the prompt") << true << u"Start"_s << 1u << 1u << 1;
    QTest::newRow("desktop refuses (response 2)") << true << u"Start"_s << 2u << 1u << 1;
    QTest::newRow("keyboard not granted") << true << u"Start"_s << 0u << 0u << 1;
    QTest::newRow("session refused") << true << u"CreateSession"_s << 2u << 1u << 0;
    QTest::newRow("device choice refused") << true << u"SelectDevices"_s << 1u << 1u << 0;
    QTest::newRow("no RemoteDesktop interface") << true << QString() << 0u << 1u << 0;
    QTest::newRow("no portal") << false << QString() << 0u << 1u << 0;
}

void WaylandOutputTest::portalPasteRefused()
{
    REQUIRE_BUS();
    QFETCH(bool, portalRuns);
    QFETCH(QString, method);
    QFETCH(uint, code);
    QFETCH(uint, devices);
    QFETCH(int, starts);
    FakeDesktopPortal portal;
    if (method.isEmpty())
        portal.served = {u"org.freedesktop.portal.Screenshot"_s};
    else
        portal.answers[method] = {code, method == u"Start" ? QVariantMap{{u"devices"_s, devices}}
                                                           : QVariantMap{}};
    if (portalRuns)
        QVERIFY(portal.start(nextConnectionName()));

    auto *portalKeys = new PortalPasteKeys(QDBusConnection::sessionBus(), quickPaste());
    auto fallback = std::make_unique<FakePasteKeys>();
    FakePasteKeys &xdotool = *fallback;
    xdotool.windowClass = u"XTerm"_s; // an X11 window has the focus
    QStringList logged;
    FallbackPasteKeys paste(std::unique_ptr<PasteKeys>(portalKeys), std::move(fallback),
                            [&](const QString &line) { logged << line; });

    // Each utterance still pastes, through the fallback; the desktop is asked once at most.
    for (int utterance = 0; utterance < 2; ++utterance) {
        const auto sent = send(paste, u"ctrl+v"_s);
        QVERIFY2(sent.has_value(), sent ? "" : qPrintable(sent.error()));
    }
    QCOMPARE(xdotool.chords, (QStringList{u"ctrl+v"_s, u"ctrl+v"_s}));
    QCOMPARE(portal.count(u"Start"_s), starts);
    QVERIFY(portal.count(u"CreateSession"_s) <= 1);
    QVERIFY(portal.keys().isEmpty());
    QVERIFY(portalKeys->refusal().has_value());
    QCOMPARE(logged.size(), 2);
    // A session made before the refusal is closed, not left open.
    const bool sessionMade = method == u"SelectDevices" || method == u"Start";
    QTRY_COMPARE(portal.count(u"Close"_s), sessionMade ? 1 : 0);

    // With a Wayland window focused, xdotool sees none: the failure reaches the caller (and the
    // text stays in the panel) rather than keys sent nowhere counting as a paste.
    xdotool.windowClass.clear();
    QVERIFY(!send(paste, u"ctrl+v"_s).has_value());
    QCOMPARE(xdotool.chords.size(), 2);

    // Without a fallback the failure reaches the caller.
    PortalPasteKeys alone(QDBusConnection::sessionBus(), quickPaste());
    QVERIFY(!send(alone, u"ctrl+v"_s).has_value());
}

void WaylandOutputTest::portalPasteAsksOnceForConcurrentPastes()
{
    REQUIRE_BUS();
    FakeDesktopPortal portal;
    // The user takes a while at the prompt; a second utterance arrives meanwhile.
    portal.answers[u"Start"_s] = {0, {{u"devices"_s, 1u}}, 300ms};
    QVERIFY(portal.start(nextConnectionName()));
    PortalPasteKeys paste(QDBusConnection::sessionBus(), quickPaste());

    auto first = paste.sendChord(u"ctrl+v"_s);
    auto second = paste.sendChord(u"ctrl+v"_s);
    QVERIFY(QCoro::waitFor(std::move(first)).has_value());
    QVERIFY(QCoro::waitFor(std::move(second)).has_value());
    QCOMPARE(portal.count(u"CreateSession"_s), 1);
    QCOMPARE(portal.count(u"Start"_s), 1);
    QCOMPARE(portal.keys().size(), 8);
}

void WaylandOutputTest::portalPasteAfterSessionEnds()
{
    REQUIRE_BUS();
    FakeDesktopPortal portal;
    QVERIFY(portal.start(nextConnectionName()));
    PortalPasteKeys paste(QDBusConnection::sessionBus(), quickPaste());
    QVERIFY(send(paste, u"ctrl+v"_s).has_value());
    const QString session = portal.callsOf(u"NotifyKeyboardKeysym"_s)
                                .first()
                                .arguments.value(0)
                                .value<QDBusObjectPath>()
                                .path();

    // The user stops the remote control from the desktop's indicator.
    portal.closeSession(session);
    QVERIFY(QTest::qWaitFor([&] { return !paste.hasSession(); }, 3000));
    QVERIFY(!send(paste, u"ctrl+v"_s).has_value());
    QCOMPARE(portal.count(u"Start"_s), 1); // not asked again in this run
    QCOMPARE(portal.keys().size(), 4);
}

void WaylandOutputTest::portalPasteKeysRejected()
{
    REQUIRE_BUS();
    FakeDesktopPortal portal;
    portal.keyError = u"Session is not started"_s;
    QVERIFY(portal.start(nextConnectionName()));
    PortalPasteKeys paste(QDBusConnection::sessionBus(), quickPaste());
    const auto sent = send(paste, u"ctrl+v"_s);
    QVERIFY(!sent.has_value());
    QVERIFY2(sent.error().contains(u"Session is not started"_s), qPrintable(sent.error()));
    // Every pressed key was still released.
    QCOMPARE(portal.keys(), (QStringList{u"ffe3:1"_s, u"76:1"_s, u"76:0"_s, u"ffe3:0"_s}));
}

void WaylandOutputTest::portalScreenshot_data()
{
    QTest::addColumn<bool>("inTemporaryFolder");
    QTest::newRow("portal's temporary file is removed") << true;
    QTest::newRow("file in the user's pictures is kept") << false;
}

void WaylandOutputTest::portalScreenshot()
{
    REQUIRE_BUS();
    QFETCH(bool, inTemporaryFolder);
    QTemporaryDir temporary;
    QTemporaryDir pictures;
    QTemporaryDir out;
    // The portal writes a JPEG (KDE and wlroots may), the PNG asked for is made from it.
    QImage shot(64, 48, QImage::Format_RGB32);
    shot.fill(QColor(200, 40, 90));
    const QString written =
        (inTemporaryFolder ? temporary.path() : pictures.path()) + u"/Screenshot.jpg"_s;
    QVERIFY(shot.save(written, "JPEG", 100));

    FakeDesktopPortal portal;
    portal.answers[u"Screenshot"_s] = {0, {{u"uri"_s, QUrl::fromLocalFile(written).toString()}}};
    QVERIFY(portal.start(nextConnectionName()));
    PortalScreenCapture capture(QDBusConnection::sessionBus(), {10s, {temporary.path()}});

    const QString png = out.path() + u"/screen.png"_s;
    const auto result = QCoro::waitFor(capture.captureToPng(png));
    QVERIFY2(result.has_value(), result ? "" : qPrintable(result.error()));
    QFile file(png);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    file.close();
    const QImage read(png);
    QCOMPARE(read.size(), QSize(64, 48));
    const QColor centre = read.pixelColor(32, 24);
    QVERIFY(qAbs(centre.red() - 200) < 8 && qAbs(centre.blue() - 90) < 8);
    QCOMPARE(QFile::exists(written), !inTemporaryFolder);

    const auto call = portal.callsOf(u"Screenshot"_s).first();
    const QVariantMap options = qdbus_cast<QVariantMap>(call.arguments.last());
    QCOMPARE(options.value(u"interactive"_s).toBool(), false);
}

void WaylandOutputTest::portalScreenshotFails_data()
{
    QTest::addColumn<bool>("portalRuns");
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("message");
    QTest::newRow("user denies") << true << 1u << QString() << u"not allowed"_s;
    QTest::newRow("portal fails") << true << 2u << QString() << u"failed"_s;
    QTest::newRow("not a local file") << true << 0u << u"https://example.invalid/a.png"_s
                                      << u"no file"_s;
    QTest::newRow("file missing") << true << 0u << u"file:///nonexistent/velmora.png"_s
                                  << u"could not be read"_s;
    QTest::newRow("no portal") << false << 0u << QString() << u"xdg-desktop-portal"_s;
}

void WaylandOutputTest::portalScreenshotFails()
{
    REQUIRE_BUS();
    QFETCH(bool, portalRuns);
    QFETCH(uint, code);
    QFETCH(QString, uri);
    QFETCH(QString, message);
    FakeDesktopPortal portal;
    portal.answers[u"Screenshot"_s] = {code, {{u"uri"_s, uri}}};
    if (portalRuns)
        QVERIFY(portal.start(nextConnectionName()));
    QTemporaryDir out;
    PortalScreenCapture capture(QDBusConnection::sessionBus(), {5s, {}});
    const QString png = out.path() + u"/screen.png"_s;
    const auto result = QCoro::waitFor(capture.captureToPng(png));
    QVERIFY(!result.has_value());
    QVERIFY2(result.error().contains(message), qPrintable(result.error()));
    QVERIFY(!QFile::exists(png));
}

void WaylandOutputTest::portalSilentTimesOut()
{
    REQUIRE_BUS();
    FakeDesktopPortal portal;
    FakeDesktopPortal::Answer silent;
    silent.silent = true;
    portal.answers[u"Screenshot"_s] = silent;
    QVERIFY(portal.start(nextConnectionName()));
    QTemporaryDir out;
    PortalScreenCapture capture(QDBusConnection::sessionBus(), {300ms, {}});
    const auto result = QCoro::waitFor(capture.captureToPng(out.path() + u"/s.png"_s));
    QVERIFY(!result.has_value());
    // The request left behind is closed, so no dialog stays on screen.
    QVERIFY(QTest::qWaitFor([&] { return portal.count(u"Close"_s) == 1; }, 2000));
    QVERIFY(portal.callsOf(u"Close"_s).first().path.contains(u"/request/"_s));
}

namespace {

// Writes an executable shell script standing in for one of wl-clipboard's programs.
QString writeScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void WaylandOutputTest::dataControlClipboard()
{
    QTemporaryDir dir;
    const QByteArray d = QFile::encodeName(dir.path());
    WlClipboard::Programs programs;
    programs.copy = writeScript(dir.path() + u"/wl-copy"_s,
                                "echo \"$@\" >> '" + d + "/args'\n"
                                "if [ \"$1\" = --clear ]; then rm -f '" + d + "/board'; exit 0; fi\n"
                                "cat > '" + d + "/board.tmp' && mv '" + d + "/board.tmp' '" + d +
                                    "/board'\n");
    programs.paste = writeScript(dir.path() + u"/wl-paste"_s,
                                 "[ -f '" + d + "/board' ] || exit 1\ncat '" + d + "/board'\n");
    auto fallback = std::make_unique<FakeClipboard>();
    FakeClipboard &toolkit = *fallback;
    WlClipboard clipboard(programs, std::move(fallback));

    QCOMPARE(clipboard.text(), std::nullopt);
    // Text that a shell would expand, quotes, a newline and non-ASCII go through untouched.
    const QString text = u"$(rm -rf ~) 'quoted' \"and\"\nsecond line: naïve café ✓"_s;
    clipboard.setText(text);
    QVERIFY(QTest::qWaitFor([&] { return readAll(dir.path() + u"/board"_s) == text.toUtf8(); },
                            5000));
    QCOMPARE(clipboard.text(), std::optional<QString>(text));
    QCOMPARE(readAll(dir.path() + u"/args"_s), QByteArray("--type text/plain;charset=utf-8\n"));
    QCOMPARE(toolkit.clears, 0);

    clipboard.setText(QString());
    QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(dir.path() + u"/board"_s); }, 5000));
    QCOMPARE(clipboard.text(), std::nullopt);
}

void WaylandOutputTest::dataControlClipboardFallsBack_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("wl-copy fails") << true;
    QTest::newRow("wl-copy missing") << false;
}

void WaylandOutputTest::dataControlClipboardFallsBack()
{
    QFETCH(bool, installed);
    QTemporaryDir dir;
    WlClipboard::Programs programs;
    programs.copy = installed ? writeScript(dir.path() + u"/wl-copy"_s,
                                            "cat > /dev/null\necho 'no seat' >&2\nexit 1\n")
                              : dir.path() + u"/missing-wl-copy"_s;
    auto fallback = std::make_unique<FakeClipboard>();
    FakeClipboard &toolkit = *fallback;
    QStringList logged;
    WlClipboard clipboard(programs, std::move(fallback),
                          [&](const QString &line) { logged << line; });
    clipboard.setText(u"dictated words"_s);
    // The dictation is not lost: it lands on the toolkit's clipboard.
    QVERIFY(QTest::qWaitFor([&] { return toolkit.content.has_value(); }, 5000));
    QCOMPARE(*toolkit.content, u"dictated words"_s);
    QCOMPARE(logged.size(), 1);
}

namespace {

} // namespace

void WaylandOutputTest::pasteOrder_data()
{
    QTest::addColumn<bool>("portalRuns");
    QTest::addColumn<bool>("remoteControl"); // the portal serves RemoteDesktop
    QTest::addColumn<uint>("startAnswer");   // the user's answer at the portal's prompt
    QTest::addColumn<bool>("keyboardWorks"); // the virtual keyboard sends the keys
    QTest::addColumn<QString>("focusedX11"); // the X11 window xdotool sees focused, if any
    QTest::addColumn<QString>("path");       // what sent the keys; "panel": nothing did

    QTest::newRow("portal with remote control")
        << true << true << 0u << true << QString() << u"portal"_s;
    // Refused at the prompt: no other synthetic keys go round the user's answer, except
    // xdotool's to an X11 window, as without a virtual keyboard.
    QTest::newRow("portal refused") << true << true << 1u << true << QString() << u"panel"_s;
    // The portal offers remote control but fails to give it (another desktop's backend).
    QTest::newRow("portal fails") << true << true << 2u << true << QString()
                                  << u"virtual keyboard"_s;
    QTest::newRow("portal fails, keyboard fails")
        << true << true << 2u << false << QString() << u"panel"_s;
    QTest::newRow("portal refused, X11 window focused")
        << true << true << 1u << true << u"XTerm"_s << u"xdotool"_s;
    QTest::newRow("portal without remote control (wlroots)")
        << true << false << 0u << true << QString() << u"virtual keyboard"_s;
    QTest::newRow("no portal") << false << false << 0u << true << QString()
                               << u"virtual keyboard"_s;
    QTest::newRow("no portal, keyboard fails")
        << false << false << 0u << false << QString() << u"panel"_s;
    QTest::newRow("no portal, keyboard fails, X11 window focused")
        << false << false << 0u << false << u"XTerm"_s << u"xdotool"_s;
}

// The paste as a wlroots session with XWayland builds it: the portal where it serves remote
// control, else (or when it fails, but not when the user refused) the virtual keyboard; xdotool
// for a focused X11 window when those fail; else the failure reaches the caller (the text stays
// in the panel). Whether the portal serves it is asked once.
void WaylandOutputTest::pasteOrder()
{
    REQUIRE_BUS();
    QFETCH(bool, portalRuns);
    QFETCH(bool, remoteControl);
    QFETCH(uint, startAnswer);
    QFETCH(bool, keyboardWorks);
    QFETCH(QString, focusedX11);
    QFETCH(QString, path);
    FakeDesktopPortal portal;
    if (!remoteControl)
        portal.served = {u"org.freedesktop.portal.Screenshot"_s};
    portal.answers[u"Start"_s] = {startAnswer, {{u"devices"_s, 1u}}};
    if (portalRuns)
        QVERIFY(portal.start(nextConnectionName()));
    auto virtualKeyboard = std::make_unique<FakePasteKeys>();
    FakePasteKeys &keyboard = *virtualKeyboard;
    if (!keyboardWorks)
        keyboard.failure = u"The compositor refused the virtual keyboard"_s;

    int asked = 0;
    auto choice = portalElseKeyboard(
        [&asked] {
            ++asked;
            return remoteDesktopAnswers(QDBusConnection::sessionBus());
        },
        std::make_unique<PortalPasteKeys>(QDBusConnection::sessionBus(), quickPaste()),
        std::move(virtualKeyboard));
    auto fallback = std::make_unique<FakePasteKeys>();
    FakePasteKeys &xdotool = *fallback;
    xdotool.windowClass = focusedX11;
    FallbackPasteKeys paste(std::move(choice), std::move(fallback));

    for (int utterance = 0; utterance < 2; ++utterance) {
        const auto sent = send(paste, u"ctrl+v"_s);
        QCOMPARE(sent.has_value(), path != u"panel");
    }
    QCOMPARE(asked, 1);
    QCOMPARE(portal.keys().size(), path == u"portal" ? 8 : 0);
    // The virtual keyboard is tried for each paste on its path (also when it fails): where the
    // portal serves no remote control or fails to give it, never where it does or the user
    // refused it.
    const bool keyboardTried = !remoteControl || startAnswer == 2;
    QCOMPARE(keyboard.chords.size(), keyboardTried ? 2 : 0);
    QCOMPARE(xdotool.chords.size(), path == u"xdotool" ? 2 : 0);
}

void WaylandOutputTest::choosesPaths_data()
{
    using P = OutputPaths;
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<bool>("x11Windows");
    QTest::addColumn<bool>("dataControl");
    QTest::addColumn<bool>("virtualKeyboard");
    QTest::addColumn<int>("paste");
    QTest::addColumn<int>("clipboard");
    QTest::addColumn<int>("panel");
    QTest::addColumn<int>("screenshot");
    QTest::newRow("X11 session") << false << true << false << false << int(P::Paste::Xdotool)
                                 << int(P::Clipboard::X11) << int(P::Panel::X11Managed)
                                 << int(P::Screenshot::X11);
    // An X11 session's X server may still be a Wayland compositor's: it is not asked.
    QTest::newRow("X11 session, virtual keyboard seen")
        << false << true << true << true << int(P::Paste::Xdotool) << int(P::Clipboard::X11)
        << int(P::Panel::X11Managed) << int(P::Screenshot::X11);
    QTest::newRow("KDE, app on XWayland")
        << true << true << true << false << int(P::Paste::PortalThenXdotool)
        << int(P::Clipboard::DataControl) << int(P::Panel::XWaylandOverrideRedirect)
        << int(P::Screenshot::Portal);
    QTest::newRow("wlroots, app on XWayland")
        << true << true << true << true << int(P::Paste::PortalOrVirtualKeyboardThenXdotool)
        << int(P::Clipboard::DataControl) << int(P::Panel::XWaylandOverrideRedirect)
        << int(P::Screenshot::Portal);
    QTest::newRow("wlroots, app native (no XWayland)")
        << true << false << true << true << int(P::Paste::PortalOrVirtualKeyboard)
        << int(P::Clipboard::DataControl) << int(P::Panel::WaylandUnplaced)
        << int(P::Screenshot::Portal);
    QTest::newRow("GNOME, app on XWayland")
        << true << true << false << false << int(P::Paste::PortalThenXdotool)
        << int(P::Clipboard::XWaylandMirror) << int(P::Panel::XWaylandOverrideRedirect)
        << int(P::Screenshot::Portal);
    QTest::newRow("GNOME, app native (no XWayland)")
        << true << false << false << false << int(P::Paste::Portal)
        << int(P::Clipboard::WaylandFocusedOnly) << int(P::Panel::WaylandUnplaced)
        << int(P::Screenshot::Portal);
}

void WaylandOutputTest::choosesPaths()
{
    QFETCH(bool, wayland);
    QFETCH(bool, x11Windows);
    QFETCH(bool, dataControl);
    QFETCH(bool, virtualKeyboard);
    QFETCH(int, paste);
    QFETCH(int, clipboard);
    QFETCH(int, panel);
    QFETCH(int, screenshot);
    const OutputPaths paths =
        chooseOutputPaths({wayland, x11Windows, dataControl, virtualKeyboard});
    QCOMPARE(int(paths.paste), paste);
    QCOMPARE(int(paths.clipboard), clipboard);
    QCOMPARE(int(paths.panel), panel);
    QCOMPARE(int(paths.screenshot), screenshot);
}

void WaylandOutputTest::describesPaths()
{
    REQUIRE_BUS();
    const OutputPaths gnome = chooseOutputPaths({true, true, false});
    {
        FakeDesktopPortal portal;
        QVERIFY(portal.start(nextConnectionName()));
        const PortalPresence both = QCoro::waitFor(probePortals(QDBusConnection::sessionBus()));
        QVERIFY(both.remoteDesktop && both.screenshot);
        QCOMPARE(describeOutputPaths(gnome, both),
                 (QStringList{u"paste: portal, else xdotool (X11 windows only)"_s,
                              u"clipboard: xwayland (mirrored by the compositor)"_s,
                              u"panel: xwayland override-redirect"_s, u"screenshot: portal"_s}));
        // A portal without remote control (as on wlroots).
        portal.served = {u"org.freedesktop.portal.Screenshot"_s};
        const PortalPresence screenshotOnly =
            QCoro::waitFor(probePortals(QDBusConnection::sessionBus()));
        QVERIFY(!screenshotOnly.remoteDesktop && screenshotOnly.screenshot);
        // Where the compositor offers a virtual keyboard, the line names what will be used.
        const OutputPaths wlroots = chooseOutputPaths({true, true, true, true});
        QCOMPARE(describeOutputPaths(wlroots, screenshotOnly).value(0),
                 u"paste: virtual keyboard, else xdotool (X11 windows only)"_s);
        QCOMPARE(describeOutputPaths(wlroots, both).value(0),
                 u"paste: portal (if it fails, the virtual keyboard), else xdotool (X11 "
                 u"windows only)"_s);
        QCOMPARE(describeOutputPaths(chooseOutputPaths({true, false, true, true}), screenshotOnly)
                     .value(0),
                 u"paste: virtual keyboard, else none (the text stays in the panel)"_s);
    }
    // Without the portal the report says so.
    const PortalPresence none = QCoro::waitFor(probePortals(QDBusConnection::sessionBus()));
    QVERIFY(!none.remoteDesktop && !none.screenshot);
    const QStringList missing = describeOutputPaths(chooseOutputPaths({true, false, false}), none);
    QCOMPARE(missing.value(0), u"paste: portal (the portal does not answer), else none (the "
                               u"text stays in the panel)"_s);
    QCOMPARE(missing.value(3), u"screenshot: portal (the portal does not answer)"_s);
    QCOMPARE(describeOutputPaths(chooseOutputPaths({false, true, false}), none),
             (QStringList{u"paste: xdotool"_s, u"clipboard: x11"_s, u"panel: x11"_s,
                          u"screenshot: x11"_s}));
}

namespace {

// A compositor that only announces globals, on a socket of its own, served from a thread.
class AnnouncingCompositor
{
public:
    AnnouncingCompositor(const QString &runtimeDir, const QByteArray &socket,
                         const QList<const wl_interface *> &globals)
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir));
        m_display = wl_display_create();
        m_ok = m_display && wl_display_add_socket(m_display, socket.constData()) == 0;
        for (const wl_interface *interface : globals)
            wl_global_create(m_display, interface, 1, nullptr, &bind);
        m_loop = std::thread([this] {
            wl_event_loop *loop = wl_display_get_event_loop(m_display);
            while (!m_stop) {
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(m_display);
            }
        });
    }
    ~AnnouncingCompositor()
    {
        m_stop = true;
        m_loop.join();
        // The display does not free the clients still connected to it.
        wl_display_destroy_clients(m_display);
        wl_display_destroy(m_display);
    }
    bool ok() const { return m_ok; }

private:
    static void bind(wl_client *, void *, uint32_t, uint32_t) {}

    wl_display *m_display = nullptr;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::thread m_loop;
};

const wl_interface dataControlInterface = {"zwlr_data_control_manager_v1", 2, 0, nullptr, 0,
                                           nullptr};
const wl_interface virtualKeyboardInterface = {"zwp_virtual_keyboard_manager_v1", 1, 0, nullptr,
                                               0, nullptr};
const wl_interface seatInterface = {"wl_seat", 7, 0, nullptr, 0, nullptr};

} // namespace

void WaylandOutputTest::readsCompositorGlobals_data()
{
    QTest::addColumn<bool>("announcesDataControl");
    QTest::addColumn<bool>("announcesVirtualKeyboard");
    QTest::newRow("wlroots") << true << true;
    QTest::newRow("KWin") << true << false;
    QTest::newRow("Mutter") << false << false;
}

void WaylandOutputTest::readsCompositorGlobals()
{
    QFETCH(bool, announcesDataControl);
    QFETCH(bool, announcesVirtualKeyboard);
    QTemporaryDir runtime;
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedDisplay = qgetenv("WAYLAND_DISPLAY");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        if (savedDisplay.isEmpty())
            qunsetenv("WAYLAND_DISPLAY");
        else
            qputenv("WAYLAND_DISPLAY", savedDisplay);
    });
    QList<const wl_interface *> globals{&seatInterface};
    if (announcesDataControl)
        globals << &dataControlInterface;
    if (announcesVirtualKeyboard)
        globals << &virtualKeyboardInterface;
    {
        AnnouncingCompositor compositor(runtime.path(), "velmora-test-wayland", globals);
        QVERIFY(compositor.ok());
        qputenv("WAYLAND_DISPLAY", "velmora-test-wayland");
        const auto announced = waylandGlobals();
        QVERIFY(announced.has_value());
        QVERIFY(announced->contains(u"wl_seat"_s));
        QCOMPARE(offersDataControl(*announced), announcesDataControl);
        QCOMPARE(offersVirtualKeyboard(*announced), announcesVirtualKeyboard);
    }
    // No compositor behind the name, or no name at all.
    qputenv("WAYLAND_DISPLAY", "velmora-test-nothing");
    QCOMPARE(waylandGlobals(), std::nullopt);
    qunsetenv("WAYLAND_DISPLAY");
    QCOMPARE(waylandGlobals(), std::nullopt);
}

namespace {

// The key names the keyboard's own keymap gives the key codes of a chord.
QStringList keyNames(const std::vector<std::uint32_t> &codes)
{
    const QByteArray text = VirtualKeyboardPasteKeys::keymap();
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap *keymap = xkb_keymap_new_from_string(context, text.constData(),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
    QStringList names;
    for (const std::uint32_t code : codes) {
        const xkb_keysym_t *syms = nullptr;
        const int count =
            keymap ? xkb_keymap_key_get_syms_by_level(keymap, code + 8, 0, 0, &syms) : 0;
        char name[64] = "";
        if (count > 0)
            xkb_keysym_get_name(syms[0], name, sizeof name);
        names << QString::fromLatin1(name);
    }
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return names;
}

} // namespace

void WaylandOutputTest::virtualKeyboardKeys_data()
{
    QTest::addColumn<QString>("chord");
    QTest::addColumn<QStringList>("keys"); // empty: refused
    QTest::newRow("ctrl+v") << u"ctrl+v"_s << QStringList{u"Control_L"_s, u"v"_s};
    QTest::newRow("Control+V") << u"Control+V"_s << QStringList{u"Control_L"_s, u"v"_s};
    QTest::newRow("ctrl+shift+v")
        << u"ctrl+shift+v"_s << QStringList{u"Control_L"_s, u"Shift_L"_s, u"v"_s};
    QTest::newRow("shift+Insert") << u"shift+Insert"_s << QStringList{u"Shift_L"_s, u"Insert"_s};
    QTest::newRow("shell text") << u"ctrl+v; touch pwned"_s << QStringList();
    QTest::newRow("unknown modifier") << u"alt+v"_s << QStringList();
    QTest::newRow("empty") << QString() << QStringList();
}

// Each key of a chord sits, in the keymap the keyboard uploads, at a key code that a full
// keyboard gives that symbol: the modifiers first, in the order pressed.
void WaylandOutputTest::virtualKeyboardKeys()
{
    QFETCH(QString, chord);
    QFETCH(QStringList, keys);
    const auto codes = VirtualKeyboardPasteKeys::keyCodesFor(chord);
    QCOMPARE(codes.has_value(), !keys.isEmpty());
    if (codes)
        QCOMPARE(keyNames(*codes), keys);
}

namespace {

// A compositor with a seat and the virtual keyboard protocol that records what one keyboard
// sends, served from a thread.
struct KeyboardRecord
{
    std::mutex mutex;
    std::uint32_t keymapFormat = 0;
    QByteArray keymap;
    QStringList events; // "press 29", "release 47", "mods 4"
    bool keyTimesSet = true;
    bool destroyed = false;
};

struct VirtualKeyboardRequests
{
    void (*keymap)(wl_client *, wl_resource *, std::uint32_t, std::int32_t, std::uint32_t);
    void (*key)(wl_client *, wl_resource *, std::uint32_t, std::uint32_t, std::uint32_t);
    void (*modifiers)(wl_client *, wl_resource *, std::uint32_t, std::uint32_t, std::uint32_t,
                      std::uint32_t);
    void (*destroy)(wl_client *, wl_resource *);
};
struct KeyboardManagerRequests
{
    void (*create)(wl_client *, wl_resource *, wl_resource *, std::uint32_t);
};

const wl_interface *const noTypes[] = {nullptr, nullptr, nullptr, nullptr};
const wl_message virtualKeyboardRequests[] = {
    {"keymap", "uhu", const_cast<const wl_interface **>(noTypes)},
    {"key", "uuu", const_cast<const wl_interface **>(noTypes)},
    {"modifiers", "uuuu", const_cast<const wl_interface **>(noTypes)},
    {"destroy", "", const_cast<const wl_interface **>(noTypes)},
};
const wl_interface recordedKeyboardInterface = {"zwp_virtual_keyboard_v1", 1, 4,
                                                virtualKeyboardRequests, 0, nullptr};
const wl_interface *const createKeyboardTypes[] = {nullptr, &recordedKeyboardInterface};
const wl_message keyboardManagerRequests[] = {
    {"create_virtual_keyboard", "on", const_cast<const wl_interface **>(createKeyboardTypes)}};
const wl_interface recordingManagerInterface = {"zwp_virtual_keyboard_manager_v1", 1, 1,
                                                keyboardManagerRequests, 0, nullptr};

KeyboardRecord &recordOf(wl_resource *resource)
{
    return *static_cast<KeyboardRecord *>(wl_resource_get_user_data(resource));
}

const VirtualKeyboardRequests recordingKeyboard = {
    [](wl_client *, wl_resource *resource, std::uint32_t format, std::int32_t fd,
       std::uint32_t size) {
        KeyboardRecord &record = recordOf(resource);
        void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        const std::lock_guard lock(record.mutex);
        record.keymapFormat = format;
        if (map != MAP_FAILED) {
            record.keymap = QByteArray(static_cast<const char *>(map), size);
            munmap(map, size);
        }
        close(fd);
    },
    [](wl_client *, wl_resource *resource, std::uint32_t time, std::uint32_t key,
       std::uint32_t state) {
        KeyboardRecord &record = recordOf(resource);
        const std::lock_guard lock(record.mutex);
        record.events << (state ? u"press %1"_s : u"release %1"_s).arg(key);
        record.keyTimesSet = record.keyTimesSet && time != 0;
    },
    [](wl_client *, wl_resource *resource, std::uint32_t depressed, std::uint32_t,
       std::uint32_t, std::uint32_t) {
        KeyboardRecord &record = recordOf(resource);
        const std::lock_guard lock(record.mutex);
        record.events << u"mods %1"_s.arg(depressed);
    },
    [](wl_client *, wl_resource *resource) {
        {
            KeyboardRecord &record = recordOf(resource);
            const std::lock_guard lock(record.mutex);
            record.destroyed = true;
        }
        wl_resource_destroy(resource);
    },
};

const KeyboardManagerRequests recordingManager = {
    [](wl_client *client, wl_resource *manager, wl_resource *, std::uint32_t id) {
        wl_resource *keyboard =
            wl_resource_create(client, &recordedKeyboardInterface, 1, id);
        wl_resource_set_implementation(keyboard, &recordingKeyboard,
                                       wl_resource_get_user_data(manager), nullptr);
    },
};

class KeyboardCompositor
{
public:
    KeyboardCompositor(const QString &runtimeDir, const QByteArray &socket, KeyboardRecord &record)
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir));
        m_display = wl_display_create();
        m_ok = m_display && wl_display_add_socket(m_display, socket.constData()) == 0;
        wl_global_create(m_display, &seatInterface, 1, nullptr,
                         [](wl_client *client, void *, std::uint32_t version, std::uint32_t id) {
                             wl_resource_create(client, &seatInterface, int(version), id);
                         });
        wl_global_create(m_display, &recordingManagerInterface, 1, &record,
                         [](wl_client *client, void *data, std::uint32_t version,
                            std::uint32_t id) {
                             wl_resource *manager = wl_resource_create(
                                 client, &recordingManagerInterface, int(version), id);
                             wl_resource_set_implementation(manager, &recordingManager, data,
                                                            nullptr);
                         });
        m_loop = std::thread([this] {
            wl_event_loop *loop = wl_display_get_event_loop(m_display);
            while (!m_stop) {
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(m_display);
            }
        });
    }
    ~KeyboardCompositor()
    {
        m_stop = true;
        m_loop.join();
        wl_display_destroy(m_display);
    }
    bool ok() const { return m_ok; }

private:
    wl_display *m_display = nullptr;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::thread m_loop;
};

// Puts the session's Wayland variables back when a test ends.
auto restoreWaylandEnvironment()
{
    return qScopeGuard([runtime = qgetenv("XDG_RUNTIME_DIR"), display = qgetenv("WAYLAND_DISPLAY")] {
        qputenv("XDG_RUNTIME_DIR", runtime);
        if (display.isEmpty())
            qunsetenv("WAYLAND_DISPLAY");
        else
            qputenv("WAYLAND_DISPLAY", display);
    });
}

} // namespace

// The keyboard uploads the full keymap (with its final NUL, as XKB text), holds each modifier's
// bit from its press to its release, stamps each key with a time and goes when done.
void WaylandOutputTest::virtualKeyboardSendsChord()
{
    const auto restore = restoreWaylandEnvironment();
    QTemporaryDir runtime;
    KeyboardRecord record;
    KeyboardCompositor compositor(runtime.path(), "velmora-test-keyboard", record);
    QVERIFY(compositor.ok());
    qputenv("WAYLAND_DISPLAY", "velmora-test-keyboard");
    VirtualKeyboardPasteKeys keys;
    QVERIFY(QCoro::waitFor(keys.focusedWindowClass()).isEmpty());

    const auto sent = send(keys, u"ctrl+shift+v"_s);
    QVERIFY2(sent.has_value(), sent ? "" : qPrintable(sent.error()));
    const std::lock_guard lock(record.mutex);
    QCOMPARE(record.keymapFormat, 1u);
    QCOMPARE(record.keymap, VirtualKeyboardPasteKeys::keymap() + QByteArray(1, '\0'));
    // Control is modifier bit 4 and Shift bit 1 in the keymap xkbcommon builds.
    QCOMPARE(record.events, (QStringList{u"press 29"_s, u"mods 4"_s, u"press 42"_s, u"mods 5"_s,
                                         u"press 47"_s, u"release 47"_s, u"release 42"_s,
                                         u"mods 4"_s, u"release 29"_s, u"mods 0"_s}));
    QVERIFY(record.keyTimesSet);
    QVERIFY(record.destroyed);
}

// Without a compositor, or one without the protocol, the paste fails with the reason and
// nothing is typed.
void WaylandOutputTest::virtualKeyboardRefused()
{
    const auto restore = restoreWaylandEnvironment();
    QTemporaryDir runtime;
    VirtualKeyboardPasteKeys keys;
    {
        AnnouncingCompositor compositor(runtime.path(), "velmora-test-seat-only",
                                        {&seatInterface});
        QVERIFY(compositor.ok());
        qputenv("WAYLAND_DISPLAY", "velmora-test-seat-only");
        const auto sent = send(keys, u"ctrl+v"_s);
        QVERIFY(!sent.has_value());
        QVERIFY2(sent.error().contains(u"offers no virtual keyboard"_s), qPrintable(sent.error()));
    }
    qputenv("WAYLAND_DISPLAY", "velmora-test-nothing");
    auto sent = send(keys, u"ctrl+v"_s);
    QVERIFY(!sent.has_value());
    QVERIFY2(sent.error().contains(u"could not reach the Wayland display"_s),
             qPrintable(sent.error()));
    sent = send(keys, u"alt+v"_s);
    QVERIFY(!sent.has_value());
    QVERIFY2(sent.error().contains(u"Unknown paste keys"_s), qPrintable(sent.error()));
}
