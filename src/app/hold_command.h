#pragma once

// `velmora --dictation start|stop|toggle` and `velmora --voice-command ...`: the desktop binds
// these to its own shortcuts where the app cannot see keys. They hand the command to the
// running Velmora and leave; they are handled before any window or display is opened, so a
// key binding answers quickly.

#include <cstdio>

namespace velmora {

struct CommandLine;
class SingleInstance;

// Whether the arguments name --dictation or --voice-command.
bool isHoldCommandInvocation(int argc, char **argv);
// Hands the parsed command to the running instance through `instance`. 0 when it was handed
// on; 1, with one line on `errors`, when no Velmora is running or several are and none is
// this environment's.
int sendHoldCommand(const CommandLine &command, SingleInstance &instance, std::FILE *errors);
// Parses the arguments and sends; returns the exit status.
int holdCommandMain(int argc, char **argv);

} // namespace velmora
