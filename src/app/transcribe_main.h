#pragma once

// `velmora --transcribe ...` runs without a display: it is handled before the GUI application
// is made.

namespace velmora {

// Whether the arguments ask for --transcribe.
bool isTranscribeInvocation(int argc, char **argv);
// Parses the arguments, transcribes, prints; returns the exit status.
int transcribeMain(int argc, char **argv);

} // namespace velmora
