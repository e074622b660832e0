/*
 * Exposes the shared chat messages to QML as a flat list model, turning each stored ChatMessage
 * into the roles the views bind to. Roles are computed on every data() call: the message kind
 * comes from its metadata keys, and tool-summary and connect-prompt rows are dressed through the
 * chat presentation helpers. Rows change only through append, removeLast, replaceAt and
 * setMessages, and each of them emits messagesChanged. Connect-prompt progress lives in a separate
 * hash keyed by message id, so it outlives the rows it describes.
 */
#include "chat_message_model.h"

#include "chat_presentation.h"
#include "inline_markdown.h"

using namespace Qt::StringLiterals;

namespace velmora {

int ChatMessageModel::rowCount(const QModelIndex &parent) const
{
    // A list model has no children, so any valid parent has zero rows.
    return parent.isValid() ? 0 : int(m_messages.size());
}

QString ChatMessageModel::kindOf(const ChatMessage &message)
{
    // The checks run in order, so a message whose metadata has both "connect_app" and
    // "tool_summary" counts as a connect prompt.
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
    // Rejects an invalid index or one with a parent before the row is used to index m_messages.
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
    case DisplayTextRole:
        // A streaming reply returns an empty text here so the view shows only the typewriter, and
        // Markdown is not re-rendered on every chunk.
        if (m.isStreaming)
            return QString();
        return m.role == ChatMessage::MessageRole::Assistant ? renderInlineMarkdown(m.content)
                                                             : m.content;
    case ToolGroupsRole:
        return toolGroups(m);
    case ToolCountRole:
        // toolCount decodes the summary JSON on each call; text that cannot be decoded yields 0.
        return kindOf(m) == u"toolSummary" ? chat::toolCount(m.content) : 0;
    case ToolCountTextRole:
        return kindOf(m) == u"toolSummary" ? chat::toolCountText(chat::toolCount(m.content))
                                           : QString();
    case ConnectAppNameRole:
    case ConnectAppIconRole: {
        // Past this check, kindOf has already seen "connect_app" in the metadata, so dereferencing
        // m.metadata is valid.
        if (kindOf(m) != u"connectPrompt")
            return QString();
        const QString app = m.metadata->value(u"connect_app"_s);
        return role == ConnectAppNameRole ? chat::appName(app) : chat::appIcon(app);
    }
    case IsConnectingRole:
        // Ids that were never set read as Idle, so a new prompt shows neither connecting nor
        // connected.
        return connectState(m.id) == ConnectState::Connecting;
    case IsConnectedRole:
        return connectState(m.id) == ConnectState::Connected;
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatMessageModel::roleNames() const
{
    return {
        {MessageIdRole, "messageId"},
        {RoleRole, "role"},
        {ContentRole, "content"},
        {TimestampRole, "timestamp"},
        {IsStreamingRole, "isStreaming"},
        {KindRole, "kind"},
        {ConnectAppRole, "connectApp"},
        {MetadataRole, "metadata"},
        {DisplayTextRole, "displayText"},
        {ToolGroupsRole, "toolGroups"},
        {ToolCountRole, "toolCount"},
        {ToolCountTextRole, "toolCountText"},
        {ConnectAppNameRole, "connectAppName"},
        {ConnectAppIconRole, "connectAppIcon"},
        {IsConnectingRole, "isConnecting"},
        {IsConnectedRole, "isConnected"},
    };
}

QVariantList ChatMessageModel::toolGroups(const ChatMessage &message) const
{
    if (kindOf(message) != u"toolSummary")
        return {};
    QVariantList groups;
    // The loop takes each group and item by reference, so every item map is enriched in place
    // before its group is copied into the result.
    for (chat::ToolGroup &group : chat::groupedTools(message.content)) {
        for (QVariant &item : group.items) {
            QVariantMap tool = item.toMap();
            const QString service = tool.value(u"service"_s).toString();
            // The "summary" value is used whenever the key is present, even if it is empty;
            // otherwise the tool name becomes the label.
            tool.insert(u"label"_s,
                        tool.value(tool.contains(u"summary"_s) ? u"summary"_s : u"tool"_s));
            tool.insert(u"succeeded"_s, tool.value(u"status"_s).toString() == u"done");
            tool.insert(u"favicon"_s, chat::faviconURL(service, m_faviconLookupBase));
            tool.insert(u"fallbackIcon"_s, chat::fallbackIcon(service));
            item = tool;
        }
        groups.append(QVariantMap{{u"service"_s, group.service}, {u"items"_s, group.items}});
    }
    return groups;
}

void ChatMessageModel::setFaviconLookupBase(QUrl base)
{
    m_faviconLookupBase = std::move(base);
}

ChatMessageModel::ConnectState ChatMessageModel::connectState(const QString &messageId) const
{
    return m_connectStates.value(messageId, ConnectState::Idle);
}

void ChatMessageModel::setConnectState(const QString &messageId, ConnectState state)
{
    // Setting the current state again returns early, with no store and no signal.
    if (connectState(messageId) == state)
        return;
    // The state is stored even when no row has this id, for example after switching session, so it
    // shows again once the message is listed.
    m_connectStates.insert(messageId, state);
    // Scans from the last row backwards and signals only the first match, which is the newest row
    // with that id; only the two connection roles are named as changed.
    for (size_t row = m_messages.size(); row-- > 0;) {
        if (m_messages[row].id == messageId) {
            const QModelIndex changed = index(int(row));
            emit dataChanged(changed, changed, {IsConnectingRole, IsConnectedRole});
            return;
        }
    }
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
    // No roles are named, so views refresh every role of that row.
    emit dataChanged(changed, changed);
    emit messagesChanged();
}

void ChatMessageModel::setMessages(std::vector<ChatMessage> messages)
{
    // Compared before the move, because m_messages is replaced afterwards; the reset happens
    // regardless of whether the count changed.
    const bool countChanges = messages.size() != m_messages.size();
    beginResetModel();
    m_messages = std::move(messages);
    endResetModel();
    if (countChanges)
        emit countChanged();
    emit messagesChanged();
}

} // namespace velmora
