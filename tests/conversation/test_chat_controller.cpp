/*
 * Tests for the chat screen's non-visual code. They cover the app state's start-up and connection
 * checks, tone loading, the controller's turns and stream events, local tool calls behind the
 * action gate, sessions, connect flows, presentation helpers, the message model and streaming
 * paragraphs. Most tests build a ChatFixture over the scriptable fake service and queue canned
 * answers per method and path. They drive the controller or state, then compare the message
 * summary, the state's fields and the requests the fake recorded. Async work is driven with
 * QCoro::waitFor, or by polling the event loop through waitUntil and the QTRY macros. Data-driven
 * tests pair each `_data` function with QFETCH and QTEST, which look up columns by name.
 */
#include "test_chat_controller.h"

#include "client_fixture.h"
#include "conversation/agent_action_gate.h"
#include "conversation/app_state.h"
#include "conversation/chat_controller.h"
#include "conversation/chat_presentation.h"
#include "conversation/inline_markdown.h"
#include "conversation/local_tool_executor.h"
#include "conversation/streaming_paragraphs.h"
#include "fakes/fake_desktop_launcher.h"
#include "fakes/fake_desktop_ports.h"
#include "fakes/recording_process_launcher.h"
#include "integrations/integration_connector.h"
#include "platform/desktop/posix_process_launcher.h"
#include "local_service.h"
#ifdef VELMORA_DEVSERVER_PATH
#include "fake_model.h"
#endif

#include <QAbstractItemModelTester>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;
using Response = FakeService::Response;
// Registering Response with the metatype system is what lets it, and QList<Response>, serve as
// QTest data columns in the `_data` functions below.
Q_DECLARE_METATYPE(velmora::testing::FakeService::Response)

namespace {

// The client, the shared state, real local tools (commands really run) and the controller,
// all pointed at a fresh fake service.
struct ChatFixture
{
    // Members are built in declaration order, and each constructor here needs an earlier one:
    // state takes f's settings and api, tools takes the five ports, and chat takes state, tools
    // and desktop. Reordering the member declarations would hand unbuilt objects to these
    // constructors. The end-to-end tests pass the local service's address as serverUrl; every
    // other test uses the default.
    explicit ChatFixture(const QString &serverUrl = {})
        : f(std::chrono::seconds(15), serverUrl), state(f.settings, *f.api),
          tools(LocalToolPorts{processes, clipboard, desktop, screen, keys}),
          chat(state, *f.api, tools, desktop,
               ChatController::Options{10, QUrl(u"https://favicons.invalid/lookup"_s)})
    {
        // Signing in makes authenticated routes carry a bearer header, which
        // toolCallsRunLocallyAndPostResults checks on the tool-result posts.
        f.signIn();
        // A default answer rather than a queued one, so any number of tool results are accepted
        // without enqueueing each; tests then count these posts to see how many results were sent.
        f.fake.setDefault("POST", "/api/tool-result", Response::json(200, R"({"ok":true})"));
    }

    ClientFixture f;
    AppState state;
    // The real POSIX launcher, so run_command tool calls execute actual shell commands on this
    // machine.
    velmora::PosixProcessLauncher commands;
    // Wraps the real launcher and records launches; the brace initialiser takes the address of
    // commands, which is why commands is declared first.
    RecordingProcessLauncher processes{&commands};
    FakeClipboard clipboard;
    // Shared by the tools and the controller; connectFlow reads its openedUrls to see whether a
    // sign-in page was opened.
    FakeDesktopLauncher desktop;
    FakeScreenCapture screen;
    FakeKeyInjector keys;
    // Built from references to the five ports above, so it must stay declared after them.
    LocalToolExecutor tools;
    // Declared last because it depends on state, tools and desktop being constructed.
    ChatController chat;
};

// Signs up a fresh user of the service `x` talks to; the failure's text, or empty.
QString signUp(ChatFixture &x, const QString &email)
{
    // Dropping the fixture's tokens first keeps the signup from being sent as the user signed in
    // by the fixture's constructor.
    x.f.api->clearTokens();
    // waitFor spins the event loop until the signup coroutine ends; std::nullopt leaves the
    // optional third argument unset.
    const auto user =
        QCoro::waitFor(x.f.api->signup(email, u"long enough pw"_s, std::nullopt, u"Nova"_s));
    // The result holds either the user or an error, so success maps to an empty string that
    // callers check with QVERIFY2.
    return user ? QString() : user.error().description();
}

// Builds a Server-Sent Events body: each event becomes a "data: " line followed by a blank line,
// so {"a","b"} gives "data: a\n\ndata: b\n\n".
QByteArray sse(const QStringList &events)
{
    QByteArray out;
    for (const QString &e : events)
        out += "data: " + e.toUtf8() + "\n\n";
    return out;
}

// Decodes the JSON as if it were one received stream line. qFatal aborts the whole run when test
// data does not decode, so a typo in an event fails loudly instead of quietly skipping the event.
SSEEvent makeEvent(const QString &json)
{
    const auto e = decodeEventLine(QByteArray("data: ") + json.toUtf8());
    if (!e)
        qFatal("test event does not decode: %s", qPrintable(json));
    return *e;
}

// "role/kind/content/streaming" per message; streaming messages show the typewriter's text.
QStringList summary(AppState &state)
{
    // Built from each message's stored content, so a reply still streaming shows an empty content
    // field, as in "assistant/bubble//streaming".
    QStringList out;
    for (const ChatMessage &m : state.messages()->messages())
        out << ChatMessage::roleName(m.role) + u'/' + ChatMessageModel::kindOf(m) + u'/' +
                   m.content + (m.isStreaming ? u"/streaming"_s : QString());
    return out;
}

// Maps an unset optional to a marker, so QTEST can tell a cleared status from one set to an empty
// string.
QString optionalText(const std::optional<QString> &v)
{
    return v ? *v : u"<absent>"_s;
}

// QTest::qWaitFor processes events between checks and returns false on timeout, so callers wrap it
// in QVERIFY; the default limit is ten seconds.
template <typename Pred> bool waitUntil(Pred pred, int ms = 10000)
{
    return QTest::qWaitFor(pred, ms);
}

} // namespace

// --- application state ----------------------------------------------------------------------

void TestChatController::appStateConnectionCheck_data()
{
    QTest::addColumn<QList<Response>>("answers");
    QTest::addColumn<bool>("connectedBefore");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("agentName");
    QTest::addColumn<int>("requests");

    // A config body with a string agentName, used where a check should pick up the name.
    const QByteArray named = R"({"current":{"agentName":"Nova"}})";
    // A 200 leads to a second config fetch, hence two queued answers and two requests counted.
    QTest::newRow("200 with a name") << QList<Response>{Response::json(200, named), Response::json(200, named)}
                                     << false << true << u"Nova"_s << 2;
    // "Agent" is the fallback name when the body has no string agentName.
    QTest::newRow("200, name not a string")
        << QList<Response>{Response::json(200, "{}"), Response::json(200, R"({"current":{"agentName":7}})")}
        << false << true << u"Agent"_s << 2;
    // An HTML body that does not parse as JSON also leaves the fallback name, while the connected
    // flag still becomes true.
    QTest::newRow("200, second body not JSON")
        << QList<Response>{Response::json(200, "{}"), Response::json(200, "<html>")} << false << true
        << u"Agent"_s << 2;
    // A 503 stops after one request and leaves the connected flag as it was, whichever way it was
    // set; the next row shows the false case.
    QTest::newRow("503 keeps true") << QList<Response>{Response::json(503, "{}")} << true << true
                                    << u"Agent"_s << 1;
    QTest::newRow("503 keeps false") << QList<Response>{Response::json(503, "{}")} << false << false
                                     << u"Agent"_s << 1;
    // A response that closes the connection without answering.
    Response dropped;
    dropped.dropConnection = true;
    // A dropped connection is seen twice: the network layer resends once.
    QTest::newRow("unreachable") << QList<Response>{dropped} << true << false << u"Agent"_s << 2;
    // Three requests: the answered first fetch, then the dropped second one and its resend. The
    // first fetch's name is not kept, and the state ends disconnected.
    QTest::newRow("second fetch fails") << QList<Response>{Response::json(200, named), dropped} << false
                                        << false << u"Agent"_s << 3;
}

void TestChatController::appStateConnectionCheck()
{
    QFETCH(QList<Response>, answers);
    QFETCH(bool, connectedBefore);
    ChatFixture x;
    // The fake hands out queued answers for a route in order, one per request, so the list order
    // is the order of the checks.
    for (const Response &r : answers) {
        x.f.fake.enqueue("GET", "/api/config", r);
        // The network layer resends once on a connection closed before any answer.
        if (r.dropConnection)
            x.f.fake.enqueue("GET", "/api/config", r);
    }
    // Sets the prior flag so the 503 rows can show it is left unchanged.
    x.state.setIsConnected(connectedBefore);
    QCoro::waitFor(x.state.checkConnection());
    QTEST(x.state.isConnected(), "connected");
    QTEST(x.state.agentName(), "agentName");
    // The count includes the network layer's resend of a dropped request.
    QTEST(x.f.fake.count("GET", "/api/config"), "requests");
    // A plain GET: no bearer even though the user is signed in.
    for (const auto &r : x.f.fake.requestsTo("GET", "/api/config"))
        QVERIFY(!r.hasHeader("authorization"));
}

void TestChatController::appStateDestroyedMidStartUp_data()
{
    // How many of the start-up requests (config, config again, tones) are answered before
    // the one that keeps the state waiting.
    QTest::addColumn<int>("answered");
    QTest::newRow("first config check waiting") << 0;
    QTest::newRow("second config check waiting") << 1;
    QTest::newRow("tones waiting") << 2;
}

// Destroying the state while a start-up fetch waits for the service aborts that fetch: the
// start-up task ends (a coroutine left waiting on a reply that the network layer deletes later
// is never resumed nor freed) and nothing more is asked of the service.
void TestChatController::appStateDestroyedMidStartUp()
{
    QFETCH(int, answered);
    ClientFixture f;
    // The order in which start-up asks the service: config, config again, then tones.
    const QByteArray paths[] = {"/api/config", "/api/config", "/api/tones"};
    // Its body never matters: the sixty-second delay is far beyond every wait in this test, so
    // this request stays open until the state is destroyed.
    Response waiting = Response::json(200, "[]");
    waiting.initialDelayMs = 60'000;
    // Requests before index `answered` are answered at once and the rest wait; only the first
    // waiting one is ever sent, because start-up asks one at a time.
    for (int i = 0; i < 3; ++i)
        f.fake.enqueue("GET", paths[i],
                       i < answered ? Response::json(200, R"({"current":{"agentName":"Nova"}})")
                                    : waiting);
    // Held in a unique_ptr so it can be destroyed while its start-up fetch is still open.
    auto state = std::make_unique<AppState>(f.settings, *f.api);
    bool ended = false;
    // The continuation runs only if the start-up task actually completes, so `ended` shows the
    // coroutine was not left suspended.
    state->startAndWait().then([&ended] { ended = true; });
    // Waits until the waiting request has reached the fake: the answered ones plus that one.
    QVERIFY(waitUntil([&] { return f.fake.requests().size() == answered + 1; }));
    // Confirms the waiting request is the one this row means to test.
    QCOMPARE(f.fake.requests().constLast().path, paths[answered]);

    state.reset();
    QVERIFY(waitUntil([&] { return ended; }, 2000));
    // Gives any follow-up request time to arrive before the final count, so a request sent after
    // destruction would be caught.
    QTest::qWait(200);
    QCOMPARE(f.fake.requests().size(), answered + 1);
}

void TestChatController::appStatePersistsSessionAndResetsNotch()
{
    ClientFixture f;
    // Stored before the state is built, so this shows the constructor reads the saved session id.
    f.settings.setCurrentSessionId(u"s-42"_s);
    {
        AppState state(f.settings, *f.api);
        QCOMPARE(state.currentSessionId(), std::optional<QString>(u"s-42"_s));
        // Clearing the id removes the settings key rather than storing an empty value.
        state.setCurrentSessionId(std::nullopt);
        QVERIFY(!f.settings.contains(u"currentSessionId"_s));
        // Set inside the block; the state is destroyed when the block ends, and the new state
        // below reads the value back from settings.
        state.setCurrentSessionId(u"s-43"_s);
    }
    AppState restarted(f.settings, *f.api);
    QCOMPARE(restarted.currentSessionId(), std::optional<QString>(u"s-43"_s));

    // A non-empty response starts the notch typewriter revealing it.
    restarted.notch()->setLastResponse(u"one two three four five six seven"_s);
    QVERIFY(restarted.notch()->notchTypewriter()->isRevealing());
    QCOMPARE(restarted.notch()->notchTypewriter()->fullText(), u"one two three four five six seven"_s);
    // An empty response stops the reveal and clears both the full and the shown text.
    restarted.notch()->setLastResponse(u""_s);
    QVERIFY(!restarted.notch()->notchTypewriter()->isRevealing());
    QCOMPARE(restarted.notch()->notchTypewriter()->fullText(), QString());
    QCOMPARE(restarted.notch()->notchTypewriter()->displayedText(), QString());

    // The typewriters' changes reach observers of the state itself, through the event loop.
    QSignalSpy changed(&restarted, &AppState::changed);
    restarted.chatTypewriter()->startRevealing(u"a b c"_s);
    // No signal yet: it reaches AppState observers only once the event loop runs, which wait()
    // lets happen.
    QVERIFY(changed.isEmpty());
    QVERIFY(changed.wait(1000));
}

void TestChatController::toneLoading_data()
{
    QTest::addColumn<Response>("answer");
    QTest::addColumn<QVariant>("storedId");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QVariant>("storedAfter");

    // Three tones, each with all four fields.
    const QByteArray three = R"([
        {"id":"casual","name":"Casual","description":"d","prompt":"p"},
        {"id":"flow","name":"Flow","description":"d","prompt":"p"},
        {"id":"professional","name":"Pro","description":"d","prompt":"p"}])";
    const QStringList all{u"casual"_s, u"flow"_s, u"professional"_s};
    // The fallback set offered when the service's list cannot be used.
    const QStringList builtIn{u"flow"_s, u"professional"_s};
    // With nothing stored, "flow" is chosen and written back to settings.
    QTest::newRow("first launch picks flow") << Response::json(200, three) << QVariant() << all
                                             << u"flow"_s << QVariant(u"flow"_s);
    QTest::newRow("stored choice kept") << Response::json(200, three) << QVariant(u"professional"_s)
                                        << all << u"professional"_s << QVariant(u"professional"_s);
    // A stored id missing from the list selects nothing and removes the stored key.
    QTest::newRow("stored id gone") << Response::json(200, three) << QVariant(u"pirate"_s) << all
                                    << QString() << QVariant();
    // A failed fetch offers the built-ins, selects nothing and leaves the stored key alone.
    QTest::newRow("404 page: built-ins, key untouched")
        << Response::json(404, "<html>nope</html>") << QVariant(u"professional"_s) << builtIn
        << QString() << QVariant(u"professional"_s);
    QTest::newRow("empty list") << Response::json(200, "[]") << QVariant() << QStringList{} << QString()
                                << QVariant();
    // One tone lacking "prompt" makes the whole list unusable, so the built-ins are offered.
    QTest::newRow("element without prompt")
        << Response::json(200, R"([{"id":"flow","name":"Flow","description":"d"}])") << QVariant()
        << builtIn << QString() << QVariant();
    Response dropped;
    dropped.dropConnection = true;
    // A dropped connection is handled like the 404 row: built-ins offered, stored key kept.
    QTest::newRow("unreachable") << dropped << QVariant(u"flow"_s) << builtIn << QString()
                                 << QVariant(u"flow"_s);
}

void TestChatController::toneLoading()
{
    QFETCH(Response, answer);
    QFETCH(QVariant, storedId);
    ChatFixture x;
    // An invalid QVariant in the row means the key was never stored.
    if (storedId.isValid())
        x.f.settings.setSelectedToneId(storedId.toString());
    x.f.fake.enqueue("GET", "/api/tones", answer);
    if (answer.dropConnection) // resent once by the network layer
        x.f.fake.enqueue("GET", "/api/tones", answer);
    QCoro::waitFor(x.state.tones()->loadTones());

    QStringList offered;
    for (const TonePreset &t : x.state.tones()->availableTones())
        offered << t.id;
    QTEST(offered, "offered");
    QTEST(x.state.tones()->selectedToneId(), "selected");
    const auto stored = x.f.settings.selectedToneId();
    // An invalid QVariant stands for the key being absent after loading.
    QTEST(stored ? QVariant(*stored) : QVariant(), "storedAfter");
    // The tone fetch is a plain GET without a content-type header; dropped rows are exempt from
    // the check.
    QVERIFY(!x.f.fake.requestsTo("GET", "/api/tones").value(0).hasHeader("content-type") ||
            answer.dropConnection);
}

// --- a turn ---------------------------------------------------------------------------------

void TestChatController::sendGuards()
{
    ChatFixture x;
    x.chat.setInputText(u"  \n\t \n"_s);
    QVERIFY(x.chat.canSend()); // the button looks at the raw text
    // The whitespace-only text is refused: nothing is appended, the field keeps its text and no
    // chat request is sent.
    x.chat.sendMessage();
    QCOMPARE(x.state.messages()->count(), 0);
    QCOMPARE(x.chat.inputText(), u"  \n\t \n"_s);
    QCOMPARE(x.f.fake.count("POST", "/api/chat"), 0);

    // While a turn streams, canSend is false and sending does nothing.
    x.state.setIsStreaming(true);
    x.chat.setInputText(u"hello"_s);
    QVERIFY(!x.chat.canSend());
    x.chat.sendMessage();
    QCOMPARE(x.state.messages()->count(), 0);
    QCOMPARE(x.chat.inputText(), u"hello"_s);

    // A real send: the user message goes in trimmed, the field empties, the flags clear.
    x.state.setIsStreaming(false);
    x.state.setCurrentSessionId(u"s-1"_s);
    x.chat.setInputText(u"  hello there \n"_s);
    x.f.fake.enqueue("POST", "/api/chat",
                     Response::stream({sse({uR"({"type":"text","text":"Hi"})"_s, uR"({"type":"done"})"_s})}));
    // The returned task runs up to its first wait before handing control back, so the streaming
    // flag and the cleared field can be checked before the stream is read.
    auto turn = x.chat.sendMessageAndWait();
    QVERIFY(x.state.isStreaming());
    QCOMPARE(x.chat.inputText(), QString());
    QCoro::waitFor(std::move(turn));
    QVERIFY(!x.state.isStreaming());
    // The reply bubble holds the text from the "text" event once "done" ends the turn.
    QCOMPARE(summary(x.state), (QStringList{u"user/bubble/hello there"_s, u"assistant/bubble/Hi"_s}));
    // The request body carries the trimmed message and the current session id.
    const QJsonObject body =
        QJsonDocument::fromJson(x.f.fake.requestsTo("POST", "/api/chat").value(0).body).object();
    QCOMPARE(body.value("message"_L1).toString(), u"hello there"_s);
    QCOMPARE(body.value("sessionId"_L1).toString(), u"s-1"_s);
}

void TestChatController::turnEvents_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("toolStatus");
    QTest::addColumn<QString>("planAck");
    QTest::addColumn<QString>("typewriterText");

    const QString absent = u"<absent>"_s;
    // A text event without "text" adds nothing; "done" ends the streaming bubble with the joined
    // text and shows it all at once.
    QTest::newRow("texts then done")
        << QStringList{uR"({"type":"text","text":"Hello "})"_s, uR"({"type":"text","text":"big "})"_s,
                       uR"({"type":"text"})"_s, uR"({"type":"text","text":"world"})"_s, uR"({"type":"done"})"_s}
        << QStringList{u"assistant/bubble/Hello big world"_s} << absent << absent << u"Hello big world"_s;
    // Without "done" the bubble stays streaming with empty content, while its text lives in the
    // typewriter.
    QTest::newRow("texts while streaming")
        << QStringList{uR"({"type":"text","text":"Hello "})"_s, uR"({"type":"text","text":"you"})"_s}
        << QStringList{u"assistant/bubble//streaming"_s} << absent << absent << u"Hello you"_s;
    // The summary row follows the reply; its content is the tools array written back out as JSON.
    QTest::newRow("summary before done")
        << QStringList{uR"({"type":"text","text":"Ran it"})"_s,
                       uR"({"type":"tool_summary","tools":[{"tool":"run_command"}]})"_s, uR"({"type":"done"})"_s}
        << QStringList{u"assistant/bubble/Ran it"_s, uR"(system/toolSummary/[{"tool":"run_command"}])"_s}
        << absent << absent << u"Ran it"_s;
    // "done" with no text adds no empty bubble.
    QTest::newRow("done without text") << QStringList{uR"({"type":"done"})"_s} << QStringList{} << absent
                                       << absent << QString();
    // A plan's ack shows both as the plan note and as the tool status.
    QTest::newRow("plan shows note and status")
        << QStringList{uR"({"type":"plan","ack":"On it"})"_s} << QStringList{} << u"On it"_s << u"On it"_s
        << QString();
    // The first text clears both the plan note and the status.
    QTest::newRow("text clears the plan")
        << QStringList{uR"({"type":"plan","ack":"On it"})"_s, uR"({"type":"text","text":"Done."})"_s}
        << QStringList{u"assistant/bubble//streaming"_s} << absent << absent << u"Done."_s;
    // Tool calls missing either callId or tool are ignored; turnEvents checks that nothing ran and
    // nothing was posted.
    QTest::newRow("tool_call without callId")
        << QStringList{uR"({"type":"tool_call","tool":"run_command","arguments":{"command":"true"}})"_s}
        << QStringList{} << absent << absent << QString();
    QTest::newRow("tool_call without tool")
        << QStringList{uR"({"type":"tool_call","callId":"c1"})"_s} << QStringList{} << absent << absent
        << QString();
    // A tool_status event without "status" clears the status.
    QTest::newRow("tool_status set and cleared")
        << QStringList{uR"({"type":"tool_status","status":"Searching"})"_s, uR"({"type":"tool_status"})"_s}
        << QStringList{} << absent << absent << QString();
    QTest::newRow("tool_status") << QStringList{uR"({"type":"tool_status","status":"Searching"})"_s}
                                 << QStringList{} << u"Searching"_s << absent << QString();
    // Only status "done" gets the check mark; "failed", or no status at all, gets the cross.
    QTest::newRow("step_done done")
        << QStringList{uR"({"type":"step_done","description":"Read mail","status":"done"})"_s}
        << QStringList{} << u"✓ Read mail"_s << absent << QString();
    QTest::newRow("step_done failed")
        << QStringList{uR"({"type":"step_done","description":"Read mail","status":"failed"})"_s}
        << QStringList{} << u"✗ Read mail"_s << absent << QString();
    QTest::newRow("step_done without status")
        << QStringList{uR"({"type":"step_done","description":"Read mail"})"_s} << QStringList{}
        << u"✗ Read mail"_s << absent << QString();
    // A step_done without a description clears the earlier status instead of setting a new one.
    QTest::newRow("step_done without description")
        << QStringList{uR"({"type":"tool_status","status":"x"})"_s, uR"({"type":"step_done","status":"done"})"_s}
        << QStringList{} << absent << absent << QString();
    // A prompt's message is used as given; without one a standard sentence names the app; a prompt
    // without an app adds no row. Each kept row is prefixed with the link symbol.
    QTest::newRow("connect prompts")
        << QStringList{uR"({"type":"connect_prompt","app":"gmail","message":"Let me read mail"})"_s,
                       uR"({"type":"connect_prompt","app":"slack"})"_s,
                       uR"({"type":"connect_prompt","message":"no app"})"_s}
        << QStringList{u"system/connectPrompt/🔗 Let me read mail"_s,
                       u"system/connectPrompt/🔗 Connect slack to unlock this capability"_s}
        << absent << absent << QString();
    // Keys come out in sorted order, as QJsonObject keeps them; an empty or missing tools array
    // adds no row.
    QTest::newRow("tool summary")
        << QStringList{uR"({"type":"tool_summary","tools":[{"tool":"run_command","service":"terminal","status":"done"},{"tool":"search"}]})"_s,
                       uR"({"type":"tool_summary","tools":[]})"_s, uR"({"type":"tool_summary"})"_s}
        << QStringList{uR"(system/toolSummary/[{"service":"terminal","status":"done","tool":"run_command"},{"tool":"search"}])"_s}
        << absent << absent << QString();
    // An error first ends the partial reply as a finished bubble and then adds a system line; an
    // error with no text reads "Unknown"; the status is cleared.
    QTest::newRow("error keeps the partial reply")
        << QStringList{uR"({"type":"text","text":"Half"})"_s, uR"({"type":"tool_status","status":"x"})"_s,
                       uR"({"type":"error","error":"boom"})"_s, uR"({"type":"error"})"_s}
        << QStringList{u"assistant/bubble/Half"_s, u"system/bubble/Error: boom"_s,
                       u"system/bubble/Error: Unknown"_s}
        << absent << absent << QString();
    // A session event sets the current id, which turnEvents checks for this row; an unknown type
    // changes nothing.
    QTest::newRow("session and unknown kinds")
        << QStringList{uR"({"type":"session","id":"s-77"})"_s, uR"({"type":"mystery","text":"x"})"_s}
        << QStringList{} << absent << absent << QString();
}

void TestChatController::turnEvents()
{
    QFETCH(QStringList, events);
    ChatFixture x;
    // The reply text is carried by reference across the events, as within a single turn.
    QString reply;
    for (const QString &e : events)
        x.chat.handleEvent(makeEvent(e), reply);
    QTEST(summary(x.state), "messages");
    QTEST(optionalText(x.state.toolStatus()), "toolStatus");
    QTEST(optionalText(x.state.planAck()), "planAck");
    QTEST(x.state.chatTypewriter()->fullText(), "typewriterText");
    // Checks that apply to a single row are chosen by the row's data tag.
    if (QByteArray(QTest::currentDataTag()) == "session and unknown kinds")
        QCOMPARE(x.state.currentSessionId(), std::optional<QString>(u"s-77"_s));
    if (QByteArray(QTest::currentDataTag()) == "texts then done") {
        // "done" finishes the reveal at once instead of leaving the typewriter running.
        QVERIFY(!x.state.chatTypewriter()->isRevealing());
        QCOMPARE(x.state.chatTypewriter()->displayedText(), u"Hello big world"_s);
    }
    // No tool ran for a call that lacks its id or name.
    QCOMPARE(x.chat.toolCallsInFlight(), 0);
    // Also nothing was posted back to the service as a tool result.
    QCOMPARE(x.f.fake.count("POST", "/api/tool-result"), 0);
    if (QByteArray(QTest::currentDataTag()) == "connect prompts") {
        const ChatMessage &m = x.state.messages()->messages().front();
        // The first prompt row keeps the app it came with in its metadata, which the connect
        // button uses.
        QCOMPARE(m.metadata->value(u"connect_app"_s), u"gmail"_s);
    }
}

void TestChatController::textResetStartsANewReply()
{
    ChatFixture x;
    QString reply;
    x.state.messages()->append(ChatMessage::make(ChatMessage::MessageRole::User, u"hi"_s));
    // The first text starts a streaming assistant bubble.
    x.chat.handleEvent(makeEvent(uR"({"type":"text","text":"Draft one"})"_s), reply);
    // text_reset removes that bubble and clears the typewriter, so the next text begins a fresh
    // reply.
    x.chat.handleEvent(makeEvent(uR"({"type":"text_reset"})"_s), reply);
    QCOMPARE(summary(x.state), QStringList{u"user/bubble/hi"_s});
    QCOMPARE(x.state.chatTypewriter()->fullText(), QString());
    x.chat.handleEvent(makeEvent(uR"({"type":"text","text":"Second"})"_s), reply);
    x.chat.handleEvent(makeEvent(uR"({"type":"done"})"_s), reply);
    QCOMPARE(summary(x.state), (QStringList{u"user/bubble/hi"_s, u"assistant/bubble/Second"_s}));

    // The removal looks only at the role: a finished assistant message goes too.
    x.chat.removeStreamingAssistantMessage();
    QCOMPARE(summary(x.state), QStringList{u"user/bubble/hi"_s});
    // A second call, when the last row is the user's, changes nothing.
    x.chat.removeStreamingAssistantMessage();
    QCOMPARE(summary(x.state), QStringList{u"user/bubble/hi"_s});
}

void TestChatController::failedSendBecomesSystemMessage()
{
    ChatFixture x;
    x.f.fake.enqueue("POST", "/api/chat", Response::json(500, R"({"error":"down"})"));
    x.chat.setInputText(u"hello"_s);
    // A stale plan note, set so the check below shows a failed send clears it.
    x.state.setPlanAck(u"stale"_s);
    QCoro::waitFor(x.chat.sendMessageAndWait());
    // The error line carries the HTTP status of the failed chat request.
    QCOMPARE(summary(x.state),
             (QStringList{u"user/bubble/hello"_s, u"system/bubble/Error: Chat failed (HTTP 500)"_s}));
    QVERIFY(!x.state.isStreaming());
    QVERIFY(!x.state.planAck());
    QVERIFY(!x.state.toolStatus());

    // A stream cut off after some text: the partial reply stays, the error follows.
    Response cut = Response::stream({sse({uR"({"type":"text","text":"Partial"})"_s})});
    cut.dropConnection = false;
    x.f.fake.enqueue("POST", "/api/chat", cut);
    x.chat.setInputText(u"again"_s);
    QCoro::waitFor(x.chat.sendMessageAndWait());
    // mid(2) skips the first exchange's two rows, leaving only this send's rows to compare.
    QCOMPARE(summary(x.state).mid(2), (QStringList{u"user/bubble/again"_s, u"assistant/bubble/Partial"_s}));
    QVERIFY(!x.state.isStreaming());
}

// A turn ended while its reply still streams, by the user's cancel or because the controller
// goes (the window closed, the app quitting): the request is aborted and the turn's coroutine
// ends, releasing its network reply. A cancelled turn keeps the text received so far, with no
// error line; a destroyed controller leaves the conversation as it was.
void TestChatController::turnEndedMidStream_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::addColumn<QStringList>("after");
    // A cancel finishes the reply with the text received so far and adds no error line.
    QTest::newRow("cancelled") << false
                               << QStringList{u"user/bubble/hello"_s, u"assistant/bubble/Half a"_s};
    // Destroying the controller leaves the bubble still marked streaming with empty content.
    QTest::newRow("controller destroyed")
        << true << QStringList{u"user/bubble/hello"_s, u"assistant/bubble//streaming"_s};
}

void TestChatController::turnEndedMidStream()
{
    QFETCH(bool, destroy);
    ChatFixture x;
    Response open = Response::stream({sse({uR"({"type":"text","text":"Half a"})"_s})});
    // Keeps the connection open after the body, so the turn cannot end unless it is cancelled or
    // its controller is destroyed.
    open.hangAfterBody = true;
    x.f.fake.enqueue("POST", "/api/chat", open);
    // A separate controller rather than x.chat, so that it can be destroyed mid-turn; it is built
    // with default options.
    auto chat = std::make_unique<ChatController>(x.state, *x.f.api, x.tools, x.desktop);
    QSignalSpy finished(chat.get(), &ChatController::turnFinished);
    chat->setInputText(u"hello"_s);
    chat->sendMessage();
    // Waits until the first text has arrived and reached the typewriter.
    QTRY_COMPARE(x.state.chatTypewriter()->fullText(), u"Half a"_s);
    QVERIFY(chat->isTurnRunning());
    // Exactly one reply object lives under the network manager: the open chat request.
    QCOMPARE(x.f.network.findChildren<QNetworkReply *>().size(), 1);

    if (destroy) {
        chat.reset();
    } else {
        chat->cancelTurn();
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!chat->isTurnRunning());
        QVERIFY(!x.state.isStreaming());
    }
    // Every reply object is gone, showing the aborted turn released its request.
    QTRY_VERIFY(x.f.network.findChildren<QNetworkReply *>().isEmpty());
    QTEST(summary(x.state), "after");
}

void TestChatController::toolCallsRunLocallyAndPostResults()
{
    ChatFixture x;
    // Two calls in flight at once: the slow one started first finishes last; the stream goes
    // on meanwhile and ends before either result is posted.
    const QStringList events{
        uR"J({"type":"tool_call","callId":"slow","tool":"run_command","arguments":{"command":"sleep 0.6; echo slow-$((40+2))"}})J"_s,
        uR"({"type":"tool_call","callId":"fast","tool":"run_command","arguments":{"command":"echo fast >&2; exit 3"}})"_s,
        uR"({"type":"tool_call","callId":"bad","tool":"no_such_tool"})"_s,
        uR"({"type":"text","text":"Working on it"})"_s,
        uR"({"type":"done"})"_s,
    };
    // All five events come in one streamed response.
    x.f.fake.enqueue("POST", "/api/chat", Response::stream({sse(events)}));
    x.chat.setInputText(u"run things"_s);
    // The turn ends on "done" without waiting for the tool calls.
    QCoro::waitFor(x.chat.sendMessageAndWait());
    // The turn is over while the slow command still runs.
    QVERIFY(x.chat.toolCallsInFlight() >= 1);
    // Fewer than three results have been posted at this point, because the slow command is still
    // running.
    QVERIFY(x.f.fake.count("POST", "/api/tool-result") < 3);
    QVERIFY(waitUntil([&] { return x.chat.toolCallsInFlight() == 0; }));

    const auto posts = x.f.fake.requestsTo("POST", "/api/tool-result");
    // One post per call, including the unknown tool.
    QCOMPARE(posts.size(), 3);
    QStringList order;
    QHash<QString, QJsonObject> byId;
    // Records the order of posting and keys each body by its callId.
    for (const auto &p : posts) {
        const QJsonObject o = QJsonDocument::fromJson(p.body).object();
        order << o.value("callId"_L1).toString();
        byId.insert(o.value("callId"_L1).toString(), o);
    }
    // The slow call was started first but posted last: each result is posted when its own call
    // finishes, not in call order.
    QCOMPARE(order.last(), u"slow"_s);
    // The shell evaluates $((40+2)), so "slow-42" proves the command really ran in a shell.
    QCOMPARE(byId[u"slow"_s].value("result"_L1).toString().trimmed(), u"slow-42"_s);
    // The fast command writes to stderr and exits 3; its output may come back as the result or
    // inside the error.
    QVERIFY(byId[u"fast"_s].value("result"_L1).toString().contains(u"fast"_s) ||
            byId[u"fast"_s].value("error"_L1).toString().contains(u"fast"_s));
    // A tool the executor does not know is answered with an error field.
    QVERIFY(byId[u"bad"_s].contains("error"_L1));
    QVERIFY(posts.first().hasHeader("authorization"));
}

// The "Run agent actions" setting: which actions wait for the person, what the card shows,
// and what the agent hears. A denied action never runs and answers that the user declined.
void TestChatController::actionGate_data()
{
    QTest::addColumn<QString>("setting"); // the stored value; empty: never set
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QVariantMap>("arguments");
    QTest::addColumn<QString>("detail"); // what the card shows; empty: no card
    QTest::addColumn<bool>("allow");
    QTest::addColumn<QString>("posted"); // "result: ..." or "error: ..."

    const QVariantMap command{{u"command"_s, u"printf ran"_s}};
    const QVariantMap write{{u"path"_s, u"~/never/written.txt"_s}, {u"content"_s, u"x"_s}};
    const QVariantMap copy{{u"text"_s, u"hi"_s}};
    // The exact error text the agent receives for a denied action.
    const QString declined = u"error: The user declined this action; it was not run."_s;
    // With the setting never stored, commands run with no card.
    QTest::newRow("default runs commands") << QString() << u"run_command"_s << command << QString()
                                           << true << u"result: ran"_s;
    // An unrecognised stored value behaves like the default.
    QTest::newRow("unknown value runs automatically")
        << u"sometimes"_s << u"run_command"_s << command << QString() << true << u"result: ran"_s;
    // This mode asks before commands; the card shows the command text.
    QTest::newRow("changes: command allowed") << u"ask_before_changes"_s << u"run_command"_s
                                              << command << u"printf ran"_s << true
                                              << u"result: ran"_s;
    QTest::newRow("changes: command denied") << u"ask_before_changes"_s << u"run_command"_s
                                             << command << u"printf ran"_s << false << declined;
    // The card for a file write shows its path; denying it means the file is never created, which
    // actionGate checks at its end.
    QTest::newRow("changes: file write denied")
        << u"ask_before_changes"_s << u"write_project_file"_s << write
        << u"~/never/written.txt"_s << false << declined;
    // Copying to the clipboard is not treated as a change, so it runs without a card.
    QTest::newRow("changes: clipboard runs") << u"ask_before_changes"_s << u"copy_to_clipboard"_s
                                             << copy << QString() << true
                                             << u"result: Copied to clipboard: hi"_s;
    // In this mode even the clipboard waits, and the card shows the arguments as compact JSON.
    QTest::newRow("every action: clipboard asks")
        << u"ask_before_every_action"_s << u"copy_to_clipboard"_s << copy << u"{\"text\":\"hi\"}"_s
        << false << declined;
}

void TestChatController::actionGate()
{
    QFETCH(QString, setting);
    QFETCH(QString, tool);
    QFETCH(QVariantMap, arguments);
    QFETCH(QString, detail);
    QFETCH(bool, allow);
    QFETCH(QString, posted);

    // Built by hand rather than with ChatFixture, because the gate has to go into the controller's
    // Options before the controller is constructed.
    ClientFixture f;
    f.signIn();
    f.fake.setDefault("POST", "/api/tool-result", Response::json(200, R"({"ok":true})"));
    // An empty setting column means the key is never written, which is the default case.
    if (!setting.isEmpty())
        f.settings.setValue(QString::fromLatin1(AgentActionGate::kSetting), setting);
    AppState state(f.settings, *f.api);
    velmora::PosixProcessLauncher commands;
    RecordingProcessLauncher processes{&commands};
    FakeClipboard clipboard;
    FakeDesktopLauncher desktop;
    FakeScreenCapture screen;
    FakeKeyInjector keys;
    LocalToolExecutor tools(LocalToolPorts{processes, clipboard, desktop, screen, keys});
    // The gate reads the mode from the same settings the key was written to.
    AgentActionGate gate(f.settings);
    ChatController::Options options;
    options.actionGate = &gate;
    ChatController chat(state, *f.api, tools, desktop, options);

    // The call is started without waiting, so a card can appear and be answered while it is
    // pending.
    auto call = chat.runToolCall(u"c1"_s, tool, arguments);
    if (!detail.isEmpty()) {
        // The card shows up asynchronously, hence the wait.
        QVERIFY(waitUntil([&] { return gate.pending().size() == 1; }));
        const QVariantMap card = gate.pending().first().toMap();
        QCOMPARE(card.value(u"callId"_s).toString(), u"c1"_s);
        QCOMPARE(card.value(u"detail"_s).toString(), detail);
        // Nothing runs or is answered while the card waits.
        QTest::qWait(50);
        QCOMPARE(f.fake.count("POST", "/api/tool-result"), 0);
        // Answering the card lets the waiting call go on, either running the tool or posting the
        // refusal.
        allow ? gate.allow(u"c1"_s) : gate.deny(u"c1"_s);
        QVERIFY(gate.pending().isEmpty());
    } else {
        QVERIFY(gate.pending().isEmpty());
    }
    QCoro::waitFor(std::move(call));
    const auto posts = f.fake.requestsTo("POST", "/api/tool-result");
    // Exactly one result per call, whether the action ran or was declined.
    QCOMPARE(posts.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(posts.first().body).object();
    // Reduces the body to the "error: ..." or "result: ..." form that the rows use.
    const QString answer = body.contains(u"error"_s)
                               ? u"error: "_s + body.value(u"error"_s).toString()
                               : u"result: "_s + body.value(u"result"_s).toString();
    QCOMPARE(answer, posted);
    // Checked for every row; only the denied write row ever names this path.
    QVERIFY(!QFileInfo::exists(QDir::homePath() + u"/never/written.txt"_s));
}

void TestChatController::sessionsListedAndSwitched()
{
    ChatFixture x;
    // The second session has only an id, so its entry tests missing fields.
    x.f.fake.enqueue("GET", "/api/sessions",
                     Response::json(200, R"([{"id":"s1","preview":"Trip plans","messageCount":4,"updated":"2026-01-01T10:00:00Z"},{"id":"s2"}])"));
    QSignalSpy loaded(&x.chat, &ChatController::sessionsChanged);
    // Opening the list is what starts the sessions fetch.
    x.chat.setShowSessionList(true);
    QVERIFY(loaded.wait(5000));
    QCOMPARE(x.chat.sessions().size(), 2);
    const QVariantMap first = x.chat.sessions().first().toMap();
    QCOMPARE(first.value(u"preview"_s).toString(), u"Trip plans"_s);
    QCOMPARE(first.value(u"messageCount"_s).toInt(), 4);
    // Fields absent from the service's entry are left out of its map rather than set to empty.
    QVERIFY(!x.chat.sessions().last().toMap().contains(u"preview"_s));

    x.f.fake.enqueue("GET", "/api/sessions/s1/messages",
                     Response::json(200, R"([{"id":"m1","role":"user","content":"Where to?"},{"id":"m2","role":"assistant","content":"Lisbon"}])"));
    QSignalSpy reset(x.state.messages(), &ChatMessageModel::messagesChanged);
    // Selecting closes the list and sets the session id at once; the messages arrive later, hence
    // the wait on the model's signal.
    x.chat.selectSession(u"s1"_s);
    QVERIFY(!x.chat.showSessionList());
    QCOMPARE(x.state.currentSessionId(), std::optional<QString>(u"s1"_s));
    QVERIFY(reset.wait(5000));
    QCOMPARE(summary(x.state), (QStringList{u"user/bubble/Where to?"_s, u"assistant/bubble/Lisbon"_s}));

    // Failures: an empty list, and an empty conversation with the id kept.
    x.f.fake.enqueue("GET", "/api/sessions", Response::json(500, "{}"));
    x.chat.setShowSessionList(true);
    QVERIFY(loaded.wait(5000));
    QVERIFY(x.chat.sessions().isEmpty());
    // A failed message fetch leaves an empty conversation and keeps the selected id.
    x.f.fake.enqueue("GET", "/api/sessions/s2/messages", Response::json(500, "{}"));
    x.chat.selectSession(u"s2"_s);
    QVERIFY(reset.wait(5000));
    QCOMPARE(x.state.messages()->count(), 0);
    QCOMPARE(x.state.currentSessionId(), std::optional<QString>(u"s2"_s));

    // A new conversation clears the id, and with it the stored settings key.
    x.chat.newConversation();
    QVERIFY(!x.state.currentSessionId());
    QVERIFY(!x.f.settings.contains(u"currentSessionId"_s));
}

void TestChatController::connectFlow_data()
{
    QTest::addColumn<QList<Response>>("connectAnswers");
    QTest::addColumn<QList<Response>>("statusAnswers");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("checks");

    const Response no = Response::json(200, R"({"connected":false,"app":"gmail"})");
    const Response yes = Response::json(200, R"({"connected":true,"app":"gmail"})");
    // The connect route's answer with the address to open for signing in.
    const Response url = Response::json(200, R"({"url":"https://auth.example.org/gmail"})");
    // The page is opened, and status is polled until the third answer reports connected.
    QTest::newRow("connected on the third check") << QList<Response>{url} << QList<Response>{no, no, yes}
                                                  << true << true << 3;
    // When the connect request fails, nothing is opened and status is never polled.
    QTest::newRow("connect fails") << QList<Response>{Response::json(500, "{}")} << QList<Response>{}
                                   << false << false << 0;
    // An answer without a url opens nothing and polls nothing.
    QTest::newRow("no url") << QList<Response>{Response::json(200, R"({"mock":true})")}
                            << QList<Response>{} << false << false << 0;
    // A url that does not parse is not opened either.
    QTest::newRow("invalid url") << QList<Response>{Response::json(200, R"({"url":"http://[bad"})")}
                                 << QList<Response>{} << false << false << 0;
    // The first failed status check ends the polling, leaving the flow not connected.
    QTest::newRow("status call fails") << QList<Response>{url}
                                       << QList<Response>{no, Response::json(500, "{}")} << true
                                       << false << 2;
    // Thirty-one answers are queued but only thirty checks happen, which shows the polling stops
    // at thirty.
    QList<Response> thirty;
    for (int i = 0; i < 31; ++i)
        thirty << no;
    QTest::newRow("gives up after 30 checks") << QList<Response>{url} << thirty << true << false << 30;
}

void TestChatController::connectFlow()
{
    QFETCH(QList<Response>, connectAnswers);
    QFETCH(QList<Response>, statusAnswers);
    ChatFixture x;
    for (const Response &r : connectAnswers)
        x.f.fake.enqueue("GET", "/api/integrations/gmail/connect", r);
    for (const Response &r : statusAnswers)
        x.f.fake.enqueue("GET", "/api/integrations/gmail/status", r);
    // Flows are kept per message id and app.
    IntegrationConnector *flow = x.chat.connectFlow(u"m1"_s, u"gmail"_s);
    // Asking again returns the same flow object instead of building a new one.
    QCOMPARE(x.chat.connectFlow(u"m1"_s, u"gmail"_s), flow);
    auto run = flow->run();
    // The flow reports connecting as soon as run() starts, before any answer arrives.
    QVERIFY(flow->isConnecting());
    QCoro::waitFor(std::move(run));
    QVERIFY(!flow->isConnecting());
    // Whether the sign-in page was handed to the desktop launcher.
    QTEST(!x.desktop.openedUrls.isEmpty(), "opened");
    QTEST(flow->isConnected(), "connected");
    QTEST(x.f.fake.count("GET", "/api/integrations/gmail/status"), "checks");
}

void TestChatController::connectStateShowsInTheMessageList()
{
    // The prompt's row follows its flow: connecting while the flow runs, connected after;
    // other rows never change.
    ChatFixture x;
    x.state.messages()->append(ChatMessage::make(ChatMessage::MessageRole::User, u"hi"_s));
    ChatMessage prompt = ChatMessage::make(ChatMessage::MessageRole::System, u"🔗 Connect"_s);
    // The metadata links this row to the gmail flow.
    prompt.metadata = QMap<QString, QString>{{u"connect_app"_s, u"gmail"_s}};
    x.state.messages()->append(prompt);
    const QModelIndex row = x.state.messages()->index(1);
    QSignalSpy changed(x.state.messages(), &QAbstractItemModel::dataChanged);
    x.f.fake.enqueue("GET", "/api/integrations/gmail/connect",
                     Response::json(200, R"({"url":"https://auth.example.org/gmail"})"));
    x.f.fake.enqueue("GET", "/api/integrations/gmail/status",
                     Response::json(200, R"({"connected":true,"app":"gmail"})"));

    // Starts the flow for the prompt's message id, which ties the row to the flow.
    x.chat.connectApp(prompt.id, u"gmail"_s);
    // The row shows connecting at once, before any answer has arrived.
    QVERIFY(row.data(ChatMessageModel::IsConnectingRole).toBool());
    QVERIFY(!row.data(ChatMessageModel::IsConnectedRole).toBool());
    x.chat.connectApp(prompt.id, u"gmail"_s); // a second press while running does nothing
    QTRY_VERIFY(row.data(ChatMessageModel::IsConnectedRole).toBool());
    QVERIFY(!row.data(ChatMessageModel::IsConnectingRole).toBool());
    // A single connect request shows the second press did not start another flow.
    QCOMPARE(x.f.fake.count("GET", "/api/integrations/gmail/connect"), 1);
    QVERIFY(!changed.isEmpty());
    // Every change signal covered exactly the prompt's row, never another.
    for (const QList<QVariant> &signal : changed) {
        QCOMPARE(signal.at(0).toModelIndex(), row);
        QCOMPARE(signal.at(1).toModelIndex(), row);
    }

    // The state stays with the message across a session switch and back.
    const auto messages = x.state.messages()->messages();
    // Clearing and restoring the list mimics a session switch; the connected state follows the
    // message id, so it comes back with the message.
    x.state.messages()->setMessages({});
    x.state.messages()->setMessages(messages);
    QVERIFY(x.state.messages()->index(1).data(ChatMessageModel::IsConnectedRole).toBool());
    // The user's row, with no connect metadata, never reports connected.
    QVERIFY(!x.state.messages()->index(0).data(ChatMessageModel::IsConnectedRole).toBool());
}

// --- presentation ---------------------------------------------------------------------------

void TestChatController::relativeTime_data()
{
    QTest::addColumn<QString>("iso");
    QTest::addColumn<QString>("expected");
    // A fixed "now" at noon UTC, so the results do not depend on when the test runs.
    const QDateTime now = QDateTime::fromString(u"2026-03-10T12:00:00Z"_s, Qt::ISODate);
    const auto ago = [&](qint64 s) { return now.addSecs(-s).toString(Qt::ISODate); };
    // Under 60 s reads "just now"; from 60 s, whole minutes rounded down, so 3599 s gives 59m.
    QTest::newRow("59 s") << ago(59) << u"just now"_s;
    QTest::newRow("60 s") << ago(60) << u"1m ago"_s;
    QTest::newRow("3599 s") << ago(3599) << u"59m ago"_s;
    // From an hour, whole hours up to 23h; from a day, days up to six.
    QTest::newRow("3600 s") << ago(3600) << u"1h ago"_s;
    QTest::newRow("86399 s") << ago(86399) << u"23h ago"_s;
    QTest::newRow("6 days") << ago(6 * 86400) << u"6d ago"_s;
    // Seven days and more switch to the "MMM d" month-and-day form.
    QTest::newRow("7 days") << ago(7 * 86400) << u"Mar 3"_s;
    // A time in the future also reads "just now".
    QTest::newRow("future") << ago(-500) << u"just now"_s;
    // Fractional seconds are parsed: half a second more than 60 s before now gives "1m ago".
    QTest::newRow("fractional seconds") << u"2026-03-10T11:58:59.500Z"_s << u"1m ago"_s;
    // The offset is honoured: 13:00 at +02:00 is 11:00 UTC, one hour before noon.
    QTest::newRow("offset") << u"2026-03-10T13:00:00+02:00"_s << u"1h ago"_s;
    // Text that does not parse as a date-time is returned unchanged, and so is a date with no
    // time.
    QTest::newRow("unparsable") << u"yesterday"_s << u"yesterday"_s;
    QTest::newRow("date only") << u"2026-03-01"_s << u"2026-03-01"_s;
}

void TestChatController::relativeTime()
{
    QFETCH(QString, iso);
    const QDateTime now = QDateTime::fromString(u"2026-03-10T12:00:00Z"_s, Qt::ISODate);
    // The "MMM d" form is a local date; noon UTC is the same day in every zone but the
    // extremes, which CI does not use.
    QTEST(chat::relativeTime(iso, now), "expected");
}

void TestChatController::toolGrouping()
{
    const QString json = uR"([
        {"tool":"read_file","service":"files","status":"done"},
        {"tool":"search","summary":"Searched the web"},
        {"tool":"write_file","service":"files","status":"failed"},
        {"tool":"list","service":"github"}])"_s;
    // Groups keep the order in which each service first appears; both "files" tools join one
    // group.
    const auto groups = chat::groupedTools(json);
    QCOMPARE(groups.size(), 3);
    QCOMPARE(groups[0].service, u"files"_s);
    QCOMPARE(groups[0].items.size(), 2);
    QCOMPARE(groups[0].items[1].toMap().value(u"tool"_s).toString(), u"write_file"_s);
    // Entries without a service fall into a group named "tool".
    QCOMPARE(groups[1].service, u"tool"_s);
    QCOMPARE(groups[2].service, u"github"_s);
    // The count includes every entry, whatever its group.
    QCOMPARE(chat::toolCount(json), 4);
    QVERIFY(chat::groupedTools(u"not json"_s).isEmpty());
    // An entry without "tool" is dropped, so this list yields no groups.
    QVERIFY(chat::groupedTools(uR"([{"service":"x"}])"_s).isEmpty()); // "tool" is required
    QCOMPARE(chat::toolCountText(1), u"1 tool used"_s);
    QCOMPARE(chat::toolCountText(2), u"2 tools used"_s);
}

void TestChatController::appPresentation_data()
{
    QTest::addColumn<QString>("app");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("name");
    // Matching ignores case, so "Gmail" and "GOOGLECALENDAR" find their known apps.
    QTest::newRow("gmail") << u"Gmail"_s << u"envelope.fill"_s << u"Gmail"_s;
    QTest::newRow("calendar") << u"calendar"_s << u"calendar"_s << u"Google Calendar"_s;
    QTest::newRow("googlecalendar") << u"GOOGLECALENDAR"_s << u"calendar"_s << u"Google Calendar"_s;
    QTest::newRow("github") << u"github"_s << u"chevron.left.forwardslash.chevron.right"_s << u"GitHub"_s;
    QTest::newRow("drive") << u"googledrive"_s << u"folder.fill"_s << u"Google Drive"_s;
    // An unknown app gets the generic icon and its name capitalised word by word at spaces.
    QTest::newRow("two words") << u"hub spot"_s << u"puzzlepiece.fill"_s << u"Hub Spot"_s;
    // Underscores do not split words, so only the first letter is capitalised.
    QTest::newRow("underscore") << u"jira_cloud"_s << u"puzzlepiece.fill"_s << u"Jira_Cloud"_s;
}

void TestChatController::appPresentation()
{
    QFETCH(QString, app);
    QTEST(chat::appIcon(app), "icon");
    QTEST(chat::appName(app), "name");

    const QUrl base(u"https://favicons.invalid/lookup"_s);
    // A favicon URL is the lookup base with the app's domain and a size of 64 in the query.
    QCOMPARE(chat::faviconURL(u"Slack"_s, base).toString(),
             u"https://favicons.invalid/lookup?domain=slack.com&sz=64"_s);
    // "drive" is an alias that leads to the same favicon as "googledrive".
    QCOMPARE(chat::faviconURL(u"drive"_s, base), chat::faviconURL(u"googledrive"_s, base));
    // An app with no known domain has no favicon.
    QVERIFY(chat::faviconURL(u"terminal"_s, base).isEmpty());
    QCOMPARE(chat::fallbackIcon(u"Terminal"_s), u"terminal.fill"_s);
    // An empty name falls back to the wrench icon.
    QCOMPARE(chat::fallbackIcon(QString()), u"wrench.fill"_s);
}

void TestChatController::messageModel()
{
    ChatMessageModel model;
    // The tester checks the model's invariants after every change and reports failures through
    // QtTest.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.append(ChatMessage::make(ChatMessage::MessageRole::User, u"a"_s));
    ChatMessage prompt = ChatMessage::make(ChatMessage::MessageRole::System, u"🔗 x"_s);
    // A row with both keys counts as a connect prompt, so connect_app takes precedence over
    // tool_summary.
    prompt.metadata = QMap<QString, QString>{{u"connect_app"_s, u"slack"_s}, {u"tool_summary"_s, u"true"_s}};
    model.append(prompt);
    const QModelIndex second = model.index(1);
    QCOMPARE(second.data(ChatMessageModel::KindRole).toString(), u"connectPrompt"_s);
    QCOMPARE(second.data(ChatMessageModel::ConnectAppRole).toString(), u"slack"_s);
    QCOMPARE(second.data(ChatMessageModel::RoleRole).toString(), u"system"_s);
    // This name is the one QML uses to read the role.
    QCOMPARE(model.roleNames().value(ChatMessageModel::IsStreamingRole), QByteArray("isStreaming"));
    // Replaces the row in place; the new streaming flag is visible through the model.
    model.replaceAt(1, ChatMessage::make(ChatMessage::MessageRole::Assistant, u"b"_s, true));
    QVERIFY(model.index(1).data(ChatMessageModel::IsStreamingRole).toBool());
    model.removeLast();
    // Removing and clearing also run under the tester's checks.
    model.setMessages({});
    QCOMPARE(model.rowCount(), 0);
}

void TestChatController::messageModelShownValues_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("metadataKey");
    QTest::addColumn<QString>("metadataValue");
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<QString>("displayText");
    QTest::addColumn<int>("toolCount");
    QTest::addColumn<QString>("toolCountText");
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QString>("appIcon");

    // Two tools, one with a service and one without.
    const QString tools = uR"([{"tool":"a"},{"tool":"b","service":"files"}])"_s;
    // A finished assistant reply is shown as rendered inline markdown: bold becomes <b>, angle
    // brackets are escaped and the whole is wrapped in a pre-wrap span.
    QTest::newRow("finished reply is rich text")
        << u"assistant"_s << u"**hi** <there>"_s << QString() << QString() << false
        << u"<span style=\"white-space: pre-wrap;\"><b>hi</b> &lt;there&gt;</span>"_s << 0
        << QString() << QString() << QString();
    // A streaming reply's row shows no text of its own.
    QTest::newRow("streaming reply shows nothing of its own")
        << u"assistant"_s << u"**hi**"_s << QString() << QString() << true << QString() << 0
        << QString() << QString() << QString();
    // User text is shown exactly as typed, with no markdown rendering.
    QTest::newRow("user text stays plain")
        << u"user"_s << u"**hi** <b>"_s << QString() << QString() << false << u"**hi** <b>"_s << 0
        << QString() << QString() << QString();
    // A summary row shows its raw JSON as its text and counts two tools.
    QTest::newRow("tool summary") << u"system"_s << tools << u"tool_summary"_s << u"true"_s << false
                                  << tools << 2 << u"2 tools used"_s << QString() << QString();
    // JSON that does not decode counts zero tools, yet the row still reads "0 tools used".
    QTest::newRow("undecodable tool summary")
        << u"system"_s << u"not json"_s << u"tool_summary"_s << u"true"_s << false << u"not json"_s
        << 0 << u"0 tools used"_s << QString() << QString();
    // A connect prompt gets the app's display name and icon.
    QTest::newRow("connect prompt")
        << u"system"_s << u"🔗 Connect"_s << u"connect_app"_s << u"googlecalendar"_s << false
        << u"🔗 Connect"_s << 0 << QString() << u"Google Calendar"_s << u"calendar"_s;
    // An assistant reply that happens to hold tool JSON is rendered as markdown and gets no count.
    QTest::newRow("tool count only for summaries")
        << u"assistant"_s << tools << QString() << QString() << false << renderInlineMarkdown(tools)
        << 0 << QString() << QString() << QString();
}

void TestChatController::messageModelShownValues()
{
    QFETCH(QString, role);
    QFETCH(QString, content);
    QFETCH(QString, metadataKey);
    QFETCH(QString, metadataValue);
    QFETCH(bool, streaming);

    ChatMessageModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Any role column other than "assistant" or "user" is made a system message.
    const auto messageRole = role == u"assistant" ? ChatMessage::MessageRole::Assistant
                             : role == u"user"    ? ChatMessage::MessageRole::User
                                                  : ChatMessage::MessageRole::System;
    ChatMessage message = ChatMessage::make(messageRole, content, streaming);
    if (!metadataKey.isEmpty())
        message.metadata = QMap<QString, QString>{{metadataKey, metadataValue}};
    model.append(message);
    const QModelIndex row = model.index(0);
    QTEST(row.data(ChatMessageModel::DisplayTextRole).toString(), "displayText");
    QTEST(row.data(ChatMessageModel::ToolCountRole).toInt(), "toolCount");
    QTEST(row.data(ChatMessageModel::ToolCountTextRole).toString(), "toolCountText");
    QTEST(row.data(ChatMessageModel::ConnectAppNameRole).toString(), "appName");
    QTEST(row.data(ChatMessageModel::ConnectAppIconRole).toString(), "appIcon");
    // The groups list is empty exactly when the tool count is zero.
    QCOMPARE(row.data(ChatMessageModel::ToolGroupsRole).toList().isEmpty(),
             row.data(ChatMessageModel::ToolCountRole).toInt() == 0);
    QVERIFY(!row.data(ChatMessageModel::IsConnectingRole).toBool());
    QVERIFY(!row.data(ChatMessageModel::IsConnectedRole).toBool());
    const QHash<int, QByteArray> names = model.roleNames();
    // Each role name must exist, because QML reads these roles by name.
    for (const char *name : {"displayText", "toolGroups", "toolCount", "toolCountText",
                             "connectAppName", "connectAppIcon", "isConnecting", "isConnected"})
        QVERIFY2(std::ranges::find(names, QByteArray(name)) != names.end(), name);
}

void TestChatController::messageModelToolRows()
{
    // Each tool row of a summary: grouped by service, its label, whether it worked and its
    // icon (a favicon for known services at the lookup address, else a symbol).
    ChatMessageModel model;
    ChatMessage summary = ChatMessage::make(ChatMessage::MessageRole::System, uR"([
        {"tool":"send","service":"slack","summary":"Posted to #team","status":"done"},
        {"tool":"run_command","service":"terminal","status":"failed"},
        {"tool":"lookup","summary":""},
        {"tool":"history","service":"slack","status":"done"}])"_s);
    summary.metadata = QMap<QString, QString>{{u"tool_summary"_s, u"true"_s}};
    model.append(summary);
    // Re-reads the role on each call, so later calls see the lookup base set below.
    auto groups = [&] { return model.index(0).data(ChatMessageModel::ToolGroupsRole).toList(); };
    auto item = [&](int group, int index) {
        return groups()[group].toMap().value(u"items"_s).toList()[index].toMap();
    };

    // Before a lookup base is set, no row has a favicon.
    QVERIFY(item(0, 0).value(u"favicon"_s).toUrl().isEmpty()); // no lookup address yet
    model.setFaviconLookupBase(QUrl(u"https://favicons.invalid/lookup"_s));
    // Three groups: slack with two items, terminal, and the entry without a service under "tool".
    QCOMPARE(groups().size(), 3);
    QCOMPARE(groups()[0].toMap().value(u"service"_s).toString(), u"slack"_s);
    QCOMPARE(groups()[0].toMap().value(u"items"_s).toList().size(), 2);
    QCOMPARE(groups()[2].toMap().value(u"service"_s).toString(), u"tool"_s);

    // The label is the summary when there is one; the history item has none and shows its tool
    // name.
    QCOMPARE(item(0, 0).value(u"label"_s).toString(), u"Posted to #team"_s);
    // Only status "done" counts as succeeded.
    QVERIFY(item(0, 0).value(u"succeeded"_s).toBool());
    QCOMPARE(item(0, 0).value(u"favicon"_s).toUrl().toString(),
             u"https://favicons.invalid/lookup?domain=slack.com&sz=64"_s);
    QCOMPARE(item(0, 1).value(u"label"_s).toString(), u"history"_s);

    QCOMPARE(item(1, 0).value(u"label"_s).toString(), u"run_command"_s);
    QVERIFY(!item(1, 0).value(u"succeeded"_s).toBool());
    // Terminal has no favicon, so the row offers a symbol instead.
    QVERIFY(item(1, 0).value(u"favicon"_s).toUrl().isEmpty());
    QCOMPARE(item(1, 0).value(u"fallbackIcon"_s).toString(), u"terminal.fill"_s);

    // An empty summary is shown as empty, not replaced by the tool's name; no status is not
    // success.
    QCOMPARE(item(2, 0).value(u"label"_s).toString(), QString());
    QVERIFY(!item(2, 0).value(u"succeeded"_s).toBool());
    QCOMPARE(item(2, 0).value(u"fallbackIcon"_s).toString(), u"wrench.fill"_s);
}

void TestChatController::streamingParagraphs()
{
    // The paragraphs always join back into the shown text; growth touches only the end.
    TypewriterManager typewriter([] { return 2; });
    // The paragraph model follows the typewriter's shown text.
    StreamingParagraphs paragraphs(typewriter);
    QAbstractItemModelTester tester(&paragraphs,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    const auto joined = [&] {
        QStringList parts;
        for (int i = 0; i < paragraphs.rowCount(); ++i)
            parts << paragraphs.index(i).data(StreamingParagraphs::TextRole).toString();
        return parts.join(u'\n');
    };
    QSignalSpy resets(&paragraphs, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&paragraphs, &QAbstractItemModel::dataChanged);
    // Splitting at newlines gives four paragraphs, the third empty because of the blank line.
    typewriter.startRevealing(u"one **two** three\nfour five\n\nsix seven eight"_s);
    // Resets caused by starting the reveal are counted here, so any later rebuild would show.
    const int resetsAtStart = int(resets.size());
    while (typewriter.isRevealing()) {
        // Ticks are driven by hand, so the test runs without timers.
        typewriter.tick();
        // After every tick, the paragraphs must join back into exactly the shown text.
        QCOMPARE(joined(), typewriter.displayedText());
    }
    QCOMPARE(paragraphs.rowCount(), 4);
    QCOMPARE(resets.size(), resetsAtStart); // grew in place, never rebuilt
    QVERIFY(!changes.isEmpty());
    // The HTML role holds the paragraph's text rendered as inline markdown.
    QCOMPARE(paragraphs.index(0).data(StreamingParagraphs::HtmlRole).toString(),
             renderInlineMarkdown(u"one **two** three"_s));
    QCOMPARE(paragraphs.index(2).data(StreamingParagraphs::TextRole).toString(), QString());

    // The extension adds to the last paragraph and then begins a new one.
    typewriter.extendText(u" nine\nten"_s);
    typewriter.finishNow();
    QCOMPARE(joined(), typewriter.displayedText());
    // A reset of the typewriter empties the model.
    typewriter.reset();
    QCOMPARE(paragraphs.rowCount(), 0);
    typewriter.startRevealing(u"fresh"_s);
    typewriter.finishNow();
    QCOMPARE(joined(), u"fresh"_s);
}

// --- against the local agent service --------------------------------------------------------

void TestChatController::wholeTurnsAgainstLocalService()
{
#ifndef VELMORA_DEVSERVER_PATH
    // Without the build define there is no local service to run, so the test is skipped.
    QSKIP("the local agent service is not part of this build");
#else
    LocalService service(QStringLiteral(VELMORA_DEVSERVER_PATH));
    // start() returns an error text, empty on success.
    const QString failure = service.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The fixture is pointed at the local service instead of the fake.
    ChatFixture x(service.baseUrl());
    const QString signedUp = signUp(x, u"chat@example.org"_s);
    QVERIFY2(signedUp.isEmpty(), qPrintable(signedUp));

    // Runs the whole start-up against the real service: connection check and tones.
    QCoro::waitFor(x.state.startAndWait());
    QVERIFY(x.state.isConnected());
    QVERIFY(!x.state.tones()->availableTones().empty());

    // A turn whose command runs here; the agent's answer quotes the tool's output.
    x.chat.setInputText(u"run `echo velmora-$((6*7))`"_s);
    // The turn ends before its tool calls do, so the next line waits for them.
    QCoro::waitFor(x.chat.sendMessageAndWait());
    QVERIFY(waitUntil([&] { return x.chat.toolCallsInFlight() == 0; }));
    QVERIFY(x.state.currentSessionId().has_value());
    const auto &messages = x.state.messages()->messages();
    QVERIFY(messages.size() >= 2);
    // The reply is the last row, or the second-to-last when another row follows it.
    const ChatMessage &answer = messages.back().role == ChatMessage::MessageRole::Assistant
                                    ? messages.back()
                                    : messages[messages.size() - 2];
    QCOMPARE(answer.role, ChatMessage::MessageRole::Assistant);
    QVERIFY2(!answer.isStreaming, qPrintable(summary(x.state).join(u'\n')));
    // The shell works out 6*7, so "velmora-42" in the answer shows the command ran here and its
    // output reached the agent.
    QVERIFY2(answer.content.contains(u"velmora-42"_s), qPrintable(answer.content));

    // The session is listed and reloads with its messages.
    const QString session = *x.state.currentSessionId();
    QSignalSpy loaded(&x.chat, &ChatController::sessionsChanged);
    x.chat.setShowSessionList(true);
    QVERIFY(loaded.wait(5000));
    QVERIFY(!x.chat.sessions().isEmpty());
    // Starting a new conversation empties the list before the session is reloaded.
    x.chat.newConversation();
    QCOMPARE(x.state.messages()->count(), 0);
    QSignalSpy reset(x.state.messages(), &ChatMessageModel::messagesChanged);
    x.chat.selectSession(session);
    QVERIFY(reset.wait(5000));
    QVERIFY(x.state.messages()->count() >= 2);
    // The reloaded session starts with the user's message exactly as sent.
    QCOMPARE(x.state.messages()->messages().front().content, u"run `echo velmora-$((6*7))`"_s);
#endif
}

// The local service answering through a model: the model runs a command and reads a file
// through this app's executor, one round trip each, and its final answer quotes both results,
// which it received as tool messages.
void TestChatController::toolRoundTripsThroughAModel()
{
#ifndef VELMORA_DEVSERVER_PATH
    QSKIP("the local agent service is not part of this build");
#else
    // The temporary directory and the notes file are removed when the test ends.
    QTemporaryDir dir;
    const QString notes = dir.filePath(u"notes.txt"_s);
    {
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("remember the milk\n");
    }
    // The fake model answers its requests in order, one script step per request.
    devtest::FakeModel model;
    // The read call's arguments as compact JSON holding the notes file's absolute path.
    const std::string readArgs =
        QJsonDocument(QJsonObject{{u"path"_s, notes}}).toJson(QJsonDocument::Compact).toStdString();
    model.script(std::vector<devtest::FakeScriptStep>{
        [](const QJsonObject &) {
            // First answer: a run_command call together with plan text.
            return devtest::FakeAnswer::tools(
                {{"run_command", R"j({"command":"echo velmora-$((6*7))"})j"}}, "Let me check.");
        },
        [readArgs](const QJsonObject &) {
            // Second answer: a request to read the notes file.
            return devtest::FakeAnswer::tools({{"read_project_file", readArgs}});
        },
        [](const QJsonObject &request) {
            // Third answer: quotes the content of every tool message it received, in order and in
            // brackets, so the reply shows what came back.
            std::string results;
            for (const QJsonValue &m : request.value(u"messages"_s).toArray())
                if (m.toObject().value(u"role"_s) == u"tool"_s)
                    results += "[" + m.toObject().value(u"content"_s).toString().trimmed().toStdString() + "] ";
            return devtest::FakeAnswer::text("The model saw " + results);
        }});

    LocalService service(QStringLiteral(VELMORA_DEVSERVER_PATH));
    // Points the local service at the fake model instead of a real one.
    const QString failure = service.start({u"--llm-url"_s,
                                           QString::fromStdString(model.url()), u"--llm-model"_s,
                                           u"fake-model"_s});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    ChatFixture x(service.baseUrl());
    const QString signedUp = signUp(x, u"model@example.org"_s);
    QVERIFY2(signedUp.isEmpty(), qPrintable(signedUp));

    x.chat.setInputText(u"what does my notes file say?"_s);
    QCoro::waitFor(x.chat.sendMessageAndWait());
    QVERIFY(waitUntil([&] { return x.chat.toolCallsInFlight() == 0; }));
    const auto &messages = x.state.messages()->messages();
    QVERIFY(!messages.empty());
    // The last assistant row with text is taken as the answer.
    const auto answer = std::ranges::find_if(messages.rbegin(), messages.rend(), [](const auto &m) {
        return m.role == ChatMessage::MessageRole::Assistant && !m.content.isEmpty();
    });
    QVERIFY2(answer != messages.rend(), qPrintable(summary(x.state).join(u'\n')));
    // Both results appear in call order, each bracketed and followed by a space.
    QCOMPARE(answer->content, u"The model saw [velmora-42] [remember the milk] "_s);
    QVERIFY(!answer->isStreaming);
    // The plan text before the first call was not left in the reply.
    QVERIFY(!answer->content.contains(u"Let me check."_s));
    // Three model requests: one for each tool round trip and one for the final answer.
    QCOMPARE(model.requests().size(), std::size_t(3));
#endif
}
