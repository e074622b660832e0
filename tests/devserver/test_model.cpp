// The agent behind a chat-completions model: the streamed answer's reassembly, the failures a
// person can act on, the tool loop against a scripted model, the model settings, and the
// service over HTTP with a model behind it.
#include "fake_model.h"
#include "harness.h"
#include "model_agent.h"
#include "model_client.h"
#include "options.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <tuple>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace devserver;
using namespace devtest;

// Tests the model agent at two levels against a FakeModel that serves scripted streamed answers.
// TestModelAgent calls the agent's pieces directly: stream reassembly, HTTP failure
// classification, the tool loop in runModelTurn, history bounding, settings parsing and tone
// rewrites. A RecordingChannel stands in for the app, recording every event and answering tool
// calls from a queue. TestModelService starts one ServerProcess pointed at its own FakeModel and
// drives it through Http, so each test's script is what the service's model returns. The metatype
// declaration lets ModelFailure values travel through QTest data columns and QFETCH.
Q_DECLARE_METATYPE(devserver::ModelFailure)

namespace {

// Records events; answers each tool call with the next scripted outcome (none left: a
// timeout).
class RecordingChannel : public TurnChannel
{
public:
    // Every event the turn sent, in order; types(), reply() and last() all read from it.
    std::vector<QJsonObject> events;
    // Results handed out by position: the n-th tool call gets outcomes[n-1]. The first member of
    // each pair marks a failed tool, as the "Error: " prefix in the parallel-calls test shows.
    std::vector<ToolOutcome> outcomes;
    // Each tool call with its arguments, recorded before the outcome lookup, so its size counts
    // attempts, including calls that got no result.
    std::vector<std::pair<QString, QJsonObject>> calls;
    // Provider names that isConnected reports as already connected.
    QStringList connected;

    void send(const QJsonObject &event) override
    {
        // Serialises appends to events across callers; the other vectors are written without this
        // lock.
        std::lock_guard lock(m_mutex);
        events.push_back(event);
    }
    // Pauses are ignored and the app never drops, so a turn here ends only through the model or
    // the tool results.
    void pause(int) override {}
    bool alive() const override { return true; }
    std::optional<ToolOutcome> callTool(const QString &tool, const QJsonObject &arguments) override
    {
        // Emits the tool_call event the service would send to the app, with a fixed callId, before
        // the result is looked up.
        send(QJsonObject{
            {"type", "tool_call"}, {"callId", "c"}, {"tool", tool}, {"arguments", arguments}});
        calls.emplace_back(tool, arguments);
        // With two outcomes, the third call sees size 3 > 2 and gets nullopt, which the agent
        // reports as a tool that never answered. The "tool never answers" case clears outcomes so
        // the very first call gets nullopt.
        if (calls.size() > outcomes.size())
            return std::nullopt;
        return outcomes[calls.size() - 1];
    }
    // The provider arrives as std::string and is converted to match the QStringList entries.
    bool isConnected(const std::string &provider) override
    {
        return connected.contains(QString::fromStdString(provider));
    }
    // Views over the recorded events through the shared helpers typesOf and replyOf.
    QStringList types() const { return typesOf(events); }
    QString reply() const { return replyOf(events); }
    // Returns an empty object when nothing was sent, so value("type") reads as empty instead of
    // touching an empty vector.
    QJsonObject last() const { return events.empty() ? QJsonObject{} : events.back(); }

private:
    std::mutex m_mutex;
};

// Settings that point at the given FakeModel, with a fixed model name and key and a 5-second
// timeout. maxSteps defaults to 8; the failure tests pass 3 so the step limit is reached after
// three requests.
ModelSettings settingsFor(const FakeModel &model, int maxSteps = 8)
{
    ModelSettings s;
    s.url = model.url();
    s.model = "fake-model";
    // The key is checked verbatim in the Authorization header and searched for in error text to
    // confirm it never shows.
    s.key = "sk-test-0123456789";
    s.maxSteps = maxSteps;
    s.timeoutSeconds = 5;
    return s;
}

// A one-message conversation holding only the user's text, the history form that runModelTurn and
// boundedHistory take.
std::vector<HistoryMessage> ask(const std::string &message)
{
    return {{"user", message}};
}

// Finds a loopback port where nothing listens. It binds to port 0 so the kernel picks a free port,
// reads the port back with getsockname, then closes the socket. A connection there is refused at
// once, which gives the "unreachable" failure without waiting out a timeout.
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so sin_port is 0 and bind chooses the port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    // The port comes back in network byte order and is converted for building a URL.
    const int port = ntohs(addr.sin_port);
    ::close(fd); // bound, never listening, now closed: nothing answers there
    return port;
}

// Concatenates the pieces a FakeAnswer would send, so the assembler test can cut the same bytes at
// its own boundaries.
std::string joined(const FakeAnswer &a)
{
    std::string all;
    for (const auto &p : a.pieces)
        all += p;
    return all;
}

// A missing "messages" key reads as an empty array, so index checks on the result fail cleanly.
QJsonArray messagesOf(const FakeModel::Seen &seen)
{
    return seen.body.value("messages").toArray();
}

} // namespace

// Unit-level tests of the agent with no service process. Each test runs runModelTurn or a helper
// against its own FakeModel.
class TestModelAgent : public QObject
{
    Q_OBJECT

private slots:
    // Deltas and tool calls come back whole however the bytes are cut: inside lines, inside
    // UTF-8 sequences, one byte at a time, with CR LF line ends.
    void assemblerReassemblesSplitStreams_data()
    {
        // Size of each slice fed to the assembler. A size of 1 cuts inside every multibyte UTF-8
        // character, and 100000 is larger than either stream, so the whole stream goes in one
        // feed.
        QTest::addColumn<int>("pieceBytes");
        QTest::addColumn<bool>("crlf");
        QTest::newRow("one byte") << 1 << false;
        QTest::newRow("odd pieces") << 7 << false;
        QTest::newRow("whole") << 100000 << false;
        // Every LF becomes CR LF, and with 5-byte slices some CR and LF bytes fall into separate
        // feeds.
        QTest::newRow("crlf, odd pieces") << 5 << true;
    }
    void assemblerReassemblesSplitStreams()
    {
        QFETCH(int, pieceBytes);
        QFETCH(bool, crlf);
        // The multibyte characters make small slices land inside UTF-8 sequences. The newline is
        // compared back exactly, so it must travel inside the JSON data rather than as a raw line
        // break; otherwise the CR LF conversion would alter it.
        const std::string text = "Grüße ✓ — «done»\nnext line";
        // Shell metacharacters and a non-ASCII path; the arguments are compared as raw strings, so
        // the assembler must pass them through byte for byte.
        const std::string args0 = R"({"command":"ls -la ~ | head -n 3"})";
        const std::string args1 = R"({"path":"~/notes/naïve.txt"})";
        // Two streams per row: a plain text answer, and a tool answer with two calls and some
        // leading text.
        for (std::string stream :
             {joined(FakeAnswer::text(text, 2, 0)),
              joined(FakeAnswer::tools({{"run_command", args0}, {"read_project_file", args1, "x9"}},
                                       "Checking.", 3, 0))}) {
            if (crlf) {
                std::string converted;
                for (char c : stream)
                    converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
                stream = converted;
            }
            std::string deltas;
            // The callback collects streamed text, and it is later compared with answer.text. That
            // shows each text piece reaches the callback exactly once, whatever the cuts.
            CompletionAssembler assembler([&deltas](const std::string &d) { deltas += d; });
            // substr clamps the last slice: a 20-byte stream in 7-byte pieces is fed as 7, 7 and 6
            // bytes.
            for (std::size_t i = 0; i < stream.size(); i += std::size_t(pieceBytes))
                assembler.feed(std::string_view(stream).substr(i, std::size_t(pieceBytes)));
            // finish comes after the last feed; only then are done() and the absence of an error
            // checked.
            assembler.finish();
            QVERIFY(!assembler.error());
            QVERIFY(assembler.done());
            const ModelAnswer answer = assembler.answer();
            QCOMPARE(deltas, answer.text);
            if (answer.toolCalls.empty()) {
                QCOMPARE(answer.text, text);
                QCOMPARE(answer.finishReason, std::string("stop"));
            } else {
                QCOMPARE(answer.text, std::string("Checking."));
                QCOMPARE(answer.toolCalls.size(), std::size_t(2));
                QCOMPARE(answer.toolCalls[0].name, std::string("run_command"));
                QCOMPARE(answer.toolCalls[0].arguments, args0);
                // The first call is scripted without an id and comes back as call_0; the second
                // keeps its scripted id x9.
                QCOMPARE(answer.toolCalls[0].id, std::string("call_0"));
                QCOMPARE(answer.toolCalls[1].arguments, args1);
                QCOMPARE(answer.toolCalls[1].id, std::string("x9"));
            }
        }
    }

    // A failure reported inside a stream that began with 200, and a line that is not JSON.
    void assemblerReportsStreamErrors()
    {
        // The empty callback takes no text. The error arrives as an ordinary data line, and its
        // type field alone makes it ContextTooLong.
        CompletionAssembler inStream({});
        inStream.feed("data: {\"error\":{\"message\":\"the request exceeds the available context "
                      "size\",\"type\":\"exceed_context_size_error\"}}\n\n");
        QVERIFY(inStream.error());
        QCOMPARE(inStream.error()->kind, ModelFailure::ContextTooLong);

        CompletionAssembler garbage({});
        // The comment and event lines are accepted; only the data line that is not JSON produces
        // BadAnswer.
        garbage.feed(": comment\nevent: x\ndata: {oops\n");
        QVERIFY(garbage.error());
        QCOMPARE(garbage.error()->kind, ModelFailure::BadAnswer);
    }

    void httpFailuresAreClassified_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<ModelFailure>("kind");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("401") << 401 << R"({"error":{"message":"Incorrect API key"}})"
                             << ModelFailure::BadKey << "API key";
        // A plain-text body still counts as a bad key on the status alone.
        QTest::newRow("403 plain") << 403 << "Forbidden" << ModelFailure::BadKey << "API key";
        QTest::newRow("404 model (hosted)")
            << 404
            << R"({"error":{"message":"The model `x` does not exist","code":"model_not_found"}})"
            << ModelFailure::UnknownModel << "fake-model";
        QTest::newRow("404 model (ollama)")
            << 404 << "{\"error\":{\"message\":\"model 'x' not found, try pulling it first\"}}"
            << ModelFailure::UnknownModel << "model name";
        // A 404 whose body says nothing about a model is taken as a wrong address, and the message
        // points at the /v1 part of the URL.
        QTest::newRow("404 address")
            << 404 << "404 page not found" << ModelFailure::NotFound << "/v1";
        QTest::newRow("400 context code")
            << 400 << R"({"error":{"message":"too long","code":"context_length_exceeded"}})"
            << ModelFailure::ContextTooLong << "context";
        // Here the context overflow is recognised from the message text; the previous row
        // recognised it from the code.
        QTest::newRow("400 context text")
            << 400 << "{\"error\":\"This model's maximum context length is 4096 tokens\"}"
            << ModelFailure::ContextTooLong << "new chat";
        // For other server errors, the server's own message is passed on to the person.
        QTest::newRow("500 other") << 500 << R"({"error":{"message":"CUDA out of memory"}})"
                                   << ModelFailure::ServerError << "CUDA out of memory";
    }
    void httpFailuresAreClassified()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(ModelFailure, kind);
        QFETCH(QString, mentions);
        const ModelError e = classifyHttpFailure(status, body.toStdString(), "fake-model");
        QCOMPARE(e.kind, kind);
        QVERIFY2(QString::fromStdString(e.message).contains(mentions), e.message.c_str());
        // Every classified message also carries the HTTP status number.
        QVERIFY(QString::fromStdString(e.message).contains(QString::number(status)));
    }

    // The whole loop: the model lists the home folder, then reads a file (its plan text
    // moves to the plan note), then answers. The results reach the model as tool messages.
    void turnWithTwoToolRoundTrips()
    {
        FakeModel model;
        model.script(std::vector<FakeScriptStep>{
            [](const QJsonObject &) {
                return FakeAnswer::tools({{"run_command", R"({"command":"ls ~"})", "call_ls"}});
            },
            [](const QJsonObject &) {
                return FakeAnswer::tools({{"read_project_file", R"({"path":"~/todo.txt"})"}},
                                         "Let me read your to-do list.");
            },
            [](const QJsonObject &request) {
                return FakeAnswer::text("Your to-do list says: " + lastToolResult(request));
            }});
        RecordingChannel ch;
        ch.outcomes = {{false, "Desktop\ntodo.txt"}, {false, "buy milk"}};
        // The second and fourth fields reach the system prompt, as checked on the first request
        // below.
        const TurnInput in{"what's in my home folder?", "Nova", "Ada", "Europe/Berlin", 5};
        const ModelTurnResult r =
            runModelTurn(ch, ModelClient(settingsFor(model)), in, ask("what's in my home folder?"));

        QVERIFY(r.answered);
        QCOMPARE(ch.calls.size(), std::size_t(2));
        QCOMPARE(ch.calls[0].first, QStringLiteral("run_command"));
        QCOMPARE(ch.calls[0].second.value("command").toString(), QStringLiteral("ls ~"));
        QCOMPARE(ch.calls[1].second.value("path").toString(), QStringLiteral("~/todo.txt"));
        QCOMPARE(ch.reply(), QStringLiteral("Your to-do list says: buy milk"));
        QCOMPARE(ch.last().value("type").toString(), QStringLiteral("done"));
        const QStringList types = ch.types();
        // The draft before the second call was replaced: reset, then shown as the plan.
        const qsizetype reset = types.indexOf("text_reset");
        QVERIFY(reset > 0);
        QCOMPARE(types.at(reset + 1), QStringLiteral("plan"));
        QCOMPARE(ch.events[std::size_t(reset + 1)].value("ack").toString(),
                 QStringLiteral("Let me read your to-do list."));
        // One step_done per tool call: two calls, two events.
        QCOMPARE(types.count("step_done"), 2);
        QCOMPARE(types.count("tool_status") >= 2, true);
        // The summary lists both tools that ran during the turn.
        const QJsonObject summary = ch.events[std::size_t(types.indexOf("tool_summary"))];
        QCOMPARE(summary.value("tools").toArray().size(), 2);

        const auto seen = model.requests();
        // Three model requests: one per tool round trip plus the final answer.
        QCOMPARE(seen.size(), std::size_t(3));
        QCOMPARE(seen[0].authorization, std::string("Bearer sk-test-0123456789"));
        QCOMPARE(seen[0].path, std::string("/v1/chat/completions"));
        QCOMPARE(seen[0].body.value("model").toString(), QStringLiteral("fake-model"));
        QVERIFY(seen[0].body.value("stream").toBool());
        // The ten local tools (run_local_command is the same as run_command), the connect
        // request and remember.
        QCOMPARE(seen[0].body.value("tools").toArray().size(), 12);
        const QJsonArray first = messagesOf(seen[0]);
        QCOMPARE(first[0].toObject().value("role").toString(), QStringLiteral("system"));
        QVERIFY(first[0].toObject().value("content").toString().contains("Nova"));
        QVERIFY(first[0].toObject().value("content").toString().contains("Europe/Berlin"));
        // The last request holds both calls and both results, tied by their ids.
        const QJsonArray last = messagesOf(seen[2]);
        QStringList roles;
        for (const auto &m : last)
            roles << m.toObject().value("role").toString();
        // Each assistant message holding tool_calls is followed by its tool result, in the order
        // the calls were made.
        QCOMPARE(roles, (QStringList{"system", "user", "assistant", "tool", "assistant", "tool"}));
        QCOMPARE(
            last[2].toObject().value("tool_calls").toArray()[0].toObject().value("id").toString(),
            QStringLiteral("call_ls"));
        QCOMPARE(last[3].toObject().value("tool_call_id").toString(), QStringLiteral("call_ls"));
        QCOMPARE(last[3].toObject().value("content").toString(),
                 QStringLiteral("Desktop\ntodo.txt"));
        // The plan text that preceded the second call is kept as that assistant message's content.
        QCOMPARE(last[4].toObject().value("content").toString(),
                 QStringLiteral("Let me read your to-do list."));
        QCOMPARE(last[5].toObject().value("content").toString(), QStringLiteral("buy milk"));
    }

    // Parallel calls run one after another; errors and screenshots reach the model as text
    // it can use; an unknown tool name is answered to the model, not run.
    void parallelCallsAndOutcomesForTheModel()
    {
        FakeModel model;
        model.script(
            std::vector<FakeAnswer>{FakeAnswer::tools({{"take_screenshot", "{}"},
                                                       {"read_project_file", R"({"path":"/nope"})"},
                                                       {"format_disk", "{}"}}),
                                    FakeAnswer::text("Done.")});
        RecordingChannel ch;
        // Only two outcomes are queued, because format_disk never reaches the channel.
        ch.outcomes = {{false, "data:image/png;base64," + std::string(4096, 'A')},
                       {true, "Cannot read file: No such file"}};
        const ModelTurnResult r =
            runModelTurn(ch, ModelClient(settingsFor(model)), TurnInput{"x"}, ask("x"));
        QVERIFY(r.answered);
        QCOMPARE(ch.calls.size(), std::size_t(2)); // format_disk is not a local tool
        const QJsonArray last = messagesOf(model.requests().at(1));
        // System, user, one assistant message carrying three calls, and three tool messages make
        // six.
        QCOMPARE(last.size(), 6);
        // The image data is replaced by a size note. 4096 base64 characters decode to 4096 × 3 / 4
        // = 3072 bytes, reported as about 3 KB.
        QCOMPARE(last[3].toObject().value("content").toString(),
                 QStringLiteral("Screenshot taken (a PNG of about 3 KB). You cannot see the image "
                                "itself."));
        // An outcome marked as failed reaches the model with an "Error: " prefix.
        QCOMPARE(last[4].toObject().value("content").toString(),
                 QStringLiteral("Error: Cannot read file: No such file"));
        // The unknown tool still gets a tool message, so every call id has a reply.
        QVERIFY(
            last[5].toObject().value("content").toString().contains("no tool named format_disk"));
        QVERIFY(ch.types().contains("step_done"));
        // The step whose description names the missing path is marked failed; other steps are not
        // checked here.
        for (const auto &e : ch.events)
            if (e.value("type") == "step_done" &&
                e.value("description").toString().contains("/nope"))
                QCOMPARE(e.value("status").toString(), QStringLiteral("failed"));
    }

    // Every failure ends the turn with one "error" naming its cause, no "done", nothing
    // answered; malformed arguments run no tool at all.
    void failuresEndTheTurn_data()
    {
        // Selects the failure to provoke, matched by the switch below, and the text the error
        // event must contain.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("unreachable") << 0 << "cannot be reached";
        QTest::newRow("wrong key") << 1 << "API key";
        QTest::newRow("unknown model") << 2 << "does not know the model";
        QTest::newRow("context") << 3 << "context";
        QTest::newRow("malformed arguments") << 4 << "malformed arguments for the tool run_command";
        // A 1-second timeout against a first byte delayed 2500 ms.
        QTest::newRow("slow model") << 5 << "did not answer within 1 seconds";
        QTest::newRow("step limit") << 6 << "stopped after 3 model steps";
        QTest::newRow("tool never answers") << 7 << "No result for open_app";
    }
    void failuresEndTheTurn()
    {
        QFETCH(int, which);
        QFETCH(QString, mentions);
        FakeModel model;
        // Three steps at most, so the step-limit case stops after three model requests.
        ModelSettings settings = settingsFor(model, 3);
        switch (which) {
        case 0:
            // Points the client at the closed loopback port found above.
            settings.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1";
            break;
        case 1:
            model.script({FakeAnswer::failure(401, "Invalid API key")});
            break;
        case 2:
            model.script({FakeAnswer::failure(404, "model 'fake-model' not found")});
            break;
        case 3:
            model.script({FakeAnswer::failure(400, "prompt too long", "context_length_exceeded")});
            break;
        case 4:
            // The arguments string is cut off mid-JSON.
            model.script({FakeAnswer::tools({{"run_command", "{\"command\": \"ls"}})});
            break;
        case 5: {
            FakeAnswer slow = FakeAnswer::text("late");
            slow.firstDelayMs = 2500;
            model.script({slow});
            settings.timeoutSeconds = 1;
            break;
        }
        case 6:
            model.script({FakeAnswer::tools({{"read_clipboard", "{}"}})}); // forever
            break;
        case 7:
            model.script({FakeAnswer::tools({{"open_app", R"({"name":"gimp"})"}})});
            break;
        }
        RecordingChannel ch;
        // Four outcomes cover the three calls of the step-limit case; the other cases call fewer
        // tools.
        ch.outcomes = {{false, "a"}, {false, "b"}, {false, "c"}, {false, "d"}};
        // With no outcomes, the first tool call gets nullopt at once.
        if (which == 7)
            ch.outcomes.clear();
        const ModelTurnResult r =
            runModelTurn(ch, ModelClient(settings), TurnInput{"hi"}, ask("hi"));
        // No case counts as answered, not even the ones whose tool calls succeeded.
        QVERIFY(!r.answered);
        QCOMPARE(ch.last().value("type").toString(), QStringLiteral("error"));
        const QString error = ch.last().value("error").toString();
        QVERIFY2(error.contains(mentions), qPrintable(error));
        QVERIFY(!ch.types().contains("done"));
        QCOMPARE(ch.types().count("error"), 1);
        // Malformed arguments are rejected before the channel is asked to run anything.
        if (which == 4)
            QVERIFY(ch.calls.empty());
        if (which == 6) {
            // Three requests and three tool calls: each step ran its tool, and the limit hit
            // before a fourth request.
            QCOMPARE(model.requests().size(), std::size_t(3));
            QCOMPARE(ch.calls.size(), std::size_t(3));
        }
        QVERIFY(!error.contains("sk-test")); // the key is never shown
    }

    // Asking about an account that is not connected shows a connect prompt; a connected one
    // does not.
    void connectPromptForAccounts()
    {
        // Each iteration uses a fresh model and channel, so the two cases share nothing.
        for (const bool connected : {false, true}) {
            FakeModel model;
            model.script(std::vector<FakeAnswer>{
                FakeAnswer::tools({{"request_connection",
                                    R"({"app":"gmail","message":"Connect Gmail to read mail."})"}}),
                FakeAnswer::text("ok")});
            RecordingChannel ch;
            if (connected)
                ch.connected << "gmail";
            QVERIFY(
                runModelTurn(ch, ModelClient(settingsFor(model)), TurnInput{"mail?"}, ask("mail?"))
                    .answered);
            QCOMPARE(ch.types().contains("connect_prompt"), !connected);
            // request_connection is answered by the agent itself and never reaches the app as a
            // tool call.
            QVERIFY(ch.calls.empty());
            const QString toModel =
                messagesOf(model.requests().at(1)).last().toObject().value("content").toString();
            // The tool message tells the model whether the account is already connected, so it can
            // go on either way.
            QVERIFY2(toModel.contains(connected ? "is connected" : "not connected yet"),
                     qPrintable(toModel));
            if (!connected) {
                const QJsonObject prompt =
                    ch.events[std::size_t(ch.types().indexOf("connect_prompt"))];
                QCOMPARE(prompt.value("app").toString(), QStringLiteral("gmail"));
                QCOMPARE(prompt.value("message").toString(),
                         QStringLiteral("Connect Gmail to read mail."));
            }
        }
    }

    // The context holds the newest turns that fit the budget, joined runs of one role, and
    // starts with a user message; the current message is kept even when it alone is larger.
    void historyIsBounded_data()
    {
        QTest::addColumn<int>("budget");
        QTest::addColumn<QStringList>("expected");
        // "u2" and "u3" are consecutive user messages and come back joined by a blank line.
        QTest::newRow("all fits") << 1000 << QStringList{"u1", "a1", "u2\n\nu3", "a3", "u4"};
        QTest::newRow("oldest dropped") << 70 << QStringList{"u2\n\nu3", "a3", "u4"};
        QTest::newRow("never starts with an answer") << 45 << QStringList{"u4"};
        QTest::newRow("current always kept") << 0 << QStringList{"u4"};
    }
    void historyIsBounded()
    {
        QFETCH(int, budget);
        QFETCH(QStringList, expected);
        // By those counts, a padded message costs 24 and "u2" or "u4" costs 4. With budget 70: u4
        // + a3 + u3 + u2 = 4 + 24 + 24 + 4 = 56, and adding a1 would reach 80. With budget 45: u4
        // + a3 = 28 fits but u3 would reach 52. The a3 that remains is then dropped because the
        // context cannot start with an answer.
        const std::string pad(80, ' '); // 20 tokens each, and 4 for framing
        const std::vector<HistoryMessage> history{
            {"user", "u1" + pad}, {"assistant", "a1" + pad}, {"user", "u2"},
            {"user", "u3" + pad}, {"assistant", "a3" + pad}, {"user", "u4"}};
        QStringList got;
        // trimmed removes the padding, so rows compare on the short labels.
        for (const auto &m : boundedHistory(history, budget))
            got << m.toObject().value("content").toString().trimmed();
        QCOMPARE(got, expected);
    }

    // The model settings: config file, flags over it, the key from a file or the environment
    // and never from the config file or the command line.
    void modelSettings()
    {
        QTemporaryDir dir;
        const QString keyPath = dir.filePath("key");
        QFile key(keyPath);
        QVERIFY(key.open(QIODevice::WriteOnly));
        // Whitespace and the newline around the key are stripped when it is read.
        key.write("  sk-from-file\n");
        key.close();
        const QString conf = dir.filePath("devserver.conf");
        QFile c(conf);
        QVERIFY(c.open(QIODevice::WriteOnly));
        // The config sets the URL with a trailing slash, the model, a key file and the step limit.
        c.write(("# my model\nllm-url = http://127.0.0.1:11434/v1/\nllm-model = qwen\n"
                 "llm-key-file = " +
                 keyPath + "\nllm-max-steps = 4\n")
                    .toUtf8());
        c.close();

        // Command-line flags override the config's model; both the "--flag value" and
        // "--flag=value" forms are accepted.
        auto parsed = parseOptions(
            {"--config", conf.toStdString(), "--llm-model", "llama", "--llm-history-tokens=100"});
        QVERIFY(parsed.options);
        // resolveModel returns an error only on failure, so a false result here means the settings
        // were accepted.
        QVERIFY(!resolveModel(*parsed.options, std::string("sk-env")));
        const ModelSettings &m = parsed.options->model;
        // The trailing slash from the config has been dropped.
        QCOMPARE(m.url, std::string("http://127.0.0.1:11434/v1"));
        QCOMPARE(m.model, std::string("llama"));
        QCOMPARE(m.key, std::string("sk-from-file")); // the file wins over the environment
        QCOMPARE(m.maxSteps, 4);
        QCOMPARE(m.historyTokens, 100);
        QVERIFY(m.configured());

        // With no key file configured, the key passed in as the environment value is used.
        auto fromEnv = parseOptions(
            {"--no-config", "--llm-url", "https://api.example.com/v1", "--llm-model", "m"});
        QVERIFY(!resolveModel(*fromEnv.options, std::string("sk-env")));
        QCOMPARE(fromEnv.options->model.key, std::string("sk-env"));

        // With nothing configured, resolving succeeds but the model counts as not configured.
        auto none = parseOptions({"--no-config"});
        QVERIFY(!resolveModel(*none.options, std::nullopt));
        QVERIFY(!none.options->model.configured());

        // Refusals.
        const auto refusedConfig = [](const std::string &text) {
            ModelFlags flags;
            return readConfigText(text, flags).value_or("");
        };
        QVERIFY(
            QString::fromStdString(refusedConfig("llm-key = sk-123\n")).contains("not accepted"));
        QVERIFY(
            QString::fromStdString(refusedConfig("llm-modle = x\n")).contains("unknown setting"));
        // Out-of-range values are reported with their line number.
        QVERIFY(QString::fromStdString(refusedConfig("llm-max-steps = 0\n")).contains("line 1"));
        QVERIFY(QString::fromStdString(refusedConfig("just words\n")).contains("name = value"));
        // A key on the command line is refused at parse time, and the message points to the
        // key-file flag instead.
        const auto keyOnCommandLine = parseOptions({"--llm-key", "sk-123"});
        QVERIFY(!keyOnCommandLine.options);
        QVERIFY(QString::fromStdString(keyOnCommandLine.message).contains("--llm-key-file"));
        // Each of these parses but fails to resolve: a non-http scheme, a missing model,
        // credentials inside the URL, a missing key file, and a missing config file.
        for (const std::vector<std::string> &bad :
             {std::vector<std::string>{"--no-config", "--llm-url", "ftp://x/v1", "--llm-model",
                                       "m"},
              {"--no-config", "--llm-url", "http://x/v1"},
              {"--no-config", "--llm-url", "http://me:sk-1@x/v1", "--llm-model", "m"},
              {"--no-config", "--llm-url", "http://x/v1", "--llm-model", "m", "--llm-key-file",
               "/nonexistent/key"},
              {"--config", "/nonexistent/devserver.conf"}}) {
            // Builds the command line so a failing row names itself in the test output.
            std::string commandLine;
            for (const std::string &arg : bad)
                commandLine += arg + ' ';
            auto p = parseOptions(bad);
            QVERIFY(p.options);
            QVERIFY2(resolveModel(*p.options, std::nullopt), commandLine.c_str());
        }
        // Asking for a config file and for none at once is refused at parse time.
        QVERIFY(!parseOptions({"--config", "x", "--no-config"}).options);
    }

    // A tone rewrite asks the model with the tone's prompt and gives up after its limit.
    void toneThroughTheModel()
    {
        FakeModel model;
        model.script({FakeAnswer::text("Dear team, the build is green.")});
        const ModelClient client(settingsFor(model));
        // The tone prompt becomes the system message and the text becomes the user message, as
        // checked below.
        const auto r = rewriteWithModel(client, "Rewrite professionally.", "yo build green",
                                        std::chrono::seconds(10));
        QVERIFY(r);
        QCOMPARE(*r, std::string("Dear team, the build is green."));
        const QJsonArray sent = messagesOf(model.requests().at(0));
        QVERIFY(
            sent[0].toObject().value("content").toString().startsWith("Rewrite professionally."));
        QCOMPARE(sent[1].toObject().value("content").toString(), QStringLiteral("yo build green"));
        // Rewrites are sent without a tool list.
        QVERIFY(!model.requests().at(0).body.contains("tools"));

        FakeAnswer slow = FakeAnswer::text("too late", 1, 0);
        // Pieces arrive 400 ms apart against a 1000 ms limit.
        slow.pieceDelayMs = 400;
        model.script({slow});
        QElapsedTimer timer;
        timer.start();
        const auto late = rewriteWithModel(client, "p", "t", std::chrono::milliseconds(1000));
        QVERIFY(!late);
        QCOMPARE(late.error().kind, ModelFailure::Timeout);
        // Returning in under 3 seconds shows the rewrite gives up at its limit instead of waiting
        // for the rest of the stream.
        QVERIFY(timer.elapsed() < 3000);
    }
};

// The real service with a model behind it, over HTTP.
class TestModelService : public QObject
{
    Q_OBJECT

    FakeModel m_model;
    // One service for the whole class, started in initTestCase and stopped in cleanupTestCase.
    ServerProcess m_server;
    // Created only after the server has started, since its port is known only then.
    std::unique_ptr<Http> m_http;

    // Points the service at this class's FakeModel. No key flag is passed; the key comes from the
    // environment during start.
    QStringList args() const
    {
        return {"--llm-url",      QString::fromStdString(m_model.url()),
                "--llm-model",    "fake-model",
                "--llm-timeout",  "5",
                "--tool-timeout", "5"};
    }

private slots:
    void initTestCase()
    {
        // The variable is set only around start; the child process inherits it, and it is removed
        // before any test runs.
        qputenv("VELMORA_LLM_KEY", "sk-env-secret-42");
        const bool started = m_server.start(args());
        qunsetenv("VELMORA_LLM_KEY");
        QVERIFY2(started, qPrintable(m_server.error()));
        m_http = std::make_unique<Http>(m_server.port());
    }
    // A clean stop must exit with status 0.
    void cleanupTestCase() { QCOMPARE(m_server.stop(), 0); }

    // A tool round trip over HTTP: the app's result goes back to the model, the reply is
    // stored; a failed turn keeps the user's message and no half answer.
    void chatTurnsAndWhatIsStored()
    {
        m_model.script(std::vector<FakeScriptStep>{
            [](const QJsonObject &) {
                return FakeAnswer::tools({{"run_command", R"({"command":"ls ~"})"}});
            },
            [](const QJsonObject &request) {
                return FakeAnswer::text("Your home holds: " + lastToolResult(request));
            }});
        // Acting as the app: each tool_call event is answered by posting the result under the same
        // callId.
        const auto turn =
            m_http->stream("/api/chat", QJsonObject{{"message", "what's in my home folder?"}},
                           kLocalKey, [this](const QJsonObject &e) {
                               if (e.value("type") == "tool_call")
                                   m_http->post("/api/tool-result",
                                                QJsonObject{{"callId", e.value("callId")},
                                                            {"result", "Desktop\nMusic"}},
                                                kLocalKey);
                           });
        QCOMPARE(turn.status, 200);
        QCOMPARE(replyOf(turn.events), QStringLiteral("Your home holds: Desktop\nMusic"));
        QCOMPARE(typesOf(turn.events).last(), QStringLiteral("done"));
        // The model received the key from the environment as a bearer token.
        QCOMPARE(m_model.requests().at(0).authorization, std::string("Bearer sk-env-secret-42"));
        // The first event of a stream carries the session id.
        const QString session = turn.events.front().value("id").toString();
        auto stored =
            m_http->get("/api/sessions/" + session.toStdString() + "/messages", kLocalKey).array();
        // Only the user message and the final reply are stored, not the tool traffic.
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[1].toObject().value("content").toString(),
                 QStringLiteral("Your home holds: Desktop\nMusic"));

        // The next turn of the session sends the history; the model breaks off after a few
        // words: the error is shown, the half answer is not stored.
        FakeAnswer broken = FakeAnswer::text("I was about to", 3, 0);
        // Keeps only the first three pieces of the answer, then appends an error data line, so the
        // stream breaks off mid-answer.
        broken.pieces.resize(3);
        broken.pieces.push_back("data: {\"error\":{\"message\":\"model crashed\"}}\n\n");
        m_model.script({broken});
        const auto failed = m_http->stream(
            "/api/chat", QJsonObject{{"message", "and now?"}, {"sessionId", session}}, kLocalKey);
        QCOMPARE(typesOf(failed.events).last(), QStringLiteral("error"));
        QVERIFY(failed.events.back().value("error").toString().contains("model crashed"));
        // requests() restarts with each script, so at(0) is this turn's only request.
        const QJsonArray history = messagesOf(m_model.requests().at(0));
        QCOMPARE(history.size(), 4); // system, the first exchange, the new message
        QCOMPARE(history[3].toObject().value("content").toString(), QStringLiteral("and now?"));
        stored =
            m_http->get("/api/sessions/" + session.toStdString() + "/messages", kLocalKey).array();
        // The new user message is stored, but no assistant message.
        QCOMPARE(stored.size(), 3);
        QCOMPARE(stored[2].toObject().value("role").toString(), QStringLiteral("user"));
    }

    // Only a signed-in caller's rewrite goes to the model; anyone else gets the built-in one.
    void toneNeedsTheCredentialForTheModel()
    {
        m_model.script({FakeAnswer::text("Model rewrite.")});
        const QJsonObject body{{"text", "um so the build is green"}, {"tone", "professional"}};
        // Sent without the local credential.
        const Reply anonymous = m_http->post("/api/tone", body);
        QCOMPARE(anonymous.status, 200);
        QVERIFY(anonymous.object().value("text").toString() != QStringLiteral("Model rewrite."));
        // No model request was made for the anonymous call.
        QVERIFY(m_model.requests().empty());
        const Reply signedIn = m_http->post("/api/tone", body, kLocalKey);
        QCOMPARE(signedIn.object().value("text").toString(), QStringLiteral("Model rewrite."));
        QCOMPARE(m_model.requests().size(), std::size_t(1));

        // A failing model still leaves the user a rewrite.
        m_model.script({FakeAnswer::failure(500, "boom")});
        // The model's 500 still yields status 200 and a non-empty rewrite.
        const Reply fallback = m_http->post("/api/tone", body, kLocalKey);
        QCOMPARE(fallback.status, 200);
        QVERIFY(!fallback.object().value("text").toString().isEmpty());
    }

    // Facts the model keeps become memory nodes tied to their session; told again in another
    // session, a fact is updated and counted, not repeated; an unknown kind is refused.
    void learnedFactsReachTheMemoryGraph()
    {
        // Runs one chat turn whose model asks to remember a person, plus a fact of an unknown
        // kind. It returns the session id, the event types and the messages sent back to the
        // model.
        const auto turn = [this](const std::string &content, const QString &session) {
            m_model.script(std::vector<FakeAnswer>{
                FakeAnswer::tools({{"remember", "{\"type\":\"person\",\"name\":\"Priya Raman\","
                                                "\"content\":\"" +
                                                    content + "\"}"},
                                   {"remember", R"({"type":"secret","name":"x","content":"y"})"}}),
                FakeAnswer::text("Noted.")});
            QJsonObject body{{"message", "Priya runs our QA"}};
            // An empty session id starts a new session.
            if (!session.isEmpty())
                body["sessionId"] = session;
            const auto stream = m_http->stream("/api/chat", body, kLocalKey);
            // The second request carries the results of both remember calls.
            const QJsonArray toModel = messagesOf(m_model.requests().at(1));
            return std::make_tuple(stream.events.front().value("id").toString(),
                                   typesOf(stream.events), toModel);
        };
        const auto [first, types, toModel] = turn("Runs QA.", {});
        // remember is handled inside the service, so the app sees no tool_call.
        QVERIFY(!types.contains("tool_call")); // kept by the service, not run by the app
        QCOMPARE(types.last(), QStringLiteral("done"));
        // The person fact gets an id made of the kind and a normalised name; the unknown kind gets
        // an error.
        QCOMPARE(toModel.at(toModel.size() - 2).toObject().value("content").toString(),
                 QStringLiteral("Kept as person:priya_raman."));
        QVERIFY(
            toModel.last().toObject().value("content").toString().startsWith("Error: not kept"));

        // Passing no session again starts a second, different session.
        const auto [second, types2, toModel2] = turn("Leads QA since May.", {});
        QVERIFY(second != first);
        const QJsonObject graph = m_http->get("/api/graph", kLocalKey).object();
        QJsonObject priya;
        for (const auto &n : graph.value("nodes").toArray())
            if (n.toObject().value("id") == "person:priya_raman")
                priya = n.toObject();
        QCOMPARE(priya.value("name").toString(), QStringLiteral("Priya Raman"));
        QCOMPARE(priya.value("content").toString(), QStringLiteral("Leads QA since May."));
        // Told twice, the node is updated in place: its content is the latest, its mention count
        // is 2, and its session is the newer one.
        QCOMPARE(priya.value("mentions").toInt(), 2);
        QCOMPARE(priya.value("sessionId").toString(), second);
        int fromSessions = 0;
        int fromSelf = 0;
        for (const auto &e : graph.value("edges").toArray()) {
            const QJsonObject edge = e.toObject();
            if (edge.value("target") != "person:priya_raman")
                continue;
            // Each boolean comparison adds 0 or 1 to the counters.
            fromSessions += edge.value("source") == "session:" + first ||
                            edge.value("source") == "session:" + second;
            fromSelf += edge.value("source") == "person:me";
        }
        // One edge from each session and a single edge from person:me, not one per telling.
        QCOMPARE(fromSessions, 2);
        QCOMPARE(fromSelf, 1);
        // The refused kind left no node behind.
        for (const auto &n : graph.value("nodes").toArray())
            QVERIFY(!n.toObject().value("id").toString().startsWith("secret:"));
    }

    // A mistake in the model flags stops the service; one in the config file leaves it
    // serving, and each chat turn says what is wrong (without the key it refused).
    void badSettings()
    {
        ServerProcess badFlags;
        // An invalid URL in the flags stops the service from starting, and the log explains why.
        QVERIFY(!badFlags.start({"--llm-url", "ftp://127.0.0.1/v1", "--llm-model", "m"}, 5000));
        QVERIFY(badFlags.log().contains("http:// or https://"));

        QTemporaryDir config;
        QVERIFY(QDir().mkpath(config.filePath("velmora")));
        QFile file(config.filePath("velmora/devserver.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The config file contains a key line, which the settings reader refuses.
        file.write("llm-url = http://127.0.0.1:9/v1\nllm-model = m\nllm-key = sk-in-the-file\n");
        file.close();
        // XDG_CONFIG_HOME is redirected only for the start; the child inherits the redirected
        // value, and the saved value is restored right after.
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        ServerProcess badFile;
        const bool started = badFile.start({"--user-config"});
        qputenv("XDG_CONFIG_HOME", saved);
        QVERIFY2(started, qPrintable(badFile.error()));
        // The service is running despite the bad config; the problem surfaces in the chat turn.
        const auto turn =
            Http(badFile.port()).stream("/api/chat", QJsonObject{{"message", "hi"}}, kLocalKey);
        QCOMPARE(typesOf(turn.events).last(), QStringLiteral("error"));
        const QString error = turn.events.back().value("error").toString();
        QVERIFY2(error.contains("llm-key is not accepted"), qPrintable(error));
        // Neither the error event nor the log repeats the refused key.
        QVERIFY(!error.contains("sk-in-the-file"));
        QVERIFY(!badFile.log().contains("sk-in-the-file"));
    }

    // The key never reaches the log; the log names the model in use.
    void keyStaysSecret()
    {
        // The log of the shared server is checked after the other tests, so their traffic is
        // covered too.
        QVERIFY(!m_server.log().contains("sk-env-secret-42"));
        QVERIFY(m_server.log().contains("agent model fake-model"));
    }
};

// Runs both classes, or the one named first ("devserver_model_tests TestModelService
// badSettings").
int main(int argc, char **argv)
{
    // A first argument naming a class limits the run to that class; any other arguments go to
    // QTest unchanged.
    QCoreApplication app(argc, argv);
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool named = only == "TestModelAgent" || only == "TestModelService";
    QStringList args = app.arguments();
    // The class name is removed so QTest does not read it as a test function name.
    if (named)
        args.removeAt(1);
    int status = 0;
    if (!named || only == "TestModelAgent") {
        TestModelAgent agent;
        // Statuses are OR-ed, so the exit code is non-zero if either class had a failure.
        status |= QTest::qExec(&agent, args);
    }
    if (!named || only == "TestModelService") {
        TestModelService service;
        status |= QTest::qExec(&service, args);
    }
    return status;
}

#include "test_model.moc"
