#include "chat_message_model.h"

using namespace Qt::StringLiterals;

namespace velmora {

int ChatMessageModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size());
}

QString ChatMessageModel::kindOf(const ChatMessage &message)
{
    if (message.metadata) {
        if (message.metadata->contains(u"connect_app"_s))
            return u"connectPrompt"_s;
        if (message.metadata->contains(u"tool_summary"_s))
            return u"toolSummary"_s;
    }
    return u"bubble"_s;
}

QVariant ChatMessageModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ChatMessage &m = m_messages[size_t(index.row())];
    switch (role) {
    case MessageIdRole:
        return m.id;
    case RoleRole:
        return ChatMessage::roleName(m.role);
    case Qt::DisplayRole:
    case ContentRole:
        return m.content;
    case TimestampRole:
        return m.timestamp;
    case IsStreamingRole:
        return m.isStreaming;
    case KindRole:
        return kindOf(m);
    case ConnectAppRole:
        return m.metadata ? m.metadata->value(u"connect_app"_s) : QString();
    case MetadataRole: {
        QVariantMap map;
        if (m.metadata)
            for (auto it = m.metadata->cbegin(); it != m.metadata->cend(); ++it)
                map.insert(it.key(), it.value());
        return map;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatMessageModel::roleNames() const
{
    return {
        {MessageIdRole, "messageId"},     {RoleRole, "role"},
        {ContentRole, "content"},         {TimestampRole, "timestamp"},
        {IsStreamingRole, "isStreaming"}, {KindRole, "kind"},
        {ConnectAppRole, "connectApp"},   {MetadataRole, "metadata"},
    };
}

void ChatMessageModel::append(ChatMessage message)
{
    const int row = int(m_messages.size());
    beginInsertRows({}, row, row);
    m_messages.push_back(std::move(message));
    endInsertRows();
    emit countChanged();
    emit messagesChanged();
}

void ChatMessageModel::removeLast()
{
    if (m_messages.empty())
        return;
    const int row = int(m_messages.size()) - 1;
    beginRemoveRows({}, row, row);
    m_messages.pop_back();
    endRemoveRows();
    emit countChanged();
    emit messagesChanged();
}

void ChatMessageModel::replaceAt(int row, ChatMessage message)
{
    if (row < 0 || size_t(row) >= m_messages.size())
        return;
    m_messages[size_t(row)] = std::move(message);
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
    emit messagesChanged();
}

void ChatMessageModel::setMessages(std::vector<ChatMessage> messages)
{
    const bool countChanges = messages.size() != m_messages.size();
    beginResetModel();
    m_messages = std::move(messages);
    endResetModel();
    if (countChanges)
        emit countChanged();
    emit messagesChanged();
}

} // namespace velmora
