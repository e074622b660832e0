#pragma once

// The languages the speech engine can be told to hear: whisper's codes with their English
// names. "auto" asks the engine to find out from the audio.

#include <span>
#include <string_view>

namespace velmora::speech {

inline constexpr std::string_view kAutoLanguage = "auto";

struct SpeechLanguage
{
    std::string_view code; // "en", "de", "yue", ...
    std::string_view name; // "English", "German", "Cantonese", ...
};

// In whisper's order (English first), without "auto".
std::span<const SpeechLanguage> speechLanguages();
// Whether `code` is one of speechLanguages()' codes ("auto" is not).
bool isSpeechLanguage(std::string_view code);

} // namespace velmora::speech
