/*
 * Backs the chat view tests with a signed-in fake client, real application state, local tools
 * wired to the test doubles, an action gate and a chat controller. The constructor registers
 * default fake-service answers: tool results succeed, a chat request opens a stream that never
 * ends, and an integration's connect and status calls succeed. The other methods let view tests
 * put the state into a given shape directly, such as messages, streaming text, tool status and
 * plan acknowledgements. They can also read back the requests the fake received, and reset returns
 * everything to a clean state between tests.
 */
#include "chat_view_fixture.h"

#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;

// The state, gate and controller share the client's settings and API object, while the tools are
// wired to the test doubles held by this fixture.
ChatViewFixture::ChatViewFixture(QObject *parent)
    : QObject(parent), m_state(m_client.settings, *m_client.api),
      m_tools(LocalToolPorts{m_processes, m_clipboard, m_desktop, m_screen, m_keys}),
      m_gate(m_client.settings),
      m_chat(m_state, *m_client.api, m_tools, m_desktop,
             ChatController::Options{10, QUrl(u"https://favicons.invalid/lookup"_s), &m_gate})
{
    m_client.fake.setDefault("POST", "/api/tool-result",
                             FakeService::Response::json(200, R"({"ok":true})"));
    m_client.signIn();
    m_state.setAgentName(u"Nova"_s);
    // A sent message's reply stays open, so the conversation keeps streaming.
    FakeService::Response open = FakeService::Response::stream({"data: {\"type\":\"start\"}\n\n"});
    // hangAfterBody keeps the connection open after the start event, so a turn stays running until
    // it is cancelled.
    open.hangAfterBody = true;
    m_client.fake.setDefault("POST", "/api/chat", open);
    // Connecting an app: the authorisation page, then the service reports it connected.
    m_client.fake.setDefault(
        "GET", "/api/integrations/hubspot/connect",
        FakeService::Response::json(200, R"({"url":"https://auth.invalid/hub"})"));
    m_client.fake.setDefault(
        "GET", "/api/integrations/hubspot/status",
        FakeService::Response::json(200, R"({"connected":true,"app":"hubspot"})"));
}

ChatViewFixture::~ChatViewFixture() = default;

void ChatViewFixture::reset()
{
    // A turn a test left streaming ends first, so that nothing of it reaches the next test.
    m_chat.cancelTurn();
    // Waits up to five seconds for the cancelled turn to stop before clearing state it could still
    // write to.
    QTest::qWaitFor([this] { return !m_chat.isTurnRunning(); }, 5000);
    m_state.messages()->setMessages({});
    m_state.setIsStreaming(false);
    m_state.setToolStatus(std::nullopt);
    m_state.setPlanAck(std::nullopt);
    m_state.chatTypewriter()->reset();
    m_chat.setInputText(QString());
    // Pending approval cards are denied by callId so that no tool call stays waiting on the gate.
    for (const QVariant &card : m_gate.pending())
        m_gate.deny(card.toMap().value(u"callId"_s).toString());
    m_client.settings.remove(QString::fromLatin1(AgentActionGate::kSetting));
    // Denied or cancelled tool calls may still be finishing; the wait lets them settle before the
    // next test.
    QTest::qWaitFor([this] { return m_chat.toolCallsInFlight() == 0; }, 5000);
    // Request history is cleared last, so requests sent during the reset itself do not count in
    // the next test.
    m_client.fake.clearRequests();
}

QString ChatViewFixture::lastRequestBody(const QString &method, const QString &path) const
{
    const auto requests = m_client.fake.requestsTo(method.toUtf8(), path.toUtf8());
    // Returns an empty string when no matching request was made, otherwise the newest request's
    // body.
    return requests.isEmpty() ? QString() : QString::fromUtf8(requests.last().body);
}

void ChatViewFixture::setRunAgentActions(const QString &value)
{
    m_client.settings.setValue(QString::fromLatin1(AgentActionGate::kSetting), value);
}

void ChatViewFixture::requestToolCall(const QString &callId, const QString &tool,
                                      const QVariantMap &arguments)
{
    m_chat.runToolCall(callId, tool, arguments);
}

void ChatViewFixture::addMessage(const QString &role, const QString &content,
                                 const QVariantMap &metadata, bool streaming)
{
    ChatMessage message = ChatMessage::make(ChatMessage::roleFromName(role), content, streaming);
    // Metadata values are converted to strings; an empty map leaves metadata unset.
    if (!metadata.isEmpty()) {
        QMap<QString, QString> values;
        for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
            values.insert(it.key(), it.value().toString());
        message.metadata = values;
    }
    m_state.messages()->append(std::move(message));
}

void ChatViewFixture::showStreamingText(const QString &text)
{
    TypewriterManager &typewriter = *m_state.chatTypewriter();
    // Calling finishNow right after start shows the whole text at once instead of revealing it
    // over time.
    typewriter.startRevealing(text);
    typewriter.finishNow();
}

void ChatViewFixture::finishStreaming(const QString &text)
{
    ChatMessageModel &messages = *m_state.messages();
    const auto &list = messages.messages();
    // Scans from the newest message back and finishes only the latest streaming one; if none is
    // streaming, nothing changes.
    for (int row = int(list.size()) - 1; row >= 0; --row) {
        if (!list[size_t(row)].isStreaming)
            continue;
        ChatMessage done = list[size_t(row)];
        done.content = text;
        done.isStreaming = false;
        messages.replaceAt(row, std::move(done));
        m_state.chatTypewriter()->finishNow();
        return;
    }
}

void ChatViewFixture::setToolStatus(const QString &text)
{
    // An empty string clears the status instead of showing an empty one.
    m_state.setToolStatus(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
}

void ChatViewFixture::setPlanAck(const QString &text)
{
    m_state.setPlanAck(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
}

int ChatViewFixture::requestCount(const QString &method, const QString &path) const
{
    return m_client.fake.count(method.toUtf8(), path.toUtf8());
}
