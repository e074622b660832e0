/*
 * Turns the controller's data into rows for QML. MemoryListModel flattens groups of item indices
 * into rows that each remember their section. It keeps a shared pointer to the item vector instead
 * of copying nodes, and it tracks the selected id separately, so a selection change repaints at
 * most two rows. MemoryFilterModel holds the chip types and the active set, and resets only when
 * the types change.
 */
#include "memory/memory_models.h"

using namespace Qt::StringLiterals;

namespace velmora {

// --- list -----------------------------------------------------------------------------------

MemoryListModel::MemoryListModel(QObject *parent) : QAbstractListModel(parent) {}

void MemoryListModel::show(Items items, const std::vector<memory::MemoryGroup> &groups)
{
    // Both the row count and the meaning of every row change, and the stored indices are valid
    // only for the new items vector, so everything is replaced inside one reset.
    beginResetModel();
    m_items = std::move(items);
    m_rows.clear();
    m_sections.clear();
    for (const memory::MemoryGroup &group : groups) {
        // section is the index of the header about to be pushed. Groups [person ×2, fact ×1] give
        // rows (a,0), (b,0), (c,1) and sections ("People", 2) and ("Facts", 1).
        const int section = int(m_sections.size());
        m_sections.push_back({group.label, int(group.rows.size())});
        for (const int item : group.rows)
            m_rows.push_back({item, section});
    }
    endResetModel();
}

void MemoryListModel::setSelectedId(const QString &id)
{
    // An unchanged id emits nothing.
    if (id == m_selectedId)
        return;
    // The old row is looked up before the id changes, so both the old and the new row repaint
    // isSelected; touchRow skips -1 for ids not shown.
    const int before = rowOf(m_selectedId);
    m_selectedId = id;
    touchRow(before);
    touchRow(rowOf(m_selectedId));
}

void MemoryListModel::touchRow(int row)
{
    if (row >= 0)
        emit dataChanged(index(row), index(row), {IsSelectedRole});
}

int MemoryListModel::rowOf(const QString &id) const
{
    if (id.isEmpty() || !m_items)
        return -1;
    // A linear scan over the shown rows; the first row whose node has this id wins.
    for (int row = 0; row < int(m_rows.size()); ++row)
        if ((*m_items)[std::size_t(m_rows[std::size_t(row)].item)].node.id == id)
            return row;
    return -1;
}

const memory::MemoryItem *MemoryListModel::itemAt(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return nullptr;
    return &(*m_items)[std::size_t(m_rows[std::size_t(row)].item)];
}

int MemoryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MemoryListModel::data(const QModelIndex &index, int role) const
{
    // checkIndex rejects indices that are out of range or that have a parent.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[std::size_t(index.row())];
    const memory::MemoryItem &item = (*m_items)[std::size_t(row.item)];
    switch (role) {
    case IdRole:
        return item.node.id;
    case TypeRole:
        return item.type;
    case Qt::DisplayRole:
    case NameRole:
        return item.name;
    case PreviewRole:
        return item.preview;
    case MentionsTextRole:
        // Mentions 12 give "12x"; 1, 0 or absent give an empty string.
        return item.node.mentions && *item.node.mentions > 1
                   ? QString::number(*item.node.mentions) + u'x'
                   : QString();
    case BadgeRole:
        return memory::capitalizedWords(item.type);
    case ColorRole:
        return memory::colorForType(item.type);
    case IsSelectedRole:
        // An empty selected id marks no row, even a node whose own id is empty.
        return !m_selectedId.isEmpty() && item.node.id == m_selectedId;
    case FirstInSectionRole:
        // True for the first row and for any row whose predecessor lies in another section, so
        // each header appears once.
        return index.row() == 0 || m_rows[std::size_t(index.row() - 1)].section != row.section;
    case SectionLabelRole:
        return m_sections[std::size_t(row.section)].label;
    case SectionCountRole:
        return m_sections[std::size_t(row.section)].count;
    default:
        return {};
    }
}

QHash<int, QByteArray> MemoryListModel::roleNames() const
{
    return {{IdRole, "nodeId"},
            {TypeRole, "nodeType"},
            {NameRole, "name"},
            {PreviewRole, "preview"},
            {MentionsTextRole, "mentionsText"},
            {BadgeRole, "badge"},
            {ColorRole, "color"},
            {IsSelectedRole, "isSelected"},
            {FirstInSectionRole, "firstInSection"},
            {SectionLabelRole, "sectionLabel"},
            {SectionCountRole, "sectionCount"}};
}

// --- filter chips ---------------------------------------------------------------------------

MemoryFilterModel::MemoryFilterModel(QObject *parent) : QAbstractListModel(parent) {}

void MemoryFilterModel::show(const QStringList &types, const QStringList &active)
{
    // New types reset the whole model together with the active set. With the same types and only a
    // new active set, all rows are told that IsActiveRole changed.
    if (types != m_types) {
        beginResetModel();
        m_types = types;
        m_active = active;
        endResetModel();
        return;
    }
    if (active == m_active)
        return;
    m_active = active;
    // Skipped when there are no rows, since the last index would be -1.
    if (!m_types.isEmpty())
        emit dataChanged(index(0), index(int(m_types.size()) - 1), {IsActiveRole});
}

int MemoryFilterModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_types.size());
}

QVariant MemoryFilterModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QString &type = m_types.at(index.row());
    switch (role) {
    case TypeRole:
        return type;
    case Qt::DisplayRole:
    case LabelRole:
        return memory::friendlyTypeLabel(type);
    case ColorRole:
        return memory::colorForType(type);
    case IsActiveRole:
        return m_active.contains(type);
    default:
        return {};
    }
}

QHash<int, QByteArray> MemoryFilterModel::roleNames() const
{
    return {{TypeRole, "nodeType"},
            {LabelRole, "label"},
            {ColorRole, "color"},
            {IsActiveRole, "isActive"}};
}

} // namespace velmora
