/*
 * Implements the shared conversation state. Each setter stores its value and emits its own signal
 * and the general changed() only when the value differs, while typewriter updates are folded into
 * one queued changed(). Start-up runs the connection check and then the tone loading as coroutines
 * that share one cancellation token, which the destructor cancels. After every await, each step
 * checks a QPointer and that token before it touches members.
 */
#include "app_state.h"

#include "backend/api_client.h"
#include "backend/settings.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// An absent value becomes an invalid QVariant, which QML sees as undefined.
QVariant optionalVariant(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace

AppState::AppState(Settings &settings, APIClient &api, QObject *parent)
    : QObject(parent), m_settings(settings), m_api(api), m_tones(settings, api)
{
    // The observer writes the restored value straight back, as after any assignment.
    setCurrentSessionId(m_settings.currentSessionId());
    forwardTypewriter(m_chatTypewriter);
    connect(&m_messages, &ChatMessageModel::messagesChanged, this, &AppState::changed);
}

AppState::~AppState()
{
    // Aborts whichever start-up fetch is waiting; the token is shared, so the coroutines can still
    // read it after this object is gone.
    m_startUp->cancel();
}

void AppState::forwardTypewriter(TypewriterManager &typewriter)
{
    connect(&typewriter, &TypewriterManager::displayedTextChanged, this,
            &AppState::scheduleTypewriterChange);
    connect(&typewriter, &TypewriterManager::fullTextChanged, this,
            &AppState::scheduleTypewriterChange);
}

void AppState::scheduleTypewriterChange()
{
    // Delivered through the event loop, and not at all once this object is gone (the queued
    // call dies with it). Changes until then are reported once: a redraw shows them all.
    if (m_typewriterChangePending)
        return;
    // Example: three text changes before the event loop runs give one changed(), because the later
    // two find the flag already set.
    m_typewriterChangePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_typewriterChangePending = false;
            emit changed();
        },
        Qt::QueuedConnection);
}

void AppState::start()
{
    startAndWait(); // runs on by itself; the task checks that this object still exists
}

QCoro::Task<> AppState::startAndWait()
{
    // The token is copied into the coroutine frame, so reading it after this object is destroyed
    // stays valid.
    QPointer<AppState> self(this);
    const std::shared_ptr<Cancellation> cancel = m_startUp;
    auto check = checkConnection();
    co_await std::move(check);
    if (!self || cancel->isCancelled())
        co_return;
    // Tone loading starts only after the connection check has finished, whatever its result.
    auto tones = m_tones.loadTones(cancel);
    co_await std::move(tones);
}

// --- fields ---------------------------------------------------------------------------------

void AppState::setCurrentSessionId(std::optional<QString> id)
{
    // The settings are written even when the id is unchanged; only the signals depend on a
    // difference.
    const bool differs = id != m_currentSessionId;
    m_currentSessionId = std::move(id);
    m_settings.setCurrentSessionId(m_currentSessionId);
    if (differs) {
        emit currentSessionIdChanged();
        emit changed();
    }
}

QVariant AppState::currentSessionIdVariant() const
{
    return optionalVariant(m_currentSessionId);
}

void AppState::setCurrentSessionIdVariant(const QVariant &value)
{
    // Both undefined and null coming from QML clear the session.
    if (!value.isValid() || value.isNull())
        setCurrentSessionId(std::nullopt);
    else
        setCurrentSessionId(value.toString());
}

void AppState::setIsStreaming(bool on)
{
    if (on == m_isStreaming)
        return;
    m_isStreaming = on;
    emit isStreamingChanged();
    emit changed();
}

void AppState::setIsConnected(bool on)
{
    if (on == m_isConnected)
        return;
    m_isConnected = on;
    emit isConnectedChanged();
    emit changed();
}

void AppState::setAgentName(const QString &name)
{
    if (name == m_agentName)
        return;
    m_agentName = name;
    emit agentNameChanged();
    emit changed();
}

void AppState::setToolStatus(std::optional<QString> text)
{
    if (text == m_toolStatus)
        return;
    m_toolStatus = std::move(text);
    emit toolStatusChanged();
    emit changed();
}

QVariant AppState::toolStatusVariant() const
{
    return optionalVariant(m_toolStatus);
}

void AppState::setPlanAck(std::optional<QString> text)
{
    if (text == m_planAck)
        return;
    m_planAck = std::move(text);
    emit planAckChanged();
    emit changed();
}

QVariant AppState::planAckVariant() const
{
    return optionalVariant(m_planAck);
}

// --- start-up fetches -----------------------------------------------------------------------

QCoro::Task<> AppState::checkConnection()
{
    QPointer<AppState> self(this);
    const std::shared_ptr<Cancellation> cancel = m_startUp;
    auto first = m_api.getServiceConfig(cancel);
    const auto answer = co_await std::move(first);
    if (!self || cancel->isCancelled())
        co_return;
    // A failed request marks the service as not connected.
    if (!answer) {
        setIsConnected(false);
        co_return;
    }
    if (answer->status != 200)
        co_return; // another answer leaves the flag as it was
    setIsConnected(true);

    // The configuration is asked for a second time to read the agent name; a failure here also
    // marks the service as not connected, even though it was set to connected just above.
    auto second = m_api.getServiceConfig(cancel);
    const auto config = co_await std::move(second);
    if (!self || cancel->isCancelled())
        co_return;
    if (!config) {
        setIsConnected(false);
        co_return;
    }
    // Without an agent name, the current one stays; it starts out as "Agent".
    if (config->agentName)
        setAgentName(*config->agentName);
}

} // namespace velmora
