#include "api_client_internals.h"
#include "backend/api_client.h"
#include "backend/settings.h"
#include "fakes/fake_desktop_launcher.h"
#include "flow_text.h"
#include "client_fixture.h"
#include "onboarding/flow_state_controller.h"
#include "test_classes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTest>

using namespace velmora;
using namespace velmora::flowstate;
using namespace velmora::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Phase = FlowStateController::Phase;

namespace {

// A new account on the local agent service, a client signed in to it, and a Flow State
// controller whose browser loads the authorisation pages it is given.
struct ServiceFixture
{
    ServiceFixture(const QString &baseUrl, const QString &email) : client(15s, baseUrl)
    {
        auto signup = client.api->signup(email, u"correct horse battery"_s, u"Ada"_s, u"Nova"_s);
        signedUp = QCoro::waitFor(std::move(signup)).has_value();
        desktop.follow = &browser;
        FlowStateController::Options options;
        options.pollInterval = 30ms;
        flow = std::make_unique<FlowStateController>(*client.api, desktop, client.settings, options);
    }

    // A stream still open ends once the controller is gone; the client must outlive that.
    ~ServiceFixture()
    {
        flow.reset();
        QTest::qWait(50);
    }

    // A plain JSON call to the service; null when it fails.
    QJsonDocument call(QByteArrayView method, const QString &path,
                       std::optional<QJsonObject> body = std::nullopt)
    {
        auto request = APIClientInternals::makeRequest(*client.api, method, path, body);
        if (!request)
            return {};
        const auto answer =
            QCoro::waitFor(APIClientInternals::executeRequest(*client.api, std::move(*request)));
        return answer ? QJsonDocument::fromJson(answer->data) : QJsonDocument();
    }

    bool connect(const QStringList &apps)
    {
        for (const QString &app : apps)
            flow->connectIntegration(app);
        return QTest::qWaitFor([this] { return flow->pendingConnections().isEmpty(); }, 10000);
    }

    // The next Flow State stream of this service is the given lines.
    bool script(const QJsonArray &lines, int status = 200)
    {
        const QJsonDocument answer =
            call("POST", u"/__test/next-turn"_s,
                 QJsonObject{
                     {u"lines"_s, lines}, {u"status"_s, status}, {u"target"_s, u"flow-state"_s}});
        return answer.object().contains(u"queued"_s);
    }

    QStringList messageKinds() const
    {
        QStringList out;
        for (const FlowMessage &m : flow->messages()->messages())
            out << kindName(m.kind);
        return out;
    }

    QStringList contents() const
    {
        QStringList out;
        for (const FlowMessage &m : flow->messages()->messages())
            out << m.content;
        return out;
    }

    QStringList events() const { return describeEvents(*flow); }

    ClientFixture client;
    QNetworkAccessManager browser;
    FakeDesktopLauncher desktop;
    std::unique_ptr<FlowStateController> flow;
    bool signedUp = false;
};

QString line(const QJsonObject &event)
{
    return u"data: "_s + QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

QJsonObject text(const QString &t)
{
    return {{u"type"_s, u"text"_s}, {u"text"_s, t}};
}

} // namespace

void FlowStateServiceTest::initTestCase()
{
#ifndef VELMORA_DEVSERVER_PATH
    QSKIP("the local agent service is not part of this build");
#else
    m_service = std::make_unique<LocalService>(QStringLiteral(VELMORA_DEVSERVER_PATH));
    const QString failure = m_service->start({u"--test-control"_s});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
#endif
}

// Setup, research and chat end to end, the service's own scripted research and replies.
void FlowStateServiceTest::wholeFlow()
{
    ServiceFixture f(m_service->baseUrl(), u"flow@example.org"_s);
    QVERIFY(f.signedUp);
    FlowStateController &flow = *f.flow;

    QCoro::waitFor(flow.checkIntegrations());
    QCOMPARE(flow.connectedCount(), 0);

    // Gmail and Slack are not enough to begin.
    QVERIFY(f.connect({u"gmail"_s, u"slack"_s}));
    QCOMPARE(f.desktop.openedUrls.size(), 2);
    QCOMPARE(flow.connectedCount(), 2);
    QVERIFY(!flow.canStartResearch());
    QVERIFY(f.connect({u"googlecalendar"_s}));
    QVERIFY(flow.canStartResearch());
    QCOMPARE(flow.connectedText(), u"3 accounts connected"_s);
    // Each connection was reported to the onboarding.
    QJsonArray reported = f.call("GET", u"/api/flow-state/status"_s)
                              .object()
                              .value(u"integrationsConnected"_s)
                              .toArray();
    QStringList reportedApps;
    for (const auto &app : reported)
        reportedApps << app.toString();
    reportedApps.sort();
    QCOMPARE(reportedApps, (QStringList{u"gmail"_s, u"googlecalendar"_s, u"slack"_s}));

    flow.beginDeepResearch();
    QCOMPARE(flow.flowPhase(), Phase::Research);
    QTRY_COMPARE_WITH_TIMEOUT(flow.flowPhase(), Phase::Chat, 15000);
    // The briefing is complete once the research stream's "done" has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(!flow.messages()->messages().back().isStreaming, 15000);

    QCOMPARE(flow.agentCount(), 3); // mail, calendar and, with Slack connected, Slack
    QCOMPARE(flow.discoveryCount(), 3);
    QCOMPARE(flow.researchStatus(), u"Research complete"_s);
    const QStringList events = f.events();
    QCOMPARE(events.first(), u"status:Connecting to your accounts..."_s);
    // The service's own first status line follows once, not a second copy of the local one.
    QCOMPARE(events.at(1), u"status:Starting the research agents..."_s);
    QVERIFY(events.contains(u"agentSpawn:Reading how your team talks @slack-agent"_s));
    QVERIFY(events.contains(
        u"investigation:Why are Tuesday and Thursday afternoons always free? @insight-agent"_s));
    QVERIFY(events.contains(
        u"insight:You protect two afternoons a week for deep work @insight-agent !"_s));
    QCOMPARE(events.count(u"status:Research complete! Preparing your briefing... !"_s), 1);

    QCOMPARE(f.messageKinds(), QStringList{u"agent"_s});
    const QString briefing = f.contents().first();
    QVERIFY2(briefing.startsWith(u"Here's what I learned about you, Ada."_s), qPrintable(briefing));
    QVERIFY2(!briefing.contains(u"```"_s) && !briefing.contains(u"save_memory"_s),
             qPrintable(briefing));
    QVERIFY(
        briefing.contains(u"deep work.\n\n\n\nTwo questions"_s)); // blanks beside the block stay
    QVERIFY(briefing.endsWith(u"this month?**"_s));

    flow.setInputText(u"The spring launch"_s);
    QCoro::waitFor(flow.sendMessageAndWait());
    QCOMPARE(f.messageKinds(), (QStringList{u"agent"_s, u"user"_s, u"agent"_s}));
    const QString reply = f.contents().last();
    QVERIFY2(reply.startsWith(u"Got it: **The spring launch** goes to the top of my list."_s),
             qPrintable(reply));
    QVERIFY2(!reply.contains(u"```"_s), qPrintable(reply));
    QVERIFY(!flow.isComplete());

    flow.setInputText(u"Short summaries"_s);
    QCoro::waitFor(flow.sendMessageAndWait());
    QVERIFY(flow.isComplete());
    QVERIFY(f.client.settings.flowStateComplete());
    QCOMPARE(f.messageKinds(), (QStringList{u"agent"_s, u"user"_s, u"agent"_s, u"user"_s,
                                            u"agent"_s, u"flowComplete"_s}));
    QVERIFY(f.contents().at(4).endsWith(u"Let's get to it."_s));
    QVERIFY(!flow.isStreaming());

    flow.finish();
    QVERIFY(!flow.isPresented());
}

// Streams scripted through the service's test control: a failed start, an action block split
// across lines and time, and a research stream whose error and flow_complete arrive while the
// user is chatting.
void FlowStateServiceTest::scriptedStreams()
{
    {
        ServiceFixture f(m_service->baseUrl(), u"failed-start@example.org"_s);
        QVERIFY(f.signedUp);
        QVERIFY(f.script({QJsonObject{{u"raw"_s, uR"({"error":"research is down"})"_s}}}, 503));
        auto research = f.flow->startResearch();
        QCoro::waitFor(std::move(research));
        QCOMPARE(f.flow->researchStatus(), u"Connection failed"_s);
        QCOMPARE(f.events().last(), u"error:Server returned an error. Try again."_s);
    }

    ServiceFixture f(m_service->baseUrl(), u"scripted@example.org"_s);
    QVERIFY(f.signedUp);
    QVERIFY(f.connect({u"gmail"_s, u"googlecalendar"_s}));
    QVERIFY(f.flow->canStartResearch());
    QVERIFY(f.script({
        line(QJsonObject{{u"type"_s, u"research_event"_s},
                         {u"researchType"_s, u"agent_spawn"_s},
                         {u"agent"_s, u"inbox-agent"_s}}),
        line(text(u"Here is "_s)),
        line(text(u"what ```action\n{\"type\":"_s)),
        QJsonObject{{u"delayMs"_s, 1500}},
        line(text(u"\"save_memory\"}\n``` I found."_s)),
        line(QJsonObject{{u"type"_s, u"done"_s}}),
        QJsonObject{{u"delayMs"_s, 1500}},
        line(QJsonObject{{u"type"_s, u"error"_s}, {u"error"_s, u"Research agent lost"_s}}),
        line(QJsonObject{{u"type"_s, u"flow_complete"_s}}),
    }));
    f.flow->beginDeepResearch();
    QTRY_COMPARE_WITH_TIMEOUT(f.flow->flowPhase(), Phase::Chat, 5000);
    QCOMPARE(f.contents(), QStringList{u"Here is what"_s}); // the block is still arriving
    QTRY_COMPARE_WITH_TIMEOUT(f.contents(), QStringList{u"Here is what  I found."_s}, 5000);
    QCOMPARE(f.flow->agentCount(), 1);

    // The answer gets the service's own reply; the research stream goes on meanwhile.
    f.flow->setInputText(u"Hiring"_s);
    f.flow->sendMessage();
    QTRY_VERIFY_WITH_TIMEOUT(f.flow->isComplete(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!f.flow->isStreaming(), 10000);
    QVERIFY(f.client.settings.flowStateComplete());
    QCOMPARE(f.events().last(), u"error:Research agent lost"_s);
    const QStringList contents = f.contents();
    QVERIFY2(contents.contains(u"Error: Research agent lost"_s), qPrintable(contents.join(u'|')));
    QCOMPARE(f.messageKinds().count(u"flowComplete"_s), 1);
    QVERIFY(std::any_of(contents.begin(), contents.end(),
                        [](const QString &c) { return c.startsWith(u"Got it: **Hiring**"_s); }));
}
