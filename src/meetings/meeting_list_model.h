#pragma once

#include "meetings/meeting.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace velmora {

// The stored meetings for the list page, newest first. Roles: meetingId, title (the title, or
// the date when there is none), duration ("2m 5s"), preview, date ("Today at 3:05 PM").
class MeetingListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the meetings screen")

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, DurationRole, PreviewRole, DateRole };

    explicit MeetingListModel(QObject *parent = nullptr);

    void setMeetings(const std::vector<Meeting> &meetings);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<Meeting> m_meetings;
};

} // namespace velmora
