#pragma once

#include "voice/hotkey_monitor.h"

#include <QString>
#include <QStringList>

namespace velmora {

// What `velmora [options]` asks for.
struct CommandLine
{
    enum class Action {
        Run,         // start the app
        ShowVersion, // print `output` to standard output and exit 0
        ShowHelp,    // print `output` to standard output and exit 0
        Fail,        // print `output` to standard error and exit 1
        Transcribe,  // print the text of `transcribeFile` and exit
        HoldCommand, // hand `hold` and `holdCommand` to the running instance and exit
    };

    Action action = Action::Run;
    bool localMode = false;       // --local: use the local agent service
    bool selfTest = false;        // --self-test: load the main view, then quit
    bool newConversation = false; // --new-conversation: start one in the main window
    QString transcribeFile;       // --transcribe FILE
    QString modelPath;            // --model PATH (with --transcribe)
    int threads = 0;              // --threads N (with --transcribe)
    bool timings = false;         // --timings (with --transcribe): load and transcription times
    QString language;             // --language CODE (with --transcribe); empty: detected
    // --dictation start|stop|toggle, --voice-command start|stop|toggle
    HotkeyMonitor::Hold hold = HotkeyMonitor::Hold::Dictation;
    HotkeyMonitor::HoldCommand holdCommand = HotkeyMonitor::HoldCommand::Toggle;
    QString output;
};

// Parses the arguments (the program name first, as QCoreApplication::arguments() gives them).
// Nothing is printed and nothing exits: the caller acts on the result. `version` is the
// application's version for --version.
CommandLine parseCommandLine(const QStringList &arguments, const QString &version);

} // namespace velmora
