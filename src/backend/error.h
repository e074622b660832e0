#pragma once

#include <QString>

#include <expected>

namespace velmora {

// The error value of every backend operation. The first four kinds are the client's own
// failures with fixed descriptions; `Transport` carries Qt's text for a network failure and
// `Decoding` the decoder's text for a body that does not match its record.
struct Error
{
    enum class Kind {
        ServerError,      // the service's message, or "HTTP n"
        NotAuthenticated, // "Not authenticated"
        NetworkError,     // "Network error": the answer was not an HTTP response
        InvalidRequest,   // "Failed to decode response": the client could not build the request
        Transport,        // connection refused, idle timeout, cancelled, ...
        Decoding,         // a successful answer whose body does not decode
    };

    Kind kind = Kind::NetworkError;
    QString message;      // payload of ServerError, Transport and Decoding
    int transportCode = 0; // QNetworkReply::NetworkError for Transport
    bool cancelled = false; // Transport failure caused by a cancellation

    static Error serverError(QString message) { return {Kind::ServerError, std::move(message)}; }
    static Error notAuthenticated() { return {Kind::NotAuthenticated, {}}; }
    static Error networkError() { return {Kind::NetworkError, {}}; }
    static Error invalidRequest() { return {Kind::InvalidRequest, {}}; }
    static Error transport(int code, QString text, bool cancelled = false)
    {
        return {Kind::Transport, std::move(text), code, cancelled};
    }
    static Error decoding(QString decoderText) { return {Kind::Decoding, std::move(decoderText)}; }

    // The text a screen shows for this error.
    QString description() const;

    bool operator==(const Error &) const = default;
};

template <typename T> using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

} // namespace velmora
