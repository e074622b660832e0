#pragma once

#include "flow_state_models.h"
#include "flow_state_records.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>

namespace velmora {

class APIClient;
class Cancellation;
class DesktopLauncher;
class IntegrationConnector;
class Settings;

// The Flow State onboarding: the setup phase (connect at least Gmail and Google Calendar),
// the research phase (the service's deep research streamed as events) and the chat phase
// (the agent's briefing and questions; each answer streams a reply). One instance per
// presentation of the screen: the composition root makes a new one each time and drops it
// when the screen closes. Everything runs on the main thread; destroying the controller
// aborts its requests and streams.
class FlowStateController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application with its services")
    Q_PROPERTY(Phase flowPhase READ flowPhase NOTIFY flowPhaseChanged)
    Q_PROPERTY(bool isPresented READ isPresented NOTIFY isPresentedChanged)
    // Setup phase.
    Q_PROPERTY(velmora::SetupIntegrationModel *integrations READ integrations CONSTANT)
    Q_PROPERTY(bool isCheckingIntegrations READ isCheckingIntegrations NOTIFY
                   isCheckingIntegrationsChanged)
    Q_PROPERTY(
        QStringList pendingConnections READ pendingConnections NOTIFY pendingConnectionsChanged)
    Q_PROPERTY(bool canStartResearch READ canStartResearch NOTIFY integrationsChanged)
    Q_PROPERTY(int connectedCount READ connectedCount NOTIFY integrationsChanged)
    Q_PROPERTY(QString connectedText READ connectedText NOTIFY integrationsChanged)
    // Research phase.
    Q_PROPERTY(velmora::ResearchEventModel *researchEvents READ researchEvents CONSTANT)
    Q_PROPERTY(QString researchStatus READ researchStatus NOTIFY researchStatusChanged)
    Q_PROPERTY(int agentCount READ agentCount NOTIFY agentCountChanged)
    Q_PROPERTY(int discoveryCount READ discoveryCount NOTIFY discoveryCountChanged)
    Q_PROPERTY(int elapsedSeconds READ elapsedSeconds NOTIFY elapsedSecondsChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedSecondsChanged)
    // Chat phase.
    Q_PROPERTY(velmora::FlowMessageModel *messages READ messages CONSTANT)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(bool isComplete READ isComplete NOTIFY isCompleteChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)

public:
    enum class Phase { Setup, Research, Chat };
    Q_ENUM(Phase)

    struct Options
    {
        std::chrono::milliseconds pollInterval = std::chrono::seconds(3);
        int pollAttempts = 40;
        // Idle limits of the two streams (the longest wait for the next piece of data).
        std::chrono::milliseconds researchTimeout = std::chrono::seconds(600);
        std::chrono::milliseconds messageTimeout = std::chrono::seconds(300);
    };

    FlowStateController(APIClient &api, DesktopLauncher &desktop, Settings &settings,
                        Options options, QObject *parent = nullptr);
    FlowStateController(APIClient &api, DesktopLauncher &desktop, Settings &settings,
                        QObject *parent = nullptr);
    ~FlowStateController() override;

    Phase flowPhase() const { return m_phase; }
    bool isPresented() const { return m_isPresented; }
    SetupIntegrationModel *integrations() { return &m_integrations; }
    bool isCheckingIntegrations() const { return m_isCheckingIntegrations; }
    QStringList pendingConnections() const;
    // Both Gmail and Google Calendar are connected.
    bool canStartResearch() const;
    int connectedCount() const;
    QString connectedText() const;
    ResearchEventModel *researchEvents() { return &m_researchEvents; }
    QString researchStatus() const { return m_researchStatus; }
    int agentCount() const { return m_agentCount; }
    int discoveryCount() const { return m_discoveryCount; }
    int elapsedSeconds() const { return m_elapsedSeconds; }
    QString elapsedText() const { return flowstate::elapsedText(m_elapsedSeconds); }
    FlowMessageModel *messages() { return &m_messages; }
    QString inputText() const { return m_inputText; }
    void setInputText(const QString &text);
    bool isStreaming() const { return m_isStreaming; }
    bool isComplete() const { return m_isComplete; }
    // The send button: something typed (untrimmed) and no reply streaming.
    bool canSend() const { return !m_inputText.isEmpty() && !m_isStreaming; }

    // For views: each starts its operation and returns; results arrive through the properties.
    // Reads which accounts are connected; run when the screen is shown.
    Q_INVOKABLE void start();
    // Asks for the app's authorisation page, opens it in the browser and polls until the app
    // is connected. Ignored while a connection of that app is in progress.
    Q_INVOKABLE void connectIntegration(const QString &appId);
    // Moves to the research phase and opens the research stream; only from the setup phase
    // and only when `canStartResearch`.
    Q_INVOKABLE void beginDeepResearch();
    // Sends the trimmed answer and streams the reply; nothing while a reply streams.
    Q_INVOKABLE void sendMessage();
    // The back button: closes the screen without completing the flow.
    Q_INVOKABLE void dismiss();
    // "Start Using Velmora": records the completed flow and closes the screen.
    Q_INVOKABLE void finish();

    // An agent message as the rich text its bubble shows: the chat's inline Markdown (every
    // blank and line break kept), or the escaped text where that renderer is not built.
    Q_INVOKABLE static QString renderMarkdown(const QString &text);

    // The operations themselves, finishing when they have ended (tests, composition root).
    QCoro::Task<> checkIntegrations();
    QCoro::Task<> connectIntegrationAndWait(QString appId);
    // Ends when the research stream ends: the service keeps it open while the user chats.
    QCoro::Task<> startResearch();
    QCoro::Task<> sendMessageAndWait();

    // Apply one event of the research or of a chat stream; `accumulated` is that stream's
    // agent text so far.
    void handleResearchSSEEvent(const flowstate::FlowSSEEvent &event, QString &accumulated);
    void handleChatSSEEvent(const flowstate::FlowSSEEvent &event, QString &accumulated);

signals:
    void flowPhaseChanged();
    void isPresentedChanged();
    void isCheckingIntegrationsChanged();
    void pendingConnectionsChanged();
    void integrationsChanged();
    void researchStatusChanged();
    void agentCountChanged();
    void discoveryCountChanged();
    void elapsedSecondsChanged();
    void inputTextChanged();
    void isStreamingChanged();
    void isCompleteChanged();
    void canSendChanged();
    // The screen closes: `dismissed` after the back button, `completed` after "Start Using
    // Velmora" (the completion setting is already written then).
    void dismissed();
    void completed();

private:
    // A "research_event": the feed row and status line of its research kind.
    void handleResearchFinding(const flowstate::FlowSSEEvent &event);
    void setPhase(Phase phase);
    void setChecking(bool on);
    void setPending(const QString &appId, bool pending);
    void markConnected(const QString &appId);
    void setResearchStatus(const QString &status);
    void appendResearchEvent(flowstate::ResearchEvent::Kind kind, const QString &text,
                             std::optional<QString> agent = std::nullopt, bool highlight = false);
    void setElapsedSeconds(int seconds);
    void setStreaming(bool on);
    void showAgentText(const QString &shown);
    void completeFlow();
    void close();
    // The connector of one app, made on first use and kept.
    IntegrationConnector &connector(const QString &appId);

    APIClient &m_api;
    DesktopLauncher &m_desktop;
    Settings &m_settings;
    Options m_options;
    // Cancelled when the controller goes: aborts its requests and wakes its sleeps, and tells
    // every operation still running to touch nothing.
    std::shared_ptr<Cancellation> m_lifetime;

    Phase m_phase = Phase::Setup;
    bool m_isPresented = true;
    SetupIntegrationModel m_integrations;
    bool m_isCheckingIntegrations = true;
    ResearchEventModel m_researchEvents;
    QString m_researchStatus;
    int m_agentCount = 0;
    int m_discoveryCount = 0;
    QElapsedTimer m_researchClock;
    QTimer m_elapsedTimer;
    int m_elapsedSeconds = 0;
    FlowMessageModel m_messages;
    QString m_inputText;
    bool m_isStreaming = false;
    bool m_isComplete = false;
    QHash<QString, IntegrationConnector *> m_connectors;
};

} // namespace velmora
