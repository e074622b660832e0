/*
 * Tests decoding of service JSON into record types, the loose AnyCodable scalar, conversion of
 * stored session messages into chat messages, error descriptions and parsing of single
 * server-sent-event lines. In the data-driven decode case, each row names a record type as a
 * string. decodeAs dispatches on that name, decodes the JSON, and turns either the error
 * description or a short summary of the decoded fields into text. decodesRecords compares that
 * text exactly on success, but only as a fragment on failure, so error wording outside the
 * fragment may change. The event cases pair each line with the expected event type, or with an
 * empty type for a line that must yield no event.
 */
#include "records.h"
#include "sse_event.h"
#include "test_classes.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace velmora;

namespace {
// Decodes `json` as the named record type; returns "ok" or the decoder's text, and a
// summary of the decoded fields that matter for the case.
QPair<bool, QString> decodeAs(const QString &type, const QByteArray &json)
{
    // Generic over the decode result and a summariser: a failed result yields its error
    // description and a good one the summariser's text, so each branch below only chooses which
    // fields to show.
    const auto summarise = [](auto r, auto describe) -> QPair<bool, QString> {
        if (!r)
            return {false, r.error().description()};
        return {true, describe(*r)};
    };
    const auto opt = [](const std::optional<QString> &s) { return s ? *s : QStringLiteral("<none>"); };
    // Type names are matched literally; any name not listed falls through to the "unknown type"
    // failure at the end.
    if (type == u"SessionInfo[]")
        return summarise(decodeRecordList<SessionInfo>(json), [&](const std::vector<SessionInfo> &v) {
            QStringList parts;
            for (const auto &s : v)
                parts << s.id + u'/' + opt(s.createdAt) + u'/' +
                             (s.messageCount ? QString::number(*s.messageCount) : u"<none>"_qs);
            return parts.join(u',');
        });
    if (type == u"Integration[]")
        return summarise(decodeRecordList<Integration>(json), [&](const std::vector<Integration> &v) {
            QStringList parts;
            for (const auto &i : v)
                parts << i.provider + u'/' + opt(i.connectedAt);
            return parts.join(u',');
        });
    if (type == u"UserAccount")
        return summarise(decodeRecord<UserAccount>(json), [&](const UserAccount &a) {
            return a.id + u'/' + a.agentName + u'/' + opt(a.displayName) + u'/' +
                   (a.subscription ? a.subscription->plan : u"<none>"_qs);
        });
    if (type == u"GraphResponse")
        return summarise(decodeRecord<GraphResponse>(json), [&](const GraphResponse &g) {
            QString s = QString::number(g.nodes.size()) + u'/' + QString::number(g.edges.size());
            // The neighbour count is added only when a first node exists and has a neighbour list,
            // so "1/1/nb=2" means one node, one edge and two neighbours on that node.
            if (!g.nodes.empty() && g.nodes[0].neighbors)
                s += u"/nb="_qs + QString::number(g.nodes[0].neighbors->size());
            return s;
        });
    if (type == u"NodeDetailResponse")
        return summarise(decodeRecord<NodeDetailResponse>(json), [&](const NodeDetailResponse &n) {
            return n.id + u'/' + (n.aliases ? n.aliases->join(u'+') : u"<none>"_qs);
        });
    if (type == u"IntegrationStatusResponse")
        return summarise(decodeRecord<IntegrationStatusResponse>(json),
                         [&](const IntegrationStatusResponse &s) {
                             return s.app + (s.connected ? u"/yes"_qs : u"/no"_qs);
                         });
    if (type == u"AuthResponse")
        return summarise(decodeRecord<AuthResponse>(json),
                         [&](const AuthResponse &r) { return r.user.email + u'/' + r.accessToken; });
    return {false, u"unknown type"_qs};
}
} // namespace

void RecordsTest::decodesRecords_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected"); // summary on success, a fragment of the error else

    QTest::newRow("session without created") << u"SessionInfo[]"_qs
        << QByteArray(R"([{"id":"s1","messageCount":3,"extra":true}])") << true << u"s1/<none>/3"_qs;
    // The creation time is read from the JSON member "created"; a member literally named
    // "createdAt" is not looked at, so the summary keeps the "created" value.
    QTest::newRow("created key, not createdAt") << u"SessionInfo[]"_qs
        << QByteArray(R"([{"id":"s1","created":"2026-01-01","createdAt":"x"}])") << true
        << u"s1/2026-01-01/<none>"_qs;
    // One bad element rejects the whole list; the error names the element index [1], the type and
    // the field, then the mismatch.
    QTest::newRow("messageCount string fails whole list") << u"SessionInfo[]"_qs
        << QByteArray(R"([{"id":"s1"},{"id":"s2","messageCount":"3"}])") << false
        << u"[1] SessionInfo.messageCount: expected an integer, found a string"_qs;
    QTest::newRow("fractional count fails") << u"SessionInfo[]"_qs
        << QByteArray(R"([{"id":"s1","messageCount":2.5}])") << false << u"messageCount"_qs;
    // A JSON null for an optional field decodes the same as the field being absent.
    QTest::newRow("null optional reads as absent") << u"SessionInfo[]"_qs
        << QByteArray(R"([{"id":"s1","created":null,"messageCount":null}])") << true
        << u"s1/<none>/<none>"_qs;
    QTest::newRow("connected_at snake case") << u"Integration[]"_qs
        << QByteArray(R"([{"provider":"gmail","connected_at":"t1"},{"provider":"slack","connectedAt":"t2"}])")
        << true << u"gmail/t1,slack/<none>"_qs;
    QTest::newRow("subscription null") << u"UserAccount"_qs
        << QByteArray(R"({"id":"u","email":"e","agentName":"A","subscription":null})") << true
        << u"u/A/<none>/<none>"_qs;
    QTest::newRow("no agentName fails") << u"UserAccount"_qs
        << QByteArray(R"({"id":"u","email":"e"})") << false << u"UserAccount.agentName: is required"_qs;
    // Nested failures are reported as a path: the outer field, then " > ", then the inner type's
    // field. Here the subscription has a plan but no status.
    QTest::newRow("bad nested subscription") << u"UserAccount"_qs
        << QByteArray(R"({"id":"u","email":"e","agentName":"A","subscription":{"plan":"free"}})")
        << false << u"subscription > Subscription.status"_qs;
    // Neighbour entries decode as nodes themselves and need only an id; score and mentions are
    // optional.
    QTest::newRow("recursive neighbours") << u"GraphResponse"_qs
        << QByteArray(R"({"nodes":[{"id":"n1","score":0.5,"neighbors":[{"id":"n2"},{"id":"n3","mentions":2}]}],"edges":[{"source":"n1","target":"n2"}]})")
        << true << u"1/1/nb=2"_qs;
    QTest::newRow("graph without edges fails") << u"GraphResponse"_qs
        << QByteArray(R"({"nodes":[]})") << false << u"GraphResponse.edges"_qs;
    // An error inside a neighbour fails the whole graph, with the path running through the array
    // index.
    QTest::newRow("bad neighbour fails the graph") << u"GraphResponse"_qs
        << QByteArray(R"({"nodes":[{"id":"n1","neighbors":[{"name":"no id"}]}],"edges":[]})")
        << false << u"neighbors > [0] KnowledgeNode.id"_qs;
    // "score" is not a member of this type, so its string value is ignored instead of failing the
    // decode.
    QTest::newRow("detail aliases") << u"NodeDetailResponse"_qs
        << QByteArray(R"({"id":"n","aliases":["a","b"],"score":"ignored: not a member"})") << true
        << u"n/a+b"_qs;
    QTest::newRow("alias of wrong type") << u"NodeDetailResponse"_qs
        << QByteArray(R"({"id":"n","aliases":["a",3]})") << false << u"aliases"_qs;
    // The string "true" is not accepted where a JSON Boolean is required.
    QTest::newRow("status needs a Boolean") << u"IntegrationStatusResponse"_qs
        << QByteArray(R"({"connected":"true","app":"gmail"})") << false << u"expected a Boolean"_qs;
    QTest::newRow("status ok") << u"IntegrationStatusResponse"_qs
        << QByteArray(R"({"connected":true,"app":"gmail"})") << true << u"gmail/yes"_qs;
    QTest::newRow("auth response") << u"AuthResponse"_qs
        << QByteArray(R"({"user":{"id":"u","email":"e@x","agentName":"A"},"accessToken":"a","refreshToken":"r"})")
        << true << u"e@x/a"_qs;
    // Non-JSON input fails before any field is read, as does a top-level array where an object is
    // needed.
    QTest::newRow("not JSON") << u"UserAccount"_qs << QByteArray("<html>") << false
        << u"not valid JSON"_qs;
    QTest::newRow("array where object expected") << u"UserAccount"_qs << QByteArray("[]") << false
        << u"expected an object, found an array"_qs;
}

void RecordsTest::decodesRecords()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(QString, expected);
    const auto [decoded, text] = decodeAs(type, json);
    QCOMPARE(decoded, ok);
    // Success needs the exact summary; failure only needs the fragment, and the full error text is
    // printed when the fragment is missing.
    if (ok)
        QCOMPARE(text, expected);
    else
        QVERIFY2(text.contains(expected), qPrintable(text));
}

void RecordsTest::anyCodableOrder()
{
    const QJsonObject args = QJsonDocument::fromJson(
        R"({"n":3,"d":0.5,"b":true,"s":"x","a":[1,2],"z":null,"o":{"k":1}})").object();
    // The JSON number 3 comes back as qint64 while 0.5 stays double, so whole numbers keep an
    // integer type.
    QCOMPARE(AnyCodable::fromJson(args["n"]).value, (std::variant<QString, qint64, double, bool>(qint64(3))));
    QCOMPARE(AnyCodable::fromJson(args["d"]).value, (std::variant<QString, qint64, double, bool>(0.5)));
    QCOMPARE(AnyCodable::fromJson(args["b"]).value, (std::variant<QString, qint64, double, bool>(true)));
    QCOMPARE(AnyCodable::fromJson(args["s"]).value, (std::variant<QString, qint64, double, bool>(u"x"_qs)));
    // Arrays, null and objects have no scalar alternative and all collapse to an empty QString.
    for (const char *key : {"a", "z", "o"})
        QCOMPARE(AnyCodable::fromJson(args[QLatin1StringView(key)]).value,
                 (std::variant<QString, qint64, double, bool>(QString())));
    // Encoding writes the same scalar back.
    QCOMPARE(AnyCodable{qint64(3)}.toJson(), QJsonValue(3));
    QCOMPARE(AnyCodable{true}.toJson(), QJsonValue(true));
    QCOMPARE(AnyCodable{u"x"_qs}.toVariant(), QVariant(u"x"_qs));
}

void RecordsTest::sessionMessagesBecomeChatMessages()
{
    const auto stored = decodeRecordList<SessionMessage>(
        R"([{"id":"m1","role":"user","content":"hi"},{"id":"m2","role":"tool","content":"out"},{"id":"m3","role":"assistant","content":"yo"}])");
    QVERIFY(stored);
    const auto messages = toChatMessages(*stored);
    QCOMPARE(messages.size(), 3u);
    QCOMPARE(messages[0].role, ChatMessage::MessageRole::User);
    // The stored role "tool" has no chat role of its own and becomes System.
    QCOMPARE(messages[1].role, ChatMessage::MessageRole::System);
    QCOMPARE(messages[2].role, ChatMessage::MessageRole::Assistant);
    QCOMPARE(messages[1].content, u"out"_qs);
    // IDs are fresh upper-case UUIDs rather than the stored "m1"-style ids, and each message gets
    // a different one.
    const QRegularExpression uuid(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_qs);
    QVERIFY(uuid.match(messages[1].id).hasMatch());
    QVERIFY(messages[0].id != messages[1].id);
    // Converted messages are finished ones: not streaming and carrying no metadata.
    QVERIFY(!messages[0].isStreaming);
    QVERIFY(!messages[0].metadata);
    // An empty array decodes to an empty list, not an error.
    QVERIFY(decodeRecordList<SessionMessage>("[]")->empty());
}

void RecordsTest::errorDescriptions()
{
    // serverError passes the server's message through unchanged; the other errors have fixed
    // texts.
    QCOMPARE(Error::serverError(u"Email already registered"_qs).description(),
             u"Email already registered"_qs);
    QCOMPARE(Error::notAuthenticated().description(), u"Not authenticated"_qs);
    QCOMPARE(Error::networkError().description(), u"Network error"_qs);
    QCOMPARE(Error::invalidRequest().description(), u"Failed to decode response"_qs);
}

void RecordsTest::sseEventDecoding_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("type"); // empty: skipped

    QTest::newRow("text") << QByteArray(R"(data: {"type":"text","text":"Hi"})") << u"text"_qs;
    // Only the exact lower-case "data: " prefix with one space is accepted, so this line and the
    // next yield nothing.
    QTest::newRow("no space after colon") << QByteArray(R"(data:{"type":"text","text":"Hi"})") << QString();
    QTest::newRow("upper-case prefix") << QByteArray(R"(Data: {"type":"text"})") << QString();
    QTest::newRow("no type") << QByteArray(R"(data: {"text":"Hi"})") << QString();
    QTest::newRow("type not a string") << QByteArray(R"(data: {"type":3})") << QString();
    // A known field with the wrong JSON type rejects the whole event rather than just dropping
    // that field.
    QTest::newRow("wrong field type") << QByteArray(R"(data: {"type":"text","text":5})") << QString();
    // The [DONE] terminator and non-data lines such as "event:" yield no event.
    QTest::newRow("DONE marker") << QByteArray("data: [DONE]") << QString();
    QTest::newRow("event line") << QByteArray("event: message") << QString();
    // tool_call arguments must be a JSON object; an array drops the whole event.
    QTest::newRow("arguments not an object") << QByteArray(R"(data: {"type":"tool_call","arguments":[1]})") << QString();
    QTest::newRow("tool call") << QByteArray(R"(data: {"type":"tool_call","callId":"c1","tool":"run_command","arguments":{"command":"ls","timeout":5}})")
                               << u"tool_call"_qs;
    QTest::newRow("tool summary") << QByteArray(R"(data: {"type":"tool_summary","tools":[{"tool":"gmail_search","status":"done"}]})")
                                  << u"tool_summary"_qs;
    // Each tool_summary entry needs its tool name; one entry without it drops the event.
    QTest::newRow("bad summary entry") << QByteArray(R"(data: {"type":"tool_summary","tools":[{"status":"done"}]})") << QString();
    // An unrecognised type is still returned, leaving callers to decide what to ignore.
    QTest::newRow("unknown kind still decodes") << QByteArray(R"(data: {"type":"mystery","extra":1})") << u"mystery"_qs;
}

void RecordsTest::sseEventDecoding()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, type);
    const auto event = decodeEventLine(line);
    // An empty expected type means decodeEventLine must return nothing.
    QCOMPARE(event.has_value(), !type.isEmpty());
    if (!event)
        return;
    QCOMPARE(event->type, type);
    if (type == u"tool_call") {
        // The integer timeout inside the arguments surfaces as qint64 5, matching AnyCodable's
        // integer handling.
        QCOMPARE(event->arguments->value(u"timeout"_qs).toVariant(), QVariant(qint64(5)));
        QCOMPARE(*event->callId, u"c1"_qs);
    }
    if (type == u"tool_summary") {
        QCOMPARE(event->tools->size(), 1u);
        // Summary entries encode back to exactly the JSON object they came from.
        QCOMPARE(event->tools->at(0).toJson(),
                 (QJsonObject{{u"tool"_qs, u"gmail_search"_qs}, {u"status"_qs, u"done"_qs}}));
    }
}
