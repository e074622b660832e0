/*
 * Lists an "Off" chip first, then one chip per preset the tone state offers, reading that state on
 * each call instead of keeping a copy. A change to the offered list resets the whole model and
 * announces the new count. A change of selection only refreshes the isSelected role across all
 * rows.
 */
#include "tone_chip_model.h"

#include "appstate/tone_state.h"

using namespace Qt::StringLiterals;

namespace velmora {

ToneChipModel::ToneChipModel(ToneState &tones, QObject *parent)
    : QAbstractListModel(parent), m_tones(tones)
{
    connect(&m_tones, &ToneState::availableTonesChanged, this, [this] {
        beginResetModel();
        endResetModel();
        emit countChanged();
    });
    connect(&m_tones, &ToneState::selectedToneChanged, this,
            [this] { emit dataChanged(index(0), index(rowCount() - 1), {IsSelectedRole}); });
}

int ToneChipModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so child indexes get no rows; the extra row is "Off", so three presets
    // give four rows.
    return parent.isValid() ? 0 : 1 + int(m_tones.availableTones().size());
}

QVariant ToneChipModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &selected = m_tones.selectedTone();
    if (index.row() == 0) {
        switch (role) {
        case ToneIdRole:
            return QString();
        case Qt::DisplayRole:
        case NameRole:
            return u"Off"_s;
        case IsSelectedRole:
            return !selected.has_value();
        default:
            return {};
        }
    }
    // Row 0 is "Off", so each later row reads the preset one below it: row 2 reads preset 1.
    const TonePreset &tone = m_tones.availableTones()[size_t(index.row() - 1)];
    switch (role) {
    case ToneIdRole:
        return tone.id;
    case Qt::DisplayRole:
    case NameRole:
        return tone.name;
    case IsSelectedRole:
        // Matched by id; with nothing selected every preset row answers false and row 0 answers
        // true.
        return selected && selected->id == tone.id;
    default:
        return {};
    }
}

QHash<int, QByteArray> ToneChipModel::roleNames() const
{
    return {{ToneIdRole, "toneId"}, {NameRole, "name"}, {IsSelectedRole, "isSelected"}};
}

} // namespace velmora
