/*
 * Converts history entries to and from JSON objects, and lists of them to and from the compact
 * array stored as the history. Timestamps travel as fractional seconds from a fixed UTC reference
 * date; on the way back they are rounded to whole milliseconds and returned in local time.
 * Decoding is all or nothing. fromJson rejects an entry with a missing, mistyped or non-whole
 * required field, and decodeHistory rejects the whole array on a parse error or on the first bad
 * entry.
 */
#include "voice/transcription_entry.h"

#include <QJsonDocument>
#include <QTimeZone>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QDateTime &referenceDate()
{
    // A function-local static, built once on first use and shared by both conversions.
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

std::optional<QString> optionalString(const QJsonObject &object, QLatin1StringView key, bool &ok)
{
    const QJsonValue value = object.value(key);
    // A missing key and a null value both mean absent.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // A present non-string value clears ok but still returns toString(), an empty string, so
    // callers must check ok before using the result.
    if (!value.isString())
        ok = false;
    return value.toString();
}

} // namespace

int wordCount(const QString &text)
{
    // Only U+0020 splits: "a  b" gives 2 because empty pieces are skipped, while "a\tb" counts as
    // 1.
    return int(text.split(u' ', Qt::SkipEmptyParts).size());
}

double referenceSeconds(const QDateTime &time)
{
    // msecsTo compares instants, so the zone of `time` does not matter: 2001-01-02 00:00 UTC gives
    // 86400.0.
    return double(referenceDate().msecsTo(time)) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds)
{
    // Rounding rather than truncating keeps values that are not exact in binary: 0.9999 s gives
    // 999.9, rounded to 1000 ms, not 999.
    return referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0))).toLocalTime();
}

QJsonObject TranscriptionEntry::toJson() const
{
    // Inside this member, wordCount names the field, not the free function.
    QJsonObject object{
        {"id"_L1, id},
        {"text"_L1, text},
        {"timestamp"_L1, referenceSeconds(timestamp)},
        {"mode"_L1, mode == Mode::Transcribe ? u"transcribe"_s : u"aiCommand"_s},
        {"wordCount"_L1, wordCount},
        {"durationSeconds"_L1, durationSeconds},
    };
    // Optional fields are written only when set, so an absent key reads back as nullopt.
    if (aiResponse)
        object.insert("aiResponse"_L1, *aiResponse);
    if (originalText)
        object.insert("originalText"_L1, *originalText);
    return object;
}

std::optional<TranscriptionEntry> TranscriptionEntry::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue id = o.value("id"_L1);
    const QJsonValue text = o.value("text"_L1);
    const QJsonValue timestamp = o.value("timestamp"_L1);
    const QJsonValue mode = o.value("mode"_L1);
    const QJsonValue words = o.value("wordCount"_L1);
    const QJsonValue duration = o.value("durationSeconds"_L1);
    if (!id.isString() || !text.isString() || !timestamp.isDouble() || !mode.isString() ||
        !words.isDouble() || !duration.isDouble())
        return std::nullopt;
    // JSON numbers are doubles, so a whole word count is checked separately: 12.5 is rejected,
    // 12.0 is accepted.
    const double wordsValue = words.toDouble();
    if (wordsValue != std::floor(wordsValue))
        return std::nullopt;
    TranscriptionEntry entry;
    if (mode.toString() == u"transcribe")
        entry.mode = Mode::Transcribe;
    else if (mode.toString() == u"aiCommand")
        entry.mode = Mode::AiCommand;
    else
        return std::nullopt;
    // Both optional fields are read before ok is checked, and a bad type in either one rejects the
    // entry.
    bool ok = true;
    entry.aiResponse = optionalString(o, "aiResponse"_L1, ok);
    entry.originalText = optionalString(o, "originalText"_L1, ok);
    if (!ok)
        return std::nullopt;
    entry.id = id.toString();
    entry.text = text.toString();
    entry.timestamp = fromReferenceSeconds(timestamp.toDouble());
    entry.wordCount = int(wordsValue);
    entry.durationSeconds = duration.toDouble();
    return entry;
}

QByteArray encodeHistory(const std::vector<TranscriptionEntry> &entries)
{
    QJsonArray array;
    for (const TranscriptionEntry &entry : entries)
        array.append(entry.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<std::vector<TranscriptionEntry>> decodeHistory(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // A JSON object or scalar at the top is rejected like a parse error.
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    std::vector<TranscriptionEntry> entries;
    for (const QJsonValue &value : doc.array()) {
        auto entry = TranscriptionEntry::fromJson(value);
        if (!entry)
            return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

} // namespace velmora
