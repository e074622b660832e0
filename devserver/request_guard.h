// What the service answers at all. It listens on loopback, but a web page in the user's
// browser can still reach it: through a host name that a rebinding DNS server points at
// 127.0.0.1, or with a form or a "simple" cross-site POST. So only requests naming a loopback
// host are served, and request bodies must be JSON (a browser cannot send that cross-site
// without asking first, and this service never agrees).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace devserver {

// Whether a Host header value names this machine's loopback: 127.0.0.1, localhost or [::1],
// with or without a port.
bool isLoopbackHost(std::string_view host);

// Whether a Content-Type value is JSON: application/json, with parameters allowed.
bool isJsonContentType(std::string_view contentType);

struct Refusal
{
    int status;
    std::string message;
};

// Why a request head is refused, or nothing. `hasBody` is true when the head announces a
// body (a Content-Length above 0 or a transfer coding). A compressed body is refused too:
// its size limit would hold only for the compressed bytes.
std::optional<Refusal> refuseRequest(std::string_view method, std::optional<std::string_view> host,
                                     std::optional<std::string_view> contentType, bool hasBody,
                                     std::optional<std::string_view> contentEncoding = {});

} // namespace devserver
