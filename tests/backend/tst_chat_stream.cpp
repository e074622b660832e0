#include "client_fixture.h"
#include "sse_line_parser.h"
#include "test_classes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

using namespace velmora;
using namespace velmora::testing;
using Response = FakeService::Response;

namespace {

QStringList parseAll(const QList<QByteArray> &chunks)
{
    QStringList lines;
    SseLineParser parser;
    const auto onLine = [&](QByteArrayView l) { lines << QString::fromUtf8(l); };
    for (const QByteArray &c : chunks)
        parser.feed(c, onLine);
    parser.finish(onLine);
    return lines;
}

QString describe(const SSEEvent &e)
{
    return e.type + (e.text ? u'=' + *e.text : QString());
}

struct StreamRun
{
    Status status;
    QStringList events;
};

StreamRun runTurn(ClientFixture &f, std::optional<QString> session = std::nullopt)
{
    StreamRun run;
    run.status = QCoro::waitFor(f.api->sendMessage(
        u"hello"_qs, session, [&run](const SSEEvent &e) { run.events << describe(e); }));
    return run;
}

} // namespace

void ChatStreamTest::lineFraming_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("LF") << QByteArray("a\nb\n") << QStringList{"a", "b"};
    QTest::newRow("CR") << QByteArray("a\rb\r") << QStringList{"a", "b"};
    QTest::newRow("CRLF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("blank lines kept") << QByteArray("a\r\n\r\nb\n\nc") << QStringList{"a", "", "b", "", "c"};
    QTest::newRow("CR then CRLF") << QByteArray("\r\r\n") << QStringList{"", ""};
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    QTest::newRow("last line without break") << QByteArray("data: x") << QStringList{"data: x"};
    QTest::newRow("UTF-8 kept whole") << QByteArray("h\xc3\xa9llo\n\xf0\x9f\x98\x80\n")
                                      << QStringList{u"héllo"_qs, u"😀"_qs};
}

// Every way of cutting the input into two or three chunks, and byte by byte, gives the same
// lines as the whole input: a line split across chunks is joined, a CR LF split across chunks
// is one break.
void ChatStreamTest::lineFraming()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, lines);
    QCOMPARE(parseAll({input}), lines);
    for (qsizetype i = 0; i <= input.size(); ++i) {
        QCOMPARE(parseAll({input.left(i), input.mid(i)}), lines);
        for (qsizetype j = i; j <= input.size(); ++j)
            QCOMPARE(parseAll({input.left(i), input.mid(i, j - i), input.mid(j)}), lines);
    }
    QList<QByteArray> bytes;
    for (char c : input)
        bytes << QByteArray(1, c);
    QCOMPARE(parseAll(bytes), lines);
}

void ChatStreamTest::streamDelivery_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("event line, data, blank, DONE")
        << QList<QByteArray>{"event: message\ndata: {\"type\":\"text\",\"text\":\"Hi\"}\n\ndata: [DONE]\n"}
        << QStringList{"text=Hi"};
    QTest::newRow("line and CRLF split across chunks")
        << QList<QByteArray>{"data: {\"type\":\"te", "xt\",\"text\":\"a\"}\r",
                             "\ndata: {\"type\":\"done\"}\r\n",
                             "data: {\"type\":\"text\",\"text\":\"after done\"}"}
        << QStringList{"text=a", "done", "text=after done"};
    QTest::newRow("undecodable lines skipped")
        << QList<QByteArray>{": comment\ndata:{\"type\":\"text\",\"text\":\"x\"}\n",
                             "data: {\"text\":\"no type\"}\ndata: {\"type\":\"error\",\"error\":\"boom\"}\n",
                             "data: not json\ndata: {\"type\":\"text\",\"text\":\"y\"}\n"}
        << QStringList{"error", "text=y"};
    QTest::newRow("consecutive data lines are separate events")
        << QList<QByteArray>{"data: {\"type\":\"text\",\"text\":\"1\"}\ndata: {\"type\":\"text\",\"text\":\"2\"}\n"}
        << QStringList{"text=1", "text=2"};
}

void ChatStreamTest::streamDelivery()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, events);
    ClientFixture f;
    f.signIn();
    f.fake.enqueue("POST", "/api/chat", Response::stream(chunks, 40));
    const StreamRun run = runTurn(f);
    QVERIFY2(run.status.has_value(), qPrintable(run.status ? QString() : run.status.error().description()));
    QCOMPARE(run.events, events);
}

void ChatStreamTest::requestBody()
{
    ClientFixture f;
    f.signIn();
    f.fake.setDefault("POST", "/api/chat", Response::stream({"data: {\"type\":\"done\"}\n"}));
    QVERIFY(runTurn(f).status.has_value());
    QVERIFY(runTurn(f, u"s-42"_qs).status.has_value());
    const auto requests = f.fake.requestsTo("POST", "/api/chat");
    QCOMPARE(requests.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(requests[0].body).object();
    QCOMPARE(first.keys(), (QStringList{"message", "timezone"}));
    QCOMPARE(first.value(u"message"_qs).toString(), u"hello"_qs);
    QCOMPARE(first.value(u"timezone"_qs).toString(), QString::fromUtf8(QTimeZone::systemTimeZoneId()));
    QVERIFY(!first.value(u"timezone"_qs).toString().startsWith(u"UTC+"_qs));
    const QJsonObject second = QJsonDocument::fromJson(requests[1].body).object();
    QCOMPARE(second.value(u"sessionId"_qs).toString(), u"s-42"_qs);
    QCOMPARE(requests[0].header("authorization"), QByteArray("Bearer access-1"));
    QCOMPARE(requests[0].header("content-type"), QByteArray("application/json"));
}

void ChatStreamTest::nonOkStatusFails_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("201") << 201;
    QTest::newRow("204") << 204;
    QTest::newRow("500") << 500;
    QTest::newRow("401 without refresh token") << 401;
}

void ChatStreamTest::nonOkStatusFails()
{
    QFETCH(int, status);
    ClientFixture f;
    f.fake.enqueue("POST", "/api/chat",
                   Response::json(status, "data: {\"type\":\"text\",\"text\":\"x\"}\n"));
    const StreamRun run = runTurn(f);
    QVERIFY(!run.status);
    QCOMPARE(run.status.error().description(), QStringLiteral("Chat failed (HTTP %1)").arg(status));
    QVERIFY(run.events.isEmpty());
    QCOMPARE(f.fake.count("POST", "/auth/refresh"), 0);
}

void ChatStreamTest::refreshThenSecond401KeepsTokens()
{
    ClientFixture f;
    f.signIn();
    f.fake.enqueue("POST", "/api/chat", Response::json(401, R"({"error":"expired"})"));
    f.fake.enqueue("POST", "/auth/refresh", Response::json(200, tokensJson("access-2", "refresh-2")));
    f.fake.enqueue("POST", "/api/chat", Response::json(401, R"({"error":"still no"})"));
    const StreamRun run = runTurn(f);
    QVERIFY(!run.status);
    QCOMPARE(run.status.error().description(), u"Chat failed (HTTP 401)"_qs);
    QCOMPARE(f.fake.count("POST", "/auth/refresh"), 1);
    const auto chats = f.fake.requestsTo("POST", "/api/chat");
    QCOMPARE(chats.size(), 2);
    QCOMPARE(chats[1].header("authorization"), QByteArray("Bearer access-2"));
    QCOMPARE(chats[1].body, chats[0].body);
    QCOMPARE(f.store.stored, (StoredTokens{u"access-2"_qs, u"refresh-2"_qs}));
}

void ChatStreamTest::refreshThenStream()
{
    ClientFixture f;
    f.signIn();
    f.fake.enqueue("POST", "/api/chat", Response::json(401, "{}"));
    f.fake.enqueue("POST", "/auth/refresh", Response::json(200, tokensJson("access-2", "refresh-2")));
    f.fake.enqueue("POST", "/api/chat",
                   Response::stream({"data: {\"type\":\"session\",\"id\":\"s1\"}\n",
                                     "data: {\"type\":\"done\"}\n"}));
    const StreamRun run = runTurn(f);
    QVERIFY(run.status.has_value());
    QCOMPARE(run.events, (QStringList{"session", "done"}));
}

void ChatStreamTest::failedRefreshIsReported()
{
    ClientFixture f;
    f.signIn();
    f.fake.enqueue("POST", "/api/chat", Response::json(401, "{}"));
    f.fake.enqueue("POST", "/auth/refresh", Response::json(403, R"({"error":"Refresh token revoked"})"));
    const StreamRun run = runTurn(f);
    QVERIFY(!run.status);
    QCOMPARE(run.status.error().description(), u"Refresh token revoked"_qs);
    QCOMPARE(f.fake.count("POST", "/api/chat"), 1);
    QCOMPARE(f.store.stored, (StoredTokens{u"access-1"_qs, u"refresh-1"_qs}));
}

void ChatStreamTest::transportFailureMidStream()
{
    ClientFixture f;
    f.signIn();
    Response cut = Response::stream({"data: {\"type\":\"text\",\"text\":\"one\"}\n",
                                     "data: {\"type\":\"text\",\"text\":\"partial"},
                                    30);
    cut.headers << qMakePair(QByteArray("Content-Length"), QByteArray("4096"));
    f.fake.enqueue("POST", "/api/chat", cut);
    const StreamRun run = runTurn(f);
    QVERIFY(!run.status);
    QCOMPARE(run.status.error().kind, Error::Kind::Transport);
    QCOMPARE(run.events, QStringList{"text=one"});
}

void ChatStreamTest::idleTimeoutMidStream()
{
    ClientFixture f(std::chrono::milliseconds(700));
    f.signIn();
    // Pauses shorter than the idle timeout keep the stream alive however long it lasts.
    Response slow = Response::stream({"data: {\"type\":\"text\",\"text\":\"1\"}\n",
                                      "data: {\"type\":\"text\",\"text\":\"2\"}\n",
                                      "data: {\"type\":\"text\",\"text\":\"3\"}\n"},
                                     400);
    slow.hangAfterBody = true;
    f.fake.enqueue("POST", "/api/chat", slow);
    const StreamRun run = runTurn(f);
    QVERIFY(!run.status);
    QCOMPARE(run.status.error().description(), u"The request timed out."_qs);
    QCOMPARE(run.events, (QStringList{"text=1", "text=2", "text=3"}));
}
