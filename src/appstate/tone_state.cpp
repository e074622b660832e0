/*
 * Keeps the dictation tone list and the selected preset in step with the settings and the service.
 * loadTones asks the API client for the presets and uses builtInTones when no list comes back.
 * When a list does come back, it looks the stored id up in that list through offeredTone and hands
 * the result to setSelectedTone, which writes the id back to the settings. selectToneById serves
 * views by the same route, so every change of selection passes through setSelectedTone and its
 * change check.
 */
#include "tone_state.h"

#include "backend/api_client.h"
#include "backend/cancellation.h"
#include "backend/settings.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

const std::vector<TonePreset> &builtInTones()
{
    // A function-local static: built on the first call and returned by reference from then on.
    static const std::vector<TonePreset> tones{
        {u"flow"_s, u"Flow"_s, u"Cleans up speech — removes filler words and verbal tics"_s,
         u"Flow"_s},
        {u"professional"_s, u"Professional"_s, u"Polished and client-ready"_s, u"Professional"_s},
    };
    return tones;
}

ToneState::ToneState(Settings &settings, APIClient &api, QObject *parent)
    : QObject(parent), m_settings(settings), m_api(api)
{
}

void ToneState::setSelectedTone(std::optional<TonePreset> tone)
{
    // Compares every field: a preset with the same id but a new name is still news to a view.
    const auto same = [](const std::optional<TonePreset> &a, const std::optional<TonePreset> &b) {
        if (a.has_value() != b.has_value())
            return false;
        return !a || (a->id == b->id && a->name == b->name && a->description == b->description &&
                      a->prompt == b->prompt);
    };
    // Compared before the move, since m_selectedTone is overwritten on the next line.
    const bool differs = !same(tone, m_selectedTone);
    m_selectedTone = std::move(tone);
    m_settings.setSelectedToneId(m_selectedTone ? std::optional<QString>(m_selectedTone->id)
                                                : std::nullopt);
    if (differs)
        emit selectedToneChanged();
}

std::optional<TonePreset> ToneState::offeredTone(const QString &id) const
{
    for (const TonePreset &tone : m_availableTones)
        if (tone.id == id)
            return tone;
    return std::nullopt;
}

void ToneState::selectToneById(const QString &id)
{
    // Only the current m_availableTones is searched, so an id such as "professional" asked for
    // before any list has loaded selects "Off".
    setSelectedTone(id.isEmpty() ? std::nullopt : offeredTone(id));
}

QVariant ToneState::selectedToneVariant() const
{
    return m_selectedTone ? QVariant(m_selectedTone->toVariant()) : QVariant();
}

void ToneState::setAvailableTones(std::vector<TonePreset> tones)
{
    m_availableTones = std::move(tones);
    // Emits even when the new list equals the old one, so views refresh after every load.
    emit availableTonesChanged();
}

QVariantList ToneState::availableTonesVariant() const
{
    QVariantList list;
    list.reserve(qsizetype(m_availableTones.size()));
    for (const TonePreset &tone : m_availableTones)
        list.append(tone.toVariant());
    return list;
}

QCoro::Task<> ToneState::loadTones(std::shared_ptr<Cancellation> cancel)
{
    // The QPointer follows the object across the co_await: if it is destroyed while the request
    // runs, the coroutine ends without touching members.
    QPointer<ToneState> self(this);
    auto fetch = m_api.getTones(cancel);
    auto tones = co_await std::move(fetch);
    if (!self || (cancel && cancel->isCancelled()))
        co_return;
    // An unreachable service or a body that is not the list: the built-in presets, and the
    // selection is left alone.
    if (!tones) {
        setAvailableTones(builtInTones());
        co_return;
    }
    setAvailableTones(std::move(*tones));

    // With no stored id the default preset is looked up; if the service's list lacks it as well,
    // the selection becomes "Off".
    const QString wanted =
        m_settings.selectedToneId().value_or(QString::fromLatin1(kDefaultToneId));
    // Assigned even when unchanged so that the stored id is rewritten or removed.
    setSelectedTone(offeredTone(wanted));
}

} // namespace velmora
