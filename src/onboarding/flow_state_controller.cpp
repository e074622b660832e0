#include "flow_state_controller.h"

#include "backend/api_client.h"
#include "backend/cancellation.h"
#include "backend/settings.h"
#include "backend/web_url.h"
#include "platform/desktop/desktop_launcher.h"

#ifdef VELMORA_INLINE_MARKDOWN
#include "conversation/inline_markdown.h"
#endif

#include <QCoroSignal>
#include <QJsonObject>

#include <algorithm>

namespace velmora {

using namespace Qt::StringLiterals;
using flowstate::FlowMessage;
using flowstate::FlowSSEEvent;
using flowstate::ResearchEvent;

namespace {

// Sleeps for `duration`; a cancellation ends the sleep at once.
QCoro::Task<> sleepUnlessCancelled(std::chrono::milliseconds duration,
                                   std::shared_ptr<Cancellation> cancel)
{
    if (cancel->isCancelled())
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    SignalRelay relay;
    QObject::connect(&timer, &QTimer::timeout, &relay, &SignalRelay::fire);
    QObject::connect(cancel.get(), &Cancellation::cancelled, &relay, &SignalRelay::fire);
    timer.start(duration);
    co_await qCoro(&relay, &SignalRelay::fired);
}

// The authorisation page of a connect answer. Only web addresses are handed to the desktop:
// the address comes from the network.
std::optional<QUrl> authorisationPage(const std::optional<QString> &text)
{
    return text ? parseWebUrl(*text) : std::nullopt;
}

} // namespace

FlowStateController::FlowStateController(APIClient &api, DesktopLauncher &desktop,
                                         Settings &settings, QObject *parent)
    : FlowStateController(api, desktop, settings, Options{}, parent)
{
}

FlowStateController::FlowStateController(APIClient &api, DesktopLauncher &desktop,
                                         Settings &settings, Options options, QObject *parent)
    : QObject(parent), m_api(api), m_desktop(desktop), m_settings(settings), m_options(options),
      m_lifetime(std::make_shared<Cancellation>()), m_researchStatus(u"Initializing..."_s)
{
    m_elapsedTimer.setInterval(std::chrono::seconds(1));
    connect(&m_elapsedTimer, &QTimer::timeout, this, [this] {
        setElapsedSeconds(int(m_researchClock.elapsed() / 1000));
        m_researchEvents.refreshTimes();
    });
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
    QStringList out(m_integrations.pending().begin(), m_integrations.pending().end());
    out.sort();
    return out;
}

bool FlowStateController::canStartResearch() const
{
    bool mail = false;
    bool calendar = false;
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
    checkIntegrations();
}

QCoro::Task<> FlowStateController::checkIntegrations()
{
    const auto lifetime = m_lifetime;
    setChecking(true);
    auto call = m_api.getIntegrations();
    const auto integrations = co_await std::move(call);
    if (lifetime->isCancelled())
        co_return;
    // A failure changes nothing: rows keep their flags and are never set back.
    if (integrations) {
        QSet<QString> providers;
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

QCoro::Task<> FlowStateController::connectIntegrationAndWait(QString appId)
{
    if (m_integrations.pending().contains(appId))
        co_return;
    const auto lifetime = m_lifetime;
    setPending(appId, true);
    auto call = m_api.connectIntegration(appId);
    const auto response = co_await std::move(call);
    if (lifetime->isCancelled())
        co_return;
    // A failed request or an answer without a usable page only resets the row.
    const auto page = response ? authorisationPage(response->url) : std::nullopt;
    if (!page) {
        setPending(appId, false);
        co_return;
    }
    m_desktop.openUrl(*page);
    auto poll = pollIntegrationStatus(appId);
    co_await std::move(poll);
}

QCoro::Task<> FlowStateController::pollIntegrationStatus(QString appId)
{
    const auto lifetime = m_lifetime;
    for (int attempt = 0; attempt < m_options.pollAttempts; ++attempt) {
        auto sleep = sleepUnlessCancelled(m_options.pollInterval, lifetime);
        co_await std::move(sleep);
        if (lifetime->isCancelled())
            co_return;
        auto check = m_api.checkIntegrationStatus(appId);
        const auto status = co_await std::move(check);
        if (lifetime->isCancelled())
            co_return;
        // A failed check counts as not connected yet.
        if (status && status->connected) {
            auto notify = m_api.notifyFlowStateIntegrationConnected(appId);
            co_await std::move(notify); // its outcome does not matter
            if (lifetime->isCancelled())
                co_return;
            setPending(appId, false);
            markConnected(appId);
            co_return;
        }
    }
    setPending(appId, false);
}

// --- research phase --------------------------------------------------------------------------

void FlowStateController::beginDeepResearch()
{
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

    auto request = m_api.makeFlowStateRequest("POST", u"/api/flow-state/start"_s, QJsonObject{});
    Status outcome;
    bool refused = false;
    if (request) {
        request->request.setTransferTimeout(int(m_options.researchTimeout.count()));
        QString accumulated;
        auto call = m_api.streamLines(
            std::move(*request),
            [&refused](const APIClient::StreamHead &head) {
                // An answer that is not an event stream is reported like a failed status
                // rather than leaving the screen waiting for events that never come.
                refused = head.status != 200 || !head.contentType.contains("text/event-stream");
                return !refused;
            },
            [this, lifetime, &accumulated](QByteArrayView line) {
                if (lifetime->isCancelled())
                    return;
                if (const auto event = flowstate::decodeFlowEventLine(line))
                    handleResearchSSEEvent(*event, accumulated);
            },
            lifetime);
        outcome = co_await std::move(call);
        if (lifetime->isCancelled())
            co_return;
    } else {
        outcome = std::unexpected(request.error());
    }

    if (!outcome) {
        setResearchStatus(u"Connection error"_s);
        appendResearchEvent(ResearchEvent::Kind::Error,
                            u"Failed: "_s + outcome.error().description());
    } else if (refused) {
        setResearchStatus(u"Connection failed"_s);
        appendResearchEvent(ResearchEvent::Kind::Error, u"Server returned an error. Try again."_s);
    }
}

void FlowStateController::handleResearchSSEEvent(const FlowSSEEvent &e, QString &accumulated)
{
    const QString &type = e.type;
    if (type == u"tool_status") {
        const QString text = e.status.value_or(e.tool.value_or(u"Working..."_s));
        setResearchStatus(text);
        appendResearchEvent(ResearchEvent::Kind::Status, text);
    } else if (type == u"research_event") {
        if (!e.researchType)
            return;
        const QString &sub = *e.researchType;
        QString text;
        ResearchEvent::Kind kind;
        std::optional<QString> agent;
        bool highlight = false;
        if (sub == u"agent_spawn") {
            ++m_agentCount;
            emit agentCountChanged();
            text = e.topic.value_or(u"exploring"_s);
            kind = ResearchEvent::Kind::AgentSpawn;
            agent = e.agent;
        } else if (sub == u"discovery") {
            ++m_discoveryCount;
            emit discoveryCountChanged();
            text = e.preview.value_or(u"Found something interesting..."_s);
            kind = ResearchEvent::Kind::Discovery;
            agent = e.agent;
        } else if (sub == u"investigation") {
            text = e.question.value_or(u"Investigating..."_s);
            kind = ResearchEvent::Kind::Investigation;
            agent = u"insight-agent"_s;
        } else if (sub == u"insight") {
            text = e.message.value_or(u"Connecting the dots..."_s);
            kind = ResearchEvent::Kind::Insight;
            agent = u"insight-agent"_s;
            highlight = true;
        } else if (sub == u"status") {
            text = e.message.value_or(e.status.value_or(u"Working..."_s));
            kind = ResearchEvent::Kind::Status;
        } else {
            return;
        }
        setResearchStatus(text);
        appendResearchEvent(kind, text, agent, highlight);
    } else if (type == u"phase_advance") {
        if (e.phase && *e.phase >= 2)
            appendResearchEvent(ResearchEvent::Kind::Status,
                                u"Research complete! Preparing your briefing..."_s, std::nullopt,
                                true);
    } else if (type == u"text") {
        accumulated += e.text.value_or(QString());
        const QString shown = flowstate::stripActionBlocks(accumulated);
        if (shown.isEmpty())
            return;
        if (m_phase != Phase::Chat) {
            m_elapsedTimer.stop();
            setPhase(Phase::Chat);
        }
        showAgentText(shown);
    } else if (type == u"flow_complete") {
        completeFlow();
    } else if (type == u"done") {
        m_messages.finishLastStreaming();
        setStreaming(false);
    } else if (type == u"error") {
        const QString text = e.error.value_or(u"Unknown error"_s);
        appendResearchEvent(ResearchEvent::Kind::Error, text);
        if (m_phase == Phase::Chat)
            m_messages.append(FlowMessage::make(FlowMessage::Kind::Agent, u"Error: "_s + text));
    }
}

// --- chat phase ------------------------------------------------------------------------------

void FlowStateController::sendMessage()
{
    sendMessageAndWait();
}

QCoro::Task<> FlowStateController::sendMessageAndWait()
{
    const QString answer = m_inputText.trimmed();
    if (answer.isEmpty() || m_isStreaming)
        co_return;
    const auto lifetime = m_lifetime;
    m_messages.append(FlowMessage::make(FlowMessage::Kind::User, answer));
    setInputText(QString());
    setStreaming(true);

    auto request = m_api.makeFlowStateRequest("POST", u"/api/flow-state/message"_s,
                                              QJsonObject{{u"message"_s, answer}});
    Status outcome;
    int status = -1;
    bool sawEvent = false;
    QByteArray body; // kept only to explain a failed status
    if (request) {
        request->request.setTransferTimeout(int(m_options.messageTimeout.count()));
        QString accumulated;
        auto call = m_api.streamLines(
            std::move(*request),
            [&status](const APIClient::StreamHead &head) {
                status = head.status;
                return true; // read whatever the status or content type
            },
            [this, lifetime, &accumulated, &status, &sawEvent, &body](QByteArrayView line) {
                if (lifetime->isCancelled())
                    return;
                if (status < 200 || status > 299) {
                    body.append(line.data(), line.size());
                    body.append('\n');
                }
                if (const auto event = flowstate::decodeFlowEventLine(line)) {
                    sawEvent = true;
                    handleChatSSEEvent(*event, accumulated);
                }
            },
            lifetime);
        outcome = co_await std::move(call);
        if (lifetime->isCancelled())
            co_return;
    } else {
        outcome = std::unexpected(request.error());
    }

    if (!outcome) {
        m_messages.append(FlowMessage::make(
            FlowMessage::Kind::Agent, u"Connection error: "_s + outcome.error().description()));
    } else if ((status < 200 || status > 299) && !sawEvent) {
        // The service refused the answer without a single event: say so instead of
        // leaving the answer unanswered.
        m_messages.append(
            FlowMessage::make(FlowMessage::Kind::Agent, u"Error: "_s + apiErrorText(body, status)));
    }
    setStreaming(false);
    m_messages.finishLastStreaming();
}

void FlowStateController::handleChatSSEEvent(const FlowSSEEvent &e, QString &accumulated)
{
    const QString &type = e.type;
    if (type == u"text") {
        // Unlike the research stream, an empty text still creates or updates the message.
        accumulated += e.text.value_or(QString());
        showAgentText(flowstate::stripActionBlocks(accumulated));
    } else if (type == u"flow_complete") {
        completeFlow();
    } else if (type == u"done") {
        // The streaming flag is cleared when the request ends.
        m_messages.finishLastStreaming();
    } else if (type == u"error") {
        m_messages.append(FlowMessage::make(FlowMessage::Kind::Agent,
                                            u"Error: "_s + e.error.value_or(u"Unknown"_s)));
    }
}

void FlowStateController::showAgentText(const QString &shown)
{
    if (m_messages.lastIsStreamingAgent())
        m_messages.setLastContent(shown);
    else
        m_messages.append(FlowMessage::make(FlowMessage::Kind::Agent, shown, true));
}

void FlowStateController::completeFlow()
{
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
    QString escaped = text.toHtmlEscaped();
    escaped.replace(u'\n', u"<br/>"_s);
    return u"<span style=\"white-space: pre-wrap;\">"_s + escaped + u"</span>"_s;
#endif
}

// --- closing ---------------------------------------------------------------------------------

void FlowStateController::dismiss()
{
    if (!m_isPresented)
        return;
    close();
    emit dismissed();
}

void FlowStateController::finish()
{
    if (!m_isPresented)
        return;
    m_settings.setFlowStateComplete(true);
    close();
    emit completed();
}

void FlowStateController::close()
{
    m_isPresented = false;
    emit isPresentedChanged();
}

} // namespace velmora
