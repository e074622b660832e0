/*
 * Keeps meetings as one JSON file each in one folder: save writes the file fileFor names, remove
 * deletes it, and load first moves any list still held in the settings into the folder, then reads
 * every file back. Because the import runs inside load, the meetings it moves are already in the
 * list that same call returns.
 */
#include "meetings/meeting_store.h"

#include "backend/settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
constexpr auto kLegacyKey = "velmora_meetings";
}

MeetingStore::MeetingStore(QString folder, Settings *legacy)
    : m_folder(std::move(folder)), m_legacy(legacy)
{
}

QString MeetingStore::fileFor(const QString &id) const
{
    // Ids are UUIDs; anything else (an imported list's) is named by its hash so that no id can
    // point outside the folder.
    static const QRegularExpression plain(u"^[A-Za-z0-9-]{1,64}$"_s);
    // For example an id such as "../x" fails the pattern (it has a slash and dots), so its file is
    // named by the 64 hex digits of its SHA-256 instead.
    const QString name =
        plain.match(id).hasMatch()
            ? id
            : QString::fromLatin1(
                  QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex());
    return m_folder + u'/' + name + u".json"_s;
}

std::vector<Meeting> MeetingStore::load()
{
    importLegacyList();
    std::vector<Meeting> meetings;
    const QDir dir(m_folder);
    for (const QFileInfo &info : dir.entryInfoList({u"*.json"_s}, QDir::Files)) {
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        if (!doc.isObject())
            continue;
        if (auto meeting = Meeting::fromJson(doc.object()))
            meetings.push_back(std::move(*meeting));
    }
    // A stable sort, so meetings with equal dates keep the order the directory listing gave them.
    std::stable_sort(meetings.begin(), meetings.end(),
                     [](const Meeting &a, const Meeting &b) { return a.date > b.date; });
    return meetings;
}

std::expected<void, QString> MeetingStore::save(const Meeting &meeting)
{
    if (!QDir().mkpath(m_folder))
        return std::unexpected(u"Cannot create the folder "_s + m_folder);
    // Owner-only permissions are applied on every save, whether or not mkpath just created the
    // folder; a failure here does not stop the save.
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QSaveFile file(fileFor(meeting.id));
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(file.errorString());
    file.write(QJsonDocument(meeting.toJson()).toJson(QJsonDocument::Indented));
    // Until commit the old file stays untouched; a failed commit discards the temporary file and
    // leaves the previous version in place.
    if (!file.commit())
        return std::unexpected(file.errorString());
    return {};
}

bool MeetingStore::remove(const QString &id)
{
    const QString path = fileFor(id);
    // A meeting with no file counts as removed, so removing the same id twice returns true both
    // times.
    return !QFile::exists(path) || QFile::remove(path);
}

void MeetingStore::importLegacyList()
{
    if (!m_legacy)
        return;
    const QString key = QString::fromLatin1(kLegacyKey);
    const QVariant stored = m_legacy->value(key);
    if (!stored.isValid())
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(stored.toByteArray());
    if (!doc.isArray())
        return; // unreadable: left as it is
    bool allKept = true;
    for (const QJsonValue &value : doc.array()) {
        const auto meeting = Meeting::fromJson(value.toObject());
        // The folder's copy wins over the list's. Entries fromJson rejects do not count against
        // allKept, so they are dropped along with the list.
        if (!meeting || QFile::exists(fileFor(meeting->id)))
            continue;
        if (!save(*meeting))
            allKept = false;
    }
    // The old list goes only once every meeting of it is in the folder.
    if (allKept)
        m_legacy->remove(key);
}

} // namespace velmora
