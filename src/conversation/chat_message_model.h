#pragma once

#include "backend/records.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace velmora {

// The visible conversation as a list model. Roles:
//   messageId    string   the message's id
//   role         string   "user", "assistant" or "system"
//   content      string   the stored text (a streaming reply shows the typewriter instead)
//   timestamp    date     when the message was made
//   isStreaming  bool     the reply is still arriving
//   kind         string   "connectPrompt" (metadata has "connect_app"), else "toolSummary"
//                         (metadata has "tool_summary"), else "bubble"
//   connectApp   string   the app of a connect prompt, else ""
//   metadata     map      the metadata entries (empty when there are none)
class ChatMessageModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The shared state holds the messages")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        MessageIdRole = Qt::UserRole + 1,
        RoleRole,
        ContentRole,
        TimestampRole,
        IsStreamingRole,
        KindRole,
        ConnectAppRole,
        MetadataRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_messages.size()); }
    bool isEmpty() const { return m_messages.empty(); }
    const std::vector<ChatMessage> &messages() const { return m_messages; }
    const ChatMessage &last() const { return m_messages.back(); }

    void append(ChatMessage message);
    void removeLast();
    // Replaces the last message in place (same row, changed roles signalled).
    void replaceAt(int row, ChatMessage message);
    void setMessages(std::vector<ChatMessage> messages);

    static QString kindOf(const ChatMessage &message);

signals:
    void countChanged();
    // Any change of the list: rows added, removed, replaced or reset.
    void messagesChanged();

private:
    std::vector<ChatMessage> m_messages;
};

} // namespace velmora
