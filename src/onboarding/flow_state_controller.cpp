/*
 * Drives the onboarding flow through its Setup, Research and Chat phases. Setup checks and
 * connects accounts until mail and calendar are both connected; beginDeepResearch then opens a
 * research stream whose first visible text switches to Chat, where sendMessage streams further
 * replies into the same message list. Every coroutine copies the shared Cancellation token before
 * awaiting and returns once it is cancelled, which the destructor does, so a resumed operation
 * stops before touching the controller. Completing the flow is stored in Settings, and dismiss or
 * finish close the presentation.
 */
#include "flow_state_controller.h"

#include "backend/api_client.h"
#include "backend/cancellation.h"
#include "backend/settings.h"
#include "integrations/integration_connector.h"

#ifdef VELMORA_INLINE_MARKDOWN
#include "conversation/inline_markdown.h"
#endif

#include <algorithm>

namespace velmora {

using namespace Qt::StringLiterals;
using flowstate::FlowMessage;
using flowstate::FlowSSEEvent;
using flowstate::ResearchEvent;

// Delegates with default Options.
FlowStateController::FlowStateController(APIClient &api, DesktopLauncher &desktop,
                                         Settings &settings, QObject *parent)
    : FlowStateController(api, desktop, settings, Options{}, parent)
{
}

// The token is held by shared_ptr, so coroutines and stream handlers can keep and test it after
// the controller is gone.
FlowStateController::FlowStateController(APIClient &api, DesktopLauncher &desktop,
                                         Settings &settings, Options options, QObject *parent)
    : QObject(parent), m_api(api), m_desktop(desktop), m_settings(settings), m_options(options),
      m_lifetime(std::make_shared<Cancellation>()), m_researchStatus(u"Initializing..."_s)
{
    // Ticks once a second; the shown seconds come from the clock, not from counting ticks, so late
    // ticks don't make it drift: 2,900 ms elapsed shows 2.
    m_elapsedTimer.setInterval(std::chrono::seconds(1));
    connect(&m_elapsedTimer, &QTimer::timeout, this, [this] {
        setElapsedSeconds(int(m_researchClock.elapsed() / 1000));
        m_researchEvents.refreshTimes();
    });
    // canSend depends on both the input text and the streaming flag, so a change of either
    // re-emits canSendChanged.
    connect(this, &FlowStateController::inputTextChanged, this,
            &FlowStateController::canSendChanged);
    connect(this, &FlowStateController::isStreamingChanged, this,
            &FlowStateController::canSendChanged);
}

FlowStateController::~FlowStateController()
{
    // Operations suspended in a request or a sleep resume now (or later) and see the flag.
    m_lifetime->cancel();
}

// --- properties ------------------------------------------------------------------------------

QStringList FlowStateController::pendingConnections() const
{
    // Copied out of the pending set and sorted, so the list order is stable.
    QStringList out(m_integrations.pending().begin(), m_integrations.pending().end());
    out.sort();
    return out;
}

bool FlowStateController::canStartResearch() const
{
    bool mail = false;
    bool calendar = false;
    // Research needs the gmail and googlecalendar rows both connected; other rows don't count, so
    // connected gmail and slack rows still give false.
    for (const auto &row : m_integrations.rows()) {
        if (!row.isConnected)
            continue;
        mail = mail || row.appId == u"gmail";
        calendar = calendar || row.appId == u"googlecalendar";
    }
    return mail && calendar;
}

int FlowStateController::connectedCount() const
{
    const auto &rows = m_integrations.rows();
    return int(
        std::count_if(rows.begin(), rows.end(), [](const auto &r) { return r.isConnected; }));
}

QString FlowStateController::connectedText() const
{
    return flowstate::connectedAccountsText(connectedCount());
}

void FlowStateController::setInputText(const QString &text)
{
    // This setter and the ones below emit only on a real change, so repeated values don't refresh
    // bindings.
    if (m_inputText == text)
        return;
    m_inputText = text;
    emit inputTextChanged();
}

void FlowStateController::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit flowPhaseChanged();
}

void FlowStateController::setChecking(bool on)
{
    if (m_isCheckingIntegrations == on)
        return;
    m_isCheckingIntegrations = on;
    emit isCheckingIntegrationsChanged();
}

void FlowStateController::setPending(const QString &appId, bool pending)
{
    // setPending reports whether the set changed, so a repeat emits nothing.
    if (m_integrations.setPending(appId, pending))
        emit pendingConnectionsChanged();
}

void FlowStateController::markConnected(const QString &appId)
{
    if (m_integrations.markConnected(appId))
        emit integrationsChanged();
}

void FlowStateController::setResearchStatus(const QString &status)
{
    if (m_researchStatus == status)
        return;
    m_researchStatus = status;
    emit researchStatusChanged();
}

void FlowStateController::appendResearchEvent(ResearchEvent::Kind kind, const QString &text,
                                              std::optional<QString> agent, bool highlight)
{
    m_researchEvents.append(ResearchEvent::make(kind, text, std::move(agent), highlight));
}

void FlowStateController::setElapsedSeconds(int seconds)
{
    if (m_elapsedSeconds == seconds)
        return;
    m_elapsedSeconds = seconds;
    emit elapsedSecondsChanged();
}

void FlowStateController::setStreaming(bool on)
{
    if (m_isStreaming == on)
        return;
    m_isStreaming = on;
    emit isStreamingChanged();
}

// --- setup phase -----------------------------------------------------------------------------

void FlowStateController::start()
{
    // The returned task is not kept; the check runs on by itself, guarded by the lifetime token.
    checkIntegrations();
}

QCoro::Task<> FlowStateController::checkIntegrations()
{
    // Copied into the coroutine frame, so it stays valid to test even after the controller is
    // destroyed.
    const auto lifetime = m_lifetime;
    setChecking(true);
    auto call = m_api.getIntegrations();
    const auto integrations = co_await std::move(call);
    if (lifetime->isCancelled())
        co_return;
    // A failure changes nothing: rows keep their flags and are never set back.
    if (integrations) {
        QSet<QString> providers;
        // Providers are lowercased before matching row ids, so a provider named "Gmail" marks the
        // gmail row.
        for (const Integration &i : *integrations)
            providers.insert(i.provider.toLower());
        for (const auto &row : m_integrations.rows())
            if (providers.contains(row.appId))
                markConnected(row.appId);
    }
    setChecking(false);
}

void FlowStateController::connectIntegration(const QString &appId)
{
    connectIntegrationAndWait(appId);
}

IntegrationConnector &FlowStateController::connector(const QString &appId)
{
    // A reference into the map: the connector for an app id is made once, with the poll attempts
    // and interval from Options, and reused by later connects.
    IntegrationConnector *&connector = m_connectors[appId];
    if (!connector) {
        auto policy = IntegrationConnector::Policy::flowStateSetup();
        policy.maximumChecks = m_options.pollAttempts;
        policy.checkInterval = m_options.pollInterval;
        connector = new IntegrationConnector(appId, m_api, m_desktop, std::move(policy), this);
    }
    return *connector;
}

QCoro::Task<> FlowStateController::connectIntegrationAndWait(QString appId)
{
    // A second connect for an app already pending returns at once, so one connector never runs
    // twice at the same time.
    if (m_integrations.pending().contains(appId))
        co_return;
    const auto lifetime = m_lifetime;
    setPending(appId, true);
    // A failed request, an answer without a usable page or checks that run out only reset
    // the row.
    auto run = connector(appId).run();
    const auto result = co_await std::move(run);
    if (lifetime->isCancelled())
        co_return;
    if (result.outcome != IntegrationConnector::Result::Outcome::Connected) {
        setPending(appId, false);
        co_return;
    }
    // Sent only after a confirmed connection; the row stays pending until this reply arrives.
    auto notify = m_api.notifyFlowStateIntegrationConnected(appId);
    co_await std::move(notify); // its outcome does not matter
    if (lifetime->isCancelled())
        co_return;
    setPending(appId, false);
    markConnected(appId);
}

// --- research phase --------------------------------------------------------------------------

void FlowStateController::beginDeepResearch()
{
    // Only from Setup with both accounts connected; once the phase is Research, a repeated call
    // does nothing.
    if (m_phase != Phase::Setup || !canStartResearch())
        return;
    setPhase(Phase::Research);
    startResearch();
}

QCoro::Task<> FlowStateController::startResearch()
{
    const auto lifetime = m_lifetime;
    m_researchClock.start();
    setElapsedSeconds(0);
    m_elapsedTimer.start();
    appendResearchEvent(ResearchEvent::Kind::Status, u"Connecting to your accounts..."_s);

    // The buffer is owned by the mutable handler and starts empty for each request, so one
    // stream's texts accumulate across its events.
    auto call = m_api.startFlowStateResearch(
        [this, lifetime, accumulated = QString()](const FlowSSEEvent &event) mutable {
            if (!lifetime->isCancelled())
                handleResearchSSEEvent(event, accumulated);
        },
        m_options.researchTimeout, lifetime);
    const auto outcome = co_await std::move(call);
    if (lifetime->isCancelled())
        co_return;

    // A successful stream without a refusal adds nothing here; its events already did the work.
    if (!outcome) {
        setResearchStatus(u"Connection error"_s);
        appendResearchEvent(ResearchEvent::Kind::Error,
                            u"Failed: "_s + outcome.error().description());
    } else if (outcome->refusal) {
        setResearchStatus(u"Connection failed"_s);
        appendResearchEvent(ResearchEvent::Kind::Error, u"Server returned an error. Try again."_s);
    }
}

void FlowStateController::handleResearchSSEEvent(const FlowSSEEvent &e, QString &accumulated)
{
    using Kind = FlowSSEEvent::Kind;
    switch (e.kind) {
    case Kind::ToolStatus: {
        const QString text = e.status.value_or(e.tool.value_or(u"Working..."_s));
        setResearchStatus(text);
        appendResearchEvent(ResearchEvent::Kind::Status, text);
        return;
    }
    case Kind::ResearchEvent:
        handleResearchFinding(e);
        return;
    case Kind::PhaseAdvance:
        // Only a phase of 2 or more announces the end of research; lower phases add nothing.
        if (e.phase && *e.phase >= 2)
            appendResearchEvent(ResearchEvent::Kind::Status,
                                u"Research complete! Preparing your briefing..."_s, std::nullopt,
                                true);
        return;
    case Kind::Text: {
        accumulated += e.text.value_or(QString());
        // Stripped over the whole buffer each time, not per chunk.
        const QString shown = flowstate::stripActionBlocks(accumulated);
        // Text that strips to nothing shows nothing and leaves the phase as it is; the first
        // visible text stops the timer and switches to Chat.
        if (shown.isEmpty())
            return;
        if (m_phase != Phase::Chat) {
            m_elapsedTimer.stop();
            setPhase(Phase::Chat);
        }
        showAgentText(shown);
        return;
    }
    case Kind::FlowComplete:
        completeFlow();
        return;
    case Kind::Done:
        // Unlike the chat stream, Done here also clears the streaming flag, since startResearch
        // never clears it when the request ends.
        m_messages.finishLastStreaming();
        setStreaming(false);
        return;
    case Kind::Error: {
        const QString text = e.error.value_or(u"Unknown error"_s);
        appendResearchEvent(ResearchEvent::Kind::Error, text);
        // In the chat phase the error is also posted as an agent message.
        if (m_phase == Phase::Chat)
            m_messages.append(FlowMessage::make(FlowMessage::Kind::Agent, u"Error: "_s + text));
        return;
    }
    case Kind::MemorySaved:
    case Kind::DirectiveSaved:
    case Kind::Unknown:
        return;
    }
}

void FlowStateController::handleResearchFinding(const FlowSSEEvent &e)
{
    using Research = FlowSSEEvent::ResearchKind;
    QString text;
    ResearchEvent::Kind kind = ResearchEvent::Kind::Status;
    std::optional<QString> agent;
    bool highlight = false;
    switch (e.researchKind) {
    case Research::AgentSpawn:
        // Spawns and discoveries also bump their counters.
        ++m_agentCount;
        emit agentCountChanged();
        text = e.topic.value_or(u"exploring"_s);
        kind = ResearchEvent::Kind::AgentSpawn;
        agent = e.agent;
        break;
    case Research::Discovery:
        ++m_discoveryCount;
        emit discoveryCountChanged();
        text = e.preview.value_or(u"Found something interesting..."_s);
        kind = ResearchEvent::Kind::Discovery;
        agent = e.agent;
        break;
    case Research::Investigation:
        text = e.question.value_or(u"Investigating..."_s);
        kind = ResearchEvent::Kind::Investigation;
        agent = u"insight-agent"_s;
        break;
    case Research::Insight:
        text = e.message.value_or(u"Connecting the dots..."_s);
        kind = ResearchEvent::Kind::Insight;
        agent = u"insight-agent"_s;
        highlight = true;
        break;
    case Research::Status:
        text = e.message.value_or(e.status.value_or(u"Working..."_s));
        kind = ResearchEvent::Kind::Status;
        break;
    case Research::Unknown:
        return;
    }
    // Every kind except Unknown sets the status line and adds an event with its text or fallback.
    setResearchStatus(text);
    appendResearchEvent(kind, text, agent, highlight);
}

// --- chat phase ------------------------------------------------------------------------------

void FlowStateController::sendMessage()
{
    sendMessageAndWait();
}

QCoro::Task<> FlowStateController::sendMessageAndWait()
{
    const QString answer = m_inputText.trimmed();
    // Blank input, or an answer while a reply streams, is ignored.
    if (answer.isEmpty() || m_isStreaming)
        co_return;
    const auto lifetime = m_lifetime;
    m_messages.append(FlowMessage::make(FlowMessage::Kind::User, answer));
    // Input is cleared and streaming set before the request, so a second send in between is
    // rejected.
    setInputText(QString());
    setStreaming(true);

    auto call = m_api.sendFlowStateMessage(
        answer,
        [this, lifetime, accumulated = QString()](const FlowSSEEvent &event) mutable {
            if (!lifetime->isCancelled())
                handleChatSSEEvent(event, accumulated);
        },
        m_options.messageTimeout, lifetime);
    const auto outcome = co_await std::move(call);
    if (lifetime->isCancelled())
        co_return;

    if (!outcome) {
        m_messages.append(FlowMessage::make(
            FlowMessage::Kind::Agent, u"Connection error: "_s + outcome.error().description()));
    } else if (outcome->refusal) {
        // The service refused the answer without a single event: say so instead of
        // leaving the answer unanswered.
        m_messages.append(
            FlowMessage::make(FlowMessage::Kind::Agent, u"Error: "_s + *outcome->refusal));
    }
    // Cleared after every request, failed or not, and any streaming message is finished.
    setStreaming(false);
    m_messages.finishLastStreaming();
}

void FlowStateController::handleChatSSEEvent(const FlowSSEEvent &e, QString &accumulated)
{
    using Kind = FlowSSEEvent::Kind;
    switch (e.kind) {
    case Kind::Text:
        // Unlike the research stream, an empty text still creates or updates the message.
        accumulated += e.text.value_or(QString());
        // With no action blocks, chunks "Hel" then "lo" show "Hel" then "Hello" in one message.
        showAgentText(flowstate::stripActionBlocks(accumulated));
        return;
    case Kind::FlowComplete:
        completeFlow();
        return;
    case Kind::Done:
        // The streaming flag is cleared when the request ends.
        m_messages.finishLastStreaming();
        return;
    case Kind::Error:
        m_messages.append(FlowMessage::make(FlowMessage::Kind::Agent,
                                            u"Error: "_s + e.error.value_or(u"Unknown"_s)));
        return;
    case Kind::ToolStatus:
    case Kind::ResearchEvent:
    case Kind::PhaseAdvance:
    case Kind::MemorySaved:
    case Kind::DirectiveSaved:
    case Kind::Unknown:
        return;
    }
}

void FlowStateController::showAgentText(const QString &shown)
{
    // A streaming agent message at the end is updated in place; otherwise a new one is appended
    // marked as streaming.
    if (m_messages.lastIsStreamingAgent())
        m_messages.setLastContent(shown);
    else
        m_messages.append(FlowMessage::make(FlowMessage::Kind::Agent, shown, true));
}

void FlowStateController::completeFlow()
{
    // isCompleteChanged fires once, but the setting is written and a FlowComplete message appended
    // on every call.
    if (!m_isComplete) {
        m_isComplete = true;
        emit isCompleteChanged();
    }
    m_settings.setFlowStateComplete(true);
    m_messages.append(FlowMessage::make(FlowMessage::Kind::FlowComplete, QString()));
}

QString FlowStateController::renderMarkdown(const QString &text)
{
#ifdef VELMORA_INLINE_MARKDOWN
    return renderInlineMarkdown(text);
#else
    // Without the markdown renderer the text is HTML-escaped, newlines become <br/> and pre-wrap
    // keeps spaces: a<b, a newline, then c becomes a&lt;b<br/>c.
    QString escaped = text.toHtmlEscaped();
    escaped.replace(u'\n', u"<br/>"_s);
    return u"<span style=\"white-space: pre-wrap;\">"_s + escaped + u"</span>"_s;
#endif
}

// --- closing ---------------------------------------------------------------------------------

void FlowStateController::dismiss()
{
    // Does nothing unless presented, so dismissed is emitted at most once until the flow is
    // presented again.
    if (!m_isPresented)
        return;
    close();
    emit dismissed();
}

void FlowStateController::finish()
{
    if (!m_isPresented)
        return;
    // Unlike dismiss, finishing also records the flow as complete before closing.
    m_settings.setFlowStateComplete(true);
    close();
    emit completed();
}

void FlowStateController::close()
{
    // Emits on every call; dismiss and finish call it only while presented.
    m_isPresented = false;
    emit isPresentedChanged();
}

} // namespace velmora
