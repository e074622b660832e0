/*
 * Joins the engine's segment texts with single spaces, then trims white space from both ends of
 * the whole.
 */
#include "platform/speech/speech_engine.h"

namespace velmora::speech {

std::string joinResults(const std::vector<SpeechResult> &results)
{
    std::string joined;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i > 0)
            joined += ' ';
        joined += results[i].text;
    }
    constexpr const char *whiteSpace = " \t\n\r\v\f";
    const auto first = joined.find_first_not_of(whiteSpace);
    // Empty input, or text that is all white space, gives an empty string.
    if (first == std::string::npos)
        return {};
    const auto last = joined.find_last_not_of(whiteSpace);
    return joined.substr(first, last - first + 1);
}

} // namespace velmora::speech
