/*
 * Runs a FlowStateController against the scriptable FakeService. Each test queues canned answers
 * by method and path, drives the controller with QCoro::waitFor or QTRY polling, then compares the
 * recorded requests, research feed, message list and flags. FlowFixture signs a client in and
 * builds the controller with fastOptions, so polling, timeouts and giving up happen within a few
 * hundred milliseconds. Helpers build "data: " lines and print messages as "kind:content" so whole
 * lists can be compared. Tests follow the setup, research and chat phases, then closing and
 * teardown.
 */
#include "client_fixture.h"
#include "fakes/fake_desktop_launcher.h"
#include "flow_text.h"
#include "onboarding/flow_state_controller.h"
#include "test_classes.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using namespace velmora::flowstate;
using namespace velmora::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Response = FakeService::Response;
using Phase = FlowStateController::Phase;

// Response is used as a QTest data column and a QList element, so it must be a registered
// metatype.
Q_DECLARE_METATYPE(velmora::testing::FakeService::Response)

namespace {

// The research stream and the chat reply are the two streaming endpoints queued below.
const QByteArray kStart = "/api/flow-state/start";
const QByteArray kMessage = "/api/flow-state/message";

FlowStateController::Options fastOptions()
{
    FlowStateController::Options o;
    // Three polls 10 ms apart, and 400 ms timeouts, so the rows where nothing arrives fail quickly
    // and polling gives up after the third check.
    o.pollInterval = 10ms;
    o.pollAttempts = 3;
    o.researchTimeout = 400ms;
    o.messageTimeout = 400ms;
    return o;
}

// A signed-in client on a fresh fake service and a controller on it.
struct FlowFixture
{
    explicit FlowFixture(FlowStateController::Options options = fastOptions())
    {
        // After signIn the client holds the token that requests carry as "Bearer access-1", which
        // researchEvents and chatTurn check.
        client.signIn();
        flow =
            std::make_unique<FlowStateController>(*client.api, desktop, client.settings, options);
    }

    // A stream still open ends once the controller is gone; the client must outlive that.
    ~FlowFixture()
    {
        // The controller is reset first, then the event loop runs for 50 ms, so an aborted stream
        // can wind down while the client still exists.
        flow.reset();
        QTest::qWait(50);
    }

    FakeService &fake() { return client.fake; }

    // Gmail and Google Calendar reported connected by the integration list.
    void connectMailAndCalendar()
    {
        // waitFor returns only after the list is applied, so the rows show mail and calendar
        // connected before the test goes on.
        fake().enqueue(
            "GET", "/api/integrations",
            Response::json(200, R"([{"provider":"gmail"},{"provider":"googlecalendar"}])"));
        QCoro::waitFor(flow->checkIntegrations());
    }

    // client is declared before flow, so the controller never outlives the API client it was built
    // with.
    ClientFixture client;
    FakeDesktopLauncher desktop;
    std::unique_ptr<FlowStateController> flow;
};

// An event stream answer: one chunk per line.
Response sse(const QList<QByteArray> &lines, int delayMs = 0)
{
    QList<QByteArray> chunks;
    // Each line gets its own newline and its own chunk. delayMs is passed to Response::stream
    // together with the chunks.
    for (const QByteArray &line : lines)
        chunks << line + '\n';
    return Response::stream(chunks, delayMs);
}

QByteArray data(const QByteArray &json)
{
    // The blank after the colon is needed; a line written as "data:{...}" is skipped by the
    // decoder.
    return "data: " + json;
}

QByteArray textEvent(const QString &text)
{
    // Compact JSON keeps the event on one line, since a line break inside the JSON would split the
    // event.
    return data(QJsonDocument(QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, text}})
                    .toJson(QJsonDocument::Compact));
}

// Builds an event directly, so handleResearchSSEEvent can be fed without a network stream.
FlowSSEEvent flowEvent(const QString &type, std::optional<QString> text = std::nullopt)
{
    FlowSSEEvent e;
    e.setType(type);
    e.text = std::move(text);
    return e;
}

// "kind:content".
QStringList describeMessages(FlowStateController &flow)
{
    QStringList out;
    for (const FlowMessage &m : flow.messages()->messages())
        out << kindName(m.kind) + u':' + m.content;
    return out;
}

int streamingMessages(FlowStateController &flow)
{
    const auto &all = flow.messages()->messages();
    // Counts messages still marked as streaming. Every test expects 0 once the streams are done.
    return int(std::count_if(all.begin(), all.end(), [](const auto &m) { return m.isStreaming; }));
}

} // namespace

// --- setup phase ------------------------------------------------------------------------------

void FlowStateStreamTest::checkIntegrations_data()
{
    QTest::addColumn<Response>("answer");
    QTest::addColumn<QStringList>("connected");
    QTest::addColumn<bool>("canStart");
    QTest::addColumn<QString>("connectedText");
    // The provider is matched case-insensitively and extra members such as connected_at are
    // ignored. Mail and Slack alone do not allow research, since calendar is also required.
    QTest::newRow("provider in capitals, mail and chat only")
        << Response::json(200, R"([{"provider":"GMAIL"},{"provider":"slack","connected_at":"x"}])")
        << QStringList{u"gmail"_s, u"slack"_s} << false << u"2 accounts connected"_s;
    QTest::newRow("all three")
        << Response::json(
               200, R"([{"provider":"slack"},{"provider":"googlecalendar"},{"provider":"gmail"}])")
        << QStringList{u"gmail"_s, u"googlecalendar"_s, u"slack"_s} << true
        << u"3 accounts connected"_s;
    QTest::newRow("unknown providers") << Response::json(200, R"([{"provider":"github"}])")
                                       << QStringList{} << false << u"0 accounts connected"_s;
    // A failing answer and an entry without a provider both leave every row unconnected.
    QTest::newRow("service failure") << Response::json(500, R"({"error":"down"})") << QStringList{}
                                     << false << u"0 accounts connected"_s;
    QTest::newRow("undecodable list") << Response::json(200, R"([{"connected_at":"x"}])")
                                      << QStringList{} << false << u"0 accounts connected"_s;
}

void FlowStateStreamTest::checkIntegrations()
{
    QFETCH(Response, answer);
    QFETCH(QStringList, connected);
    QFETCH(bool, canStart);
    QFETCH(QString, connectedText);

    FlowFixture f;
    // The controller reports it is checking integrations from construction until the first answer
    // arrives.
    QVERIFY(f.flow->isCheckingIntegrations()); // until the first answer
    f.fake().enqueue("GET", "/api/integrations", answer);
    // A later list without them sets nothing back.
    f.fake().enqueue("GET", "/api/integrations", Response::json(200, "[]"));
    // The second round reads the "[]" answer and must show the same result, since a list only
    // marks apps connected and never clears them.
    for (int round = 0; round < 2; ++round) {
        QCoro::waitFor(f.flow->checkIntegrations());
        QVERIFY(!f.flow->isCheckingIntegrations());
        QStringList apps;
        for (const auto &row : f.flow->integrations()->rows())
            if (row.isConnected)
                apps << row.appId;
        QCOMPARE(apps, connected);
        QCOMPARE(f.flow->canStartResearch(), canStart);
        QCOMPARE(f.flow->connectedText(), connectedText);
    }
}

void FlowStateStreamTest::connectAndPoll_data()
{
    QTest::addColumn<Response>("connectAnswer");
    QTest::addColumn<QList<Response>>("statusAnswers");
    QTest::addColumn<Response>("notifyAnswer");
    QTest::addColumn<bool>("opensPage");
    QTest::addColumn<int>("checks");
    QTest::addColumn<bool>("connected");

    // An authorisation page to open. The mock member does not stop the page from being opened.
    const Response page =
        Response::json(200, R"({"url":"https://auth.example.org/gmail?state=1","mock":true})");
    const Response no = Response::json(200, R"({"connected":false,"app":"gmail"})");
    const Response yes = Response::json(200, R"({"connected":true,"app":"gmail"})");
    const Response ok = Response::json(200, R"({"ok":true})");
    const Response fails = Response::json(500, R"({"error":"down"})");

    QTest::newRow("connected on the second check")
        << page << QList<Response>{no, yes} << ok << true << 2 << true;
    // A status check answered with 500 counts as not connected yet, and polling goes on to the
    // next attempt.
    QTest::newRow("a failed check counts as not yet")
        << page << QList<Response>{fails, yes} << ok << true << 2 << true;
    // A failed notification does not undo the connection.
    QTest::newRow("failed notification is ignored")
        << page << QList<Response>{yes} << fails << true << 1 << true;
    // Three not-connected answers use up pollAttempts, so polling stops, the row stays unconnected
    // and nothing is notified.
    QTest::newRow("gives up after the last attempt")
        << page << QList<Response>{no, no, no} << ok << true << 3 << false;
    // In these rows no page is opened and no status check is made. A failed request, a missing
    // url, a non-web scheme and an unparsable address are all refused.
    QTest::newRow("connect request fails")
        << fails << QList<Response>{} << ok << false << 0 << false;
    QTest::newRow("answer without a page")
        << Response::json(200, R"({"mock":true,"error":"not configured"})") << QList<Response>{}
        << ok << false << 0 << false;
    QTest::newRow("page that is not a web address")
        << Response::json(200, R"({"url":"file:///etc/passwd"})") << QList<Response>{} << ok
        << false << 0 << false;
    QTest::newRow("page that does not parse")
        << Response::json(200, R"({"url":"http://exa mple.org/"})") << QList<Response>{} << ok
        << false << 0 << false;
}

void FlowStateStreamTest::connectAndPoll()
{
    QFETCH(Response, connectAnswer);
    QFETCH(QList<Response>, statusAnswers);
    QFETCH(Response, notifyAnswer);
    QFETCH(bool, opensPage);
    QFETCH(int, checks);
    QFETCH(bool, connected);

    FlowFixture f;
    f.fake().enqueue("GET", "/api/integrations/gmail/connect", connectAnswer);
    for (const Response &r : statusAnswers)
        f.fake().enqueue("GET", "/api/integrations/gmail/status", r);
    f.fake().enqueue("POST", "/api/flow-state/integration-connected", notifyAnswer);

    QList<QStringList> pendingSeen;
    // Every pending-list change is recorded, to prove there are exactly two: gmail added, then
    // cleared.
    QObject::connect(f.flow.get(), &FlowStateController::pendingConnectionsChanged,
                     [&] { pendingSeen << f.flow->pendingConnections(); });
    f.flow->connectIntegration(u"gmail"_s);
    f.flow->connectIntegration(u"gmail"_s); // the row shows "Connecting...": no second run
    QCOMPARE(f.flow->pendingConnections(), QStringList{u"gmail"_s});
    QTRY_VERIFY_WITH_TIMEOUT(f.flow->pendingConnections().isEmpty(), 5000);

    // The second connectIntegration call caused no extra change and no second connect request.
    QCOMPARE(pendingSeen, (QList<QStringList>{{u"gmail"_s}, {}}));
    QCOMPARE(f.fake().count("GET", "/api/integrations/gmail/connect"), 1);
    QCOMPARE(f.desktop.openedUrls,
             opensPage ? QList<QUrl>{QUrl(u"https://auth.example.org/gmail?state=1"_s)}
                       : QList<QUrl>{});
    QCOMPARE(f.fake().count("GET", "/api/integrations/gmail/status"), checks);
    const auto notified = f.fake().requestsTo("POST", "/api/flow-state/integration-connected");
    QCOMPARE(notified.size(), connected ? 1 : 0);
    // The notification body names only the app.
    if (connected)
        QCOMPARE(QJsonDocument::fromJson(notified.front().body).object(),
                 (QJsonObject{{u"app"_s, u"gmail"_s}}));
    // gmail is the first row.
    QCOMPARE(f.flow->integrations()->rows().front().isConnected, connected);
}

// --- research phase ---------------------------------------------------------------------------

void FlowStateStreamTest::researchEvents_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QStringList>("events"); // after "status:Connecting to your accounts..."
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("agents");
    QTest::addColumn<int>("findings");

    // The text is status when present, else the tool name, else "Working...". researchStatus
    // follows the last line.
    QTest::newRow("tool status texts")
        << QList<QByteArray>{data(R"({"type":"tool_status","status":"Reading mail","tool":"t"})"),
                             data(R"({"type":"tool_status","tool":"deep_research"})"),
                             data(R"({"type":"tool_status"})")}
        << QStringList{u"status:Reading mail"_s, u"status:deep_research"_s, u"status:Working..."_s}
        << u"Working..."_s << 0 << 0;
    // A spawn uses its topic or "exploring", and a discovery uses its preview or a default.
    // agentCount and discoveryCount count those sub-types whatever their details.
    QTest::newRow("agents and findings")
        << QList<
               QByteArray>{data(
                               R"({"type":"research_event","researchType":"agent_spawn","agent":"inbox-agent","topic":"Mapping mail"})"),
                           data(
                               R"({"type":"research_event","researchType":"agent_spawn","agent":"calendar-agent"})"),
                           data(
                               R"({"type":"research_event","researchType":"discovery","agent":"inbox-agent","preview":"Maya writes daily"})"),
                           data(R"({"type":"research_event","researchType":"discovery"})")}
        << QStringList{u"agentSpawn:Mapping mail @inbox-agent"_s,
                       u"agentSpawn:exploring @calendar-agent"_s,
                       u"discovery:Maya writes daily @inbox-agent"_s,
                       u"discovery:Found something interesting..."_s}
        << u"Found something interesting..."_s << 2 << 2;
    // Investigations and insights are always attributed to insight-agent, even when the line names
    // inbox-agent. Insights are highlighted ("!"), and their text also becomes the research
    // status.
    QTest::newRow("investigations and insights belong to the insight agent")
        << QList<
               QByteArray>{data(
                               R"({"type":"research_event","researchType":"investigation","agent":"inbox-agent"})"),
                           data(
                               R"({"type":"research_event","researchType":"investigation","question":"Why Tuesdays?"})"),
                           data(R"({"type":"research_event","researchType":"insight"})"),
                           data(
                               R"({"type":"research_event","researchType":"insight","message":"Deep work matters"})")}
        << QStringList{u"investigation:Investigating... @insight-agent"_s,
                       u"investigation:Why Tuesdays? @insight-agent"_s,
                       u"insight:Connecting the dots... @insight-agent !"_s,
                       u"insight:Deep work matters @insight-agent !"_s}
        << u"Deep work matters"_s << 0 << 0;
    QTest::newRow("status sub-type: message, else status, else a default")
        << QList<
               QByteArray>{data(
                               R"({"type":"research_event","researchType":"status","message":"m","status":"s"})"),
                           data(
                               R"({"type":"research_event","researchType":"status","status":"s"})"),
                           data(R"({"type":"research_event","researchType":"status","agent":"a"})")}
        << QStringList{u"status:m"_s, u"status:s"_s, u"status:Working..."_s} << u"Working..."_s << 0
        << 0;
    // Phase 1 and a missing phase add nothing. Phases 2 and 3 each add the same highlighted line,
    // and researchStatus keeps its starting "Initializing...".
    QTest::newRow("phase advance from 2 on, status line unchanged")
        << QList<QByteArray>{data(R"({"type":"phase_advance","phase":1,"phaseName":"analysis"})"),
                             data(R"({"type":"phase_advance"})"),
                             data(R"({"type":"phase_advance","phase":2})"),
                             data(R"({"type":"phase_advance","phase":3})")}
        << QStringList{u"status:Research complete! Preparing your briefing... !"_s,
                       u"status:Research complete! Preparing your briefing... !"_s}
        << u"Initializing..."_s << 0 << 0;
    // An error with no text reads "Unknown error" in the feed, and the research status is left
    // unchanged.
    QTest::newRow("error events")
        << QList<QByteArray>{data(R"({"type":"error","error":"Quota reached"})"),
                             data(R"({"type":"error"})")}
        << QStringList{u"error:Quota reached"_s, u"error:Unknown error"_s} << u"Initializing..."_s
        << 0 << 0;
    // None of these reach the feed: save events, celebrate, a missing or unknown research type, a
    // topic of the wrong type, a line without the blank, comments, blank lines, event names,
    // non-JSON data and empty text.
    QTest::newRow("ignored and unreadable lines")
        << QList<
               QByteArray>{data(R"({"type":"memory_saved","key":"k","value":"v"})"),
                           data(R"({"type":"directive_saved","directive":"d"})"),
                           data(R"({"type":"celebrate"})"),
                           data(R"({"type":"research_event"})"),
                           data(R"({"type":"research_event","researchType":"party"})"),
                           data(
                               R"({"type":"research_event","researchType":"agent_spawn","topic":5})"),
                           R"(data:{"type":"tool_status","status":"no blank"})",
                           ": keep-alive",
                           "",
                           "event: research",
                           data("not json"),
                           data(R"({"type":"text","text":""})")}
        << QStringList{} << u"Initializing..."_s << 0 << 0;
}

void FlowStateStreamTest::researchEvents()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QStringList, events);
    QFETCH(QString, status);
    QFETCH(int, agents);
    QFETCH(int, findings);

    FlowFixture f;
    // startResearch is called directly, so the mail and calendar check that beginDeepResearch
    // makes is not involved here.
    f.fake().enqueue("POST", kStart, sse(lines));
    QCoro::waitFor(f.flow->startResearch());

    // value(0) yields an empty request if none was sent, so the comparisons below fail instead of
    // crashing.
    const auto request = f.fake().requestsTo("POST", kStart).value(0);
    QCOMPARE(request.body, QByteArray("{}"));
    QCOMPARE(request.header("authorization"), QByteArray("Bearer access-1"));
    QCOMPARE(describeEvents(*f.flow),
             QStringList{u"status:Connecting to your accounts..."_s} + events);
    QCOMPARE(f.flow->researchStatus(), status);
    QCOMPARE(f.flow->agentCount(), agents);
    QCOMPARE(f.flow->discoveryCount(), findings);
    // No text event arrived, so nothing moved into the chat.
    QVERIFY(f.flow->messages()->messages().empty());
}

void FlowStateStreamTest::researchStartFailures_data()
{
    QTest::addColumn<Response>("answer");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("lastEvent");

    // 201 is a success, but the research start is still refused because it is not 200.
    Response created = sse({textEvent(u"hello"_s)});
    created.status = 201;
    Response html = Response::json(200, "<html></html>");
    html.headers = {{"Content-Type", "text/html"}};
    // Nothing arrives on a connection that stays open, so the 400 ms research timeout ends it.
    Response silent = Response::stream({});
    silent.hangAfterBody = true;
    // The connection closes before the announced length has arrived.
    Response cut = Response::stream(
        {data(R"({"type":"tool_status","status":"Reading"})") + '\n', "data: {\"type\":\"te"}, 30);
    cut.headers << qMakePair(QByteArray("Content-Length"), QByteArray("4096"));

    // An unacceptable answer reads "Connection failed", while a transport failure or timeout reads
    // "Connection error". The last row only checks the "Failed: " prefix of the network error
    // text.
    QTest::newRow("failing status")
        << Response::json(500, R"({"error":"down"})") << u"Connection failed"_s
        << u"error:Server returned an error. Try again."_s;
    QTest::newRow("success other than 200")
        << created << u"Connection failed"_s << u"error:Server returned an error. Try again."_s;
    QTest::newRow("not an event stream")
        << html << u"Connection failed"_s << u"error:Server returned an error. Try again."_s;
    QTest::newRow("nothing arrives")
        << silent << u"Connection error"_s << u"error:Failed: The request timed out."_s;
    QTest::newRow("connection lost mid-stream")
        << cut << u"Connection error"_s << u"error:Failed: "_s;
}

void FlowStateStreamTest::researchStartFailures()
{
    QFETCH(Response, answer);
    QFETCH(QString, status);
    QFETCH(QString, lastEvent);

    FlowFixture f;
    // Mail and calendar must be connected first, or beginDeepResearch would stay in the setup
    // phase.
    f.connectMailAndCalendar();
    f.fake().enqueue("POST", kStart, answer);
    f.flow->beginDeepResearch();
    QCOMPARE(f.flow->flowPhase(), Phase::Research);
    QTRY_COMPARE_WITH_TIMEOUT(f.flow->researchStatus(), status, 5000);

    const QStringList events = describeEvents(*f.flow);
    QCOMPARE(events.first(), u"status:Connecting to your accounts..."_s);
    QVERIFY2(events.last().startsWith(lastEvent), qPrintable(events.last()));
    // The research phase stays on screen; nothing reached the chat.
    QCOMPARE(f.flow->flowPhase(), Phase::Research);
    QVERIFY(f.flow->messages()->messages().empty());
}

// The text rule, event by event, while the research stream is open.
void FlowStateStreamTest::researchTextMovesToChat()
{
    FlowFixture f;
    f.connectMailAndCalendar();
    // The stream stays open, so the research phase and its elapsed timer keep running while events
    // are fed by hand.
    Response open = sse({": open"});
    open.hangAfterBody = true;
    f.fake().enqueue("POST", kStart, open);
    f.flow->beginDeepResearch();
    QCOMPARE(f.flow->flowPhase(), Phase::Research);
    // Waiting for at least one tick of the timer makes the frozen-time check at the end
    // meaningful.
    QTRY_VERIFY_WITH_TIMEOUT(f.flow->elapsedSeconds() >= 1, 3000);

    QString accumulated;
    // The same accumulated string is used for every call, so each event's text is appended to all
    // the text before it.
    const auto feed = [&](const FlowSSEEvent &e) {
        f.flow->handleResearchSSEEvent(e, accumulated);
    };
    // A text event without text adds nothing.
    feed(flowEvent(u"text"_s));
    // The text so far is only an unfinished block, so nothing is shown yet.
    feed(flowEvent(u"text"_s, u"```action\n{"_s));
    QCOMPARE(f.flow->flowPhase(), Phase::Research); // nothing to show yet
    QVERIFY(f.flow->messages()->messages().empty());

    // The first visible text switches to the chat with one streaming agent message. Its trailing
    // blank is trimmed, giving "Here is".
    feed(flowEvent(u"text"_s, u"}\n```\nHere is "_s));
    QCOMPARE(f.flow->flowPhase(), Phase::Chat);
    QCOMPARE(describeMessages(*f.flow), QStringList{u"agent:Here is"_s});
    QCOMPARE(streamingMessages(*f.flow), 1);

    // A block still arriving is hidden until its closing fence comes.
    feed(flowEvent(u"text"_s, u"what I found ```action\n{\"k\""_s));
    QCOMPARE(describeMessages(*f.flow), QStringList{u"agent:Here is what I found"_s});
    // Once the closing fence arrives the block is removed, and the blanks on both sides leave two
    // spaces.
    feed(flowEvent(u"text"_s, u":1}\n``` and more"_s));
    QCOMPARE(describeMessages(*f.flow), QStringList{u"agent:Here is what I found  and more"_s});

    // done marks the agent message finished.
    feed(flowEvent(u"done"_s));
    QCOMPARE(streamingMessages(*f.flow), 0);
    // After "done", more text starts a new message with the whole text again.
    feed(flowEvent(u"text"_s, u" Later."_s));
    QCOMPARE(describeMessages(*f.flow),
             (QStringList{u"agent:Here is what I found  and more"_s,
                          u"agent:Here is what I found  and more Later."_s}));

    // In the chat phase an error event is also shown as a message.
    FlowSSEEvent error = flowEvent(u"error"_s);
    // The error text is given directly, since flowEvent sets only type and text.
    error.error = u"Agent lost"_s;
    feed(error);
    QCOMPARE(describeMessages(*f.flow).last(), u"agent:Error: Agent lost"_s);
    QCOMPARE(describeEvents(*f.flow).last(), u"error:Agent lost"_s);

    // The elapsed time stopped with the switch to the chat.
    const int frozen = f.flow->elapsedSeconds();
    QTest::qWait(1300);
    QCOMPARE(f.flow->elapsedSeconds(), frozen);
}

void FlowStateStreamTest::beginDeepResearchNeedsMailAndCalendar()
{
    // Without Google Calendar, beginDeepResearch stays in the setup phase and adds no feed line.
    FlowFixture f;
    f.fake().enqueue("GET", "/api/integrations",
                     Response::json(200, R"([{"provider":"gmail"},{"provider":"slack"}])"));
    QCoro::waitFor(f.flow->checkIntegrations());
    f.flow->beginDeepResearch();
    QCOMPARE(f.flow->flowPhase(), Phase::Setup);
    QVERIFY(f.flow->researchEvents()->events().empty());

    // The earlier gmail and slack stay connected, so adding the calendar gives three.
    f.fake().enqueue("GET", "/api/integrations",
                     Response::json(200, R"([{"provider":"googlecalendar"}])"));
    QCoro::waitFor(f.flow->checkIntegrations());
    QVERIFY(f.flow->canStartResearch());
    QCOMPARE(f.flow->connectedText(), u"3 accounts connected"_s);
    f.fake().enqueue("POST", kStart, sse({}));
    f.flow->beginDeepResearch();
    QCOMPARE(f.flow->flowPhase(), Phase::Research);
    // A call made during research does not start a second stream.
    f.flow->beginDeepResearch(); // only once
    QTRY_COMPARE(f.fake().count("POST", kStart), 1);
    // After the first request is seen, the 50 ms wait gives any second request time to appear
    // before the count is checked again.
    QTest::qWait(50);
    QCOMPARE(f.fake().count("POST", kStart), 1);
}

// --- chat phase -------------------------------------------------------------------------------

void FlowStateStreamTest::chatTurn()
{
    FlowFixture f;
    // The block between "it " and "!" is removed, leaving "Got it !".
    f.fake().enqueue("POST", kMessage,
                     sse({textEvent(u"Got "_s), textEvent(u"it ```action\n{}\n```"_s),
                          textEvent(u"!"_s), data(R"({"type":"done"})")}));
    // The text sent and shown is the trimmed input.
    f.flow->setInputText(u"  my answer \n"_s);
    QVERIFY(f.flow->canSend());
    f.flow->sendMessage();
    // The user's message appears and the input clears at once, before any reply has arrived.
    QCOMPARE(describeMessages(*f.flow), QStringList{u"user:my answer"_s});
    QCOMPARE(f.flow->inputText(), QString());
    QVERIFY(f.flow->isStreaming());
    QVERIFY(!f.flow->canSend());
    QTRY_VERIFY(!f.flow->isStreaming());
    QCOMPARE(describeMessages(*f.flow), (QStringList{u"user:my answer"_s, u"agent:Got it !"_s}));
    QCOMPARE(streamingMessages(*f.flow), 0);

    const auto request = f.fake().requestsTo("POST", kMessage).value(0);
    QCOMPARE(QJsonDocument::fromJson(request.body).object(),
             (QJsonObject{{u"message"_s, u"my answer"_s}}));
    QCOMPARE(request.header("authorization"), QByteArray("Bearer access-1"));
    QCOMPARE(request.header("content-type"), QByteArray("application/json"));

    // An expired access token is refreshed once and the answer sent again with the new one.
    f.fake().enqueue("POST", kMessage, Response::json(401, R"({"error":"expired"})"));
    // The refresh answer supplies access-2. The retried request must carry it, as checked at the
    // end.
    f.fake().enqueue("POST", "/auth/refresh",
                     Response::json(200, tokensJson("access-2", "refresh-2")));
    f.fake().enqueue("POST", kMessage, sse({textEvent(u"Again"_s)}));
    f.flow->setInputText(u"second"_s);
    QCoro::waitFor(f.flow->sendMessageAndWait());
    // mid(2) skips the first turn's two messages.
    QCOMPARE(describeMessages(*f.flow).mid(2), (QStringList{u"user:second"_s, u"agent:Again"_s}));
    QCOMPARE(f.fake().requestsTo("POST", kMessage).last().header("authorization"),
             QByteArray("Bearer access-2"));
}

void FlowStateStreamTest::chatRefusals()
{
    FlowFixture f;
    // Input made only of whitespace sends nothing and adds no message.
    f.flow->setInputText(u" \n\t "_s);
    QCoro::waitFor(f.flow->sendMessageAndWait());
    QVERIFY(f.flow->messages()->messages().empty());
    QCOMPARE(f.fake().count("POST", kMessage), 0);

    // The 300 ms delay keeps the first reply streaming while the second send is tried.
    f.fake().enqueue("POST", kMessage,
                     sse({textEvent(u"slow"_s), data(R"({"type":"done"})")}, 300));
    f.flow->setInputText(u"first"_s);
    f.flow->sendMessage();
    f.flow->setInputText(u"second"_s);
    f.flow->sendMessage(); // a reply is streaming
    // The refused send leaves the typed text in place.
    QCOMPARE(f.flow->inputText(), u"second"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!f.flow->isStreaming(), 5000);
    QCOMPARE(f.fake().count("POST", kMessage), 1);
    QCOMPARE(describeMessages(*f.flow), (QStringList{u"user:first"_s, u"agent:slow"_s}));
    QVERIFY(f.flow->canSend());
}

void FlowStateStreamTest::chatStreamOutcomes_data()
{
    QTest::addColumn<Response>("answer");
    QTest::addColumn<QStringList>("replies"); // the messages after the user's
    QTest::addColumn<bool>("complete");

    Response silent = Response::stream({});
    silent.hangAfterBody = true;
    Response failedWithEvents = sse({data(R"({"type":"error","error":"Agent crashed"})")});
    failedWithEvents.status = 500;
    Response html = Response::json(502, "<html>Bad gateway</html>");
    html.headers = {{"Content-Type", "text/html"}};

    // Without done, the message is still marked finished once the stream ends, as checked in the
    // test body.
    QTest::newRow("stream that ends without done")
        << sse({textEvent(u"Partial"_s)}) << QStringList{u"agent:Partial"_s} << false;
    // In the chat an error with no text reads "Error: Unknown", and each error event becomes its
    // own message.
    QTest::newRow("error events")
        << sse({data(R"({"type":"error","error":"Quota reached"})"), data(R"({"type":"error"})")})
        << QStringList{u"agent:Error: Quota reached"_s, u"agent:Error: Unknown"_s} << false;
    QTest::newRow("empty text still makes a message")
        << sse({textEvent(QString())}) << QStringList{u"agent:"_s} << false;
    // The message after done holds all the text so far, "AB", not just "B".
    QTest::newRow("text after done starts a new message")
        << sse({textEvent(u"A"_s), data(R"({"type":"done"})"), textEvent(u"B"_s)})
        << QStringList{u"agent:A"_s, u"agent:AB"_s} << false;
    // Only flow_complete marks the flow complete. It adds a flowComplete message with empty
    // content.
    QTest::newRow("flow complete") << sse({textEvent(u"Bye"_s), data(R"({"type":"done"})"),
                                           data(R"({"type":"flow_complete"})")})
                                   << QStringList{u"agent:Bye"_s, u"flowComplete:"_s} << true;
    QTest::newRow("nothing arrives")
        << silent << QStringList{u"agent:Connection error: The request timed out."_s} << false;
    // With no events, the error member of the JSON body is shown.
    QTest::newRow("refused without events")
        << Response::json(400, R"({"error":"message must not be empty"})")
        << QStringList{u"agent:Error: message must not be empty"_s} << false;
    // A body that is not JSON falls back to the HTTP status.
    QTest::newRow("refused with a page")
        << html << QStringList{u"agent:Error: HTTP 502"_s} << false;
    // A 500 that carries event lines is still read as a stream.
    QTest::newRow("events of a failed answer are still read")
        << failedWithEvents << QStringList{u"agent:Error: Agent crashed"_s} << false;
}

void FlowStateStreamTest::chatStreamOutcomes()
{
    QFETCH(Response, answer);
    QFETCH(QStringList, replies);
    QFETCH(bool, complete);

    FlowFixture f;
    f.fake().enqueue("POST", kMessage, answer);
    f.flow->setInputText(u"hi"_s);
    QCoro::waitFor(f.flow->sendMessageAndWait());
    QCOMPARE(describeMessages(*f.flow), QStringList{u"user:hi"_s} + replies);
    QVERIFY(!f.flow->isStreaming());
    QCOMPARE(streamingMessages(*f.flow), 0);
    QCOMPARE(f.flow->isComplete(), complete);
    // The completion is saved to settings only when flow_complete arrived.
    QCOMPARE(f.client.settings.flowStateComplete(), complete);
}

// The research stream's flow_complete arrives while a reply to the user's answer streams;
// both streams write to the one message list.
void FlowStateStreamTest::flowCompleteOnResearchStreamWhileReplyStreams()
{
    auto options = fastOptions();
    // Timeouts of 10 s leave room for the 1500 ms and 3000 ms stream delays.
    options.researchTimeout = options.messageTimeout = 10s;
    FlowFixture f(options);
    f.connectMailAndCalendar();
    // The first chunk carries the briefing and its done together. flow_complete comes in a second
    // chunk, with the delay applied.
    Response research =
        Response::stream({textEvent(u"Briefing"_s) + '\n' + data(R"({"type":"done"})") + '\n',
                          data(R"({"type":"flow_complete"})") + '\n'},
                         1500);
    f.fake().enqueue("POST", kStart, research);
    f.fake().enqueue(
        "POST", kMessage,
        Response::stream({textEvent(u"Reply"_s) + '\n', data(R"({"type":"done"})") + '\n'}, 3000));
    f.flow->beginDeepResearch();
    QTRY_COMPARE_WITH_TIMEOUT(f.flow->flowPhase(), Phase::Chat, 3000);
    // The test waits for the briefing to finish before the answer is sent.
    QTRY_COMPARE(streamingMessages(*f.flow), 0);

    bool streamingWhenComplete = false;
    // Records whether a reply was still streaming at the moment completion was announced.
    QObject::connect(f.flow.get(), &FlowStateController::isCompleteChanged,
                     [&] { streamingWhenComplete = f.flow->isStreaming(); });
    f.flow->setInputText(u"answer"_s);
    f.flow->sendMessage();
    QTRY_VERIFY_WITH_TIMEOUT(f.flow->isComplete(), 5000);
    // Completion came from the research stream while the reply was still streaming.
    QVERIFY(streamingWhenComplete);
    QVERIFY(f.client.settings.flowStateComplete());
    QTRY_VERIFY_WITH_TIMEOUT(!f.flow->isStreaming(), 6000);
    // The single flowComplete row comes last, after the reply that finished later.
    QCOMPARE(describeMessages(*f.flow), (QStringList{u"agent:Briefing"_s, u"user:answer"_s,
                                                     u"agent:Reply"_s, u"flowComplete:"_s}));
}

void FlowStateStreamTest::closing()
{
    {
        FlowFixture f;
        QSignalSpy dismissed(f.flow.get(), &FlowStateController::dismissed);
        QSignalSpy completed(f.flow.get(), &FlowStateController::completed);
        // A second dismiss emits nothing more, and dismissing never marks the flow complete.
        f.flow->dismiss();
        f.flow->dismiss();
        QVERIFY(!f.flow->isPresented());
        QCOMPARE(dismissed.size(), 1);
        QCOMPARE(completed.size(), 0);
        QVERIFY(!f.client.settings.flowStateComplete());
    }
    {
        FlowFixture f;
        QSignalSpy dismissed(f.flow.get(), &FlowStateController::dismissed);
        QSignalSpy completed(f.flow.get(), &FlowStateController::completed);
        bool settingWhenCompleted = false;
        // Reads the setting inside the completed handler, so the check proves it is saved before
        // completed is emitted.
        QObject::connect(f.flow.get(), &FlowStateController::completed,
                         [&] { settingWhenCompleted = f.client.settings.flowStateComplete(); });
        f.flow->finish();
        QVERIFY(!f.flow->isPresented());
        QCOMPARE(completed.size(), 1);
        QCOMPARE(dismissed.size(), 0);
        QVERIFY(settingWhenCompleted);
    }
}

// A controller dropped while its stream is open or its poll sleeps ends that work at once and
// touches nothing afterwards.
void FlowStateStreamTest::destructionAbortsWork()
{
    auto options = fastOptions();
    // With a 10 s poll interval and a 60 s research timeout, finishing within 1 s is only possible
    // if destruction aborts the work.
    options.pollInterval = 10s;
    options.researchTimeout = 60s;
    {
        FlowFixture f(options);
        Response open = sse({": open"});
        open.hangAfterBody = true;
        f.fake().enqueue("POST", kStart, open);
        // The task is kept, so it can be awaited after its controller is gone.
        auto research = f.flow->startResearch();
        QTRY_COMPARE(f.fake().count("POST", kStart), 1);
        // Gives the stream time to open before the controller is destroyed.
        QTest::qWait(50);
        QElapsedTimer clock;
        clock.start();
        f.flow.reset();
        QCoro::waitFor(std::move(research));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }
    {
        FlowFixture f(options);
        f.fake().enqueue("GET", "/api/integrations/gmail/connect",
                         Response::json(200, R"({"url":"https://auth.example.org/x"})"));
        // The page is opened, then the poll sleeps for 10 s before its first status check.
        auto connecting = f.flow->connectIntegrationAndWait(u"gmail"_s);
        QTRY_COMPARE(f.desktop.openedUrls.size(), 1);
        QElapsedTimer clock;
        clock.start();
        f.flow.reset();
        QCoro::waitFor(std::move(connecting));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        // The aborted poll never made a status check.
        QCOMPARE(f.fake().count("GET", "/api/integrations/gmail/status"), 0);
    }
}
