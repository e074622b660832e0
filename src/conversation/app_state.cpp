#include "app_state.h"

#include "backend/api_client.h"
#include "backend/settings.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

QVariant optionalVariant(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace

AppState::AppState(Settings &settings, APIClient &api, QObject *parent)
    : QObject(parent), m_settings(settings), m_api(api)
{
    // The observer writes the restored value straight back, as after any assignment.
    setCurrentSessionId(m_settings.currentSessionId());
    forwardTypewriter(m_chatTypewriter);
    forwardTypewriter(m_notchTypewriter);
    connect(&m_messages, &ChatMessageModel::messagesChanged, this, &AppState::changed);
}

AppState::~AppState() = default;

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
    QPointer<AppState> self(this);
    auto check = checkConnection();
    co_await std::move(check);
    if (!self)
        co_return;
    auto tones = loadTones();
    co_await std::move(tones);
}

// --- fields ---------------------------------------------------------------------------------

void AppState::setCurrentSessionId(std::optional<QString> id)
{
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

void AppState::setSelectedTone(std::optional<TonePreset> tone)
{
    // Compares every field: a preset with the same id but a new name is still news to a view.
    const auto same = [](const std::optional<TonePreset> &a, const std::optional<TonePreset> &b) {
        if (a.has_value() != b.has_value())
            return false;
        return !a || (a->id == b->id && a->name == b->name && a->description == b->description &&
                      a->prompt == b->prompt);
    };
    const bool differs = !same(tone, m_selectedTone);
    m_selectedTone = std::move(tone);
    persistSelectedTone();
    if (differs) {
        emit selectedToneChanged();
        emit changed();
    }
}

void AppState::persistSelectedTone()
{
    m_settings.setSelectedToneId(m_selectedTone ? std::optional<QString>(m_selectedTone->id)
                                                : std::nullopt);
}

std::optional<TonePreset> AppState::offeredTone(const QString &id) const
{
    for (const TonePreset &tone : m_availableTones)
        if (tone.id == id)
            return tone;
    return std::nullopt;
}

void AppState::selectToneById(const QString &id)
{
    setSelectedTone(id.isEmpty() ? std::nullopt : offeredTone(id));
}

QVariant AppState::selectedToneVariant() const
{
    return m_selectedTone ? QVariant(m_selectedTone->toVariant()) : QVariant();
}

void AppState::setAvailableTones(std::vector<TonePreset> tones)
{
    m_availableTones = std::move(tones);
    emit availableTonesChanged();
    emit changed();
}

QVariantList AppState::availableTonesVariant() const
{
    QVariantList list;
    list.reserve(qsizetype(m_availableTones.size()));
    for (const TonePreset &tone : m_availableTones)
        list.append(tone.toVariant());
    return list;
}

void AppState::setNotchMode(NotchMode mode)
{
    if (mode == m_notchMode)
        return;
    m_notchMode = mode;
    emit notchModeChanged();
    emit changed();
}

void AppState::setLastResponse(std::optional<QString> text)
{
    const bool differs = text != m_lastResponse;
    m_lastResponse = std::move(text);
    if (m_lastResponse && !m_lastResponse->isEmpty())
        m_notchTypewriter.startRevealing(*m_lastResponse);
    else
        m_notchTypewriter.reset();
    if (differs) {
        emit lastResponseChanged();
        emit changed();
    }
}

QVariant AppState::lastResponseVariant() const
{
    return optionalVariant(m_lastResponse);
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
    using Kind = APIClient::Outcome::Kind;
    QPointer<AppState> self(this);
    auto first = m_api.plainGet(u"/api/config"_s);
    const APIClient::Outcome answer = co_await std::move(first);
    if (!self)
        co_return;
    if (answer.kind == Kind::Transport) {
        setIsConnected(false);
        co_return;
    }
    if (answer.kind != Kind::Http || answer.status != 200)
        co_return; // another answer leaves the flag as it was
    setIsConnected(true);

    auto second = m_api.plainGet(u"/api/config"_s);
    const APIClient::Outcome config = co_await std::move(second);
    if (!self)
        co_return;
    if (config.kind == Kind::Transport) {
        setIsConnected(false);
        co_return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(config.body);
    const QJsonValue name = doc.object().value("current"_L1).toObject().value("agentName"_L1);
    if (doc.isObject() && name.isString())
        setAgentName(name.toString());
}

QCoro::Task<> AppState::loadTones()
{
    using Kind = APIClient::Outcome::Kind;
    QPointer<AppState> self(this);
    auto fetch = m_api.plainGet(u"/api/tones"_s);
    const APIClient::Outcome answer = co_await std::move(fetch);
    if (!self)
        co_return;
    // Whatever the status, the body is read as the list; anything else falls back to the
    // built-in presets and leaves the selection alone.
    auto decoded = answer.kind == Kind::Transport
                       ? Result<std::vector<TonePreset>>(std::unexpected(answer.error))
                       : decodeToneList(answer.body);
    if (!decoded) {
        setAvailableTones(builtInTones());
        co_return;
    }
    setAvailableTones(std::move(*decoded));

    const QString wanted = m_settings.selectedToneId().value_or(QString::fromLatin1(kDefaultToneId));
    // Assigned even when unchanged so that the stored id is rewritten or removed.
    setSelectedTone(offeredTone(wanted));
}

} // namespace velmora
