/*
 * Builds the texts the user sees for speech and microphone failures. Capture errors of kind
 * NoDevice or UnusableFormat all map to one hint about the system's privacy settings. Other
 * capture errors add the error's own description after a prefix, and model-load and transcription
 * messages put a prefix before the given description.
 */
#include "voice/voice_messages.h"

namespace velmora {

namespace {

// Without a usable microphone the user is sent to the system's microphone settings; the
// other failures say what the sound server answered.
bool microphoneUnusable(const audio::AudioError &error)
{
    return error.kind == audio::AudioError::Kind::NoDevice ||
           error.kind == audio::AudioError::Kind::UnusableFormat;
}

// Shared by both capture messages, so dictation and meetings show the same hint.
QString microphoneNotAccessible()
{
    return QStringLiteral("Microphone not accessible. Try: System Settings > Privacy & Security > "
                          "Microphone \u2014 toggle Velmora off then on, and restart the app.");
}

} // namespace

QString speechLoadFailedMessage(const QString &description)
{
    return QStringLiteral("Failed to load Whisper model: ") + description;
}

QString meetingSpeechLoadFailedMessage()
{
    // Unlike the dictation text, this one carries no description.
    return QStringLiteral("Failed to load Whisper model");
}

QString dictationCaptureFailedMessage(const audio::AudioError &error)
{
    if (microphoneUnusable(error))
        return microphoneNotAccessible();
    return QStringLiteral("Failed to start audio: ") + QString::fromStdString(error.description);
}

QString meetingMicrophoneFailedMessage(const audio::AudioError &error)
{
    if (microphoneUnusable(error))
        return microphoneNotAccessible();
    return QStringLiteral("Failed to start microphone: ") +
           QString::fromStdString(error.description);
}

QString dictationInterruptedMessage(const audio::AudioError &error, bool audioKept)
{
    // Trimmed, so a description made only of whitespace falls back to the generic sentence.
    QString message = QString::fromStdString(error.description).trimmed();
    if (message.isEmpty())
        message = QStringLiteral("The microphone stopped during the recording.");
    // Adds the period only when missing: "Device unplugged" becomes "Device unplugged. The
    // recording has stopped."
    if (!message.endsWith(u'.'))
        message += u'.';
    message += audioKept ? QStringLiteral(" The recording has stopped; its audio is kept on the "
                                          "Voice tab, with \"Transcribe again\".")
                         : QStringLiteral(" The recording has stopped.");
    return message;
}

QString transcriptionFailedMessage(const QString &description)
{
    // A plain prefix before the engine's own description.
    return QStringLiteral("Transcription failed: ") + description;
}

} // namespace velmora
