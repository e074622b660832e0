/*
 * Holds its own copy of the meetings for QML. setMeetings swaps the whole list inside a model
 * reset, and data builds each role's text from the Meeting every time a view asks.
 */
#include "meetings/meeting_list_model.h"

namespace velmora {

MeetingListModel::MeetingListModel(QObject *parent) : QAbstractListModel(parent) {}

void MeetingListModel::setMeetings(const std::vector<Meeting> &meetings)
{
    beginResetModel();
    m_meetings = meetings;
    endResetModel();
}

int MeetingListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_meetings.size());
}

QVariant MeetingListModel::data(const QModelIndex &index, int role) const
{
    // checkIndex turns away indexes from another model, rows out of range and child indexes, which
    // keeps the vector access below in bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Meeting &m = m_meetings[std::size_t(index.row())];
    switch (role) {
    case IdRole:
        return m.id;
    // The title and date texts use the current time when asked, so "Today" becomes "Yesterday"
    // only when a view asks again.
    case Qt::DisplayRole:
    case TitleRole:
        return m.displayTitle();
    case DurationRole:
        return m.durationFormatted();
    case PreviewRole:
        return m.preview();
    case DateRole:
        return m.dateFormatted();
    default:
        return {};
    }
}

QHash<int, QByteArray> MeetingListModel::roleNames() const
{
    return {{IdRole, "meetingId"},
            {TitleRole, "title"},
            {DurationRole, "duration"},
            {PreviewRole, "preview"},
            {DateRole, "date"}};
}

} // namespace velmora
