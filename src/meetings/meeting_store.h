#pragma once

// Where meetings are kept: one JSON file per meeting in a folder of the user's data, each
// written atomically (a crash leaves the old file or the new one, never half of one). A list
// kept by an older version under the "velmora_meetings" setting is moved into the folder once.

#include "meetings/meeting.h"

#include <QString>

#include <expected>
#include <vector>

namespace velmora {

class Settings;

class MeetingStore
{
public:
    // `legacy` (may be null): the settings that may still hold the old list.
    MeetingStore(QString folder, Settings *legacy = nullptr);

    // Every readable meeting, newest first. A file that cannot be read is left where it is and
    // skipped.
    std::vector<Meeting> load();
    std::expected<void, QString> save(const Meeting &meeting);
    // Removes the meeting's file; false when it could not be removed.
    bool remove(const QString &id);

    const QString &folder() const { return m_folder; }
    // The file a meeting is kept in.
    QString fileFor(const QString &id) const;

private:
    void importLegacyList();

    QString m_folder;
    Settings *m_legacy;
};

} // namespace velmora
