// A client of an OpenAI-compatible chat-completions server (llama.cpp, Ollama, LM Studio,
// vLLM, hosted services): one streamed completion at a time, its text deltas handed on as they
// arrive, its tool calls reassembled from their chunks, and every failure turned into a cause
// a person can act on.
#pragma once

#include "options.h"

#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devserver {

enum class ModelFailure {
    Unreachable,      // no connection to the model server
    BadKey,           // 401 or 403
    UnknownModel,     // the server does not know the model name
    NotFound,         // 404 for the address itself (not ending in /v1?)
    ContextTooLong,   // the conversation does not fit the model's context
    BadToolArguments, // a tool call whose arguments are not a JSON object
    Timeout,          // the model stayed silent too long
    BadAnswer,        // an answer that is not a chat completion
    ServerError,      // any other failure the server reported
    Cancelled,        // the caller stopped reading
};

struct ModelError
{
    ModelFailure kind;
    std::string message; // for the user; never holds the key
};

struct ModelToolCall
{
    std::string id;
    std::string name;
    std::string arguments; // JSON text as the model wrote it
};

struct ModelAnswer
{
    std::string text;
    std::vector<ModelToolCall> toolCalls;
    std::string finishReason;
};

// Reassembles a streamed completion from the bytes of its event stream, which may be split
// anywhere (inside a line, inside a UTF-8 sequence, inside a tool call's arguments).
class CompletionAssembler
{
public:
    using TextSink = std::function<void(const std::string &delta)>;

    explicit CompletionAssembler(TextSink onText) : m_onText(std::move(onText)) {}

    // Takes the next bytes; calls the sink for every text delta completed by them.
    void feed(std::string_view bytes);
    // Ends the stream (a last line without its line break counts).
    void finish();
    // A whole answer of a server that ignored "stream": one chat completion object.
    void whole(const std::string &body);
    // "data: [DONE]" was seen.
    bool done() const { return m_done; }
    // An error object the server put into the stream, or a chunk that was not JSON.
    const std::optional<ModelError> &error() const { return m_error; }
    // Whether any chunk was understood at all.
    bool sawChunk() const { return m_sawChunk; }
    ModelAnswer answer() const;

private:
    void line(std::string_view line);
    void chunk(const QJsonObject &chunk);

    TextSink m_onText;
    std::string m_pending;
    ModelAnswer m_answer;
    std::vector<ModelToolCall> m_calls; // by the index the server gives them
    std::optional<ModelError> m_error;
    bool m_done = false;
    bool m_sawChunk = false;
};

// Classifies an HTTP failure of the server from its status and body.
ModelError classifyHttpFailure(int status, const std::string &body, const std::string &model);

// Parses a tool call's arguments: a JSON object, or empty text for none. nullopt when they are
// anything else.
std::optional<QJsonObject> parseToolArguments(const std::string &arguments);

class ModelClient
{
public:
    explicit ModelClient(ModelSettings settings) : m_settings(std::move(settings)) {}

    // Called with each text delta as it arrives; answering false stops the completion (its
    // reader went away), which then fails with Cancelled.
    using TextSink = std::function<bool(const std::string &delta)>;

    // One streamed completion of `messages` with `tools` offered (none when empty). `idle` is
    // the longest silence of the server; `total`, when given, bounds the whole answer.
    std::expected<ModelAnswer, ModelError>
    complete(const QJsonArray &messages, const QJsonArray &tools, const TextSink &onText,
             std::optional<std::chrono::milliseconds> total = std::nullopt) const;

    const ModelSettings &settings() const { return m_settings; }

private:
    ModelSettings m_settings;
};

} // namespace devserver
