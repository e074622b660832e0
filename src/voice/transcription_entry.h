#pragma once

// One entry of the voice history: a finished dictation or voice command, as stored under
// "velmora_voice_history" (a JSON array, newest first). Timestamps are stored as seconds since
// 1 January 2001 UTC.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace velmora {

struct TranscriptionEntry
{
    enum class Mode { Transcribe, AiCommand };

    QString id;
    QString text;
    QDateTime timestamp;
    Mode mode = Mode::Transcribe;
    int wordCount = 0;
    double durationSeconds = 0;
    std::optional<QString> aiResponse;
    std::optional<QString> originalText;

    QJsonObject toJson() const;
    // Nothing when a field is missing or of the wrong type.
    static std::optional<TranscriptionEntry> fromJson(const QJsonValue &value);
};

// The words of a text: its non-empty pieces between single spaces (only " " separates).
int wordCount(const QString &text);

// Seconds since 2001-01-01 00:00:00 UTC, and back.
double referenceSeconds(const QDateTime &time);
QDateTime fromReferenceSeconds(double seconds);

QByteArray encodeHistory(const std::vector<TranscriptionEntry> &entries);
// Nothing unless the bytes are a JSON array of entries, every one of them valid.
std::optional<std::vector<TranscriptionEntry>> decodeHistory(const QByteArray &bytes);

} // namespace velmora
