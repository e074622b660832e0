#pragma once

// The spoken language the speech engine is told to hear (a setting shared by dictation, voice
// commands and meetings), and the language of long audio transcribed piece by piece.

#include "platform/speech/speech_engine.h"

#include <QList>
#include <QString>

#include <string>

namespace velmora {

class Settings;

inline constexpr auto kSpeechLanguageSetting = "velmora_speech_language";

struct SpeechLanguageChoice
{
    QString code;  // "auto" or a language code ("en", "de", ...)
    QString label; // "Detect automatically", "English", ...
};

// "auto" first, then every language the engine knows, by name.
const QList<SpeechLanguageChoice> &speechLanguageChoices();
// `value` when it is "auto" or a known code, else "auto" (also for a missing value).
QString speechLanguageFromSetting(const QString &value);
QString speechLanguage(const Settings &settings);

// The language to ask for, piece after piece, while one long recording is transcribed in
// pieces. With a language chosen, always that one. On automatic each piece would be encoded
// twice (once to detect the language, once to transcribe), so the language heard in the first
// piece that has words is kept for the rest; pieces before it (silence, say) still detect.
class PieceLanguage
{
public:
    explicit PieceLanguage(QString choice = QStringLiteral("auto"));
    std::string next() const;
    // What a piece gave: its text and the language it was heard in.
    void heard(const QString &text, const QString &language);

private:
    QString m_choice;
    QString m_heard;
};

// The engine options for one 30 s piece of long audio heard in `language`: no segment times.
// Pieces are joined as plain text, and without times the engine encodes each piece once
// instead of going back to the end of the last finished sentence for a second pass.
speech::TranscribeOptions pieceOptions(std::string language);

} // namespace velmora
