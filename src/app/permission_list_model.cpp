/*
 * Serves three fixed permission rows to QML. Each row has a title and symbol stored as fixed
 * Latin-1 strings and a granted flag that only setGranted changes. Lookups by permission walk the
 * rows in order; a permission that is not in the list is row -1, reads as not granted and is never
 * set. A change emits dataChanged for the granted role of that one row only.
 */
#include "permission_list_model.h"

namespace velmora {

PermissionListModel::PermissionListModel(QObject *parent)
    : QAbstractListModel(parent),
      m_rows{{{Permission::Microphone, "Microphone", "mic.fill"},
              {Permission::ScreenCapture, "Screen Recording", "rectangle.dashed.badge.record"},
              {Permission::KeyboardAccess, "Accessibility", "hand.raised.fill"}}}
{
}

int PermissionListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant PermissionListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[std::size_t(index.row())];
    switch (role) {
    // The display role falls through to the title, so views that use the default role show the
    // label.
    case Qt::DisplayRole:
    case TitleRole:
        return QString::fromLatin1(row.title);
    case SymbolRole:
        return QString::fromLatin1(row.symbol);
    case GrantedRole:
        return row.granted;
    default:
        return {};
    }
}

QHash<int, QByteArray> PermissionListModel::roleNames() const
{
    return {{TitleRole, "title"}, {SymbolRole, "symbol"}, {GrantedRole, "granted"}};
}

Permission PermissionListModel::permissionAt(int row) const
{
    // at throws for a row outside 0..2; enablePermission checks the range before calling this.
    return m_rows.at(std::size_t(row)).permission;
}

int PermissionListModel::rowOf(Permission permission) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].permission == permission)
            return int(i);
    return -1;
}

bool PermissionListModel::isGranted(Permission permission) const
{
    const int row = rowOf(permission);
    return row >= 0 && m_rows[std::size_t(row)].granted;
}

bool PermissionListModel::setGranted(Permission permission, bool granted)
{
    const int row = rowOf(permission);
    // Returning false when nothing changed lets the caller skip its own notification.
    if (row < 0 || m_rows[std::size_t(row)].granted == granted)
        return false;
    m_rows[std::size_t(row)].granted = granted;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {GrantedRole});
    return true;
}

} // namespace velmora
