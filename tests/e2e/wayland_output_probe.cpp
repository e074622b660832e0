// The Wayland output adapters on their own, for the end-to-end scripts: takes a screenshot
// through the path the session chooses, or puts text on the clipboard through it; on GNOME's
// compositor, holds the toolkit's clipboard, or gives the seat a keyboard through Mutter's
// remote-desktop interface (a headless Mutter has none, and without one no Wayland client gets
// the focus it needs to read the clipboard), and presses the chords written to its standard
// input on that keyboard, one a line ("ctrl+v"), answering "sent" for each.
//
//   wayland_output_probe screenshot FILE.png
//   wayland_output_probe copy TEXT
//   wayland_output_probe hold-clipboard TEXT      (until its standard input closes)
//   wayland_output_probe mutter-keyboard          (chords on standard input, until it closes)
#include "platform/desktop/output_paths.h"
#include "platform/desktop/portal_screen_capture.h"
#include "platform/desktop/qt_clipboard.h"
#include "platform/desktop/wl_clipboard.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <optional>
#include <vector>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Runs the event loop until standard input reaches its end.
int untilStdinCloses(QGuiApplication &app)
{
    std::puts("ready");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}

QDBusMessage callMutter(const QString &path, const QString &interface, const QString &method,
                        const QVariantList &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.gnome.Mutter.RemoteDesktop"_s, path,
                                                       interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
}

// The keysyms of a chord such as "ctrl+v" or "ctrl+shift+v": modifiers by name, a letter or
// digit as itself (its keysym is its Latin-1 code). Empty for anything else.
std::vector<quint32> chordKeysyms(const QString &chord)
{
    std::vector<quint32> keysyms;
    for (const QString &key : chord.trimmed().toLower().split(u'+')) {
        if (key == u"ctrl")
            keysyms.push_back(0xffe3); // Control_L
        else if (key == u"shift")
            keysyms.push_back(0xffe1); // Shift_L
        else if (key == u"alt")
            keysyms.push_back(0xffe9); // Alt_L
        else if (key.size() == 1 && key[0].isLetterOrNumber() && key[0].unicode() < 0x80)
            keysyms.push_back(key[0].unicode());
        else
            return {};
    }
    return keysyms;
}

// Presses the keys in order and lets them go in reverse; the first error, if any.
std::optional<QString> pressChord(const QString &session, const std::vector<quint32> &keysyms)
{
    const QString interface = u"org.gnome.Mutter.RemoteDesktop.Session"_s;
    std::optional<QString> error;
    std::vector<quint32> down;
    for (const quint32 keysym : keysyms) {
        const QDBusMessage reply =
            callMutter(session, interface, u"NotifyKeyboardKeysym"_s, {keysym, true});
        if (reply.type() == QDBusMessage::ErrorMessage) {
            error = reply.errorMessage();
            break;
        }
        down.push_back(keysym);
    }
    for (auto key = down.rbegin(); key != down.rend(); ++key) {
        const QDBusMessage reply =
            callMutter(session, interface, u"NotifyKeyboardKeysym"_s, {*key, false});
        if (reply.type() == QDBusMessage::ErrorMessage && !error)
            error = reply.errorMessage();
    }
    return error;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fputs("usage: wayland_output_probe screenshot FILE | copy TEXT | hold-clipboard TEXT"
                   " | mutter-keyboard\n",
                   stderr);
        return 2;
    }
    const OutputPaths paths = chooseOutputPaths(detectDesktopSession());
    if (args.size() < 3 && args[1] != u"mutter-keyboard") {
        std::fputs("missing argument\n", stderr);
        return 2;
    }
    if (args[1] == u"screenshot") {
        if (paths.screenshot != OutputPaths::Screenshot::Portal) {
            std::fputs("not a Wayland session\n", stderr);
            return 1;
        }
        PortalScreenCapture capture;
        const auto result = QCoro::waitFor(capture.captureToPng(args[2]));
        if (!result) {
            std::fprintf(stderr, "%s\n", qPrintable(result.error()));
            return 1;
        }
        return 0;
    }
    if (args[1] == u"copy") {
        if (paths.clipboard != OutputPaths::Clipboard::DataControl) {
            std::fputs("no data-control clipboard in this session\n", stderr);
            return 1;
        }
        bool fellBack = false;
        {
            WlClipboard clipboard({}, std::make_unique<QtClipboard>(*QGuiApplication::clipboard()),
                                  [&](const QString &line) {
                                      fellBack = true;
                                      std::fprintf(stderr, "%s\n", qPrintable(line));
                                  });
            clipboard.setText(args[2]);
            // wl-copy has read the text and left its server behind when the clipboard answers.
            for (int i = 0; i < 50 && clipboard.text() != args[2] && !fellBack; ++i) {
                QTimer::singleShot(100, &app, &QCoreApplication::quit);
                app.exec();
            }
        }
        return fellBack ? 1 : 0;
    }
    if (args[1] == u"hold-clipboard") {
        QGuiApplication::clipboard()->setText(args[2]);
        return untilStdinCloses(app);
    }
    if (args[1] == u"mutter-keyboard") {
        const QDBusMessage created = callMutter(u"/org/gnome/Mutter/RemoteDesktop"_s,
                                                u"org.gnome.Mutter.RemoteDesktop"_s,
                                                u"CreateSession"_s);
        const QString session = created.arguments().value(0).value<QDBusObjectPath>().path();
        const QString interface = u"org.gnome.Mutter.RemoteDesktop.Session"_s;
        const QDBusMessage started = callMutter(session, interface, u"Start"_s);
        // A key pressed and released makes the virtual keyboard part of the seat.
        const QDBusMessage pressed =
            callMutter(session, interface, u"NotifyKeyboardKeysym"_s, {0xffe1u, true});
        const QDBusMessage released =
            callMutter(session, interface, u"NotifyKeyboardKeysym"_s, {0xffe1u, false});
        for (const QDBusMessage &reply : {created, started, pressed, released}) {
            if (reply.type() == QDBusMessage::ErrorMessage) {
                std::fprintf(stderr, "%s\n", qPrintable(reply.errorMessage()));
                return 1;
            }
        }
        // The session lasts as long as this connection to the bus: the chords go through it.
        std::puts("ready");
        std::fflush(stdout);
        char line[256];
        while (std::fgets(line, sizeof line, stdin)) {
            const QString chord = QString::fromLocal8Bit(line).trimmed();
            if (chord.isEmpty())
                continue;
            const std::vector<quint32> keysyms = chordKeysyms(chord);
            if (keysyms.empty()) {
                std::fprintf(stderr, "unknown chord: %s\n", qPrintable(chord));
                return 2;
            }
            if (const auto error = pressChord(session, keysyms)) {
                std::fprintf(stderr, "%s\n", qPrintable(*error));
                return 1;
            }
            std::puts("sent");
            std::fflush(stdout);
        }
        return 0;
    }
    std::fputs("unknown command\n", stderr);
    return 2;
}
