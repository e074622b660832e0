// The Wayland output adapters on their own, for the end-to-end script: takes a screenshot
// through the path the session chooses, or puts text on the clipboard through it.
//
//   wayland_output_probe screenshot FILE.png
//   wayland_output_probe copy TEXT
#include "platform/desktop/output_paths.h"
#include "platform/desktop/portal_screen_capture.h"
#include "platform/desktop/qt_clipboard.h"
#include "platform/desktop/wl_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace velmora;

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fputs("usage: wayland_output_probe screenshot FILE | copy TEXT\n", stderr);
        return 2;
    }
    const OutputPaths paths = chooseOutputPaths(detectDesktopSession());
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
    std::fputs("unknown command\n", stderr);
    return 2;
}
