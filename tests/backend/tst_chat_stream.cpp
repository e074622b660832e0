/*
 * Tests the chat stream path from bytes to events. SSELineParser cuts chunks into lines, and
 * decodeEventLine turns "data: " lines into SSEEvent values, checked against the
 * QJsonDocument-based reference decoder on fixed rows and on seeded random payloads. Other tests
 * map type strings to event kinds for chat and flow streams. APIClient::sendMessage runs against a
 * fake service for delivery, the request body, non-200 answers, the token-refresh retry and
 * failures mid-stream. runTurn drives one turn to its end and records each event as its type, or
 * as "type=text" when it has text.
 */
#include "client_fixture.h"
#include "sse_line_parser.h"
#include "test_classes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTest>
#include <QTimeZone>

#include <algorithm>

using namespace velmora;
using namespace velmora::testing;
using Response = FakeService::Response;

namespace {

// The lines of a stream fed in these chunks; "<too long>" last when a line went over `limit`.
QStringList parseAll(const QList<QByteArray> &chunks, qsizetype limit = 1 << 20)
{
    // Every chunk goes through the same callback, so lines come out in stream order however the
    // bytes were cut.
    QStringList lines;
    SSELineParser parser(limit);
    // A byte order mark in a line is shown as it is (fromUtf8 would drop a leading one).
    const auto onLine = [&](QByteArrayView l) {
        // A fresh stateless decoder per line keeps any bytes of one line from affecting the next.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom |
                                                         QStringDecoder::Flag::Stateless);
        lines << QString(decoder(l));
    };
    for (const QByteArray &c : chunks)
        parser.feed(c, onLine);
    // finish delivers a last line that has no break, as the "last line without break" row needs.
    parser.finish(onLine);
    // The marker follows the lines that came before the overflow; no later lines are expected,
    // since the parser stops there.
    if (parser.overflowed())
        lines << u"<too long>"_qs;
    return lines;
}

// What decodeEventLine must give for a line: its payload parsed by QJsonDocument and decoded by
// `decode`, the reference path.
std::optional<SSEEvent> decodeWithDocument(QByteArrayView line)
{
    // The reference decoder that decodeEventLine must match on every line, whether it accepts or
    // rejects it.
    return decodeDataLineWithDocument<SSEEvent>(line);
}

// Random event payloads: mostly well-formed events using every feature of the event JSON
// (escapes, UTF-8, null members, unknown members, arguments, tool summaries), with one piece in
// `rare` irregular: white space JSON does not have, escapes and numbers Qt reads leniently,
// invalid UTF-8, repeated or mistyped members, nested unknown members, damaged syntax.
struct EventPayloads
{
    // The generator is seeded by the caller, so each run produces the same payloads and a failure
    // can be repeated.
    QRandomGenerator rng;
    // odd() is true with chance 1 in rare: rare 4 makes a quarter of the choices irregular, rare
    // 40 one in forty.
    int rare = 12;

    int pick(int n) { return int(rng.bounded(n)); }
    bool odd() { return pick(rare) == 0; }
    template <std::size_t N> QByteArray oneOf(const char *const (&items)[N])
    {
        return items[pick(int(N))];
    }

    // Irregular white space needs odd() and then a 1 in 4 pick. Of those cases, 4 in 5 draw from
    // the table and the rest yield a single NUL, built with QByteArray(1, '\0') because a "\0"
    // entry in a C-string table would read as empty.
    QByteArray ws()
    {
        static const char *const fine[] = {"", "", "", "", " ", "\t", "\r\n", "  ", "\n", "\r"};
        static const char *const bad[] = {"\f", "\v", "\xc2\xa0", "\x01"};
        if (odd() && pick(4) == 0)
            return pick(5) ? oneOf(bad) : QByteArray(1, '\0');
        return oneOf(fine);
    }
    // A quoted string of 0 to 6 pieces, each piece drawn from the irregular table with chance 1 in
    // rare.
    QByteArray text()
    {
        static const char *const fine[] = {
            "a", "word", " ", "Z9", "\\\"", "\\\\", "\\/", "\\n", "\\t", "\\b", "\\f", "\\r", "\\u00e9",
            "\\u00E9", "\\ud83d\\ude00", "\\u0041", "\xc3\xa9", "\xf0\x9f\x98\x80", "\xe2\x82\xac",
            "\x7f", "\xef\xbf\xbf", "\xe0\xa0\x80", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "\xdf\xbf",
            "{", "}", "[", "]", ",", ":", "'", "\\u0000", "\\ufeff", "x\xef\xbb\xbf"};
        static const char *const bad[] = {
            "\\ud83d", "\\ude00", "\\x", "\\u12", "\\uZZZZ", "\\", "\xef\xbb\xbf", "\xed\xa0\x80",
            "\xc0\x80", "\x80", "\xc3", "\xf4\x90\x80\x80", "\x01", "\x1f", "\t", "\n", "\\U00e9", "\\'"};
        QByteArray s = "\"";
        for (int i = pick(7); i > 0; --i)
            s += odd() ? oneOf(bad) : oneOf(fine);
        return s + "\"";
    }
    QByteArray number()
    {
        static const char *const fine[] = {"0", "-0", "1", "-1", "30", "123456789012345",
                                           "-999999999999999"};
        static const char *const bad[] = {"1234567890123456", "9007199254740993", "1.5", "1.", ".5",
                                          "1e3", "1E2", "-", "01", "00", "-01", "1.0",
                                          "99999999999999999999", "1e999", "+1", "0x10", "2.5e-3"};
        return odd() ? oneOf(bad) : oneOf(fine);
    }
    // pick(8) gives text 3 in 8; a number, true, false and null 1 in 8 each; the last case is a
    // misspelled literal when odd(), otherwise a number.
    QByteArray scalar()
    {
        static const char *const bad[] = {"tru", "nul", "fals", "truex", "nulll", "undefined", "'x'",
                                          "NaN", "True"};
        switch (pick(8)) {
        case 0: case 1: case 2: return text();
        case 3: return number();
        case 4: return "true";
        case 5: return "false";
        case 6: return "null";
        default: return odd() ? oneOf(bad) : number();
        }
    }
    // Recursion stops past depth 3, so values nest only a few levels. Object keys count down as
    // k2, k1, and commas go only between members, so well-formed output has no trailing comma.
    QByteArray nested(int depth)
    {
        if (depth > 3)
            return scalar();
        if (pick(2)) {
            QByteArray s = "[" + ws();
            for (int i = pick(3); i > 0; --i)
                s += scalar() + ws() + (i > 1 ? "," : "") + ws();
            return s + "]";
        }
        QByteArray s = "{";
        for (int i = pick(3); i > 0; --i)
            s += ws() + "\"k" + QByteArray::number(i) + "\"" + ws() + ":" + ws() +
                 (pick(3) ? scalar() : nested(depth + 1)) + ws() + (i > 1 ? "," : "");
        return s + "}";
    }
    // One value in four is an array or object, the rest scalars.
    QByteArray anyValue(int depth) { return pick(4) == 0 ? nested(depth) : scalar(); }
    // When odd(), the value may be of any type, not a string; otherwise null 1 in 8 and a string
    // the rest.
    QByteArray stringOrNull()
    {
        return odd() ? anyValue(2) : pick(8) == 0 ? QByteArray("null") : text();
    }
    // Occasionally replaces a member name with an escaped or unrelated spelling, to test that
    // names are compared after unescaping.
    QByteArray name(const QByteArray &plain)
    {
        static const char *const other[] = {"\"t\\u0079pe\"", "\"\\u0074ext\"", "\"\xc3\xa9\"",
                                            "\"te\\\"xt\"", "\"\""};
        return odd() && pick(3) == 0 ? oneOf(other) : "\"" + plain + "\"";
    }
    QByteArray member(const QByteArray &key, const QByteArray &value)
    {
        // The colon is dropped only when odd() and a 1 in 6 pick, which damages the syntax.
        return ws() + name(key) + ws() + (odd() && pick(6) == 0 ? "" : ":") + ws() + value + ws();
    }
    QByteArray object(const QList<QByteArray> &members)
    {
        QByteArray s = "{";
        for (qsizetype i = 0; i < members.size(); ++i)
            s += (i && !(odd() && pick(4) == 0) ? "," : "") + members[i];
        if (odd() && pick(4) == 0)
            s += ",";
        return s + ws() + "}";
    }
    // Usually an object of 0 to 3 members whose keys may repeat; when odd(), any value in its
    // place.
    QByteArray arguments()
    {
        if (odd())
            return anyValue(1);
        static const char *const keys[] = {"command", "timeout", "verbose", "path", "", "a b", "x"};
        QList<QByteArray> members;
        for (int i = pick(4); i > 0; --i)
            members << member(oneOf(keys), pick(6) == 0 ? anyValue(2) : scalar());
        return object(members);
    }
    QByteArray summary()
    {
        if (odd())
            return anyValue(2);
        static const char *const keys[] = {"service", "summary", "status", "x", "tools"};
        QList<QByteArray> members;
        // The "tool" member is usually present and a string; odd() leaves it out or gives it
        // another type. Shuffling then moves it away from the first place.
        if (!odd())
            members << member("tool", odd() ? anyValue(3) : text());
        for (int i = pick(4); i > 0; --i)
            members << member(oneOf(keys), stringOrNull());
        std::shuffle(members.begin(), members.end(), rng);
        return object(members);
    }
    QByteArray tools()
    {
        if (odd())
            return anyValue(1);
        QByteArray s = "[" + ws();
        for (int i = pick(4); i > 0; --i)
            s += summary() + ws() + (i > 1 ? "," : "") + ws();
        return s + "]";
    }
    // A "type" member is usually present; 2 in 3 of those take a known kind, the rest a random
    // string. Up to four more members follow: arguments, tools or an unknown name 1 in 10 each, a
    // second "type" only when odd(), otherwise a known field. Shuffling lets a repeated "type"
    // land last.
    QByteArray event()
    {
        static const char *const kinds[] = {"\"text\"", "\"plan\"", "\"tool_call\"", "\"tool_summary\"",
                                            "\"session\"", "\"connect_prompt\"", "\"error\"", "\"done\"",
                                            "\"step_done\"", "\"tool_status\""};
        static const char *const fields[] = {"text", "id", "name", "error", "tool", "status", "ack",
                                             "callId", "description", "result", "app", "message"};
        static const char *const unknown[] = {"extra", "Type", "typ", "types", "service", "summary",
                                              "command", "usage"};
        QList<QByteArray> members;
        if (!odd())
            members << member("type", odd() ? anyValue(1) : pick(3) ? oneOf(kinds) : text());
        for (int i = pick(5); i > 0; --i) {
            switch (pick(10)) {
            case 0: members << member("arguments", arguments()); break;
            case 1: members << member("tools", tools()); break;
            case 2: members << member(oneOf(unknown), anyValue(1)); break;
            case 3: if (odd()) members << member("type", stringOrNull()); break;
            default: members << member(oneOf(fields), stringOrNull()); break;
            }
        }
        std::shuffle(members.begin(), members.end(), rng);
        QByteArray s = ws() + object(members) + ws();
        // Whole-payload damage: a leading byte order mark or "[", then a trailing "x" or NUL, then
        // one byte removed, inserted or replaced.
        if (odd() && pick(4) == 0)
            s.prepend(pick(2) ? "\xef\xbb\xbf" : "[");
        if (odd() && pick(4) == 0)
            s += pick(2) ? QByteArray("x") : QByteArray(1, '\0');
        if (odd() && pick(3) == 0 && !s.isEmpty()) {
            static const char alphabet[] = "{}[]\":,\\ ntfu0123456789-.eE\xc3\x80";
            const int at = pick(int(s.size()));
            // sizeof counts the literal's terminating NUL; subtracting one keeps it out of the
            // choices.
            const char c = alphabet[pick(int(sizeof(alphabet)) - 1)];
            switch (pick(3)) {
            case 0: s.remove(at, 1); break;
            case 1: s.insert(at, c); break;
            default: s[at] = c; break;
            }
        }
        return s;
    }
};

QString describe(const SSEEvent &e)
{
    // An event whose text is present but empty shows as "type=", which differs from a bare type.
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
    // waitFor blocks until the turn ends; the callback appends events in the order they are
    // delivered.
    run.status = QCoro::waitFor(f.api->sendMessage(
        u"hello"_qs, session, [&run](const SSEEvent &e) { run.events << describe(e); }));
    return run;
}

} // namespace

void ChatStreamTest::lineFraming_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("lines");
    // A limit of 0 in a row stands for the default of 1 << 20 bytes, replaced in lineFraming.
    QTest::addColumn<int>("limit"); // the longest line the parser holds
    QTest::newRow("LF") << QByteArray("a\nb\n") << QStringList{"a", "b"} << 0;
    QTest::newRow("CR") << QByteArray("a\rb\r") << QStringList{"a", "b"} << 0;
    QTest::newRow("CRLF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"} << 0;
    QTest::newRow("blank lines kept") << QByteArray("a\r\n\r\nb\n\nc") << QStringList{"a", "", "b", "", "c"} << 0;
    // The lone CR ends one empty line and the CR LF ends a second; the CR LF is not read as two
    // breaks.
    QTest::newRow("CR then CRLF") << QByteArray("\r\r\n") << QStringList{"", ""} << 0;
    // LF followed by CR is two breaks, leaving an empty line between a and b.
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QStringList{"a", "", "b"} << 0;
    QTest::newRow("last line without break") << QByteArray("data: x") << QStringList{"data: x"} << 0;
    QTest::newRow("UTF-8 kept whole") << QByteArray("h\xc3\xa9llo\n\xf0\x9f\x98\x80\n")
                                      << QStringList{u"héllo"_qs, u"😀"_qs} << 0;
    // One byte order mark opening the stream is dropped; any other is text.
    QTest::newRow("leading byte order mark") << QByteArray("\xef\xbb\xbf" "data: x\n")
                                             << QStringList{"data: x"} << 0;
    QTest::newRow("second byte order mark kept") << QByteArray("\xef\xbb\xbf\xef\xbb\xbf" "a")
                                                 << QStringList{u"\ufeffa"_qs} << 0;
    QTest::newRow("byte order mark later kept") << QByteArray("a\n\xef\xbb\xbf" "b")
                                                << QStringList{"a", u"\ufeffb"_qs} << 0;
    // Only the first two bytes of the mark are kept as line text, not dropped.
    QTest::newRow("start of a mark only") << QByteArray("\xef\xbb" "\n")
                                          << QStringList{QString::fromUtf8("\xef\xbb")} << 0;
    // A stream that is only a mark yields no lines, not one empty line.
    QTest::newRow("only a mark") << QByteArray("\xef\xbb\xbf") << QStringList{} << 0;
    // A line over the limit stops the parser, whether it arrives whole or in pieces.
    QTest::newRow("line at the limit") << QByteArray("12345678\nab") << QStringList{"12345678", "ab"}
                                       << 8;
    QTest::newRow("line over the limit") << QByteArray("ab\n123456789\nc\n")
                                         << QStringList{"ab", "<too long>"} << 8;
    QTest::newRow("unended line over the limit") << QByteArray("ab\n123456789")
                                                 << QStringList{"ab", "<too long>"} << 8;
}

// Every way of cutting the input into two or three chunks, and byte by byte, gives the same
// lines as the whole input: a line split across chunks is joined, a CR LF split across chunks
// is one break.
void ChatStreamTest::lineFraming()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, lines);
    QFETCH(int, limit);
    if (limit == 0)
        limit = 1 << 20;
    QCOMPARE(parseAll({input}, limit), lines);
    // All cut points from 0 to size are tried, empty chunks included. For the 11-byte
    // "12345678\nab" that is 12 two-chunk splits and 12 + 11 + ... + 1 = 78 three-chunk splits.
    for (qsizetype i = 0; i <= input.size(); ++i) {
        QCOMPARE(parseAll({input.left(i), input.mid(i)}, limit), lines);
        for (qsizetype j = i; j <= input.size(); ++j)
            QCOMPARE(parseAll({input.left(i), input.mid(i, j - i), input.mid(j)}, limit), lines);
    }
    QList<QByteArray> bytes;
    for (char c : input)
        bytes << QByteArray(1, c);
    QCOMPARE(parseAll(bytes, limit), lines);
}

// Each line decodes exactly as QJsonDocument and `decode` decode it, including where Qt's
// parser is lenient (escapes, numbers, control characters) or particular (a byte order mark,
// repeated members keep the last one).
void ChatStreamTest::eventDecoding_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("type"); // empty: skipped
    QTest::addColumn<QString>("text"); // null: no text

    // A null QString marks "no text"; an empty but non-null string would instead expect text that
    // is present and empty.
    const QString none;
    QTest::newRow("plain") << QByteArray(R"({"type":"text","text":"Hi"})") << u"text"_qs << u"Hi"_qs;
    QTest::newRow("escapes")
        << QByteArray(R"({"type":"text","text":"a\"b\\c\/d\n\t\u00e9\u00C9\ud83d\ude00"})") << u"text"_qs
        << u"a\"b\\c/d\n\t\u00e9\u00c9\U0001F600"_qs;
    QTest::newRow("lone surrogate escape kept")
        << QByteArray(R"({"type":"text","text":"\ud83d!"})") << u"text"_qs
        << QString(QChar(0xD83D)) + u'!';
    QTest::newRow("NUL escape") << QByteArray(R"({"type":"text","text":"a\u0000b"})") << u"text"_qs
                                << u"a"_qs + QChar(0) + u'b';
    QTest::newRow("raw UTF-8") << QByteArray("{\"type\":\"text\",\"text\":\"h\xc3\xa9llo \xf0\x9f\x98\x80\"}")
                               << u"text"_qs << u"héllo 😀"_qs;
    QTest::newRow("byte order mark opening a string is dropped")
        << QByteArray("{\"type\":\"text\",\"text\":\"\xef\xbb\xbfhi\"}") << u"text"_qs << u"hi"_qs;
    QTest::newRow("byte order mark inside a string is kept")
        << QByteArray("{\"type\":\"text\",\"text\":\"h\xef\xbb\xbfi\"}") << u"text"_qs << u"h\ufeffi"_qs;
    QTest::newRow("invalid UTF-8") << QByteArray("{\"type\":\"text\",\"text\":\"\xc3(\"}") << QString() << none;
    QTest::newRow("UTF-8 surrogate") << QByteArray("{\"type\":\"text\",\"text\":\"\xed\xa0\x80\"}") << QString() << none;
    QTest::newRow("raw tab in a string") << QByteArray("{\"type\":\"text\",\"text\":\"a\tb\"}") << u"text"_qs
                                         << u"a\tb"_qs;
    QTest::newRow("unknown escape") << QByteArray(R"({"type":"text","text":"\x"})") << u"text"_qs << u"x"_qs;
    QTest::newRow("short unicode escape") << QByteArray(R"({"type":"text","text":"\u12"})") << QString() << none;
    // A null member counts as absent, so the event keeps its type but has no text.
    QTest::newRow("null member is absent") << QByteArray(R"({"type":"text","text":null})") << u"text"_qs << none;
    QTest::newRow("null type") << QByteArray(R"({"type":null,"text":"x"})") << QString() << none;
    QTest::newRow("repeated type keeps the last")
        << QByteArray(R"({"type":3,"text":"x","type":"text"})") << u"text"_qs << u"x"_qs;
    QTest::newRow("repeated member ending in null")
        << QByteArray(R"({"type":"text","text":"a","text":null})") << u"text"_qs << none;
    // One member of the wrong type rejects the whole event, not only that member.
    QTest::newRow("wrong member type") << QByteArray(R"({"type":"text","text":5})") << QString() << none;
    QTest::newRow("nested unknown member")
        << QByteArray(R"({"type":"text","usage":{"tokens":[1,2.5,{"a":null}]},"text":"x"})") << u"text"_qs
        << u"x"_qs;
    QTest::newRow("escaped member name") << QByteArray(R"({"t\u0079pe":"text","\u0074ext":"x"})")
                                         << u"text"_qs << u"x"_qs;
    QTest::newRow("non-ASCII unknown member") << QByteArray("{\"type\":\"text\",\"\xc3\xa9\":1}") << u"text"_qs
                                              << none;
    QTest::newRow("white space") << QByteArray(" \t{ \"type\" :\r\n\"text\" ,\"text\"\n:\"x\" }\r\n ")
                                 << u"text"_qs << u"x"_qs;
    QTest::newRow("form feed is not white space") << QByteArray("{\"type\":\"text\"}\f") << QString() << none;
    // A byte order mark before the object is accepted, while a trailing form feed is rejected.
    QTest::newRow("leading byte order mark") << QByteArray("\xef\xbb\xbf{\"type\":\"text\"}") << u"text"_qs
                                             << none;
    QTest::newRow("trailing garbage") << QByteArray(R"({"type":"text"}x)") << QString() << none;
    QTest::newRow("trailing comma") << QByteArray(R"({"type":"text",})") << QString() << none;
    QTest::newRow("empty object") << QByteArray("{}") << QString() << none;
    QTest::newRow("lenient number") << QByteArray(R"({"type":"text","n":1.})") << u"text"_qs << none;
    QTest::newRow("leading zero") << QByteArray(R"({"type":"text","n":01})") << QString() << none;
    QTest::newRow("argument values")
        << QByteArray(R"({"type":"tool_call","callId":"c","tool":"t","arguments":{"a":1.5,"b":-0,"c":1e2,)"
                      R"("d":null,"e":true,"f":"s","g":[1],"h":12345678901234567,"i":-42,"i":7}})")
        << u"tool_call"_qs << none;
    QTest::newRow("no arguments") << QByteArray(R"({"type":"tool_call","arguments":null})") << u"tool_call"_qs
                                  << none;
    QTest::newRow("empty tools") << QByteArray(R"({"type":"tool_summary","tools":[]})") << u"tool_summary"_qs
                                 << none;
    QTest::newRow("tool summaries")
        << QByteArray(R"({"type":"tool_summary","tools":[{"tool":"a","status":null,"x":{}},{"tool":"b","tool":"c"}]})")
        << u"tool_summary"_qs << none;
    QTest::newRow("null summary") << QByteArray(R"({"type":"tool_summary","tools":[null]})") << QString() << none;
    QTest::newRow("summary without tool") << QByteArray(R"({"type":"tool_summary","tools":[{"status":"done"}]})")
                                          << QString() << none;
    // 1,100,000 bytes is above the 1,048,576-byte default line limit in parseAll. decodeEventLine
    // is called directly here, so only the decoder is exercised at that size.
    const QByteArray big(1100000, 'a');
    QTest::newRow("long payload") << QByteArray(R"({"type":"text","text":")" + big + "\"}") << u"text"_qs
                                  << QString::fromLatin1(big);
}

void ChatStreamTest::eventDecoding()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, type);
    QFETCH(QString, text);
    // Each payload is wrapped as a data line, the form decodeEventLine takes.
    const QByteArray line = "data: " + payload;
    const auto event = decodeEventLine(line);
    QCOMPARE(event.has_value(), !type.isEmpty());
    // The whole event, not only type and text, must equal the reference for every row, rejected
    // ones included.
    QVERIFY(event == decodeWithDocument(line));
    if (!event)
        return;
    QCOMPARE(event->type, type);
    QCOMPARE(event->text.has_value(), !text.isNull());
    if (event->text)
        QCOMPARE(*event->text, text);
}

// Every event kind the consumers dispatch on is read once from "type" (and, for a research
// event, from "researchType"); the same text set on an event names the same kind.
void ChatStreamTest::eventKinds_data()
{
    using Chat = SSEEvent::Kind;
    using Flow = flowstate::FlowSSEEvent::Kind;
    using Research = flowstate::FlowSSEEvent::ResearchKind;
    QTest::addColumn<bool>("flowStream");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("researchKind"); // flow events only

    // Near-miss strings such as "Text", "thinking" and "research_event" give Unknown: type
    // matching is exact, and chat events have no research kind.
    const std::pair<const char *, Chat> chatKinds[] = {
        {"session", Chat::Session},         {"text", Chat::Text},
        {"text_reset", Chat::TextReset},    {"plan", Chat::Plan},
        {"tool_call", Chat::ToolCall},      {"tool_status", Chat::ToolStatus},
        {"step_done", Chat::StepDone},      {"tool_summary", Chat::ToolSummary},
        {"connect_prompt", Chat::ConnectPrompt}, {"done", Chat::Done},
        {"error", Chat::Error},             {"thinking", Chat::Unknown},
        {"Text", Chat::Unknown},            {"research_event", Chat::Unknown},
    };
    // addRow names each row after the type string through its %s format.
    for (const auto &[type, kind] : chatKinds)
        QTest::addRow("chat %s", type) << false << QByteArray(R"({"type":")") + type + "\"}"
                                       << int(kind) << 0;
    const std::pair<const char *, Flow> flowKinds[] = {
        {"tool_status", Flow::ToolStatus},     {"phase_advance", Flow::PhaseAdvance},
        {"text", Flow::Text},                  {"memory_saved", Flow::MemorySaved},
        {"directive_saved", Flow::DirectiveSaved}, {"flow_complete", Flow::FlowComplete},
        {"done", Flow::Done},                  {"error", Flow::Error},
        {"session", Flow::Unknown},            {"DONE", Flow::Unknown},
    };
    for (const auto &[type, kind] : flowKinds)
        QTest::addRow("flow %s", type) << true << QByteArray(R"({"type":")") + type + "\"}"
                                       << int(kind) << int(Research::Unknown);
    // Research rows all have the flow kind ResearchEvent, with the research kind read from
    // "researchType"; an unlisted research type gives Unknown.
    const std::pair<const char *, Research> researchKinds[] = {
        {"agent_spawn", Research::AgentSpawn}, {"discovery", Research::Discovery},
        {"investigation", Research::Investigation}, {"insight", Research::Insight},
        {"status", Research::Status},          {"summary", Research::Unknown},
    };
    for (const auto &[type, kind] : researchKinds)
        QTest::addRow("research %s", type)
            << true << QByteArray(R"({"type":"research_event","researchType":")") + type + "\"}"
            << int(Flow::ResearchEvent) << int(kind);
    QTest::newRow("research event without a research type")
        << true << QByteArray(R"({"type":"research_event"})") << int(Flow::ResearchEvent)
        << int(Research::Unknown);
}

void ChatStreamTest::eventKinds()
{
    QFETCH(bool, flowStream);
    QFETCH(QByteArray, payload);
    QFETCH(int, kind);
    QFETCH(int, researchKind);
    const QByteArray line = "data: " + payload;
    if (!flowStream) {
        const auto event = decodeEventLine(line);
        QVERIFY(event.has_value());
        QCOMPARE(int(event->kind), kind);
        QCOMPARE(decodeWithDocument(line)->kind, event->kind);
        // Building an event by setType on the decoded type string must reach the same kind, so the
        // decoder and setType map strings alike.
        SSEEvent made;
        made.setType(event->type);
        QCOMPARE(made.kind, event->kind);
        return;
    }
    const auto event = flowstate::decodeFlowEventLine(line);
    QVERIFY(event.has_value());
    QCOMPARE(int(event->kind), kind);
    QCOMPARE(int(event->researchKind), researchKind);
    flowstate::FlowSSEEvent made;
    made.setType(event->type);
    made.setResearchType(event->researchType);
    QCOMPARE(made.kind, event->kind);
    QCOMPARE(made.researchKind, event->researchKind);
}

// Thousands of random payloads, mostly valid events: each decodes as the reference path does.
void ChatStreamTest::eventDecodingMatchesDocument()
{
    // Three rarity levels, each seeded with its own value, run 10,000 payloads each, 30,000 in
    // all. Requiring more than 10,000 accepted keeps the generator producing mostly valid events.
    int accepted = 0;
    for (const int rare : {4, 12, 40}) {
        EventPayloads payloads{QRandomGenerator(quint32(rare)), rare};
        for (int i = 0; i < 10000; ++i) {
            const QByteArray line = "data: " + payloads.event();
            const auto expected = decodeWithDocument(line);
            accepted += expected.has_value();
            if (decodeEventLine(line) != expected)
                QFAIL(qPrintable(u"decodes differently: "_qs + QString::fromLatin1(line.toPercentEncoding(" {}[]\":,"))));
        }
    }
    QVERIFY(accepted > 10000); // most of them are events
}

void ChatStreamTest::streamDelivery_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("events");

    // "event:" lines, blank lines and the "[DONE]" line produce no events.
    QTest::newRow("event line, data, blank, DONE")
        << QList<QByteArray>{"event: message\ndata: {\"type\":\"text\",\"text\":\"Hi\"}\n\ndata: [DONE]\n"}
        << QStringList{"text=Hi"};
    QTest::newRow("line and CRLF split across chunks")
        << QList<QByteArray>{"data: {\"type\":\"te", "xt\",\"text\":\"a\"}\r",
                             "\ndata: {\"type\":\"done\"}\r\n",
                             "data: {\"type\":\"text\",\"text\":\"after done\"}"}
        << QStringList{"text=a", "done", "text=after done"};
    // A comment line, "data:" with no space, a payload with no type and non-JSON are all skipped,
    // leaving error and text=y.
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
    // On failure the error's description is printed.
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
    // QJsonObject keys come sorted, so the list is compared in that order; without a session no
    // sessionId member is sent.
    QCOMPARE(first.keys(), (QStringList{"message", "timezone"}));
    QCOMPARE(first.value(u"message"_qs).toString(), u"hello"_qs);
    QCOMPARE(first.value(u"timezone"_qs).toString(), QString::fromUtf8(QTimeZone::systemTimeZoneId()));
    // The timezone is the system's zone id, never a "UTC+" offset string.
    QVERIFY(!first.value(u"timezone"_qs).toString().startsWith(u"UTC+"_qs));
    const QJsonObject second = QJsonDocument::fromJson(requests[1].body).object();
    QCOMPARE(second.value(u"sessionId"_qs).toString(), u"s-42"_qs);
    QCOMPARE(requests[0].header("authorization"), QByteArray("Bearer access-1"));
    QCOMPARE(requests[0].header("content-type"), QByteArray("application/json"));
}

// 201 and 204 fail like 500, so only 200 starts the stream. The 401 row uses a fixture that is not
// signed in, so no refresh is tried.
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

// A 401, then a successful refresh, then a retry that also gets 401 fails with HTTP 401 after one
// refresh. The retry carries the new token and the same body, and the refreshed tokens stay
// stored.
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

// A rejected refresh reports the service's "error" text and does not retry the chat. The tokens
// from signIn remain in the store.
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

// The response announces 4096 bytes but sends fewer, so the connection ends short and the turn
// fails with a transport error. The complete first line was delivered, and the unfinished second
// line is not delivered.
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
    // After its last chunk the fake keeps the connection open and sends nothing, so only the 700
    // ms idle timeout can end the turn.
    slow.hangAfterBody = true;
    f.fake.enqueue("POST", "/api/chat", slow);
    const StreamRun run = runTurn(f);
    QVERIFY(!run.status);
    QCOMPARE(run.status.error().description(), u"The request timed out."_qs);
    // Events delivered before the timeout remain in the run.
    QCOMPARE(run.events, (QStringList{"text=1", "text=2", "text=3"}));
}
