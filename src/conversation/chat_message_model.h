#pragma once

#include "backend/records.h"

#include <QAbstractListModel>
#include <QHash>
#include <QUrl>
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
// and what the rows show, worked out here so the views only bind:
//   displayText    string   a finished reply as rich text (its inline Markdown rendered); any
//                           other message as its plain content; "" while a reply streams (the
//                           typewriter shows it then)
//   toolGroups     list     a tool summary's tools grouped by service in first-seen order:
//                           {"service", "items"}, each item {"tool", "service", "summary",
//                           "status", "label" (summary, else tool), "succeeded" (status is
//                           "done"), "favicon" (address or ""), "fallbackIcon" (symbol)};
//                           empty for other kinds
//   toolCount      int      the number of tools in a tool summary (0 for other kinds)
//   toolCountText  string   "1 tool used", "2 tools used"; "" for other kinds
//   connectAppName string   a connect prompt's app as shown ("Google Calendar"), else ""
//   connectAppIcon string   the symbol of that app, else ""
//   isConnecting   bool     the prompt's connection is under way
//   isConnected    bool     the prompt's app has been connected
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
        DisplayTextRole,
        ToolGroupsRole,
        ToolCountRole,
        ToolCountTextRole,
        ConnectAppNameRole,
        ConnectAppIconRole,
        IsConnectingRole,
        IsConnectedRole,
    };
    Q_ENUM(Role)

    // Where the connection of a connect prompt stands.
    enum class ConnectState { Idle, Connecting, Connected };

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

    // The favicon service the tool rows' icons come from (empty: symbols only).
    void setFaviconLookupBase(QUrl base);
    // The connection state of the connect prompt `messageId`; it is kept across session
    // switches, like the flow that drives it.
    void setConnectState(const QString &messageId, ConnectState state);
    ConnectState connectState(const QString &messageId) const;

signals:
    void countChanged();
    // Any change of the list: rows added, removed, replaced or reset.
    void messagesChanged();

private:
    QVariantList toolGroups(const ChatMessage &message) const;

    std::vector<ChatMessage> m_messages;
    QUrl m_faviconLookupBase;
    QHash<QString, ConnectState> m_connectStates;
};

} // namespace velmora
