#pragma once

#include "chat_message_model.h"
#include "tone_preset.h"
#include "typewriter_manager.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QVariant>

#include <optional>
#include <vector>

namespace velmora {

class APIClient;
class Settings;

// The shared, observable state of the conversation and of the panels that show it. One
// instance lives for the whole run; the composition root creates it and hands it to every
// screen and service. Confined to the main thread.
//
// Optional fields are published to QML as variants: `undefined` when absent.
class AppState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the one shared state")
    Q_PROPERTY(QVariant currentSessionId READ currentSessionIdVariant WRITE setCurrentSessionIdVariant
                   NOTIFY currentSessionIdChanged)
    Q_PROPERTY(velmora::ChatMessageModel *messages READ messages CONSTANT)
    Q_PROPERTY(bool isStreaming READ isStreaming WRITE setIsStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(bool isConnected READ isConnected WRITE setIsConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(QString agentName READ agentName WRITE setAgentName NOTIFY agentNameChanged)
    Q_PROPERTY(velmora::TypewriterManager *chatTypewriter READ chatTypewriter CONSTANT)
    Q_PROPERTY(velmora::TypewriterManager *notchTypewriter READ notchTypewriter CONSTANT)
    Q_PROPERTY(QString selectedToneId READ selectedToneId WRITE selectToneById NOTIFY selectedToneChanged)
    Q_PROPERTY(QVariant selectedTone READ selectedToneVariant NOTIFY selectedToneChanged)
    Q_PROPERTY(QVariantList availableTones READ availableTonesVariant NOTIFY availableTonesChanged)
    Q_PROPERTY(NotchMode notchMode READ notchMode WRITE setNotchMode NOTIFY notchModeChanged)
    Q_PROPERTY(QVariant lastResponse READ lastResponseVariant NOTIFY lastResponseChanged)
    Q_PROPERTY(QVariant toolStatus READ toolStatusVariant NOTIFY toolStatusChanged)
    Q_PROPERTY(QVariant planAck READ planAckVariant NOTIFY planAckChanged)

public:
    enum class NotchMode { Compact, Expanded, Full };
    Q_ENUM(NotchMode)

    // Restores the session id and installs the typewriter forwarding. Call `start()` once
    // the object is in place to run the connection check and then the tone loading.
    AppState(Settings &settings, APIClient &api, QObject *parent = nullptr);
    ~AppState() override;

    // Runs `checkConnection()` and, once it has finished, `loadTones()`.
    void start();
    // Finishes when both start-up fetches have finished (tests and the composition root).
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
    TypewriterManager *notchTypewriter() { return &m_notchTypewriter; }
    const std::optional<TonePreset> &selectedTone() const { return m_selectedTone; }
    void setSelectedTone(std::optional<TonePreset> tone);
    QString selectedToneId() const { return m_selectedTone ? m_selectedTone->id : QString(); }
    // Selects the offered preset with this id; an empty or unknown id selects "Off".
    Q_INVOKABLE void selectToneById(const QString &id);
    const std::vector<TonePreset> &availableTones() const { return m_availableTones; }
    void setAvailableTones(std::vector<TonePreset> tones);
    NotchMode notchMode() const { return m_notchMode; }
    void setNotchMode(NotchMode mode);
    const std::optional<QString> &lastResponse() const { return m_lastResponse; }
    void setLastResponse(std::optional<QString> text);
    const std::optional<QString> &toolStatus() const { return m_toolStatus; }
    void setToolStatus(std::optional<QString> text);
    const std::optional<QString> &planAck() const { return m_planAck; }
    void setPlanAck(std::optional<QString> text);

    // Asks the service's configuration endpoint whether it answers, and for the agent's name.
    QCoro::Task<> checkConnection();
    // Fetches the tone presets (built-in ones when that fails) and chooses the selection.
    QCoro::Task<> loadTones();

signals:
    void currentSessionIdChanged();
    void isStreamingChanged();
    void isConnectedChanged();
    void agentNameChanged();
    void selectedToneChanged();
    void availableTonesChanged();
    void notchModeChanged();
    void lastResponseChanged();
    void toolStatusChanged();
    void planAckChanged();
    // The state as a whole changed; also sent when either typewriter shows more text.
    void changed();

private:
    QVariant currentSessionIdVariant() const;
    void setCurrentSessionIdVariant(const QVariant &value);
    QVariant selectedToneVariant() const;
    QVariantList availableTonesVariant() const;
    QVariant lastResponseVariant() const;
    QVariant toolStatusVariant() const;
    QVariant planAckVariant() const;
    void persistSelectedTone();
    // The listed preset with this id, if any.
    std::optional<TonePreset> offeredTone(const QString &id) const;
    void forwardTypewriter(TypewriterManager &typewriter);
    void scheduleTypewriterChange();

    Settings &m_settings;
    APIClient &m_api;
    ChatMessageModel m_messages;
    TypewriterManager m_chatTypewriter;
    TypewriterManager m_notchTypewriter;
    std::optional<QString> m_currentSessionId;
    bool m_isStreaming = false;
    bool m_isConnected = false;
    QString m_agentName = QStringLiteral("Agent");
    std::optional<TonePreset> m_selectedTone;
    std::vector<TonePreset> m_availableTones;
    NotchMode m_notchMode = NotchMode::Compact;
    std::optional<QString> m_lastResponse;
    std::optional<QString> m_toolStatus;
    std::optional<QString> m_planAck;
    bool m_typewriterChangePending = false;
};

} // namespace velmora
