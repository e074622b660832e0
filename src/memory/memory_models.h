#pragma once

#include "memory/memory_node.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace velmora {

// The memories shown in the list, section after section (see memory::groupRows). Each row is
// one node; the first row of a section also carries the section's header. Roles:
//   nodeId          string  the node's id
//   nodeType        string  its type ("person")
//   name            string  its display name
//   preview         string  the start of its content; empty when the card shows none
//   mentionsText    string  "12x" when mentioned more than once, else empty
//   badge           string  the type capitalised ("Person")
//   color           color   the type's colour
//   isSelected      bool    it is the selected memory
//   firstInSection  bool    the row starts a section: it shows the header above its card
//   sectionLabel    string  the section's title ("People", "Other")
//   sectionCount    int     how many rows the section has
class MemoryListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by MemoryController")

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TypeRole,
        NameRole,
        PreviewRole,
        MentionsTextRole,
        BadgeRole,
        ColorRole,
        IsSelectedRole,
        FirstInSectionRole,
        SectionLabelRole,
        SectionCountRole,
    };
    Q_ENUM(Role)

    using Items = std::shared_ptr<const std::vector<memory::MemoryItem>>;

    explicit MemoryListModel(QObject *parent = nullptr);

    // Shows the rows of `groups` (indices into `items`), in group order.
    void show(Items items, const std::vector<memory::MemoryGroup> &groups);
    // Marks the row of the node with this id as selected (none: no row is).
    void setSelectedId(const QString &id);

    // The row of a node, -1 when it is not shown.
    int rowOf(const QString &id) const;
    // The node of a row; null outside the rows.
    const memory::MemoryItem *itemAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Row
    {
        int item;
        int section; // index into m_sections
    };
    struct Section
    {
        QString label;
        int count;
    };

    void touchRow(int row);

    Items m_items;
    std::vector<Row> m_rows;
    std::vector<Section> m_sections;
    QString m_selectedId;
};

// The filter chips: one per type among the memories, in type order. Roles:
//   nodeType  string  the type the chip filters on
//   label     string  "People", or the type capitalised for a type without a title
//   color     color   the type's colour
//   isActive  bool    the type is among the active filters
class MemoryFilterModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by MemoryController")

public:
    enum Role { TypeRole = Qt::UserRole + 1, LabelRole, ColorRole, IsActiveRole };
    Q_ENUM(Role)

    explicit MemoryFilterModel(QObject *parent = nullptr);

    // The chips of `types`; those in `active` are on.
    void show(const QStringList &types, const QStringList &active);
    QStringList types() const { return m_types; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QStringList m_types;
    QStringList m_active;
};

} // namespace velmora
