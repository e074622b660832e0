/*
 * Checks the Flow State helpers that run without a network: removing action blocks from agent
 * text, decoding one event-stream line, time and count labels, the starting integration rows, and
 * the three list models. The _data functions add rows whose columns their test reads back with
 * QFETCH by name. In models, each model is wrapped in a QAbstractItemModelTester in QtTest mode,
 * so any inconsistent index or change signal fails the test.
 */
#include "onboarding/flow_state_controller.h"
#include "onboarding/flow_state_models.h"
#include "onboarding/flow_state_records.h"
#include "test_classes.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using namespace velmora::flowstate;
using namespace Qt::StringLiterals;

void FlowStateRecordsTest::stripActionBlocks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain text is trimmed") << u"  \n Hello there \n"_s << u"Hello there"_s;
    // Only the block from its opening fence to its closing fence is removed. The blanks on both
    // sides stay, so "Before " and " after" join with two spaces.
    QTest::newRow("complete block in the middle, blanks beside it remain")
        << u"Before ```action\n{\"a\":1}\n``` after"_s << u"Before  after"_s;
    // Blanks between the word action and the line break still count as an opening fence. The line
    // breaks outside the block remain.
    QTest::newRow("blanks between the word and the line break")
        << u"A\n```action  \n{}\n```\nB"_s << u"A\n\nB"_s;
    QTest::newRow("CR LF line breaks") << u"A```action\r\n{}\r\n```B"_s << u"AB"_s;
    QTest::newRow("two blocks") << u"A```action\nx```B```action\ny```C"_s << u"ABC"_s;
    // Removal stops at the first closing fence after the opening one. The third fence and
    // everything after it are left as plain text.
    QTest::newRow("shortest match: a later fence stays")
        << u"A```action\n1```B```C"_s << u"AB```C"_s;
    // An opening fence with no closing fence hides everything from there to the end. The ends are
    // then trimmed, so the blank lines before the fence disappear and "Intro" is left.
    QTest::newRow("block still arriving is hidden")
        << u"Intro\n\n```action\n{\"type\":"_s << u"Intro"_s;
    QTest::newRow("only a block still arriving") << u"```action\n{"_s << QString();
    QTest::newRow("complete block, then one still arriving")
        << u"A```action\nx```B```action\n{"_s << u"AB"_s;
    // The fence here has no line break after the word, yet the rest is still hidden as an
    // unfinished block. Compare the next row.
    QTest::newRow("opening fence without a line break hides the rest")
        << u"See ```action here"_s << u"See"_s;
    // A fence closed right after the word is not treated as a block, so the text is returned
    // unchanged.
    QTest::newRow("opening fence followed by a fence is kept")
        << u"x ```action``` y"_s << u"x ```action``` y"_s;
    QTest::newRow("other code blocks are kept") << u"```js\ncode\n```"_s << u"```js\ncode\n```"_s;
    QTest::newRow("ends trimmed after removal") << u"```action\n{}\n```\n\nHello\n"_s << u"Hello"_s;
}

void FlowStateRecordsTest::stripActionBlocks()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(flowstate::stripActionBlocks(text), shown);
}

namespace {

// The event's members that are present, in a fixed order.
QString describe(const FlowSSEEvent &e)
{
    // The type always comes first. The other members follow in the fixed order below and are
    // joined with "|", so the expected strings in eventLines_data must list members in that same
    // order.
    QStringList parts{e.type};
    const auto add = [&parts](const char *name, const std::optional<QString> &v) {
        if (v)
            parts << QLatin1StringView(name) + u'=' + *v;
    };
    add("text", e.text);
    add("error", e.error);
    add("message", e.message);
    // phase is numeric, so the lambda for optional text members does not fit it and it is
    // formatted on its own.
    if (e.phase)
        parts << u"phase="_s + QString::number(*e.phase);
    add("tool", e.tool);
    add("status", e.status);
    add("researchType", e.researchType);
    add("agent", e.agent);
    add("topic", e.topic);
    add("preview", e.preview);
    add("question", e.question);
    add("value", e.value);
    return parts.join(u'|');
}

} // namespace

void FlowStateRecordsTest::eventLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("event"); // empty: the line is skipped
    QTest::newRow("text") << QByteArray(R"(data: {"type":"text","text":"hi"})")
                          << u"text|text=hi"_s;
    // The line still decodes even though it carries parent and app, which describe does not print.
    QTest::newRow("research event")
        << QByteArray(
               R"(data: {"type":"research_event","researchType":"discovery","agent":"a","preview":"p","parent":null,"app":"gmail"})")
        << u"research_event|researchType=discovery|agent=a|preview=p"_s;
    // A JSON null reads as an absent member, so only the type is printed.
    QTest::newRow("null members read as absent")
        << QByteArray(R"(data: {"type":"error","error":null,"phase":null})") << u"error"_s;
    QTest::newRow("integer phase")
        << QByteArray(R"(data: {"type":"phase_advance","phase":2})") << u"phase_advance|phase=2"_s;
    // A member of the wrong JSON type rejects the whole line, not just that member. This holds for
    // phase as text, a fractional phase and a numeric value.
    QTest::newRow("phase as text")
        << QByteArray(R"(data: {"type":"phase_advance","phase":"2"})") << QString();
    QTest::newRow("fractional phase")
        << QByteArray(R"(data: {"type":"phase_advance","phase":2.5})") << QString();
    QTest::newRow("value must be text")
        << QByteArray(R"(data: {"type":"memory_saved","value":3})") << QString();
    QTest::newRow("no type") << QByteArray(R"(data: {"text":"x"})") << QString();
    // Only the "data: " prefix with a blank is read. Comments, event names, [DONE] and array
    // payloads are all skipped.
    QTest::newRow("no blank after the colon") << QByteArray(R"(data:{"type":"text"})") << QString();
    QTest::newRow("DONE marker") << QByteArray("data: [DONE]") << QString();
    QTest::newRow("array payload") << QByteArray(R"(data: [{"type":"text"}])") << QString();
    QTest::newRow("comment") << QByteArray(": keep-alive") << QString();
    QTest::newRow("event name") << QByteArray("event: message") << QString();
}

void FlowStateRecordsTest::eventLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, event);
    const auto decoded = decodeFlowEventLine(line);
    // A skipped line maps to the empty string, which is what the rows that expect no event hold.
    QCOMPARE(decoded ? describe(*decoded) : QString(), event);
}

void FlowStateRecordsTest::labels()
{
    ResearchEvent e = ResearchEvent::make(ResearchEvent::Kind::Status, u"x"_s);
    const QDateTime t = e.timestamp;
    // Below 5 s the label is "now". From 5 s it counts seconds, and from 60 s whole minutes,
    // rounded down: 179 s gives "2m", not "3m".
    const QList<std::pair<int, QString>> ages{{0, u"now"_s},  {4, u"now"_s}, {5, u"5s"_s},
                                              {59, u"59s"_s}, {60, u"1m"_s}, {179, u"2m"_s}};
    for (const auto &[seconds, text] : ages)
        QCOMPARE(e.timeAgo(t.addSecs(seconds)), text);

    // Minutes and zero-padded seconds: 75 s gives "1:15" and 600 s gives "10:00".
    QCOMPARE(elapsedText(0), u"0:00"_s);
    QCOMPARE(elapsedText(75), u"1:15"_s);
    QCOMPARE(elapsedText(600), u"10:00"_s);
    // Singular "account" only for a count of 1.
    QCOMPARE(connectedAccountsText(1), u"1 account connected"_s);
    QCOMPARE(connectedAccountsText(3), u"3 accounts connected"_s);

    const auto rows = initialIntegrations();
    QCOMPARE(rows.size(), 3u);
    QStringList apps;
    for (const auto &r : rows)
        apps << r.appId + (r.isRequired ? u"*"_s : QString());
    QCOMPARE(apps, (QStringList{u"gmail*"_s, u"googlecalendar*"_s, u"slack"_s}));
}

void FlowStateRecordsTest::models()
{
    SetupIntegrationModel integrations;
    ResearchEventModel events;
    FlowMessageModel messages;
    QAbstractItemModelTester t1(&integrations,
                                QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester t2(&events, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester t3(&messages, QAbstractItemModelTester::FailureReportingMode::QtTest);

    // markConnected and setPending return true only when they change something. Repeating the same
    // call returns false.
    QVERIFY(integrations.markConnected(u"googlecalendar"_s));
    QVERIFY(!integrations.markConnected(u"googlecalendar"_s));
    QVERIFY(integrations.setPending(u"slack"_s, true));
    QVERIFY(!integrations.setPending(u"slack"_s, true));
    // Index 1 is googlecalendar and index 2 is slack, following the row order checked in labels.
    QCOMPARE(integrations.index(1).data(SetupIntegrationModel::IsConnectedRole).toBool(), true);
    QCOMPARE(integrations.index(2).data(SetupIntegrationModel::IsPendingRole).toBool(), true);
    QCOMPARE(integrations.roleNames().value(SetupIntegrationModel::AppIdRole), "appId");

    events.append(
        ResearchEvent::make(ResearchEvent::Kind::Insight, u"deep"_s, u"insight-agent"_s, true));
    // refreshTimes is called before TimeAgoRole is read.
    events.refreshTimes();
    QCOMPARE(events.index(0).data(ResearchEventModel::KindRole).toString(), u"insight"_s);
    QCOMPARE(events.index(0).data(ResearchEventModel::AgentRole).toString(), u"insight-agent"_s);
    QCOMPARE(events.index(0).data(ResearchEventModel::TimeAgoRole).toString(), u"now"_s);

    messages.append(FlowMessage::make(FlowMessage::Kind::Agent, u"a"_s, true));
    QVERIFY(messages.lastIsStreamingAgent());
    messages.setLastContent(u"ab"_s);
    // Finishing succeeds once. After that no message is streaming, so a second call returns false.
    QVERIFY(messages.finishLastStreaming());
    QVERIFY(!messages.finishLastStreaming());
    messages.append(FlowMessage::make(FlowMessage::Kind::FlowComplete, QString()));
    QCOMPARE(messages.index(0).data(FlowMessageModel::ContentRole).toString(), u"ab"_s);
    QCOMPARE(messages.index(1).data(FlowMessageModel::KindRole).toString(), u"flowComplete"_s);
    // Agent messages come as their bubble's rich text, which follows the streamed content.
    QCOMPARE(messages.index(0).data(FlowMessageModel::RichTextRole).toString(),
             FlowStateController::renderMarkdown(u"ab"_s));
    // Only agent messages get rich text; a flowComplete row has an empty one.
    QVERIFY(messages.index(1).data(FlowMessageModel::RichTextRole).toString().isEmpty());
    messages.append(FlowMessage::make(FlowMessage::Kind::Agent, u"x <"_s, true));
    // The spy is connected after the append, so entry 0 is the change from setLastContent.
    // Argument 2 of dataChanged is the list of roles.
    QSignalSpy changed(&messages, &QAbstractItemModel::dataChanged);
    messages.setLastContent(u"**x** <"_s);
    QVERIFY(changed.at(0).at(2).value<QList<int>>().contains(FlowMessageModel::RichTextRole));
    const QString rich = messages.index(2).data(FlowMessageModel::RichTextRole).toString();
    QCOMPARE(rich, FlowStateController::renderMarkdown(u"**x** <"_s));
    // The "<" in the content comes out escaped as "&lt;" in the rendered text.
    QVERIFY2(rich.contains(u"&lt;"_s), qPrintable(rich));
}
