#pragma once

#include "agent_action_gate.h"
#include "backend/sse_event.h"
#include "integrations/integration_connector.h"
#include "streaming_paragraphs.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace velmora {

class APIClient;
class AppState;
class Cancellation;
class DesktopLauncher;
class LocalToolExecutor;

// What the chat screen does: sends a message and runs the reply's stream, applies each event
// to the shared state, runs the agent's local tool calls and posts their results, keeps the
// one streaming assistant message at the end of the list, lists and switches sessions.
// Everything runs on the main thread.
class ChatController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the chat controller")
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(QVariantList sessions READ sessions NOTIFY sessionsChanged)
    Q_PROPERTY(bool showSessionList READ showSessionList WRITE setShowSessionList NOTIFY
                   showSessionListChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    Q_PROPERTY(QStringList quickActions READ quickActions CONSTANT)
    Q_PROPERTY(velmora::StreamingParagraphs *streamingParagraphs READ streamingParagraphs CONSTANT)
    // Null when every action runs without asking.
    Q_PROPERTY(velmora::AgentActionGate *actionGate READ actionGate CONSTANT)

public:
    struct Options
    {
        int connectCheckIntervalMs = 2000;
        QUrl faviconLookupBase;
        // Asks the person before the actions the setting names; null: never asks.
        AgentActionGate *actionGate = nullptr;
    };

    ChatController(AppState &state, APIClient &api, LocalToolExecutor &tools,
                   DesktopLauncher &desktop, Options options, QObject *parent = nullptr);
    ChatController(AppState &state, APIClient &api, LocalToolExecutor &tools,
                   DesktopLauncher &desktop, QObject *parent = nullptr);
    ~ChatController() override;

    QString inputText() const { return m_inputText; }
    void setInputText(const QString &text);
    QVariantList sessions() const { return m_sessions; }
    bool showSessionList() const { return m_showSessionList; }
    // Opening the list loads the sessions afresh.
    void setShowSessionList(bool show);
    // The send button: something typed (untrimmed) and no reply streaming.
    bool canSend() const;
    QStringList quickActions() const;
    // The reply being revealed, paragraph by paragraph, for the streaming bubble.
    StreamingParagraphs *streamingParagraphs() { return m_streamingParagraphs; }
    AgentActionGate *actionGate() const { return m_options.actionGate; }

    // Sends the trimmed input as a new user message and runs the turn in the background.
    Q_INVOKABLE void sendMessage();
    // The same, finishing when the turn has ended (tests and benchmarks).
    QCoro::Task<> sendMessageAndWait();
    // Ends the turn in flight, if any: its request is aborted and the reply received so far
    // stays as it is, without an error line. The turn finishes at the next pass of the event
    // loop (turnFinished). Destroying the controller does the same.
    void cancelTurn();
    bool isTurnRunning() const { return m_turnCancel != nullptr; }
    Q_INVOKABLE void quickAction(const QString &text);
    Q_INVOKABLE void newConversation();
    Q_INVOKABLE void selectSession(const QString &sessionId);
    QCoro::Task<> loadSessions();
    QCoro::Task<> loadSessionMessages(QString sessionId);

    // Applies one stream event; `replyText` is the turn's reply so far.
    void handleEvent(const SSEEvent &event, QString &replyText);
    void startOrAppendStreamingMessage(const QString &fullText);
    void finalizeStreamingMessage(const QString &fullText);
    // Ends a failed turn: the partial reply kept, the status lines cleared, "Error: ..." shown.
    void failTurn(const QString &replyText, const QString &description);
    void removeStreamingAssistantMessage();
    // Runs one tool call (once approved, when the action gate asks) and posts its outcome;
    // finishes when the post has been answered. A denied call answers the agent with an error.
    QCoro::Task<> runToolCall(QString callId, QString tool, QVariantMap arguments);
    int toolCallsInFlight() const { return m_toolCallsInFlight; }

    // "5m ago" and the like, for the session list.
    Q_INVOKABLE static QString relativeTime(const QString &iso);
    // An assistant reply as the rich text the bubble shows.
    Q_INVOKABLE static QString renderMarkdown(const QString &text);
    // Whether a link in a reply may be handed to the desktop's opener (http, https, mailto).
    Q_INVOKABLE static bool isOpenableLink(const QString &link);
    // The connector of one connect-prompt message, made on first use and kept: 30 checks
    // `connectCheckIntervalMs` apart; any failure only resets its button. Its state shows in
    // the message list's isConnecting and isConnected roles.
    IntegrationConnector *connectFlow(const QString &messageId, const QString &app);
    // The connect button of that message: starts its connector unless it is running.
    Q_INVOKABLE void connectApp(const QString &messageId, const QString &app);

signals:
    void inputTextChanged();
    void sessionsChanged();
    void showSessionListChanged();
    void canSendChanged();
    void turnFinished();
    void toolCallFinished(const QString &callId);

private:
    QCoro::Task<> runTurn(QString text);
    // startOrAppendStreamingMessage for a reply that has just grown by `addition`.
    void streamReply(const QString &fullText, QStringView addition);
    void appendSystemMessage(const QString &content,
                             std::optional<QMap<QString, QString>> metadata = std::nullopt);

    AppState &m_state;
    APIClient &m_api;
    LocalToolExecutor &m_tools;
    DesktopLauncher &m_desktop;
    Options m_options;
    QString m_inputText;
    QVariantList m_sessions;
    bool m_showSessionList = false;
    int m_toolCallsInFlight = 0;
    QHash<QString, QPointer<IntegrationConnector>> m_connectors;
    StreamingParagraphs *m_streamingParagraphs = nullptr;
    // The running turn's cancellation; null between turns.
    std::shared_ptr<Cancellation> m_turnCancel;
};

} // namespace velmora
