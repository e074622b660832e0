/*
 * Holds the notch panel's mode and its last response text, and feeds that text to the notch
 * typewriter. Each setter emits its change signal only when the stored value actually differs.
 */
#include "notch_state.h"

namespace velmora {

NotchState::NotchState(QObject *parent) : QObject(parent) {}

void NotchState::setNotchMode(Mode mode)
{
    if (mode == m_notchMode)
        return;
    m_notchMode = mode;
    emit notchModeChanged();
}

void NotchState::setLastResponse(std::optional<QString> text)
{
    // The comparison is made before the move, while `text` still holds the new value.
    const bool differs = text != m_lastResponse;
    m_lastResponse = std::move(text);
    // Non-empty text restarts the reveal on every call, even when it equals the current text. Null
    // or empty text resets the typewriter.
    if (m_lastResponse && !m_lastResponse->isEmpty())
        m_notchTypewriter.startRevealing(*m_lastResponse);
    else
        m_notchTypewriter.reset();
    if (differs)
        emit lastResponseChanged();
}

QVariant NotchState::lastResponseVariant() const
{
    // No response gives an invalid QVariant, not an empty string.
    return m_lastResponse ? QVariant(*m_lastResponse) : QVariant();
}

} // namespace velmora
