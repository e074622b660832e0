#pragma once

#include "flow_state_records.h"

#include <QAbstractListModel>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace velmora {

// The integration rows of the setup phase.
// Roles: id, appId, name, description, icon (strings); isConnected, isRequired, isPending
// (bools; isPending while a connection of the row's app is in progress).
class SetupIntegrationModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by FlowStateController")

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        AppIdRole,
        NameRole,
        DescriptionRole,
        IconRole,
        IsConnectedRole,
        IsRequiredRole,
        IsPendingRole,
    };

    explicit SetupIntegrationModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<flowstate::SetupIntegration> &rows() const { return m_rows; }
    // Marks the rows of `appId` connected; answers whether any row changed.
    bool markConnected(const QString &appId);
    // Marks a connection of `appId` in progress or not; answers whether that changed.
    bool setPending(const QString &appId, bool pending);
    const QSet<QString> &pending() const { return m_pending; }

private:
    std::vector<flowstate::SetupIntegration> m_rows;
    QSet<QString> m_pending;
};

// The research feed. Roles: id, kind (the kind's name: "agentSpawn", "discovery",
// "investigation", "insight", "status", "error"), text, agent (empty when none), isHighlight,
// timeAgo ("now", "12s", "3m"; `refreshTimes` tells views to read it again).
class ResearchEventModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by FlowStateController")

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        KindRole,
        TextRole,
        AgentRole,
        IsHighlightRole,
        TimeAgoRole,
    };

    explicit ResearchEventModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<flowstate::ResearchEvent> &events() const { return m_events; }
    void append(flowstate::ResearchEvent event);
    void refreshTimes();

private:
    std::vector<flowstate::ResearchEvent> m_events;
};

// The chat messages. Roles: id, kind (the kind's name: "user", "agent", "flowComplete", ...),
// content, timestamp (QDateTime), isStreaming, richText (an agent message as the rich text its
// bubble shows, see FlowStateController::renderMarkdown; "" for other kinds).
class FlowMessageModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by FlowStateController")

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        KindRole,
        ContentRole,
        TimestampRole,
        IsStreamingRole,
        RichTextRole,
    };

    explicit FlowMessageModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<flowstate::FlowMessage> &messages() const { return m_messages; }
    void append(flowstate::FlowMessage message);
    // The last message is a streaming agent message.
    bool lastIsStreamingAgent() const;
    void setLastContent(const QString &content);
    // Marks the last message not streaming when it is streaming; answers whether it was.
    bool finishLastStreaming();

private:
    void lastChanged(const QList<int> &roles);

    std::vector<flowstate::FlowMessage> m_messages;
};

} // namespace velmora
