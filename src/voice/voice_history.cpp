/*
 * Keeps the history list in memory and writes the whole encoded list back to the settings after
 * every change. Each of add, remove and clear follows the same order: change m_entries, save,
 * recompute the statistics, then emit entriesChanged, so statisticsChanged always comes first. A
 * given clock replaces the current time for the streak and the day titles, so both can be driven
 * at a fixed date.
 */
#include "voice/voice_history.h"

#include "backend/debug_log.h"
#include "backend/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

#include <set>

using namespace Qt::StringLiterals;

namespace velmora {

VoiceHistory::VoiceHistory(Settings &settings, Clock clock, QObject *parent)
    : QObject(parent), m_settings(settings), m_clock(std::move(clock))
{
    // Loading comes before computeStats because the statistics are read from m_entries.
    load();
    computeStats();
}

QDateTime VoiceHistory::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

void VoiceHistory::load()
{
    const QByteArray bytes = m_settings.voiceHistoryJson();
    // Nothing stored yet: the history stays empty and nothing is kept aside.
    if (bytes.isEmpty())
        return;
    if (auto entries = decodeHistory(bytes)) {
        m_entries = std::move(*entries);
        // A stored list over the limit keeps its first 500, the newest.
        if (int(m_entries.size()) > kMaxEntries)
            m_entries.resize(kMaxEntries);
        return;
    }
    // Kept aside beside the settings file: the next save replaces the stored value.
    const QFileInfo settingsFile(m_settings.fileName());
    // The name carries the current UTC time to the second, so an earlier kept-aside file is
    // replaced only by another in the same second.
    const QString path = settingsFile.absoluteDir().filePath(
        u"velmora_voice_history-unreadable-"_s +
        QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd-HHmmss"_s) + u".json"_s);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and renames it on commit, so a partial copy never
    // appears under this name; the path is recorded only when all three steps succeed.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) {
        m_keptAsidePath = path;
        debugLog(u"[VoiceService] Stored history could not be read; kept aside as "_s + path);
    } else {
        debugLog(u"[VoiceService] Stored history could not be read nor kept aside"_s);
    }
}

void VoiceHistory::save()
{
    m_settings.setVoiceHistoryJson(encodeHistory(m_entries));
}

void VoiceHistory::add(TranscriptionEntry entry)
{
    // Newest first; trimming then drops the oldest entries from the end.
    m_entries.insert(m_entries.begin(), std::move(entry));
    if (int(m_entries.size()) > kMaxEntries)
        m_entries.resize(kMaxEntries);
    save();
    computeStats();
    emit entriesChanged();
}

void VoiceHistory::remove(const QString &id)
{
    // An id that matches nothing still saves, recomputes the statistics and emits.
    std::erase_if(m_entries, [&](const TranscriptionEntry &e) { return e.id == id; });
    save();
    computeStats();
    emit entriesChanged();
}

void VoiceHistory::clear()
{
    m_entries.clear();
    save();
    computeStats();
    emit entriesChanged();
}

void VoiceHistory::computeStats()
{
    int words = 0;
    double seconds = 0;
    std::set<QDate> days;
    for (const TranscriptionEntry &entry : m_entries) {
        words += entry.wordCount;
        seconds += entry.durationSeconds;
        // Days are taken in local time, and the set counts each day once.
        days.insert(entry.timestamp.toLocalTime().date());
    }
    m_totalWords = words;
    // 300 words over 120 s give 300 / 2.0 = 150 WPM; a zero total duration gives 0 instead of a
    // division by zero.
    m_averageWPM = seconds > 0 && !m_entries.empty() ? words / (seconds / 60.0) : 0.0;
    int streak = 0;
    // Counts back from today while each day has an entry: entries today and yesterday but not the
    // day before give 2, and none today gives 0 even when yesterday has some.
    for (QDate day = now().toLocalTime().date(); days.contains(day); day = day.addDays(-1))
        ++streak;
    m_streakDays = streak;
    emit statisticsChanged();
}

QString VoiceHistory::groupTitle(const QDate &day, const QDate &today)
{
    if (day == today)
        return u"TODAY"_s;
    if (day == today.addDays(-1))
        return u"YESTERDAY"_s;
    // The C locale keeps English names whatever the user's locale, e.g. "THURSDAY, DEC 10".
    return QLocale::c().toString(day, u"dddd, MMM d"_s).toUpper();
}

std::vector<HistoryGroup> VoiceHistory::grouped(const QString &filter) const
{
    // Today is read once, so every entry of one call is grouped against the same date.
    const QDate today = now().toLocalTime().date();
    std::vector<HistoryGroup> groups;
    for (const TranscriptionEntry &entry : m_entries) {
        if (!filter.isEmpty() && !entry.text.contains(filter, Qt::CaseInsensitive))
            continue;
        const QString title = groupTitle(entry.timestamp.toLocalTime().date(), today);
        // Groups are searched by title, so they appear in the order of each title's first entry,
        // and later entries with that title join the same group.
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const HistoryGroup &g) { return g.title == title; });
        if (it == groups.end()) {
            groups.push_back(HistoryGroup{title, {}});
            it = std::prev(groups.end());
        }
        it->entries.push_back(entry);
    }
    return groups;
}

} // namespace velmora
