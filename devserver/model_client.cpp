/*
 * Talks to a chat-completions HTTP server and turns its answer or failure into a ModelAnswer or a
 * ModelError. complete posts the messages and tools with streaming on, feeds each received block
 * to a CompletionAssembler, and maps transport errors, HTTP status codes and stream errors to a
 * failure kind with a message for the user. CompletionAssembler splits the event stream into
 * lines, parses each "data:" line as a JSON chunk, adds up text deltas (passing each to a
 * callback) and merges tool-call fragments by index. A server that answers one plain JSON object
 * goes through whole() instead. classifyHttpFailure serves both HTTP failures and error chunks
 * found inside a stream.
 */
#include "model_client.h"

#include "json_util.h"

#include <httplib.h>

#include <QJsonDocument>
#include <QUrl>

#include <algorithm>
#include <map>

namespace devserver {

namespace {

// At most 64 KiB of an error body is kept. A non-streamed 200 JSON answer may grow to 16 times
// that, 1 MiB, before the read is stopped.
constexpr std::size_t kMaxErrorBody = 64 * 1024;

std::string lower(std::string text)
{
    // Each char is converted through unsigned char, because std::tolower is undefined for negative
    // values other than EOF.
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The message of an OpenAI-style error answer ({"error": {"message": ...}} or
// {"error": "..."}, or {"message": ...}); else the body itself, cut short.
std::string errorMessageOf(const std::string &body)
{
    // The shapes are tried in order: a string error, error.message, a top-level message, then
    // detail.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body));
    if (doc.isObject()) {
        const QJsonObject o = doc.object();
        const QJsonValue error = o.value("error");
        if (error.isString())
            return ss(error.toString());
        if (error.isObject() && error.toObject().value("message").isString())
            return ss(error.toObject().value("message").toString());
        if (o.value("message").isString())
            return ss(o.value("message").toString());
        if (o.value("detail").isString())
            return ss(o.value("detail").toString());
    }
    // Fallback: the first 300 bytes of the raw body, with control characters such as newlines
    // turned into spaces so the text stays on one line.
    std::string text = body.substr(0, 300);
    std::ranges::replace_if(
        text, [](unsigned char c) { return c < 0x20; }, ' ');
    return text;
}

// What the server said, cut for one line of an error event.
std::string said(const std::string &message)
{
    // An empty message adds nothing, so no bare "The server said:" appears. A 500-byte message is
    // cut to 300 bytes plus "...".
    if (message.empty())
        return {};
    std::string text = message.size() > 300 ? message.substr(0, 300) + "..." : message;
    return " The server said: " + text;
}

bool mentionsContext(const std::string &text)
{
    // Case-insensitive substring search for the usual wording of context-length errors; it is
    // consulted only for statuses 400, 422 and 500.
    const std::string t = lower(text);
    return t.find("context") != std::string::npos ||
           t.find("maximum length") != std::string::npos ||
           t.find("too many tokens") != std::string::npos ||
           t.find("prompt is too long") != std::string::npos;
}

} // namespace

ModelError classifyHttpFailure(int status, const std::string &body, const std::string &model)
{
    const std::string message = errorMessageOf(body);
    // Joins error.code, which may be a number or a string (hence toVariant), and error.type, then
    // lowercases them. A body that is not a JSON object gives just a space, which matches none of
    // the checks.
    const std::string code = [&] {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body));
        const QJsonValue error = doc.object().value("error");
        return lower(ss(error.toObject().value("code").toVariant().toString() + u' ' +
                        error.toObject().value("type").toString()));
    }();
    const std::string status_ = " (HTTP " + std::to_string(status) + ").";
    // The order of checks matters: auth first, then context length, then 404, then a 400 naming an
    // unknown model, with ServerError for the rest.
    if (status == 401 || status == 403)
        return {ModelFailure::BadKey, "The model server refused the API key" + status_ +
                                          " Check the key in Settings > Connection." +
                                          said(message)};
    // For example, a 500 whose message says "maximum context length exceeded" becomes
    // ContextTooLong, while a 500 without such wording falls through to ServerError.
    if (code.find("context_length") != std::string::npos ||
        code.find("exceed_context") != std::string::npos || status == 413 ||
        ((status == 400 || status == 422 || status == 500) && mentionsContext(message)))
        return {ModelFailure::ContextTooLong,
                "The conversation does not fit into the model's context" + status_ +
                    " Start a new chat, or lower the history budget." + said(message)};
    if (status == 404) {
        const std::string m = lower(message);
        // A 404 that mentions a model in its code or message is UnknownModel; any other 404 means
        // the URL path has no chat-completions endpoint.
        if (code.find("model") != std::string::npos || m.find("model") != std::string::npos)
            return {ModelFailure::UnknownModel, "The model server does not know the model \"" +
                                                    model + "\"" + status_ +
                                                    " Check the model name." + said(message)};
        return {ModelFailure::NotFound,
                "The model server has no chat-completions endpoint at this address" + status_ +
                    " The address should end in /v1." + said(message)};
    }
    // For example, a 400 with "model 'x' does not exist" becomes UnknownModel.
    if (status == 400 && lower(message).find("model") != std::string::npos &&
        (lower(message).find("not found") != std::string::npos ||
         lower(message).find("does not exist") != std::string::npos))
        return {ModelFailure::UnknownModel, "The model server does not know the model \"" + model +
                                                "\"" + status_ + " Check the model name." +
                                                said(message)};
    return {ModelFailure::ServerError,
            "The model server failed the request" + status_ + said(message)};
}

std::optional<QJsonObject> parseToolArguments(const std::string &arguments)
{
    // Blank or whitespace-only arguments become an empty object, so a tool with no parameters can
    // be called with "". Arrays and scalars are rejected.
    if (arguments.find_first_not_of(" \t\r\n") == std::string::npos)
        return QJsonObject{};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(arguments), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

void CompletionAssembler::feed(std::string_view bytes)
{
    // A line may be split across network reads. Everything after the last newline stays in
    // m_pending for the next feed: "data: a\nda" gives the line "data: a" and keeps "da".
    m_pending.append(bytes);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = m_pending.find('\n', start);
        if (end == std::string::npos)
            break;
        std::string_view l(m_pending.data() + start, end - start);
        // Strips the carriage return of CRLF line endings.
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        line(l);
        start = end + 1;
    }
    m_pending.erase(0, start);
}

void CompletionAssembler::finish()
{
    // A final line without a newline is still handled; back() is safe because the buffer was
    // checked to be non-empty.
    if (!m_pending.empty()) {
        std::string last;
        last.swap(m_pending);
        if (last.back() == '\r')
            last.pop_back();
        line(last);
    }
}

// Used when the server ignored "stream". The single object goes through the same chunk path, and
// done is then set.
void CompletionAssembler::whole(const std::string &body)
{
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        m_error = ModelError{ModelFailure::BadAnswer, "The model server's answer is not JSON."};
        return;
    }
    chunk(doc.object());
    m_done = true;
}

void CompletionAssembler::line(std::string_view l)
{
    // After [DONE] or a whole answer, every further line is ignored.
    if (m_done || !l.starts_with("data:"))
        return; // blank lines, comments, "event:" and "id:" lines
    l.remove_prefix(5);
    // "data:" may be followed by one optional space, which is removed before the payload is read.
    if (!l.empty() && l.front() == ' ')
        l.remove_prefix(1);
    if (l == "[DONE]") {
        m_done = true;
        return;
    }
    QJsonParseError parse{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(l.data(), qsizetype(l.size())), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        // Only the first bad line is recorded; complete stops reading as soon as an error is set.
        if (!m_error)
            m_error = ModelError{ModelFailure::BadAnswer,
                                 "The model server sent a stream line that is not JSON."};
        return;
    }
    chunk(doc.object());
}

void CompletionAssembler::chunk(const QJsonObject &c)
{
    if (c.contains("error")) {
        // Some servers report a failure inside a stream that began with 200.
        const std::string body = toJsonLine(c);
        // An error chunk is classified as if it were an HTTP 500 with no model name. A plain
        // ServerError gets a message saying the failure came mid-answer.
        ModelError e = classifyHttpFailure(500, body, {});
        if (e.kind == ModelFailure::ServerError)
            e.message = "The model failed while answering." + said(errorMessageOf(body));
        if (!m_error)
            m_error = e;
        return;
    }
    // Set only for chunks without an error, so complete can tell a real completion stream from
    // some other 200 body.
    m_sawChunk = true;
    const QJsonArray choices = c.value("choices").toArray();
    if (choices.isEmpty())
        return; // a usage-only chunk
    // Only the first choice is read; other choices are ignored.
    const QJsonObject choice = choices.first().toObject();
    if (choice.value("finish_reason").isString())
        m_answer.finishReason = ss(choice.value("finish_reason").toString());
    // Streamed chunks carry "delta"; a server that ignores "stream" answers one "message".
    const QJsonObject delta = choice.contains("delta") ? choice.value("delta").toObject()
                                                       : choice.value("message").toObject();
    if (const QJsonValue content = delta.value("content"); content.isString()) {
        const std::string text = ss(content.toString());
        if (!text.empty()) {
            m_answer.text += text;
            if (m_onText)
                m_onText(text);
        }
    }
    for (const QJsonValue &v : delta.value("tool_calls").toArray()) {
        const QJsonObject call = v.toObject();
        // The index ties the chunks of one call together; servers that send whole calls may
        // leave it out, then each entry is a call of its own.
        const std::size_t index = call.value("index").isDouble()
                                      ? std::size_t(std::max(0, call.value("index").toInt()))
                                      : m_calls.size();
        // An index above 128 is skipped, which limits how far m_calls can be resized by a single
        // fragment.
        if (index > 128)
            continue;
        if (m_calls.size() <= index)
            m_calls.resize(index + 1);
        ModelToolCall &into = m_calls[index];
        if (call.value("id").isString() && !call.value("id").toString().isEmpty())
            into.id = ss(call.value("id").toString());
        const QJsonObject function = call.value("function").toObject();
        if (function.value("name").isString())
            into.name += ss(function.value("name").toString());
        const QJsonValue arguments = function.value("arguments");
        if (arguments.isString())
            into.arguments += ss(arguments.toString());
        else if (arguments.isObject()) // some servers send the object itself
            into.arguments += toJsonLine(arguments.toObject());
    }
}

ModelAnswer CompletionAssembler::answer() const
{
    ModelAnswer a = m_answer;
    // Slots with neither name nor arguments are left out, such as gaps created by resize when
    // indexes skip numbers.
    for (const ModelToolCall &call : m_calls)
        if (!call.name.empty() || !call.arguments.empty())
            a.toolCalls.push_back(call);
    return a;
}

std::expected<ModelAnswer, ModelError>
ModelClient::complete(const QJsonArray &messages, const QJsonArray &tools, const TextSink &onText,
                      std::optional<std::chrono::milliseconds> total) const
{
    using namespace std::chrono;
    const QUrl base(QString::fromStdString(m_settings.url));
    // Only http and https URLs with a host are accepted; anything else is reported as Unreachable
    // before any connection is made.
    if (!base.isValid() || base.host().isEmpty() ||
        (base.scheme() != "http" && base.scheme() != "https"))
        return std::unexpected(
            ModelError{ModelFailure::Unreachable, "The model address " + m_settings.url +
                                                      " is not an http or https address."});
    const std::string origin =
        ss(base.scheme() + "://" + base.authority(QUrl::FullyEncoded).section(u'@', -1));
    std::string path = ss(base.path(QUrl::FullyEncoded));
    while (path.ends_with('/'))
        path.pop_back();
    path += "/chat/completions";

    QJsonObject body{{"model", QString::fromStdString(m_settings.model)},
                     {"messages", messages},
                     {"stream", true}};
    if (!tools.isEmpty())
        body["tools"] = tools;

    const auto started = steady_clock::now();
    // idle is total when one is given, otherwise the configured timeout. With 120 s, connecting
    // may take 10 s, each read 120 s and writing 30 s. The casts to seconds round down, so 1500 ms
    // becomes 1 s.
    const milliseconds idle =
        total ? *total : duration_cast<milliseconds>(seconds(m_settings.timeoutSeconds));
    httplib::Client client(origin);
    client.set_connection_timeout(duration_cast<seconds>(std::min<milliseconds>(idle, 10s)));
    client.set_read_timeout(duration_cast<seconds>(idle));
    client.set_write_timeout(duration_cast<seconds>(std::min<milliseconds>(idle, 30s)));
    // Keep-alive is off, so each complete call uses a fresh connection.
    client.set_keep_alive(false);

    bool cancelled = false;
    bool overTime = false;
    int status = 0;
    bool wholeJson = false; // a server that ignores "stream" answers one JSON object
    std::string errorBody;
    // The callback sets cancelled once onText returns false; the content receiver checks the flag
    // after each feed.
    CompletionAssembler assembler([&](const std::string &delta) {
        if (onText && !onText(delta))
            cancelled = true;
    });

    httplib::Request req;
    req.method = "POST";
    req.path = path;
    req.headers = {{"Accept", "text/event-stream"}};
    if (!m_settings.key.empty())
        req.headers.emplace("Authorization", "Bearer " + m_settings.key);
    req.body = toJsonLine(body);
    req.set_header("Content-Type", "application/json");
    // Runs before any body arrives, so the receiver already knows the status and whether the body
    // is plain JSON.
    req.response_handler = [&](const httplib::Response &res) {
        status = res.status;
        wholeJson = res.get_header_value("Content-Type").starts_with("application/json");
        return true;
    };
    req.content_receiver = [&](const char *data, std::size_t n, uint64_t, uint64_t) {
        // Non-200 bodies and plain-JSON 200 answers are collected in errorBody rather than parsed
        // as a stream. A plain-JSON answer past 1 MiB stops the read, while an error body past 64
        // KiB is no longer stored but still read to the end.
        if (status != 200 || wholeJson) {
            if (wholeJson && status == 200 && errorBody.size() >= 16 * kMaxErrorBody)
                return false;
            if (errorBody.size() < (status == 200 ? 16 * kMaxErrorBody : kMaxErrorBody))
                errorBody.append(data, n);
            return true;
        }
        assembler.feed(std::string_view(data, n));
        // total is a deadline for the whole answer, checked after each block, separate from
        // httplib's per-read timeout.
        if (total && steady_clock::now() - started > *total) {
            overTime = true;
            return false;
        }
        // Returning false ends the transfer early: when the reader left, the stream reported an
        // error, or [DONE] arrived.
        return !cancelled && !assembler.error() && !assembler.done();
    };

    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    const bool sent = client.send(req, res, error);
    const int waited = int(duration_cast<seconds>(steady_clock::now() - started).count());

    // Cancellation is checked before the deadline, so a departed reader is never reported as a
    // timeout.
    if (cancelled)
        return std::unexpected(ModelError{ModelFailure::Cancelled, "The reader went away."});
    if (overTime)
        return std::unexpected(
            ModelError{ModelFailure::Timeout,
                       "The model did not finish its answer within " +
                           std::to_string(duration_cast<seconds>(*total).count()) + " seconds."});
    // The parse is completed first: whole() reads a plain-JSON answer, and finish() handles a last
    // line without a newline.
    if (status == 200) {
        if (wholeJson)
            assembler.whole(errorBody);
        else
            assembler.finish();
        if (assembler.error())
            return std::unexpected(*assembler.error());
    }
    // Ending the read ourselves (on [DONE] or a stream error) reports Canceled.
    if (!sent && !(status == 200 && assembler.done())) {
        switch (error) {
        case httplib::Error::Connection:
        case httplib::Error::ConnectionTimeout:
        case httplib::Error::BindIPAddress:
        case httplib::Error::SSLConnection:
        case httplib::Error::SSLLoadingCerts:
        case httplib::Error::SSLServerVerification:
            // A connection-level error counts as unreachable only if no status ever arrived.
            if (status == 0)
                return std::unexpected(
                    ModelError{ModelFailure::Unreachable,
                               "The model server at " + m_settings.url + " cannot be reached (" +
                                   httplib::to_string(error) + "). Is it running?"});
            break;
        case httplib::Error::Read:
            // A read error near the idle limit is reported as a timeout. With idle at 60 s, a wait
            // of 59 s already qualifies, since whole seconds round down.
            if (waited + 1 >= int(duration_cast<seconds>(idle).count()))
                return std::unexpected(ModelError{
                    ModelFailure::Timeout,
                    "The model did not answer within " +
                        std::to_string(duration_cast<seconds>(idle).count()) + " seconds."});
            break;
        default:
            break;
        }
        // No status at all, for any other error, means the server closed the connection before
        // answering.
        if (status == 0)
            return std::unexpected(
                ModelError{ModelFailure::Unreachable, "The model server at " + m_settings.url +
                                                          " closed the connection (" +
                                                          httplib::to_string(error) + ")."});
        // A 200 stream that broke off before [DONE], without a parse error, is a BadAnswer.
        if (status == 200)
            return std::unexpected(
                ModelError{ModelFailure::BadAnswer, "The model server broke off its answer (" +
                                                        httplib::to_string(error) + ")."});
    }
    // Every non-200 answer is classified from the body collected in errorBody.
    if (status != 200)
        return std::unexpected(classifyHttpFailure(status, errorBody, m_settings.model));
    // A 200 answer that held no chat-completion chunk at all points to a wrong address rather than
    // to a model failure.
    if (!assembler.sawChunk())
        return std::unexpected(
            ModelError{ModelFailure::BadAnswer,
                       "The model server's answer held no chat completion. Is the address an "
                       "OpenAI-compatible /v1 endpoint?"});
    return assembler.answer();
}

} // namespace devserver
