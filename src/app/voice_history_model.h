#pragma once

#include "voice/voice_history.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// The voice screen's list: the history entries whose text contains `filter`, in history order,
// each with the title of its day group (the view makes a section of each group).
//
// Roles:
//   entryId     QString  the entry's id
//   text        QString  the pasted text or the spoken command
//   aiResponse  QString  the agent's reply; empty when there is none
//   isCommand   bool     a voice command (else a dictation)
//   time        QString  the time of day, "h:mm AM"
//   group       QString  "TODAY", "YESTERDAY" or "THURSDAY, DEC 10"
class VoiceHistoryModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the voice screen")
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        EntryIdRole = Qt::UserRole + 1,
        TextRole,
        AiResponseRole,
        IsCommandRole,
        TimeRole,
        GroupRole
    };

    explicit VoiceHistoryModel(VoiceHistory &history, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString filter() const { return m_filter; }
    void setFilter(const QString &filter);
    int count() const { return int(m_rows.size()); }

Q_SIGNALS:
    void filterChanged();
    void countChanged();

private:
    struct Row
    {
        TranscriptionEntry entry;
        QString group;
    };
    void rebuild();

    VoiceHistory &m_history;
    QString m_filter;
    std::vector<Row> m_rows;
};

} // namespace velmora
