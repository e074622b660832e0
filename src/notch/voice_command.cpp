/*
 * Carries a voice command's round trip in one coroutine, sendToBot: it checks for credentials,
 * posts the transcript through APIClient, gathers streamed events into a Turn shared with the
 * event handler, then updates AppState, the voice service, the history and the notch panel, and
 * collapses the panel after the linger. The QPointers to itself and to AppState are checked after
 * every await, since either may be gone when the call resumes.
 */
#include "voice_command.h"

#include "backend/api_client.h"
#include "backend/cancellable_wait.h"
#include "backend/debug_log.h"
#include "backend/sse_event.h"
#include "conversation/app_state.h"
#include "notch_panel_controller.h"
#include "voice/voice_service.h"

#include <QUuid>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

int spokenWordCount(const QString &text)
{
    // Counts runs of characters between plain spaces only: "  turn  on lights " gives 3, while
    // tabs and newlines don't separate words.
    return int(text.split(u' ', Qt::SkipEmptyParts).size());
}

} // namespace

VoiceCommand::VoiceCommand(Dependencies deps, QObject *parent)
    : QObject(parent), m_deps(std::move(deps))
{
}

void VoiceCommand::log(const QString &line)
{
    if (m_deps.log)
        m_deps.log(line);
    else
        debugLog(line);
}

void VoiceCommand::logError(const QString &line)
{
    // Without an injected log, errors also go to standard output, on top of the debug log.
    if (!m_deps.log)
        std::fprintf(stdout, "%s\n", qPrintable(line));
    log(line);
}

QCoro::Task<> VoiceCommand::sendToBot(QString message, QDateTime recordingStart)
{
    QPointer<VoiceCommand> self(this);
    VoiceService &voice = m_deps.voice;
    // A local service needs no token: the client proves its key to it instead.
    if (!m_deps.api.accessToken() && !m_deps.api.usesLocalService()) {
        voice.reportError(u"Not signed in. Open Velmora and sign in first."_s);
        co_return;
    }
    // Taken before sending, to tell after the linger whether a newer recording began.
    const quint64 recordingsAtStart = voice.recordingsStarted();
    QPointer<AppState> state = m_appState;
    const std::optional<QString> sessionId =
        state ? state->currentSessionId() : std::optional<QString>();
    log(u"[VoiceService] Sending to bot: "_s + message.left(80) + u"... sessionId="_s +
        sessionId.value_or(u"nil"_s) + u" appState="_s + (state ? u"ok"_s : u"nil"_s));
    if (state) {
        state->setIsStreaming(true);
        state->messages()->append(ChatMessage::make(ChatMessage::MessageRole::User, message));
    }

    // The reply so far and the agent's error, if it sends one; events arrive in order on this
    // thread.
    struct Turn
    {
        QString reply;
        std::optional<QString> error;
    };
    // Shared, so the reply survives whichever of the handler and this frame is released last.
    auto turn = std::make_shared<Turn>();
    APIClient::EventHandler onEvent = [self, turn](const SSEEvent &event) {
        if (!self)
            return;
        // AppState is read through self on each event, so one set meanwhile with setAppState
        // receives the later events.
        AppState *state = self->m_appState;
        using Kind = SSEEvent::Kind;
        switch (event.kind) {
        case Kind::Session:
            self->log(u"[VoiceService] Got session ID: "_s + event.id.value_or(u"nil"_s) +
                      u", appState="_s + (state ? u"ok"_s : u"nil"_s));
            if (state)
                state->setCurrentSessionId(event.id);
            return;
        case Kind::Text:
            if (state)
                state->setToolStatus(std::nullopt);
            if (event.text)
                turn->reply += *event.text;
            return;
        case Kind::TextReset:
            self->log(u"[VoiceService] text_reset \u2014 discarding intermediate: "_s +
                      turn->reply.left(60));
            turn->reply.clear();
            return;
        case Kind::Plan:
            if (event.ack && state) {
                state->setPlanAck(*event.ack);
                state->setToolStatus(*event.ack);
            }
            return;
        case Kind::ToolStatus:
            if (state)
                state->setToolStatus(event.status);
            self->log(u"[VoiceService] tool: "_s +
                      event.status.value_or(event.tool.value_or(u"?"_s)));
            return;
        case Kind::ToolCall: {
            // The agent waits for the result: the call is run here as in a chat turn.
            if (!event.callId || !event.tool || !self->m_deps.runTool)
                return;
            // Calls missing an id or tool name, or with no runner, were dropped above; each
            // argument value goes through toVariant before reaching the runner.
            QVariantMap arguments;
            if (event.arguments)
                for (auto it = event.arguments->cbegin(); it != event.arguments->cend(); ++it)
                    arguments.insert(it.key(), it.value().toVariant());
            if (state)
                state->setToolStatus(u"Running "_s + *event.tool + u" locally..."_s);
            self->m_deps.runTool(*event.callId, *event.tool, std::move(arguments));
            return;
        }
        case Kind::Error:
            // The error is only recorded; the stream goes on and the turn is judged once the call
            // ends.
            turn->error = event.error.value_or(u"Unknown"_s);
            return;
        default:
            return;
        }
    };
    auto call = m_deps.api.sendMessage(message, sessionId, std::move(onEvent));
    const Status outcome = co_await std::move(call);
    if (!self)
        co_return;
    // Read again, since the app state may have been replaced or destroyed while waiting.
    state = m_appState;

    if (!outcome || turn->error) {
        // A failed call's own description wins; the agent's error is used only when the call
        // itself succeeded.
        const QString description = outcome ? *turn->error : outcome.error().description();
        logError(u"[VoiceService] sendToBot error: "_s + description);
        if (state) {
            state->setIsStreaming(false);
            state->setToolStatus(std::nullopt);
            state->setPlanAck(std::nullopt);
        }
        voice.reportError(u"AI command failed: "_s + description);
        voice.setAiCommandResponse(std::nullopt);
        co_return;
    }

    log(u"[VoiceService] Bot response complete: "_s + turn->reply.left(100));
    if (state) {
        state->setIsStreaming(false);
        state->setToolStatus(std::nullopt);
        state->setPlanAck(std::nullopt);
    }
    const QString answer = turn->reply.trimmed();
    // A blank reply adds no chat message and leaves the panel as it is, but the command still goes
    // into the history.
    if (!answer.isEmpty()) {
        if (state) {
            state->notch()->setLastResponse(answer);
            state->messages()->append(
                ChatMessage::make(ChatMessage::MessageRole::Assistant, answer));
        }
        voice.setAiCommandResponse(answer);
        log(u"[VoiceService] Expanding notch to full for response"_s);
        m_deps.notch.expandToFull(answer);
    } else {
        voice.setAiCommandResponse(std::nullopt);
    }

    TranscriptionEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    entry.text = message;
    entry.timestamp = QDateTime::currentDateTime();
    entry.mode = TranscriptionEntry::Mode::AiCommand;
    entry.wordCount = spokenWordCount(message);
    // A recording started 7,500 ms before the entry's timestamp gives 7.5 seconds; an invalid
    // start gives 0.
    entry.durationSeconds =
        recordingStart.isValid() ? double(recordingStart.msecsTo(entry.timestamp)) / 1000.0 : 0;
    if (!answer.isEmpty())
        entry.aiResponse = answer;
    voice.history().add(std::move(entry));

    // Ends early when the command goes, so quitting never leaves this suspended.
    auto linger = sleepFor(m_deps.linger, nullptr, this);
    co_await std::move(linger);
    if (!self)
        co_return;
    // A recording started meanwhile has the panel and the voice service now.
    if (voice.recordingsStarted() != recordingsAtStart)
        co_return;
    voice.setAiCommandResponse(std::nullopt);
    m_deps.notch.collapse();
}

} // namespace velmora
