#pragma once

// The voice history: finished dictations and voice commands, newest first, at most 500, kept
// in the settings under "velmora_voice_history"; the statistics drawn from it (day streak,
// words, average words per minute) and its grouping by day with a search. Main thread only.

#include "voice/transcription_entry.h"

#include <QObject>

#include <functional>
#include <vector>

namespace velmora {

class Settings;

struct HistoryGroup
{
    QString title; // "TODAY", "YESTERDAY", or the date as "THURSDAY, DEC 10"
    std::vector<TranscriptionEntry> entries;
};

class VoiceHistory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int streakDays READ streakDays NOTIFY statisticsChanged)
    Q_PROPERTY(int totalWords READ totalWords NOTIFY statisticsChanged)
    Q_PROPERTY(double averageWPM READ averageWPM NOTIFY statisticsChanged)

public:
    static constexpr int kMaxEntries = 500;
    using Clock = std::function<QDateTime()>;

    // Loads the stored history. A store that does not decode leaves the history empty; its
    // bytes are first copied to a file beside the settings (`keptAsidePath`), so the next save
    // loses nothing.
    explicit VoiceHistory(Settings &settings, Clock clock = {}, QObject *parent = nullptr);

    const std::vector<TranscriptionEntry> &entries() const { return m_entries; }
    void add(TranscriptionEntry entry);
    // Removes every entry with this id.
    void remove(const QString &id);
    void clear();

    int streakDays() const { return m_streakDays; }
    int totalWords() const { return m_totalWords; }
    double averageWPM() const { return m_averageWPM; }
    // Where an undecodable store was copied at load, if that happened.
    const QString &keptAsidePath() const { return m_keptAsidePath; }

    // The entries whose text contains `filter` (any case; all when empty), grouped by day in
    // history order.
    std::vector<HistoryGroup> grouped(const QString &filter) const;
    // "TODAY", "YESTERDAY", else the weekday and date upper-cased.
    static QString groupTitle(const QDate &day, const QDate &today);

Q_SIGNALS:
    void entriesChanged();
    void statisticsChanged();

private:
    void load();
    void save();
    void computeStats();
    QDateTime now() const;

    Settings &m_settings;
    Clock m_clock;
    std::vector<TranscriptionEntry> m_entries;
    int m_streakDays = 0;
    int m_totalWords = 0;
    double m_averageWPM = 0;
    QString m_keptAsidePath;
};

} // namespace velmora
