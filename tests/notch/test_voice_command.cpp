// The voice command end to end on fakes: a spoken question goes to the agent as a chat
// message, the streamed answer lands in the shared state, the chat, the panel (opened to full)
// and the voice history, and the panel closes again after the answer has been shown, unless
// a newer recording started. Failures say so. Tool calls are run and answered, against the
// real local agent service.
#include "test_classes.h"

#include "conversation/chat_controller.h"
#include "conversation/local_tool_executor.h"
#include "fakes/fake_desktop_launcher.h"
#include "fakes/recording_process_launcher.h"
#include "local_service.h"
#include "notch/voice_command.h"
#include "notch_rig.h"
#include "platform/desktop/posix_process_launcher.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;
using Response = FakeService::Response;
using Mode = NotchState::Mode;
using State = VoiceService::State;

namespace {

// Builds a server-sent-events body: each event string becomes "data: <event>" followed by a blank
// line, so {"a","b"} gives "data: a\n\ndata: b\n\n", and an empty list gives an empty array.
QByteArray sse(const QStringList &events)
{
    QByteArray out;
    for (const QString &e : events)
        out += "data: " + e.toUtf8() + "\n\n";
    return out;
}

// A voice command rig: the notch rig, its panel configured, and a command wired to the voice
// service as the app wires it. Tool calls go to `runTool`.
struct CommandRig
{
    // Members are built in declaration order, so `rig` must stay declared before `command`: the
    // command's dependencies bind to the rig's client, voice service and controller. The lambdas
    // read `runTool`, `toolCalls` and `lines` only when called, after construction. `linger`
    // defaults to 300 ms and is passed to the command.
    explicit CommandRig(const QString &serverUrl = {},
                        std::chrono::milliseconds linger = std::chrono::milliseconds(300))
        : rig(NotchRig::fastOptions(), serverUrl),
          command(VoiceCommand::Dependencies{
              *rig.client.api, *rig.voice, *rig.controller,
              [this](QString callId, QString tool, QVariantMap arguments) {
                  // Every tool call is recorded as "callId tool", even when no runner is set; the
                  // local-service test checks the suffixes " run_command" and " open_app".
                  toolCalls << callId + u' ' + tool;
                  // `runTool` starts empty, so the fake-server tests only record calls and run
                  // nothing.
                  if (runTool)
                      runTool(callId, tool, arguments);
              },
              [this](const QString &line) { lines.append(line); }, linger})
    {
        rig.configure();
        // The command reads and updates this state; runsWithoutApplicationState sets it back to
        // null to test the stateless path.
        command.setAppState(&rig.state);
        // A recording made in AiCommand mode reaches the agent here: the recognised text and its
        // start time go to `sendToBot`.
        rig.voice->setCommandHandler([this](QString text, QDateTime start) {
            return command.sendToBot(std::move(text), std::move(start));
        });
        // Collects each error message the voice service shows, in order; failuresAreShown checks
        // only the last one, with `endsWith`.
        QObject::connect(rig.voice.get(), &VoiceService::errorMessageChanged, rig.voice.get(),
                         [this] { errors.append(rig.voice->errorMessage()); });
    }

    // Records and stops once; the fake engine hears " What time is it?".
    void ask()
    {
        rig.voice->startRecording(VoiceService::Mode::AiCommand);
        // Stopping at once is enough, because the fake engine returns its fixed phrase whatever
        // the recording's length.
        rig.voice->stopRecording();
    }
    bool settled()
    {
        // Waits up to 10 seconds for the service to be idle and not busy; it returns false on
        // timeout, so callers wrap it in QVERIFY.
        return QTest::qWaitFor(
            [&] { return rig.voice->state() == State::Idle && !rig.voice->isBusy(); }, 10000);
    }

    NotchRig rig;
    VoiceCommand command;
    // Optional runner for tool calls; only the local-service test sets it, to forward calls to a
    // ChatController.
    VoiceCommand::ToolRunner runTool;
    QStringList toolCalls;
    // Log lines the command writes, checked word for word by several tests.
    QStringList lines;
    QStringList errors;
};

// Flattens the chat into "role: content" strings, for example "user: What time is it?", so the
// whole chat compares as one list.
QStringList chatLines(AppState &state)
{
    QStringList out;
    for (const ChatMessage &m : state.messages()->messages())
        out << ChatMessage::roleName(m.role) + u": "_s + m.content;
    return out;
}

} // namespace

void VoiceCommandTest::initTestCase()
{
    // Moves QStandardPaths to test locations, so history and other saved data stay out of the
    // user's folders.
    QStandardPaths::setTestModeEnabled(true);
}

void VoiceCommandTest::spokenQuestionIsAnswered()
{
    CommandRig x;
    // "s-1" is current when the question is sent; the reply's session event then replaces it with
    // "s-2".
    x.rig.state.setCurrentSessionId(u"s-1"_s);
    x.rig.client.signIn();
    x.rig.client.fake.enqueue(
        "POST", "/api/chat",
        Response::stream(
            {sse({uR"({"type":"session","id":"s-2"})"_s,
                  uR"({"type":"plan","ack":"Looking at the clock"})"_s}),
             sse({uR"({"type":"text","text":"It is **noon**"})"_s,
                  uR"({"type":"text","text":" today.\n"})"_s, uR"({"type":"done"})"_s})},
            20));
    QVERIFY(x.rig.voiceReady());
    x.ask();
    QTRY_COMPARE(x.rig.voice->state(), State::SendingToBot);
    QTRY_COMPARE(x.rig.mode(), Mode::Full);

    // While shown: everywhere it belongs.
    const QString answer = u"It is **noon** today."_s;
    // The streamed text pieces join to "It is **noon** today.\n"; the answer expected here has no
    // trailing newline.
    QCOMPARE(x.rig.voice->aiCommandResponse(), answer);
    QCOMPARE(x.rig.state.notch()->lastResponse(), std::optional(answer));
    // The last frame requested of the recording surface is the full panel, 380 wide and 119 high.
    QCOMPARE(x.rig.surface->frames.back().rect.size(), QSize(380, 27 + 18 + 74));
    QCOMPARE(chatLines(x.rig.state),
             (QStringList{u"user: What time is it?"_s, u"assistant: "_s + answer}));
    QCOMPARE(x.rig.state.currentSessionId(), std::optional(u"s-2"_s));
    QVERIFY(!x.rig.state.isStreaming());
    // A plan event arrived in the stream, yet once the reply is done the plan acknowledgement and
    // the tool status are both empty again.
    QVERIFY(!x.rig.state.planAck());
    QVERIFY(!x.rig.state.toolStatus());
    const auto &entries = x.rig.voice->history().entries();
    QCOMPARE(entries.size(), 1u);
    QCOMPARE(entries[0].mode, TranscriptionEntry::Mode::AiCommand);
    QCOMPARE(entries[0].text, u"What time is it?"_s);
    // "What time is it?" counts four words: What, time, is, it?.
    QCOMPARE(entries[0].wordCount, 4);
    QCOMPARE(entries[0].aiResponse, std::optional(answer));
    // Unlike a direct sendToBot call, a spoken command carries a real start time, so its duration
    // is above zero.
    QVERIFY(entries[0].durationSeconds > 0);

    // The message went out on the conversation that was current.
    const auto sent = x.rig.client.fake.requestsTo("POST", "/api/chat");
    QCOMPARE(sent.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(sent[0].body).object();
    QCOMPARE(body.value(u"message"_s).toString(), u"What time is it?"_s);
    // The request carries the session that was current when it was sent (s-1), not the one the
    // reply returned.
    QCOMPARE(body.value(u"sessionId"_s).toString(), u"s-1"_s);

    // After the linger: closed, idle, the answer kept in the state.
    QVERIFY(x.settled());
    QCOMPARE(x.rig.mode(), Mode::Compact);
    // Once the linger has passed, the command's response is cleared, while the state still holds
    // the last response.
    QCOMPARE(x.rig.voice->aiCommandResponse(), QString());
    QCOMPARE(x.rig.state.notch()->lastResponse(), std::optional(answer));
    QVERIFY(x.errors.isEmpty());
    QVERIFY(x.lines.contains(
        u"[VoiceService] Sending to bot: What time is it?... sessionId=s-1 appState=ok"_s));
    QVERIFY(x.lines.contains(u"[VoiceService] Got session ID: s-2, appState=ok"_s));
}

void VoiceCommandTest::replyShapes_data()
{
    QTest::addColumn<QStringList>("events");
    // An empty answer means the reply yields no answer at all.
    QTest::addColumn<QString>("answer"); // empty: none
    QTest::addColumn<QString>("logLine");

    // The text_reset event drops "Let me check.", so only "Noon." remains; the dropped text is
    // logged after an em dash.
    QTest::newRow("text reset drops what came before")
        << QStringList{uR"({"type":"text","text":"Let me check."})"_s,
                       uR"({"type":"text_reset"})"_s, uR"({"type":"text","text":"Noon."})"_s}
        << u"Noon."_s
        << u"[VoiceService] text_reset \u2014 discarding intermediate: Let me check."_s;
    // Text made only of white space counts as no answer, though the raw text still appears in the
    // completion log line.
    QTest::newRow("white space only")
        << QStringList{uR"({"type":"text","text":"  \n\t "})"_s} << QString()
        << u"[VoiceService] Bot response complete:   \n\t "_s;
    // A tool_status event with neither field is logged with "?".
    QTest::newRow("tool status without status or tool")
        << QStringList{uR"({"type":"tool_status"})"_s, uR"({"type":"text","text":"Done."})"_s}
        << u"Done."_s << u"[VoiceService] tool: ?"_s;
    QTest::newRow("tool status names the tool")
        << QStringList{uR"({"type":"tool_status","tool":"CALENDAR"})"_s,
                       uR"({"type":"text","text":"Free."})"_s}
        << u"Free."_s << u"[VoiceService] tool: CALENDAR"_s;
    // Unknown event types and step_done events are skipped; only the text event forms the answer.
    QTest::newRow("unknown kinds are ignored")
        << QStringList{uR"({"type":"mystery","text":"no"})"_s,
                       uR"({"type":"step_done","description":"x"})"_s,
                       uR"({"type":"text","text":"Yes."})"_s}
        << u"Yes."_s << u"[VoiceService] Bot response complete: Yes."_s;
}

void VoiceCommandTest::replyShapes()
{
    QFETCH(QStringList, events);
    QFETCH(QString, answer);
    QFETCH(QString, logLine);
    CommandRig x;
    x.rig.client.signIn();
    x.rig.client.fake.enqueue("POST", "/api/chat", Response::stream({sse(events)}));
    // sendToBot is called directly, with no recording and no start time, which is why the duration
    // below is 0.0; "Is it lunch time yet?" counts five words.
    auto send = x.command.sendToBot(u"Is it lunch time yet?"_s);
    QCoro::waitFor(std::move(send));
    QVERIFY2(x.lines.contains(logLine), qPrintable(x.lines.join(u'\n')));
    const auto &entries = x.rig.voice->history().entries();
    QCOMPARE(entries.size(), 1u);
    QCOMPARE(entries[0].wordCount, 5);
    QCOMPARE(entries[0].durationSeconds, 0.0);
    if (answer.isEmpty()) {
        QVERIFY(!entries[0].aiResponse);
        QVERIFY(!x.rig.state.notch()->lastResponse());
        // With no answer, only the question is added to the chat.
        QCOMPARE(x.rig.state.messages()->count(), 1); // the question only
    } else {
        QCOMPARE(entries[0].aiResponse, std::optional(answer));
        QCOMPARE(x.rig.state.notch()->lastResponse(), std::optional(answer));
    }
    // Whatever the reply, the panel ends closed and nothing is left streaming.
    QCOMPARE(x.rig.mode(), Mode::Compact);
    // Streaming and tool status are cleared whatever the reply shape.
    QVERIFY(!x.rig.state.isStreaming());
    QVERIFY(!x.rig.state.toolStatus());
}

void VoiceCommandTest::failuresAreShown_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::newRow("not signed in")
        << u"signed out"_s << u"Not signed in. Open Velmora and sign in first."_s;
    // The message gives the HTTP status; the body's "down" does not appear in it.
    QTest::newRow("service error") << u"500"_s << u"AI command failed: Chat failed (HTTP 500)"_s;
    QTest::newRow("error event") << u"event"_s << u"AI command failed: The agent is unavailable."_s;
}

void VoiceCommandTest::failuresAreShown()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    CommandRig x;
    x.rig.client.signIn();
    if (situation == u"signed out") {
        // Besides clearing the tokens, this case also turns local mode off before recording.
        x.rig.client.api->clearTokens();
        x.rig.client.api->setUseLocalMode(false);
    } else if (situation == u"500") {
        x.rig.client.fake.enqueue("POST", "/api/chat", Response::json(500, R"({"error":"down"})"));
    } else {
        // An error event after partial text: "Partly" is not kept anywhere, as the checks below
        // show.
        x.rig.client.fake.enqueue(
            "POST", "/api/chat",
            Response::stream(
                {sse({uR"({"type":"text","text":"Partly"})"_s,
                      uR"({"type":"error","error":"The agent is unavailable."})"_s})}));
    }
    QVERIFY(x.rig.voiceReady());
    // The panel is opened before asking, so the failure arrives while it is open.
    x.rig.controller->expand();
    x.ask();
    QVERIFY(x.settled());
    QVERIFY2(x.errors.endsWith(message), qPrintable(x.errors.join(u'\n')));
    QCOMPARE(x.rig.voice->aiCommandResponse(), QString());
    QVERIFY(!x.rig.state.isStreaming());
    // A failed command leaves no history entry and no last response.
    QVERIFY(x.rig.voice->history().entries().empty());
    QVERIFY(!x.rig.state.notch()->lastResponse());
    // For the service and event failures, the log line holds the message without its "AI command
    // failed: " prefix; the signed-out case is not checked for it.
    if (situation != u"signed out")
        QVERIFY(x.lines.contains(u"[VoiceService] sendToBot error: "_s +
                                 message.mid(QStringLiteral("AI command failed: ").size())));
}

void VoiceCommandTest::newerRecordingOutlivesTheLinger()
{
    // Linger of 400 ms; the 700 ms wait below outlasts it while the dictation is still recording.
    CommandRig x({}, std::chrono::milliseconds(400));
    x.rig.client.signIn();
    // A default reply rather than a queued one, so any chat request is answered.
    x.rig.client.fake.setDefault("POST", "/api/chat",
                                 Response::stream({sse({uR"({"type":"text","text":"Noon."})"_s})}));
    QVERIFY(x.rig.voiceReady());
    x.ask();
    QTRY_COMPARE(x.rig.mode(), Mode::Full);
    // A dictation starts while the answer shows.
    x.rig.voice->startRecording(VoiceService::Mode::Transcribe);
    QCOMPARE(x.rig.voice->state(), State::Recording);
    QTest::qWait(700);
    // The linger ended without touching it: still recording, the panel not closed under it.
    QCOMPARE(x.rig.voice->state(), State::Recording);
    // The expired linger leaves the panel open while the newer recording runs.
    QVERIFY(x.rig.mode() != Mode::Compact);
    x.rig.voice->stopRecording();
    QVERIFY(x.settled());
    // Two entries: the spoken command and the later dictation.
    QCOMPARE(x.rig.voice->history().entries().size(), 2u);
}

void VoiceCommandTest::runsWithoutApplicationState()
{
    CommandRig x;
    // Replaces the state that the rig's constructor set.
    x.command.setAppState(nullptr);
    x.rig.client.signIn();
    x.rig.client.fake.enqueue("POST", "/api/chat",
                              Response::stream({sse({uR"({"type":"session","id":"s-7"})"_s,
                                                     uR"({"type":"text","text":"Noon."})"_s})}));
    QVERIFY(x.rig.voiceReady());
    x.ask();
    QTRY_COMPARE(x.rig.voice->aiCommandResponse(), u"Noon."_s);
    QCOMPARE(x.rig.mode(), Mode::Full);
    QVERIFY(x.settled());
    const auto sent = x.rig.client.fake.requestsTo("POST", "/api/chat");
    QCOMPARE(sent.size(), 1);
    // Without application state, the request has no session to send.
    QVERIFY(!QJsonDocument::fromJson(sent[0].body).object().contains(u"sessionId"_s));
    QVERIFY(x.lines.contains(u"[VoiceService] Got session ID: s-7, appState=nil"_s));
    // Nothing is added to the chat, since there is no state to hold it.
    QCOMPARE(x.rig.state.messages()->count(), 0);
}

void VoiceCommandTest::toolCallsRunAgainstLocalService()
{
#ifndef VELMORA_DEVSERVER_PATH
    // Skipped unless the build defines the path to the local agent service.
    QSKIP("the local agent service is not part of this build");
#else
    // `start` returns an empty string on success and a description on failure.
    LocalService service(QStringLiteral(VELMORA_DEVSERVER_PATH));
    const QString failure = service.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    CommandRig x(service.baseUrl());
    // The rig's tokens are cleared and a new account is signed up, so the client holds the local
    // service's tokens.
    x.rig.client.api->clearTokens();
    const auto user = QCoro::waitFor(x.rig.client.api->signup(
        u"voice@example.org"_s, u"long enough pw"_s, std::nullopt, u"Nova"_s));
    QVERIFY2(user.has_value(), qPrintable(user ? QString() : user.error().description()));

    // The chat's own runner: the same executor and the same posting of results.
    velmora::PosixProcessLauncher commands;
    RecordingProcessLauncher processes{&commands};
    FakeDesktopLauncher desktop;
    desktop.installed << u"Firefox"_s;
    FakeScreenCapture screen;
    FakeKeyInjector keys;
    // The same executor type the chat uses, built on fakes except for the real process launcher
    // behind the recording one.
    LocalToolExecutor tools(LocalToolPorts{processes, x.rig.clipboard, desktop, screen, keys});
    ChatController chat(x.rig.state, *x.rig.client.api, tools, desktop);
    // Tool calls from the voice command go through the chat's own runToolCall, which runs the tool
    // and posts its result.
    x.runTool = [&chat](QString callId, QString tool, QVariantMap arguments) {
        chat.runToolCall(std::move(callId), std::move(tool), std::move(arguments));
    };

    // Two commands on one conversation: the second continues the first's session.
    for (const QString &question : {u"run `echo velmora-$((6*7))`"_s, u"open Firefox"_s}) {
        // Each command is awaited to completion before the next is sent, so the second continues
        // the first's session.
        auto send = x.command.sendToBot(question);
        QCoro::waitFor(std::move(send));
    }
    QCOMPARE(x.toolCalls.size(), 2);
    QVERIFY2(x.toolCalls[0].endsWith(u" run_command"_s), qPrintable(x.toolCalls.join(u',')));
    QVERIFY2(x.toolCalls[1].endsWith(u" open_app"_s), qPrintable(x.toolCalls.join(u',')));
    QCOMPARE(desktop.openedApplications, QStringList{u"Firefox"_s});
    const auto &entries = x.rig.voice->history().entries();
    QCOMPARE(entries.size(), 2u);
    // The shell expands $((6*7)) to 42. The echo command was asked first, yet its answer is
    // entries[1], so the history lists the newest entry first.
    QVERIFY2(entries[1].aiResponse && entries[1].aiResponse->contains(u"velmora-42"_s),
             qPrintable(entries[1].aiResponse.value_or(u"<none>"_s)));
    QVERIFY2(entries[0].aiResponse.has_value(), "the open command was answered");
    QVERIFY(x.errors.isEmpty());
    QCOMPARE(chat.toolCallsInFlight(), 0);
    // Four chat messages: two questions, each with its answer.
    QCOMPARE(x.rig.state.messages()->count(), 4);
#endif
}
