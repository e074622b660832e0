/*
 * Lets the binary run as a transcriber with no display. isTranscribeInvocation scans the raw argv
 * before any application object exists. transcribeMain then builds a console-only application,
 * parses the full command line and runs the whisper backend, writing to stdout and stderr.
 */
#include "app/transcribe_main.h"

#include "app/command_line.h"
#include "platform/speech/whisper_speech_backend.h"
#include "voice/transcribe_command.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

namespace velmora {

bool isTranscribeInvocation(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        // Both "--transcribe FILE" and "--transcribe=FILE" count; 13 is the length of
        // "--transcribe=", so only the prefix is compared.
        if (std::strcmp(argv[i], "--transcribe") == 0 ||
            std::strncmp(argv[i], "--transcribe=", 13) == 0)
            return true;
    }
    return false;
}

int transcribeMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    const CommandLine command = parseCommandLine(app.arguments(), QStringLiteral(VELMORA_VERSION));
    // Any other parse outcome prints the parser's text: failures to stderr with status 1,
    // everything else to stdout with status 0.
    if (command.action != CommandLine::Action::Transcribe) {
        std::fputs(qPrintable(command.output),
                   command.action == CommandLine::Action::Fail ? stderr : stdout);
        return command.action == CommandLine::Action::Fail ? 1 : 0;
    }
    speech::WhisperSpeechBackend backend;
    return runTranscribe({command.transcribeFile, command.modelPath, command.threads,
                          command.timings, command.language},
                         backend, stdout, stderr);
}

} // namespace velmora
