// The service's key: a random secret that only the user who started the service holds. The
// app that starts the service hands it over on a private pipe; a service started by hand makes
// its own and publishes it, with its address, in a file only its user can read. The key is
// the local account's credential, and the service proves it holds the key by answering a
// nonce with an HMAC, so that the app never talks to a listener that merely took the port.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace devserver {

// Fewest characters of a key that is handed over.
inline constexpr std::size_t kMinKeyChars = 32;

// Reads a key from the open descriptor `fd` (up to the first line break or the end) and
// closes it. An error text when it is missing, too short or not printable.
std::expected<std::string, std::string> readKeyFromFd(int fd);

// A fresh key: 32 random bytes as hex.
std::string newKey();

// Compares in constant time.
bool sameKey(std::string_view a, std::string_view b);

// The proof of holding `key` for `nonce` on `port`: HMAC-SHA256 over
// "velmora-local-service:PORT:NONCE", as lower-case hex. The port is the one the service
// listens on, so that a listener elsewhere cannot pass on the real service's answer.
std::string proofFor(std::string_view key, int port, std::string_view nonce);

// A nonce as the app sends it: 32 to 128 hex digits.
bool plausibleNonce(std::string_view nonce);

// The published file of a service started by hand:
// $XDG_RUNTIME_DIR/velmora/service-PORT.json. Empty when XDG_RUNTIME_DIR is not an absolute
// path.
std::string publishedPath(int port);

// Writes {"url", "secret", "pid"} to the published file: the folder made 0700 and checked to
// be the user's own, the file written 0600 under a temporary name and renamed into place.
// An error text on failure.
std::expected<std::string, std::string> publishKey(int port, const std::string &baseUrl,
                                                   const std::string &key);

} // namespace devserver
