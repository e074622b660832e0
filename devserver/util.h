// Small helpers: clock, ISO 8601 text, random ids, percent-decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

// Milliseconds since 1970 (system clock).
std::int64_t nowMs();

// "2026-01-31T12:34:56.789Z" for a time in milliseconds since 1970 (UTC).
std::string isoTime(std::int64_t ms);
inline std::string isoNow()
{
    return isoTime(nowMs());
}

// `bytes` random bytes as lower-case hex (libsodium's generator).
std::string randomHex(std::size_t bytes);

// A random UUID (version 4) in its usual lower-case text form.
std::string randomUuid();

// Decodes %XX escapes once ("+" stays "+"). nullopt for a malformed escape.
std::optional<std::string> percentDecode(std::string_view text);

// Text safe for one log field: blanks and control characters become '?', cut to `max` bytes.
std::string sanitizeForLog(std::string_view text, std::size_t max = 200);

// Cuts `text` (UTF-8) to at most `maxChars` code points, appending "..." when cut.
std::string cutText(const std::string &text, std::size_t maxChars);

} // namespace devserver
