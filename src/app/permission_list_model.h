#pragma once

#include "platform/permission_probes/permission_service.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <array>

namespace velmora {

// The settings screen's permission rows: Microphone, Screen Recording, Accessibility, each with
// whether it was found granted when last read.
//
// Roles:
//   title    QString  the row's label ("Microphone", "Screen Recording", "Accessibility")
//   symbol   QString  the symbol shown before the label
//   granted  bool     granted when last read; false until read
class PermissionListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the settings screen")

public:
    enum Role { TitleRole = Qt::UserRole + 1, SymbolRole, GrantedRole };

    explicit PermissionListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The permission shown on `row` (a valid row).
    Permission permissionAt(int row) const;
    bool isGranted(Permission permission) const;
    // Answers whether the flag changed; the row's `granted` is notified when it did.
    bool setGranted(Permission permission, bool granted);

private:
    struct Row
    {
        Permission permission;
        const char *title;
        const char *symbol;
        bool granted = false;
    };
    int rowOf(Permission permission) const;

    std::array<Row, 3> m_rows;
};

} // namespace velmora
