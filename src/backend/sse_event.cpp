#include "sse_event.h"

#include "json_reader.h"

#include <QJsonDocument>

#include <cstring>
#include <iterator>
#include <utility>

namespace velmora {

using json::FieldReader;
using namespace Qt::StringLiterals;

namespace {

// --- fast path --------------------------------------------------------------------------------
//
// Every data line of a chat stream goes through `decodeEventLine`. Building a QJsonDocument
// and reading the event out of it costs more than the event itself: every member name and
// value becomes a QString on the way. So a line is first read by `EventScanner`, which
// decodes the JSON text straight into the event. It is deliberately narrow: it takes only
// what it is sure `QJsonDocument::fromJson` accepts and reads the same way, and gives up on
// anything else (a number with a fraction or exponent or more than 15 digits, member names
// with escapes or non-ASCII characters, nested values of unknown members, control characters,
// a raw U+FEFF, escapes other than JSON's own, a repeated member, a member of the wrong type,
// no "type", a payload over 1 MiB). A line it gives up on is decoded by the reference path
// below (QJsonDocument and `decode`, as before), so what is accepted and what comes out are
// exactly that path's; tests/backend/tst_chat_stream.cpp compares the two.

// The members the scanner knows: the string members by their index in kSSETextFields, then
// the three others. The index is also the member's bit in the set of members seen.
constexpr int kTextFieldCount = int(std::size(kSSETextFields));
enum Member : int {
    TypeMember = kTextFieldCount,
    ArgumentsMember,
    ToolsMember,
    UnknownMember,
};
static_assert(UnknownMember < 32, "the members seen are kept in 32 bits");

bool is(QByteArrayView name, QLatin1StringView literal)
{
    return name.size() == literal.size() &&
           std::memcmp(name.data(), literal.data(), size_t(name.size())) == 0;
}

int memberOf(QByteArrayView name)
{
    // Every event has a type: looked for first.
    if (is(name, "type"_L1))
        return TypeMember;
    for (int i = 0; i < kTextFieldCount; ++i)
        if (is(name, kSSETextFields[i].key))
            return i;
    if (is(name, "arguments"_L1))
        return ArgumentsMember;
    if (is(name, "tools"_L1))
        return ToolsMember;
    return UnknownMember;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at `p` (Unicode,
// table 3-7) and its code point, or 0.
int utf8Sequence(const uchar *p, const uchar *end, char32_t &cp)
{
    const auto cont = [&](int i, uchar lo = 0x80, uchar hi = 0xBF) {
        return end - p > i && p[i] >= lo && p[i] <= hi;
    };
    const uchar b = p[0];
    if (b >= 0xC2 && b <= 0xDF) {
        if (!cont(1))
            return 0;
        cp = char32_t(b & 0x1F) << 6 | (p[1] & 0x3F);
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        if (!cont(1, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF) || !cont(2))
            return 0;
        cp = char32_t(b & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (!cont(1, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF) || !cont(2) || !cont(3))
            return 0;
        cp = char32_t(b & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
             (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

class EventScanner
{
public:
    explicit EventScanner(QByteArrayView json) : m_p(json.data()), m_end(json.data() + json.size())
    {
    }

    // True with the event read into `out`; false when the scanner gives up, `out` then holds
    // a partly read event.
    bool read(SSEEvent &out)
    {
        quint32 seen = 0;
        const bool ok = readObject([&](QByteArrayView name) {
            const int m = memberOf(name);
            if (m == UnknownMember)
                return skipScalar();
            const quint32 bit = 1u << m;
            if (seen & bit)
                return false;
            seen |= bit;
            switch (m) {
            case TypeMember:
                return next() == Kind::String && readString(&out.type);
            case ArgumentsMember:
                return readArguments(out.arguments);
            case ToolsMember:
                return readTools(out.tools);
            default:
                return readText(out.*kSSETextFields[m].member);
            }
        });
        if (!ok || !(seen & (1u << TypeMember)))
            return false;
        skipSpace();
        if (m_p != m_end)
            return false;
        out.kind = SSEEvent::kindOf(out.type);
        return true;
    }

private:
    enum class Kind { String, Number, True, False, Null, Object, Array, Other };

    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    // The kind of the next value, after white space.
    Kind next()
    {
        skipSpace();
        if (m_p == m_end)
            return Kind::Other;
        switch (*m_p) {
        case '"': return Kind::String;
        case 't': return Kind::True;
        case 'f': return Kind::False;
        case 'n': return Kind::Null;
        case '{': return Kind::Object;
        case '[': return Kind::Array;
        case '-': return Kind::Number;
        default: return *m_p >= '0' && *m_p <= '9' ? Kind::Number : Kind::Other;
        }
    }

    bool literal(QLatin1StringView word)
    {
        if (m_end - m_p < word.size() || std::memcmp(m_p, word.data(), size_t(word.size())) != 0)
            return false;
        m_p += word.size();
        return true;
    }

    // An integer of at most 15 digits, which a double holds exactly.
    bool readInteger(qint64 &out)
    {
        const bool negative = *m_p == '-';
        if (negative)
            ++m_p;
        const char *digits = m_p;
        qint64 value = 0;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9' && m_p - digits < 15)
            value = value * 10 + (*m_p++ - '0');
        if (m_p == digits || (*digits == '0' && m_p - digits > 1))
            return false;
        // What follows is checked by the caller: anything but white space, ',', '}' or ']'
        // (a fraction, an exponent, more digits) makes the scanner give up.
        out = negative ? -value : value;
        return true;
    }

    // A string at the opening quote, decoded into `out` when given, else only checked.
    bool readString(QString *out)
    {
        const char *begin = ++m_p;
        bool plain = true; // printable ASCII only, no escapes
        for (;; ++m_p) {
            if (m_p == m_end)
                return false;
            const uchar c = uchar(*m_p);
            if (c == '"')
                break;
            if (c < 0x20)
                return false;
            if (c == '\\') {
                plain = false;
                if (++m_p == m_end)
                    return false;
            } else if (c >= 0x80) {
                plain = false;
            }
        }
        const char *close = m_p++;
        if (plain) {
            if (out)
                *out = QString::fromLatin1(begin, close - begin);
            return true;
        }
        // No character takes more UTF-16 units than it takes bytes here.
        QString text(out ? close - begin : 0, Qt::Uninitialized);
        char16_t *d = out ? reinterpret_cast<char16_t *>(text.data()) : nullptr;
        const auto put = [&d](char16_t u) {
            if (d)
                *d++ = u;
        };
        for (const char *p = begin; p != close;) {
            const uchar c = uchar(*p);
            if (c == '\\') {
                const char e = p[1];
                p += 2;
                switch (e) {
                case '"': put(u'"'); break;
                case '\\': put(u'\\'); break;
                case '/': put(u'/'); break;
                case 'b': put(u'\b'); break;
                case 'f': put(u'\f'); break;
                case 'n': put(u'\n'); break;
                case 'r': put(u'\r'); break;
                case 't': put(u'\t'); break;
                case 'u': {
                    // Each \uXXXX is one UTF-16 unit, a lone surrogate included, as in Qt.
                    if (close - p < 4)
                        return false;
                    int unit = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int h = hexDigit(p[i]);
                        if (h < 0)
                            return false;
                        unit = unit << 4 | h;
                    }
                    put(char16_t(unit));
                    p += 4;
                    break;
                }
                default:
                    return false;
                }
            } else if (c < 0x80) {
                put(c);
                ++p;
            } else {
                char32_t cp;
                const int n = utf8Sequence(reinterpret_cast<const uchar *>(p),
                                           reinterpret_cast<const uchar *>(close), cp);
                // Qt drops a byte order mark at the start of a string: left to Qt.
                if (n == 0 || cp == 0xFEFF)
                    return false;
                if (cp > 0xFFFF) {
                    put(char16_t(0xD7C0 + (cp >> 10)));
                    put(char16_t(0xDC00 | (cp & 0x3FF)));
                } else {
                    put(char16_t(cp));
                }
                p += n;
            }
        }
        if (out) {
            text.truncate(d - reinterpret_cast<char16_t *>(text.data()));
            *out = std::move(text);
        }
        return true;
    }

    // A member name: printable ASCII without escapes.
    bool readName(QByteArrayView &name)
    {
        skipSpace();
        if (m_p == m_end || *m_p != '"')
            return false;
        const char *begin = ++m_p;
        for (; m_p != m_end && *m_p != '"'; ++m_p) {
            if (*m_p < 0x20 || *m_p > 0x7E || *m_p == '\\')
                return false;
        }
        if (m_p == m_end)
            return false;
        name = QByteArrayView(begin, m_p++ - begin);
        return true;
    }

    // An object at '{'; `member(name)` reads each member's value.
    template <typename OnMember> bool readObject(OnMember &&member)
    {
        if (next() != Kind::Object)
            return false;
        ++m_p;
        skipSpace();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            return true;
        }
        for (;;) {
            QByteArrayView name;
            if (!readName(name))
                return false;
            skipSpace();
            if (m_p == m_end || *m_p++ != ':')
                return false;
            if (!member(name))
                return false;
            skipSpace();
            if (m_p == m_end)
                return false;
            const char c = *m_p++;
            if (c == '}')
                return true;
            if (c != ',')
                return false;
        }
    }

    // The value of a member the event does not name: read only to check it.
    bool skipScalar()
    {
        qint64 ignored;
        switch (next()) {
        case Kind::String: return readString(nullptr);
        case Kind::Number: return readInteger(ignored);
        case Kind::True: return literal("true"_L1);
        case Kind::False: return literal("false"_L1);
        case Kind::Null: return literal("null"_L1);
        default: return false;
        }
    }

    // A string member; null reads as absent.
    bool readText(std::optional<QString> &out)
    {
        switch (next()) {
        case Kind::Null:
            return literal("null"_L1);
        case Kind::String:
            return readString(&out.emplace());
        default:
            return false;
        }
    }

    // The rules of AnyCodable::fromJson for the values the scanner takes.
    bool readArguments(std::optional<QMap<QString, AnyCodable>> &out)
    {
        if (next() == Kind::Null)
            return literal("null"_L1);
        QMap<QString, AnyCodable> map;
        const bool ok = readObject([&](QByteArrayView name) {
            AnyCodable value;
            switch (next()) {
            case Kind::String: {
                QString text;
                if (!readString(&text))
                    return false;
                value.value = std::move(text);
                break;
            }
            case Kind::Number: {
                qint64 i;
                if (!readInteger(i))
                    return false;
                value.value = i;
                break;
            }
            case Kind::True:
                if (!literal("true"_L1))
                    return false;
                value.value = true;
                break;
            case Kind::False:
                if (!literal("false"_L1))
                    return false;
                value.value = false;
                break;
            case Kind::Null:
                if (!literal("null"_L1))
                    return false;
                value.value = QString();
                break;
            default:
                return false;
            }
            // A repeated name keeps its last value, as QJsonObject does.
            map.insert(QString::fromLatin1(name), std::move(value));
            return true;
        });
        if (!ok)
            return false;
        out = std::move(map);
        return true;
    }

    // The rules of decode(const QJsonValue &, ToolCallSummary &, QString &) (records.cpp):
    // "tool" a required string; "service", "summary", "status" optional strings.
    bool readSummary(ToolCallSummary &out)
    {
        unsigned seen = 0;
        const bool ok = readObject([&](QByteArrayView name) {
            int m = -1;
            if (is(name, "tool"_L1))
                m = 0;
            else if (is(name, "service"_L1))
                m = 1;
            else if (is(name, "summary"_L1))
                m = 2;
            else if (is(name, "status"_L1))
                m = 3;
            if (m < 0)
                return skipScalar();
            if (seen & 1u << m)
                return false;
            seen |= 1u << m;
            switch (m) {
            case 0: return next() == Kind::String && readString(&out.tool);
            case 1: return readText(out.service);
            case 2: return readText(out.summary);
            default: return readText(out.status);
            }
        });
        return ok && (seen & 1u) != 0;
    }

    bool readTools(std::optional<std::vector<ToolCallSummary>> &out)
    {
        switch (next()) {
        case Kind::Null:
            return literal("null"_L1);
        case Kind::Array:
            break;
        default:
            return false;
        }
        ++m_p;
        std::vector<ToolCallSummary> tools;
        skipSpace();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
        } else {
            for (;;) {
                tools.emplace_back();
                if (!readSummary(tools.back()))
                    return false;
                skipSpace();
                if (m_p == m_end)
                    return false;
                const char c = *m_p++;
                if (c == ']')
                    break;
                if (c != ',')
                    return false;
            }
        }
        out = std::move(tools);
        return true;
    }

    const char *m_p;
    const char *m_end;
};

// Longer payloads go the reference path: far from any limit of Qt's parser.
constexpr qsizetype scannerLimit = 1 << 20;

} // namespace

// One pass over the members: each is dispatched by name, so an event costs one walk of its
// object instead of a look-up per field. Types are checked as strictly as FieldReader does.
bool decode(const QJsonValue &v, SSEEvent &out, QString &error)
{
    if (!v.isObject()) {
        error = u"SSEEvent: "_s + FieldReader::expected("an object", v);
        return false;
    }
    const QJsonObject object = v.toObject();
    bool hasType = false;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        if (value.isNull())
            continue;
        std::optional<QString> *text = nullptr;
        if (key == u"type") {
            if (!value.isString())
                break;
            out.type = value.toString();
            hasType = true;
            continue;
        }
        for (const SSETextField &field : kSSETextFields) {
            if (key == field.key) {
                text = &(out.*field.member);
                break;
            }
        }
        if (text) {
            if (!value.isString()) {
                error = u"SSEEvent."_s + key + u": "_s + FieldReader::expected("a string", value);
                return false;
            }
            *text = value.toString();
        } else if (key == u"arguments") {
            if (!value.isObject()) {
                error = u"SSEEvent.arguments: "_s + FieldReader::expected("an object", value);
                return false;
            }
            QMap<QString, AnyCodable> map;
            const QJsonObject o = value.toObject();
            for (auto a = o.begin(); a != o.end(); ++a)
                map.insert(a.key(), AnyCodable::fromJson(a.value()));
            out.arguments = std::move(map);
        } else if (key == u"tools") {
            if (!value.isArray()) {
                error = u"SSEEvent.tools: "_s + FieldReader::expected("an array", value);
                return false;
            }
            std::vector<ToolCallSummary> tools;
            QString err;
            if (!FieldReader::decodeArray(value.toArray(), tools, err,
                                          [](const QJsonValue &x, ToolCallSummary &s, QString &e) {
                                              return decode(x, s, e);
                                          })) {
                error = u"SSEEvent.tools > "_s + err;
                return false;
            }
            out.tools = std::move(tools);
        }
    }
    if (!hasType) {
        error = u"SSEEvent.type: is required and must be a string"_s;
        return false;
    }
    out.kind = SSEEvent::kindOf(out.type);
    return true;
}

SSEEvent::Kind SSEEvent::kindOf(QStringView type)
{
    // By length first: one comparison at most for most types.
    switch (type.size()) {
    case 4:
        if (type == u"text")
            return Kind::Text;
        if (type == u"plan")
            return Kind::Plan;
        if (type == u"done")
            return Kind::Done;
        break;
    case 5:
        if (type == u"error")
            return Kind::Error;
        break;
    case 7:
        if (type == u"session")
            return Kind::Session;
        break;
    case 9:
        if (type == u"tool_call")
            return Kind::ToolCall;
        if (type == u"step_done")
            return Kind::StepDone;
        break;
    case 10:
        if (type == u"text_reset")
            return Kind::TextReset;
        break;
    case 11:
        if (type == u"tool_status")
            return Kind::ToolStatus;
        break;
    case 12:
        if (type == u"tool_summary")
            return Kind::ToolSummary;
        break;
    case 14:
        if (type == u"connect_prompt")
            return Kind::ConnectPrompt;
        break;
    }
    return Kind::Unknown;
}

std::optional<QByteArrayView> dataPayload(QByteArrayView line)
{
    if (!line.startsWith("data: "))
        return std::nullopt;
    return line.sliced(6);
}

std::optional<SSEEvent> decodeEventLine(QByteArrayView line)
{
    std::optional<SSEEvent> event;
    const auto payload = dataPayload(line);
    if (!payload)
        return event;
    // Decoded in place: the event is neither moved nor copied on the way out.
    event.emplace();
    if (payload->size() <= scannerLimit && EventScanner(*payload).read(*event))
        return event;
    // Whatever the scanner leaves goes through the reference path.
    return decodeDataLineWithDocument<SSEEvent>(line);
}

} // namespace velmora
