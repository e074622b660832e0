/*
 * Flattens the grouped, filtered voice history into one list for the view. Each row keeps a copy
 * of its entry and its group's title. Any history change or filter change resets and rebuilds the
 * whole list. countChanged fires only when the number of rows actually differs.
 */
#include "voice_history_model.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace velmora {

VoiceHistoryModel::VoiceHistoryModel(VoiceHistory &history, QObject *parent)
    : QAbstractListModel(parent), m_history(history)
{
    connect(&m_history, &VoiceHistory::entriesChanged, this, &VoiceHistoryModel::rebuild);
    rebuild();
}

int VoiceHistoryModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so any valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant VoiceHistoryModel::data(const QModelIndex &index, int role) const
{
    // checkIndex turns away indexes that are out of range or not from this model, so m_rows is
    // never read past its end.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[std::size_t(index.row())];
    switch (role) {
    case EntryIdRole:
        return row.entry.id;
    case TextRole:
    case Qt::DisplayRole:
        return row.entry.text;
    case AiResponseRole:
        return row.entry.aiResponse.value_or(QString());
    case IsCommandRole:
        return row.entry.mode == TranscriptionEntry::Mode::AiCommand;
    case TimeRole:
        // The C locale keeps "AM"/"PM" in English whatever the system language is. For example,
        // 14:05 local time shows as "2:05 PM".
        return QLocale::c().toString(row.entry.timestamp.toLocalTime().time(), u"h:mm AP"_s);
    case GroupRole:
        return row.group;
    default:
        return {};
    }
}

QHash<int, QByteArray> VoiceHistoryModel::roleNames() const
{
    return {{EntryIdRole, "entryId"},     {TextRole, "text"}, {AiResponseRole, "aiResponse"},
            {IsCommandRole, "isCommand"}, {TimeRole, "time"}, {GroupRole, "group"}};
}

void VoiceHistoryModel::setFilter(const QString &filter)
{
    // Setting the same filter again neither signals nor rebuilds.
    if (filter == m_filter)
        return;
    m_filter = filter;
    emit filterChanged();
    rebuild();
}

void VoiceHistoryModel::rebuild()
{
    // The count is taken before the reset, so countChanged is emitted only when the size really
    // changed.
    const int before = count();
    beginResetModel();
    m_rows.clear();
    for (const HistoryGroup &group : m_history.grouped(m_filter))
        for (const TranscriptionEntry &entry : group.entries)
            m_rows.push_back(Row{entry, group.title});
    endResetModel();
    if (count() != before)
        emit countChanged();
}

} // namespace velmora
