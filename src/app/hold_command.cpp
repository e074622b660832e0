/*
 * Handles the hold-command invocations on their own path. isHoldCommandInvocation looks at the raw
 * arguments before any application object exists. holdCommandMain then parses them with a bare
 * QCoreApplication, and sendHoldCommand passes the result to the running instance and turns the
 * delivery outcome into an exit status.
 */
#include "app/hold_command.h"

#include "app/command_line.h"
#include "app/single_instance.h"

#include <QCoreApplication>

#include <cstring>

namespace velmora {

bool isHoldCommandInvocation(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        for (const char *name : {"--dictation", "--voice-command"}) {
            const std::size_t length = std::strlen(name);
            // Matches "--dictation" and "--dictation=start" but not a longer name such as
            // "--dictations".
            if (std::strncmp(argv[i], name, length) == 0 &&
                (argv[i][length] == '\0' || argv[i][length] == '='))
                return true;
        }
    }
    return false;
}

int sendHoldCommand(const CommandLine &command, SingleInstance &instance, std::FILE *errors)
{
    switch (instance.notifyHoldCommand(command.hold, command.holdCommand)) {
    case SingleInstance::Delivery::Delivered:
        return 0;
    case SingleInstance::Delivery::Ambiguous:
        std::fputs("velmora: several Velmora instances are running (one per display); run this "
                   "command with the WAYLAND_DISPLAY or DISPLAY of the one it is for\n",
                   errors);
        return 1;
    // Falls through to the message below the switch.
    case SingleInstance::Delivery::NotRunning:
        break;
    }
    std::fputs("velmora: Velmora is not running; start it first, then use this command\n", errors);
    return 1;
}

int holdCommandMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    const CommandLine command = parseCommandLine(app.arguments(), QStringLiteral(VELMORA_VERSION));
    if (command.action != CommandLine::Action::HoldCommand) {
        // Reached when another action wins over the hold command, such as --help or a parse error.
        // A failure goes to standard error with status 1; anything else goes to standard output
        // with status 0.
        const bool failed = command.action == CommandLine::Action::Fail;
        std::fputs(qPrintable(command.output), failed ? stderr : stdout);
        return failed ? 1 : 0;
    }
    SingleInstance instance;
    return sendHoldCommand(command, instance, stderr);
}

} // namespace velmora
