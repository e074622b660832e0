#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace velmora {

class ToneState;

// The tone chips of the settings screen and the menu-bar panel: "Off" first, then one chip per
// offered preset in order. Follows the tone state. Roles:
//   toneId      string  the preset's id; empty for "Off"
//   name        string  "Off" or the preset's name
//   isSelected  bool    it is the current choice ("Off" when no tone is selected)
class ToneChipModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the settings and menu-bar controllers")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { ToneIdRole = Qt::UserRole + 1, NameRole, IsSelectedRole };
    Q_ENUM(Role)

    explicit ToneChipModel(ToneState &tones, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    ToneState &m_tones;
};

} // namespace velmora
