#pragma once

// The texts the voice and meeting screens show when the speech engine or the microphone fails.

#include "platform/audio/audio_capture.h"

#include <QString>

namespace velmora {

// Dictation: the engine could not be loaded.
QString speechLoadFailedMessage(const QString &description);
// Meetings: the engine could not be loaded.
QString meetingSpeechLoadFailedMessage();
// Dictation: the microphone capture did not start.
QString dictationCaptureFailedMessage(const audio::AudioError &error);
// Meetings: the microphone capture did not start (the meeting goes on with system audio).
QString meetingMicrophoneFailedMessage(const audio::AudioError &error);
// Dictation: the capture ended on its own during a recording (`description` says why);
// `audioKept` when what was recorded until then is kept for "Transcribe again".
QString dictationInterruptedMessage(const audio::AudioError &error, bool audioKept);
// A transcription failed.
QString transcriptionFailedMessage(const QString &description);

} // namespace velmora
