#pragma once

#include "conversation/app_state.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>

namespace velmora {

class APIClient;
class NotchPanelController;
class VoiceService;

// A voice command's trip to the agent: the transcript goes out as a chat message on the
// current conversation, the streamed reply is collected, shown in the notch panel opened to
// full and kept in the chat and the voice history; five seconds later the panel closes again,
// unless a newer recording has started by then. Tool calls the agent makes meanwhile are run
// by the chat's tool runner and answered, as in a chat turn. Main thread only.
class VoiceCommand : public QObject
{
    Q_OBJECT

public:
    // Runs one tool call and posts its result back (the chat's runner); not awaited.
    using ToolRunner = std::function<void(QString callId, QString tool, QVariantMap arguments)>;

    struct Dependencies
    {
        APIClient &api;
        VoiceService &voice;
        NotchPanelController &notch;
        ToolRunner runTool;
        // The "[VoiceService]" lines (the debug log when not given).
        std::function<void(const QString &)> log;
        std::chrono::milliseconds linger = std::chrono::seconds(5);
    };

    explicit VoiceCommand(Dependencies deps, QObject *parent = nullptr);

    // The application state it reports to; the command also runs without one.
    void setAppState(AppState *state) { m_appState = state; }

    // Sends `message` and handles the reply; finishes after the answer has been shown.
    QCoro::Task<> sendToBot(QString message, QDateTime recordingStart = {});

private:
    void log(const QString &line);
    void logError(const QString &line);

    Dependencies m_deps;
    QPointer<AppState> m_appState;
};

} // namespace velmora
