#pragma once

#include "client_fixture.h"
#include "conversation/agent_action_gate.h"
#include "conversation/app_state.h"
#include "conversation/chat_controller.h"
#include "conversation/local_tool_executor.h"
#include "fakes/fake_desktop_launcher.h"
#include "fakes/fake_desktop_ports.h"
#include "fakes/recording_process_launcher.h"

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// The chat screen's real state and controller on the scriptable fake service, for the view
// tests: they set up what the screen shows through the state, and read what its controls asked
// for from the requests the service received.
class ChatViewFixture : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::AppState *appState READ appState CONSTANT)
    Q_PROPERTY(velmora::ChatController *chat READ chat CONSTANT)
    // The fake service's address, for content that points back at it.
    Q_PROPERTY(QString serviceURL READ serviceURL CONSTANT)

public:
    explicit ChatViewFixture(QObject *parent = nullptr);
    ~ChatViewFixture() override;

    velmora::AppState *appState() { return &m_state; }
    velmora::ChatController *chat() { return &m_chat; }
    QString serviceURL() const { return m_client.fake.baseUrl().toString(); }

    // Back to an empty conversation that is not streaming, nothing typed, no request recorded;
    // a turn still running is cancelled and awaited.
    Q_INVOKABLE void reset();
    // Appends a message; `metadata` as the service sends it ("connect_app", "tool_summary").
    Q_INVOKABLE void addMessage(const QString &role, const QString &content,
                                const QVariantMap &metadata = {}, bool streaming = false);
    // The reply being revealed shows `text` at once.
    Q_INVOKABLE void showStreamingText(const QString &text);
    // Ends the streaming reply with `text`, as the end of a turn does.
    Q_INVOKABLE void finishStreaming(const QString &text);
    // Empty strings clear them.
    Q_INVOKABLE void setToolStatus(const QString &text);
    Q_INVOKABLE void setPlanAck(const QString &text);
    // How many requests the service received for this route.
    Q_INVOKABLE int requestCount(const QString &method, const QString &path) const;
    // The body of the last request to this route ("" when none came).
    Q_INVOKABLE QString lastRequestBody(const QString &method, const QString &path) const;
    // The "Run agent actions" setting's stored value ("" for the default).
    Q_INVOKABLE void setRunAgentActions(const QString &value);
    // The agent asks for a tool call, as a "tool_call" event would.
    Q_INVOKABLE void requestToolCall(const QString &callId, const QString &tool,
                                     const QVariantMap &arguments);

private:
    velmora::testing::ClientFixture m_client;
    velmora::AppState m_state;
    RecordingProcessLauncher m_processes;
    FakeClipboard m_clipboard;
    FakeDesktopLauncher m_desktop;
    FakeScreenCapture m_screen;
    FakeKeyInjector m_keys;
    velmora::LocalToolExecutor m_tools;
    velmora::AgentActionGate m_gate;
    velmora::ChatController m_chat;
};
