#pragma once

// `velmora --transcribe FILE.wav [--model PATH] [--threads N] [--language CODE]`: prints the
// text of a WAV file.

#include "platform/speech/speech_engine.h"

#include <QString>

#include <cstdio>
#include <expected>

namespace velmora {

struct TranscribeRequest
{
    QString wavPath;
    QString modelPath;
    int threads = 0;       // 0: the engine's choice
    bool timings = false;  // print load and transcription times on standard error
    QString language = {}; // a language code; empty or "auto": detected from the audio
};

// Reads the file (any rate and channel count; converted to 16 kHz mono through a low-pass
// resampling filter), transcribes it and writes the text and a line break to `out`. Returns
// the exit status: 0, or 1 after one line on `err` saying what went wrong.
int runTranscribe(const TranscribeRequest &request, speech::SpeechBackend &backend, std::FILE *out,
                  std::FILE *err);

// The model `velmora --transcribe` uses without --model: the chosen one from the model store,
// downloaded first if it is not there yet (progress on `err`). Needs a running event loop's
// thread (it waits for the download). The error is one line for the user.
std::expected<QString, QString> provideDefaultModel(std::FILE *err);

} // namespace velmora
