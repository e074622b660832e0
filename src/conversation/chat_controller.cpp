/*
 * Drives the chat screen. sendMessage moves the typed text into a user message, marks the state as
 * streaming and runs one turn, and handleEvent turns that turn's server-sent events into status
 * lines, system messages, tool calls and a streaming assistant message revealed through the chat
 * typewriter. Tool calls run as separate coroutines that pass through the optional action gate,
 * execute locally and post their outcome back. Each turn owns a cancellation token held in
 * m_turnCancel, which the destructor cancels, and the coroutines check a QPointer after every
 * await. Sessions are listed and loaded on demand, and connect prompts get one
 * IntegrationConnector per message id.
 */
#include "chat_controller.h"

#include "agent_action_gate.h"
#include "app_state.h"
#include "backend/api_client.h"
#include "backend/cancellation.h"
#include "backend/web_url.h"
#include "chat_presentation.h"
#include "inline_markdown.h"
#include "local_tool_executor.h"
#include "platform/desktop/desktop_launcher.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using Role = ChatMessage::MessageRole;

// What the agent hears when the person denies an action.
const QString kDeclined = u"The user declined this action; it was not run."_s;

bool lastIsStreamingAssistant(const ChatMessageModel &messages)
{
    // True only while the last message is an assistant reply still being revealed; an empty list
    // gives false.
    return !messages.isEmpty() && messages.last().role == Role::Assistant &&
           messages.last().isStreaming;
}

QVariantMap sessionVariant(const SessionInfo &s)
{
    // Only the fields that are present are inserted, so QML sees missing keys rather than empty
    // values.
    QVariantMap map{{u"id"_s, s.id}};
    if (s.createdAt)
        map.insert(u"createdAt"_s, *s.createdAt);
    if (s.messageCount)
        map.insert(u"messageCount"_s, *s.messageCount);
    if (s.preview)
        map.insert(u"preview"_s, *s.preview);
    if (s.updated)
        map.insert(u"updated"_s, *s.updated);
    return map;
}

} // namespace

// --- ChatController -------------------------------------------------------------------------

ChatController::ChatController(AppState &state, APIClient &api, LocalToolExecutor &tools,
                               DesktopLauncher &desktop, Options options, QObject *parent)
    : QObject(parent), m_state(state), m_api(api), m_tools(tools), m_desktop(desktop),
      m_options(std::move(options)),
      m_streamingParagraphs(new StreamingParagraphs(*state.chatTypewriter(), this))
{
    // Sending is allowed only while no turn streams, so a change in the streaming flag can change
    // canSend.
    connect(&m_state, &AppState::isStreamingChanged, this, &ChatController::canSendChanged);
    m_state.messages()->setFaviconLookupBase(m_options.faviconLookupBase);
}

ChatController::ChatController(AppState &state, APIClient &api, LocalToolExecutor &tools,
                               DesktopLauncher &desktop, QObject *parent)
    : ChatController(state, api, tools, desktop, Options{}, parent)
{
}

ChatController::~ChatController()
{
    // A turn still streaming aborts its request; its coroutine then ends at the next pass of
    // the event loop, finds the controller gone and touches nothing, instead of waiting for
    // ever on a reply nobody reads.
    cancelTurn();
}

void ChatController::cancelTurn()
{
    if (m_turnCancel)
        m_turnCancel->cancel();
}

void ChatController::setInputText(const QString &text)
{
    if (text == m_inputText)
        return;
    // canSend is compared before and after so that canSendChanged fires only on a real change,
    // such as going from empty text to "h".
    const bool couldSend = canSend();
    m_inputText = text;
    emit inputTextChanged();
    if (couldSend != canSend())
        emit canSendChanged();
}

bool ChatController::canSend() const
{
    return !m_inputText.isEmpty() && !m_state.isStreaming();
}

QStringList ChatController::quickActions() const
{
    return {u"What can you help me with?"_s, u"Check my schedule for today"_s,
            u"Summarize my unread emails"_s};
}

void ChatController::setShowSessionList(bool show)
{
    if (show == m_showSessionList)
        return;
    m_showSessionList = show;
    emit showSessionListChanged();
    // Opening the list fetches it again each time; closing it keeps the last list.
    if (show)
        loadSessions();
}

// --- a turn ---------------------------------------------------------------------------------

void ChatController::sendMessage()
{
    // The returned task is dropped, and the turn runs on its own.
    sendMessageAndWait();
}

QCoro::Task<> ChatController::sendMessageAndWait()
{
    // A second send while a turn streams is ignored, and so is text that is only whitespace.
    if (m_state.isStreaming())
        co_return;
    const QString text = m_inputText.trimmed();
    if (text.isEmpty())
        co_return;
    m_state.messages()->append(ChatMessage::make(Role::User, text));
    // The input is cleared and the typewriter reset before the request starts, so the reply begins
    // from an empty typewriter, as streamReply expects.
    setInputText(QString());
    m_state.setIsStreaming(true);
    m_state.setToolStatus(std::nullopt);
    m_state.chatTypewriter()->reset();
    auto turn = runTurn(text);
    co_await std::move(turn);
}

QCoro::Task<> ChatController::runTurn(QString text)
{
    QPointer<ChatController> self(this);
    const auto cancel = std::make_shared<Cancellation>();
    // m_turnCancel points at the newest turn's token; the comparison after the await keeps a newer
    // turn's token from being dropped.
    m_turnCancel = cancel;
    // The reply of this turn only; events arrive one at a time on this thread.
    auto reply = std::make_shared<QString>();
    // The handler holds only a QPointer, so events that arrive after the controller is destroyed
    // are dropped.
    APIClient::EventHandler onEvent = [self, reply](const SSEEvent &event) {
        if (self)
            self->handleEvent(event, *reply);
    };
    auto call = m_api.sendMessage(text, m_state.currentSessionId(), std::move(onEvent), cancel);
    const Status outcome = co_await std::move(call);
    if (!self)
        co_return;
    if (m_turnCancel == cancel)
        m_turnCancel.reset();
    // A cancelled request is not reported as an error; any other failure keeps the partial reply
    // and adds an error message.
    if (!outcome && !cancel->isCancelled())
        failTurn(*reply, outcome.error().description());
    // A stream that ended without "done" leaves no reply half-shown either.
    finalizeStreamingMessage(*reply);
    // Whatever the outcome, the streaming flag and both status lines are cleared so that a new
    // message can be sent.
    m_state.setIsStreaming(false);
    m_state.setToolStatus(std::nullopt);
    m_state.setPlanAck(std::nullopt);
    emit turnFinished();
}

void ChatController::appendSystemMessage(const QString &content,
                                         std::optional<QMap<QString, QString>> metadata)
{
    ChatMessage message = ChatMessage::make(Role::System, content);
    message.metadata = std::move(metadata);
    m_state.messages()->append(std::move(message));
}

void ChatController::handleEvent(const SSEEvent &event, QString &replyText)
{
    using Kind = SSEEvent::Kind;
    switch (event.kind) {
    case Kind::Session:
        // A session event without an id leaves the current session as it is.
        if (event.id)
            m_state.setCurrentSessionId(*event.id);
        return;
    case Kind::Plan:
        // The plan acknowledgement is shown both as the plan line and as the tool status.
        if (event.ack) {
            m_state.setPlanAck(*event.ack);
            m_state.setToolStatus(*event.ack);
        }
        return;
    case Kind::Text: {
        // Reply text clears both status lines. Example: after the chunks "Hel" and "lo", replyText
        // is "Hello" and streamReply is given the addition "lo".
        m_state.setToolStatus(std::nullopt);
        m_state.setPlanAck(std::nullopt);
        const QString addition = event.text.value_or(QString());
        replyText += addition;
        streamReply(replyText, addition);
        return;
    }
    case Kind::TextReset:
        // Drops the text so far, empties the typewriter and removes the last message if it is an
        // assistant one.
        replyText.clear();
        m_state.chatTypewriter()->reset();
        removeStreamingAssistantMessage();
        return;
    case Kind::ToolCall: {
        // A tool call without a call id or a tool name is ignored, since no result could be posted
        // back for it.
        if (!event.callId || !event.tool)
            return;
        QVariantMap arguments;
        if (event.arguments)
            for (auto it = event.arguments->cbegin(); it != event.arguments->cend(); ++it)
                arguments.insert(it.key(), it.value().toVariant());
        m_state.setToolStatus(u"Running "_s + *event.tool + u" locally..."_s);
        // Not awaited: the stream goes on while the tool runs.
        runToolCall(*event.callId, *event.tool, std::move(arguments));
        return;
    }
    case Kind::ConnectPrompt: {
        if (!event.app)
            return;
        // The service's own message is used when present, and otherwise a generic one naming the
        // app; the app goes into the metadata under connect_app.
        const QString text =
            event.message.value_or(u"Connect "_s + *event.app + u" to unlock this capability"_s);
        appendSystemMessage(u"🔗 "_s + text, QMap<QString, QString>{{u"connect_app"_s, *event.app}});
        return;
    }
    case Kind::ToolStatus:
        m_state.setToolStatus(event.status);
        return;
    case Kind::StepDone:
        // Example: status "done" with the description "Read file" gives "✓ Read file"; any other
        // status gives a cross instead.
        if (event.description)
            m_state.setToolStatus((event.status == u"done"_s ? u"✓ "_s : u"✗ "_s) +
                                  *event.description);
        else
            m_state.setToolStatus(std::nullopt);
        return;
    case Kind::ToolSummary: {
        // An absent or empty summary adds no message.
        if (!event.tools || event.tools->empty())
            return;
        QJsonArray list;
        for (const ToolCallSummary &tool : *event.tools)
            list.append(tool.toJson());
        // The summary is stored as compact JSON in the message content and flagged by tool_summary
        // metadata.
        const QString json = QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
        appendSystemMessage(json, QMap<QString, QString>{{u"tool_summary"_s, u"true"_s}});
        return;
    }
    case Kind::Done:
        m_state.setToolStatus(std::nullopt);
        m_state.setPlanAck(std::nullopt);
        finalizeStreamingMessage(replyText);
        return;
    case Kind::Error:
        // The turn stays marked as streaming after an error event; runTurn clears the flag when
        // the request ends.
        failTurn(replyText, event.error.value_or(u"Unknown"_s));
        return;
    case Kind::Unknown:
        return;
    }
}

void ChatController::failTurn(const QString &replyText, const QString &description)
{
    m_state.setToolStatus(std::nullopt);
    m_state.setPlanAck(std::nullopt);
    // The partial reply stays, with the text received so far (the typewriter that showed it
    // is about to be emptied).
    finalizeStreamingMessage(replyText);
    m_state.chatTypewriter()->reset();
    // The error line is added after the finalised reply, so it appears below it.
    appendSystemMessage(u"Error: "_s + description);
}

QCoro::Task<> ChatController::runToolCall(QString callId, QString tool, QVariantMap arguments)
{
    QPointer<ChatController> self(this);
    // Counts calls not yet posted back; the count goes down only if the controller still exists
    // after the post.
    ++m_toolCallsInFlight;
    bool allowed = true;
    // Without a gate every tool runs at once; with one, the call waits for the person's answer.
    if (QPointer<AgentActionGate> gate = m_options.actionGate) {
        auto asking = gate->approve(callId, tool, arguments);
        allowed = co_await std::move(asking);
        // If the controller went away while waiting, the tool neither runs nor reports back.
        if (!self)
            co_return;
    }
    // A denied call is reported to the service as an error carrying kDeclined.
    ToolOutcome outcome = ToolOutcome::failure(kDeclined);
    if (allowed) {
        auto execution = m_tools.execute(tool, std::move(arguments));
        outcome = co_await std::move(execution);
    }
    // A failed post is dropped: the service times the call out on its side.
    if (outcome.error) {
        auto post = m_api.sendToolError(callId, *outcome.error);
        co_await std::move(post);
    } else {
        auto post = m_api.sendToolResult(callId, outcome.result.value_or(QString()));
        co_await std::move(post);
    }
    if (!self)
        co_return;
    --m_toolCallsInFlight;
    emit toolCallFinished(callId);
}

// --- the streaming message ------------------------------------------------------------------

void ChatController::startOrAppendStreamingMessage(const QString &fullText)
{
    ChatMessageModel &messages = *m_state.messages();
    if (lastIsStreamingAssistant(messages)) {
        // The stored content waits for the end of the reply; the typewriter shows it.
        m_state.chatTypewriter()->appendText(fullText);
        return;
    }
    // Otherwise a new, empty streaming assistant message is added, and the typewriter starts on
    // the whole text so far.
    messages.append(ChatMessage::make(Role::Assistant, QString(), true));
    m_state.chatTypewriter()->startRevealing(fullText);
}

void ChatController::streamReply(const QString &fullText, QStringView addition)
{
    // While the reply streams into its message, the typewriter holds exactly the reply text
    // before this addition: both start empty with the turn and "text_reset" empties both. It
    // is then handed only the addition, which gives the same result as the whole text
    // without comparing and copying a long reply on every event. The length check guards the
    // cases where the two part (an "error" event empties only the typewriter).
    TypewriterManager &typewriter = *m_state.chatTypewriter();
    // Example: the typewriter holds "Hel" (3), fullText is "Hello" (5) and the addition is "lo"
    // (2); since 3 == 5 - 2, only "lo" is appended.
    if (lastIsStreamingAssistant(*m_state.messages()) &&
        typewriter.fullText().size() == fullText.size() - addition.size()) {
        typewriter.extendText(addition);
        return;
    }
    // On a mismatch, the whole text goes through startOrAppendStreamingMessage instead.
    startOrAppendStreamingMessage(fullText);
}

void ChatController::finalizeStreamingMessage(const QString &fullText)
{
    // The reply being revealed is usually the last message, but a tool summary or a connect
    // prompt may have been appended after it within the same turn; it is finalised wherever
    // it is, or its text would be lost when the typewriter starts on the next reply.
    ChatMessageModel &messages = *m_state.messages();
    const auto &list = messages.messages();
    // Walks back from the end and stops at the person's message, so only the current turn's reply
    // can be finalised; if there is no streaming reply, nothing changes.
    for (qsizetype row = qsizetype(list.size()) - 1; row >= 0; --row) {
        const ChatMessage &m = list[size_t(row)];
        if (m.role == Role::User)
            return;
        if (m.role == Role::Assistant && m.isStreaming) {
            ChatMessage done = m;
            done.content = fullText;
            done.isStreaming = false;
            messages.replaceAt(int(row), std::move(done));
            // The typewriter is told to finish once the message holds the full text.
            m_state.chatTypewriter()->finishNow();
            return;
        }
    }
}

void ChatController::removeStreamingAssistantMessage()
{
    ChatMessageModel &messages = *m_state.messages();
    // Only the last message is checked, and it is removed if it is an assistant message even when
    // it is no longer streaming.
    if (!messages.isEmpty() && messages.last().role == Role::Assistant)
        messages.removeLast();
}

// --- sessions -------------------------------------------------------------------------------

void ChatController::newConversation()
{
    // Clears the session, so the next message goes out without a session id, and empties the
    // message list.
    m_state.setCurrentSessionId(std::nullopt);
    m_state.messages()->setMessages({});
}

void ChatController::quickAction(const QString &text)
{
    // Goes through the same path as typing: a streaming turn or whitespace-only text makes the
    // send do nothing, and the input keeps the text.
    setInputText(text);
    sendMessage();
}

QCoro::Task<> ChatController::loadSessions()
{
    QPointer<ChatController> self(this);
    auto call = m_api.listSessions();
    const auto sessions = co_await std::move(call);
    if (!self)
        co_return;
    QVariantList list;
    // A failed fetch publishes an empty list instead of keeping the previous one.
    if (sessions)
        for (const SessionInfo &s : *sessions)
            list.append(sessionVariant(s));
    m_sessions = std::move(list);
    emit sessionsChanged();
}

void ChatController::selectSession(const QString &sessionId)
{
    // The session id is set before its messages arrive; until then the old messages stay shown.
    m_state.setCurrentSessionId(sessionId);
    setShowSessionList(false);
    loadSessionMessages(sessionId);
}

QCoro::Task<> ChatController::loadSessionMessages(QString sessionId)
{
    QPointer<ChatController> self(this);
    auto call = m_api.getSessionMessages(sessionId);
    auto messages = co_await std::move(call);
    if (!self)
        co_return;
    // A failed fetch empties the conversation.
    m_state.messages()->setMessages(messages ? std::move(*messages) : std::vector<ChatMessage>{});
}

// --- view helpers ---------------------------------------------------------------------------

QString ChatController::relativeTime(const QString &iso)
{
    return chat::relativeTime(iso);
}

QString ChatController::renderMarkdown(const QString &text)
{
    return renderInlineMarkdown(text);
}

bool ChatController::isOpenableLink(const QString &link)
{
    return parseOpenableURL(link).has_value();
}

IntegrationConnector *ChatController::connectFlow(const QString &messageId, const QString &app)
{
    // operator[] inserts an empty pointer for a new message id, so the first call for an id
    // creates its connector and later calls reuse it; the app argument is used only at creation.
    QPointer<IntegrationConnector> &connector = m_connectors[messageId];
    if (!connector) {
        auto policy = IntegrationConnector::Policy::chatPrompt();
        policy.checkInterval = std::chrono::milliseconds(m_options.connectCheckIntervalMs);
        connector = new IntegrationConnector(app, m_api, m_desktop, std::move(policy), this);
        // The connector's three states map onto the message's connect state, with connected taking
        // precedence over connecting.
        const auto showState = [this, messageId, c = connector.data()] {
            using State = ChatMessageModel::ConnectState;
            m_state.messages()->setConnectState(messageId, c->isConnected()    ? State::Connected
                                                           : c->isConnecting() ? State::Connecting
                                                                               : State::Idle);
        };
        connect(connector, &IntegrationConnector::stateChanged, this, showState);
    }
    return connector;
}

void ChatController::connectApp(const QString &messageId, const QString &app)
{
    connectFlow(messageId, app)->connectApp();
}

} // namespace velmora
