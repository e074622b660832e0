#pragma once

#include "appstate/notch_state.h"
#include "appstate/tone_state.h"
#include "appstate/typewriter_manager.h"
#include "backend/cancellation.h"
#include "chat_message_model.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class APIClient;
class Settings;

// The shared, observable state of the conversation: the current session, the messages, the
// streaming flags and status lines, the agent's name and whether the service answers. It makes
// the tone and notch states (lower, so that voice, the notch panel and the tray can use them
// without the chat) and hands them out. One instance lives for the whole run; the composition
// root creates it and hands it to every screen and service. Confined to the main thread.
//
// Optional fields are published to QML as variants: `undefined` when absent.
class AppState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the one shared state")
    Q_PROPERTY(QVariant currentSessionId READ currentSessionIdVariant WRITE
                   setCurrentSessionIdVariant NOTIFY currentSessionIdChanged)
    Q_PROPERTY(velmora::ChatMessageModel *messages READ messages CONSTANT)
    Q_PROPERTY(bool isStreaming READ isStreaming WRITE setIsStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(bool isConnected READ isConnected WRITE setIsConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(QString agentName READ agentName WRITE setAgentName NOTIFY agentNameChanged)
    Q_PROPERTY(velmora::TypewriterManager *chatTypewriter READ chatTypewriter CONSTANT)
    Q_PROPERTY(velmora::ToneState *tones READ tones CONSTANT)
    Q_PROPERTY(velmora::NotchState *notch READ notch CONSTANT)
    Q_PROPERTY(QVariant toolStatus READ toolStatusVariant NOTIFY toolStatusChanged)
    Q_PROPERTY(QVariant planAck READ planAckVariant NOTIFY planAckChanged)

public:
    // Restores the session id and installs the typewriter forwarding. Call `start()` once
    // the object is in place to run the connection check and then the tone loading.
    AppState(Settings &settings, APIClient &api, QObject *parent = nullptr);
    ~AppState() override;

    // Runs `checkConnection()` and, once it has finished, the tone loading. Destroying this
    // object aborts whichever of the two is waiting for the service, so that nothing is left
    // waiting on a request that the network layer deletes later.
    void start();
    // Finishes when both start-up fetches have finished, or this object is destroyed (tests
    // and the composition root).
    QCoro::Task<> startAndWait();

    const std::optional<QString> &currentSessionId() const { return m_currentSessionId; }
    void setCurrentSessionId(std::optional<QString> id);
    ChatMessageModel *messages() { return &m_messages; }
    const ChatMessageModel *messages() const { return &m_messages; }
    bool isStreaming() const { return m_isStreaming; }
    void setIsStreaming(bool on);
    bool isConnected() const { return m_isConnected; }
    void setIsConnected(bool on);
    QString agentName() const { return m_agentName; }
    void setAgentName(const QString &name);
    TypewriterManager *chatTypewriter() { return &m_chatTypewriter; }
    ToneState *tones() { return &m_tones; }
    NotchState *notch() { return &m_notch; }
    const std::optional<QString> &toolStatus() const { return m_toolStatus; }
    void setToolStatus(std::optional<QString> text);
    const std::optional<QString> &planAck() const { return m_planAck; }
    void setPlanAck(std::optional<QString> text);

    // Asks the service's configuration endpoint whether it answers, and for the agent's name.
    QCoro::Task<> checkConnection();

signals:
    void currentSessionIdChanged();
    void isStreamingChanged();
    void isConnectedChanged();
    void agentNameChanged();
    void toolStatusChanged();
    void planAckChanged();
    // The state as a whole changed; also sent when either typewriter shows more text.
    void changed();

private:
    QVariant currentSessionIdVariant() const;
    void setCurrentSessionIdVariant(const QVariant &value);
    QVariant toolStatusVariant() const;
    QVariant planAckVariant() const;
    void forwardTypewriter(TypewriterManager &typewriter);
    void scheduleTypewriterChange();

    Settings &m_settings;
    APIClient &m_api;
    ToneState m_tones;
    NotchState m_notch;
    ChatMessageModel m_messages;
    TypewriterManager m_chatTypewriter;
    std::optional<QString> m_currentSessionId;
    bool m_isStreaming = false;
    bool m_isConnected = false;
    QString m_agentName = QStringLiteral("Agent");
    std::optional<QString> m_toolStatus;
    std::optional<QString> m_planAck;
    bool m_typewriterChangePending = false;
    // Cancelled on destruction; the start-up fetches hold it, so it outlives this object.
    std::shared_ptr<Cancellation> m_startUp = std::make_shared<Cancellation>();
};

} // namespace velmora
