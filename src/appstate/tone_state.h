#pragma once

#include "backend/tone_preset.h"

#include <QCoroTask>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class APIClient;
class Cancellation;
class Settings;

// The presets offered when the service cannot be asked.
const std::vector<TonePreset> &builtInTones();

// The preset selected when the user never chose one.
inline constexpr auto kDefaultToneId = "flow";

// The dictation tones: the presets the service offers and the one selected ("Off" when
// none). The selection is remembered by its id under "selectedToneId", written after every
// assignment and removed when the selection becomes "Off". One instance for the whole run,
// shared by the settings screen, the tray panel and dictation. Confined to the main thread.
class ToneState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application state makes the tone state")
    Q_PROPERTY(
        QString selectedToneId READ selectedToneId WRITE selectToneById NOTIFY selectedToneChanged)
    Q_PROPERTY(QVariant selectedTone READ selectedToneVariant NOTIFY selectedToneChanged)
    Q_PROPERTY(QVariantList availableTones READ availableTonesVariant NOTIFY availableTonesChanged)

public:
    ToneState(Settings &settings, APIClient &api, QObject *parent = nullptr);

    const std::optional<TonePreset> &selectedTone() const { return m_selectedTone; }
    void setSelectedTone(std::optional<TonePreset> tone);
    QString selectedToneId() const { return m_selectedTone ? m_selectedTone->id : QString(); }
    // Selects the offered preset with this id; an empty or unknown id selects "Off".
    Q_INVOKABLE void selectToneById(const QString &id);
    const std::vector<TonePreset> &availableTones() const { return m_availableTones; }
    void setAvailableTones(std::vector<TonePreset> tones);

    // Fetches the presets (the built-in ones when that fails) and chooses the selection.
    // Once `cancel` is cancelled the request is aborted and nothing changes.
    QCoro::Task<> loadTones(std::shared_ptr<Cancellation> cancel = {});

signals:
    void selectedToneChanged();
    void availableTonesChanged();

private:
    QVariant selectedToneVariant() const;
    QVariantList availableTonesVariant() const;
    // The listed preset with this id, if any.
    std::optional<TonePreset> offeredTone(const QString &id) const;

    Settings &m_settings;
    APIClient &m_api;
    std::optional<TonePreset> m_selectedTone;
    std::vector<TonePreset> m_availableTones;
};

} // namespace velmora
