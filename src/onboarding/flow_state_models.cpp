/*
 * Implements the three list models the Flow State screen binds to: integration rows seeded from
 * initialIntegrations, with a separate set of app ids whose connection is in progress; an
 * append-only research feed; and the chat list, whose last message is updated in place while it
 * streams. Each model answers rowCount, data and roleNames for views, and each mutation emits
 * dataChanged only for the roles it touches. The controller header is included because the chat
 * model's rich text role calls FlowStateController::renderMarkdown on every read.
 */
#include "flow_state_models.h"

#include "flow_state_controller.h"

namespace velmora {

using namespace flowstate;

// --- SetupIntegrationModel -------------------------------------------------------------------

SetupIntegrationModel::SetupIntegrationModel(QObject *parent)
    : QAbstractListModel(parent), m_rows(initialIntegrations())
{
}

int SetupIntegrationModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent has no children, so views only ever see top-level rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SetupIntegrationModel::data(const QModelIndex &index, int role) const
{
    // checkIndex rejects indexes from another model, rows out of range and child indexes, so data
    // answers an invalid QVariant instead of indexing past m_rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SetupIntegration &row = m_rows[size_t(index.row())];
    switch (role) {
    case IdRole:
        return row.id;
    case Qt::DisplayRole:
    // DisplayRole falls through to the name, so generic views show the integration name.
    case NameRole:
        return row.name;
    case AppIdRole:
        return row.appId;
    case DescriptionRole:
        return row.description;
    case IconRole:
        return row.icon;
    case IsConnectedRole:
        return row.isConnected;
    case IsRequiredRole:
        return row.isRequired;
    case IsPendingRole:
        // Pending is not stored on the row but looked up in m_pending by appId, so every row
        // sharing that app id shows as pending together.
        return m_pending.contains(row.appId);
    default:
        return {};
    }
}

QHash<int, QByteArray> SetupIntegrationModel::roleNames() const
{
    return {{IdRole, "id"},
            {AppIdRole, "appId"},
            {NameRole, "name"},
            {DescriptionRole, "description"},
            {IconRole, "icon"},
            {IsConnectedRole, "isConnected"},
            {IsRequiredRole, "isRequired"},
            {IsPendingRole, "isPending"}};
}

bool SetupIntegrationModel::markConnected(const QString &appId)
{
    bool changed = false;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        // Rows already connected are skipped, so a second call for the same app emits nothing and
        // returns false; an app id no row has also returns false.
        if (m_rows[i].appId != appId || m_rows[i].isConnected)
            continue;
        m_rows[i].isConnected = true;
        changed = true;
        const QModelIndex at = index(int(i));
        // One signal per changed row, naming only IsConnectedRole, so bound views reread just that
        // role.
        emit dataChanged(at, at, {IsConnectedRole});
    }
    return changed;
}

bool SetupIntegrationModel::setPending(const QString &appId, bool pending)
{
    // Nothing happens when the set already agrees: setPending("gmail", true) twice returns true
    // and then false, and the second call emits no signal.
    if (m_pending.contains(appId) == pending)
        return false;
    if (pending)
        m_pending.insert(appId);
    else
        m_pending.remove(appId);
    // The set changes even when no row has this app id; true is still returned, but no row signal
    // is sent.
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].appId == appId) {
            const QModelIndex at = index(int(i));
            emit dataChanged(at, at, {IsPendingRole});
        }
    }
    return true;
}

// --- ResearchEventModel ----------------------------------------------------------------------

ResearchEventModel::ResearchEventModel(QObject *parent) : QAbstractListModel(parent) {}

int ResearchEventModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_events.size());
}

QVariant ResearchEventModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ResearchEvent &e = m_events[size_t(index.row())];
    switch (role) {
    case IdRole:
        return e.id;
    case KindRole:
        // Views get the kind as its string name from kindName, not as the enum value.
        return kindName(e.kind);
    case Qt::DisplayRole:
    case TextRole:
        return e.text;
    case AgentRole:
        // An event with no agent reads as an empty string rather than a null variant.
        return e.agent.value_or(QString());
    case IsHighlightRole:
        return e.isHighlight;
    case TimeAgoRole:
        // Computed from the current UTC time at each read, so the value only ages in views when
        // refreshTimes makes them read it again.
        return e.timeAgo(QDateTime::currentDateTimeUtc());
    default:
        return {};
    }
}

QHash<int, QByteArray> ResearchEventModel::roleNames() const
{
    return {{IdRole, "id"},
            {KindRole, "kind"},
            {TextRole, "text"},
            {AgentRole, "agent"},
            {IsHighlightRole, "isHighlight"},
            {TimeAgoRole, "timeAgo"}};
}

void ResearchEventModel::append(ResearchEvent event)
{
    const int row = int(m_events.size());
    // The begin and end insert calls bracket the push_back, so attached views add exactly one row
    // at the end.
    beginInsertRows({}, row, row);
    m_events.push_back(std::move(event));
    endInsertRows();
}

void ResearchEventModel::refreshTimes()
{
    // An empty feed emits nothing, because index(0) to index(-1) would be an invalid range.
    if (!m_events.empty())
        emit dataChanged(index(0), index(int(m_events.size()) - 1), {TimeAgoRole});
}

// --- FlowMessageModel ------------------------------------------------------------------------

FlowMessageModel::FlowMessageModel(QObject *parent) : QAbstractListModel(parent) {}

int FlowMessageModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant FlowMessageModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const FlowMessage &m = m_messages[size_t(index.row())];
    switch (role) {
    case IdRole:
        return m.id;
    case KindRole:
        return kindName(m.kind);
    case Qt::DisplayRole:
    case ContentRole:
        return m.content;
    case TimestampRole:
        return m.timestamp;
    case IsStreamingRole:
        return m.isStreaming;
    case RichTextRole:
        // Rendered on every read and not cached; non-agent kinds give an empty string.
        return m.kind == FlowMessage::Kind::Agent ? FlowStateController::renderMarkdown(m.content)
                                                  : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> FlowMessageModel::roleNames() const
{
    return {{IdRole, "id"},
            {KindRole, "kind"},
            {ContentRole, "content"},
            {TimestampRole, "timestamp"},
            {IsStreamingRole, "isStreaming"},
            {RichTextRole, "richText"}};
}

void FlowMessageModel::append(FlowMessage message)
{
    const int row = int(m_messages.size());
    beginInsertRows({}, row, row);
    m_messages.push_back(std::move(message));
    endInsertRows();
}

bool FlowMessageModel::lastIsStreamingAgent() const
{
    // Only the last message counts, and it must be both an agent message and still streaming.
    return !m_messages.empty() && m_messages.back().kind == FlowMessage::Kind::Agent &&
           m_messages.back().isStreaming;
}

void FlowMessageModel::setLastContent(const QString &content)
{
    // An empty list or identical content changes nothing; otherwise content and rich text are
    // signalled together because the rich text is derived from the content.
    if (m_messages.empty() || m_messages.back().content == content)
        return;
    m_messages.back().content = content;
    lastChanged({ContentRole, RichTextRole});
}

bool FlowMessageModel::finishLastStreaming()
{
    // Applies to the last message of any kind, not only agent messages.
    if (m_messages.empty() || !m_messages.back().isStreaming)
        return false;
    m_messages.back().isStreaming = false;
    lastChanged({IsStreamingRole});
    return true;
}

void FlowMessageModel::lastChanged(const QList<int> &roles)
{
    // Only reached from setLastContent and finishLastStreaming after they have checked that the
    // list is not empty, so the row index is never -1.
    const QModelIndex at = index(int(m_messages.size()) - 1);
    emit dataChanged(at, at, roles);
}

} // namespace velmora
