/*
 * Decides whether a request head is served before any route runs. refuseRequest checks the Host
 * first, then the body type, then the Content-Encoding, so the earliest failing check picks the
 * answer: a foreign Host with a form body gets 421, not 415. Values are compared after trimming
 * spaces and tabs and lowering ASCII letters.
 */
#include "request_guard.h"

#include <algorithm>
#include <cctype>

namespace devserver {

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool isPort(std::string_view s)
{
    return !s.empty() && s.size() <= 5 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

} // namespace

bool isLoopbackHost(std::string_view rawHost)
{
    const std::string host = lower(trimmed(rawHost));
    std::string_view name = host;
    // In bracket form only [::1] matches, optionally followed by ":" and one to five digits;
    // "[::1]x" and an unclosed "[::1" fail.
    if (name.starts_with('[')) {
        const auto close = name.find(']');
        if (close == std::string_view::npos)
            return false;
        const std::string_view rest = name.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && isPort(rest.substr(1))))
            return false;
        return name.substr(0, close + 1) == "[::1]";
    }
    // Example: " LocalHost:3000" becomes "localhost:3000", the port passes and "localhost"
    // matches; an empty port or a second colon fails.
    if (const auto colon = name.find(':'); colon != std::string_view::npos) {
        if (!isPort(name.substr(colon + 1)))
            return false;
        name = name.substr(0, colon);
    }
    return name == "127.0.0.1" || name == "localhost";
}

bool isJsonContentType(std::string_view contentType)
{
    const std::string type = lower(trimmed(contentType.substr(0, contentType.find(';'))));
    return type == "application/json";
}

std::optional<Refusal> refuseRequest(std::string_view method, std::optional<std::string_view> host,
                                     std::optional<std::string_view> contentType, bool hasBody,
                                     std::optional<std::string_view> contentEncoding)
{
    if (!host || !isLoopbackHost(*host))
        return Refusal{421, "This service answers only requests addressed to 127.0.0.1 or "
                            "localhost"};
    const bool mayCarryBody =
        method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
    // For these methods a Content-Type that is present must be JSON even with no body, and a body
    // needs one; parameters after ';' are ignored.
    if (mayCarryBody && (hasBody || contentType) &&
        !(contentType && isJsonContentType(*contentType)))
        return Refusal{415, "Request bodies must be JSON (Content-Type: application/json)"};
    // Checked for every method; "identity" in any case or padding passes.
    if (contentEncoding && lower(trimmed(*contentEncoding)) != "identity")
        return Refusal{415, "Compressed request bodies are not accepted"};
    return std::nullopt;
}

} // namespace devserver
