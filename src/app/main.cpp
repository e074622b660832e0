// Velmora: the desktop client of the agent service.
#include "app_icon.h"
#include "command_line.h"
#include "hold_command.h"
#include "linux_platform_adapters.h"
#include "platform/graphics/scene_renderer_probe.h"
#include "self_test_facilities.h"
#include "single_instance.h"
#include "transcribe_main.h"
#include "velmora_app.h"

#include "backend/debug_log.h"
#include "backend/log_redaction.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Velmora_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_AppPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_NotchPlugin)

int main(int argc, char *argv[])
{
    if (velmora::isTranscribeInvocation(argc, argv))
        return velmora::transcribeMain(argc, argv);
    if (velmora::isHoldCommandInvocation(argc, argv))
        return velmora::holdCommandMain(argc, argv);
    QElapsedTimer sinceStart;
    sinceStart.start();
    const bool throughXWayland = velmora::runThroughXWayland();
    QApplication app(argc, argv);
    // The choice is this process's: the programs it starts pick their own platform.
    if (throughXWayland)
        qunsetenv("QT_QPA_PLATFORM");
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    // Docks and task switchers match the window to velmora.desktop (and its icon) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
    velmora::useInstalledIcons(QCoreApplication::applicationDirPath());
    QGuiApplication::setWindowIcon(velmora::appIcon());
    velmora::logging::installRedactingMessageHandler();

    const velmora::CommandLine command =
        velmora::parseCommandLine(app.arguments(), QCoreApplication::applicationVersion());
    switch (command.action) {
    case velmora::CommandLine::Action::ShowVersion:
    case velmora::CommandLine::Action::ShowHelp:
        std::fputs(qPrintable(command.output), stdout);
        return 0;
    case velmora::CommandLine::Action::Fail:
        std::fputs(qPrintable(command.output), stderr);
        return 1;
    case velmora::CommandLine::Action::Run:
        break;
    case velmora::CommandLine::Action::Transcribe:
    case velmora::CommandLine::Action::HoldCommand:
        return 1; // handled above, before the GUI application
    }

    velmora::applySceneRenderer();

    velmora::SingleInstance instance;
    if (!command.selfTest) {
        if (instance.notifyRunningInstance(command.newConversation
                                               ? velmora::SingleInstance::Request::NewConversation
                                               : velmora::SingleInstance::Request::Raise))
            return 0; // the running Velmora shows its window
        instance.listen();
    }

    // Closing the window keeps Velmora in the tray; only "Quit Velmora" ends it. The app turns
    // this back on when the desktop turns out to have no tray.
    QApplication::setQuitOnLastWindowClosed(command.selfTest);

    velmora::VelmoraApp velmora({command.localMode, command.selfTest, {}, &sinceStart},
                                velmora::linuxPlatformAdapters());
    QObject::connect(&instance, &velmora::SingleInstance::raiseRequested, &velmora,
                     &velmora::VelmoraApp::showMainWindow);
    QObject::connect(&instance, &velmora::SingleInstance::newConversationRequested, &velmora,
                     &velmora::VelmoraApp::newConversation);
    QObject::connect(&instance, &velmora::SingleInstance::holdCommandRequested, &velmora,
                     &velmora::VelmoraApp::holdCommand);
    QCoro::connect(velmora.start(), &velmora, [&](bool started) {
        if (!started) {
            std::fputs("velmora: the main window could not be loaded\n", stderr);
            QCoreApplication::exit(1);
            return;
        }
        if (command.newConversation)
            velmora.newConversation();
        if (!command.selfTest)
            return;
        // Every view of the start-up screen compiled and bound without a warning; the check
        // runs once what the load posted has been handled.
        QTimer::singleShot(0, &velmora, [&velmora] {
            if (!velmora.qmlWarnings().isEmpty()) {
                for (const QString &warning : velmora.qmlWarnings())
                    std::fprintf(stderr, "%s\n", qPrintable(warning));
                std::fputs("velmora self-test: the views warned\n", stderr);
                QCoreApplication::exit(1);
                return;
            }
            std::fputs("velmora self-test: main view loaded\n", stdout);
            velmora::collectFacilityLines(&velmora, [](const QStringList &lines) {
                for (const QString &line : lines)
                    std::fprintf(stdout, "%s\n", qPrintable(line));
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        });
    });
    return app.exec();
}
