// /api/chat (the streamed turn), /api/tool-result, /api/sessions and their messages.
#include "accounts.h"
#include "model_agent.h"
#include "router.h"
#include "stream_channel.h"
#include "util.h"

#include <cstdio>

namespace devserver {

void addChatRoutes(Router &router)
{
    Context &ctx = router.context();

    router.post("/api/chat", Auth::Required, [&ctx](Call &call) {
        // A copy, because the streaming callback runs after this handler returns and keeps the
        // user by value.
        const User user = call.requireUser();
        const QJsonObject body = call.body();
        const QString message = requireString(body, "message");
        const QString timezone = optionalString(body, "timezone").value_or(QString());
        const auto requested = optionalString(body, "sessionId");
        // Checked before any session is created, so a blank message leaves nothing stored.
        if (message.trimmed().isEmpty())
            throw HttpError{400, "message must not be empty"};

        // A session of this user continues; any other id (unknown, or another user's) starts
        // a new session, announced by the "session" event.
        std::string sessionId;
        if (requested && ctx.store.sessionOwner(ss(*requested)) == user.id) {
            sessionId = ss(*requested);
        } else {
            sessionId = randomUuid();
            ctx.store.createSession(sessionId, user.id);
        }
        // Stored before the turn runs, so the user's message stays even when the turn fails or is
        // scripted.
        ctx.store.addMessage(sessionId, "user", ss(message));

        if (ctx.options.testControl) {
            // A scripted turn from test control replaces the real one; the session and user
            // message are already stored, and no reply is stored on this path.
            if (auto scripted = ctx.testControl.take("chat")) {
                playScriptedTurn(call.res, ctx, std::move(*scripted));
                return;
            }
        }

        TurnInput input{message, qs(user.agentName), qs(Accounts::nameToAddress(user)), timezone,
                        ctx.options.toolTimeoutSeconds};
        setStreamHeaders(call.res);
        call.res.status = 200;
        // The callback streams the whole turn in one call and ends the response with sink.done().
        call.res.set_chunked_content_provider("text/event-stream", [&ctx, user, sessionId, input](
                                                                       std::size_t,
                                                                       httplib::DataSink &sink) {
            StreamChannel channel(sink, ctx, user.id);
            channel.setSessionId(sessionId);
            // With a model, a reply is kept only when the model finished it: a turn that
            // failed halfway leaves the user's message and no half answer.
            bool keepReply = true;
            try {
                // The session event goes out first on every turn, for a continued session as well
                // as a new one.
                channel.send(QJsonObject{{"type", "session"}, {"id", qs(sessionId)}});
                // Branch order: unusable model settings give an error event and no stored reply; a
                // configured model runs with the stored history; otherwise the built-in turn runs
                // and its reply is kept.
                if (!ctx.options.modelProblem.empty()) {
                    keepReply = false;
                    channel.send(QJsonObject{
                        {"type", "error"},
                        {"error", "The agent model's settings cannot be used: " +
                                      qs(ctx.options.modelProblem) +
                                      ". Check Settings > Connection > Agent Model, then restart "
                                      "Velmora."}});
                } else if (ctx.options.model.configured()) {
                    std::vector<HistoryMessage> history;
                    // The history already ends with this turn's user message, stored before
                    // streaming began.
                    for (auto &m : ctx.store.listMessages(sessionId))
                        history.push_back({std::move(m.role), std::move(m.content)});
                    const ModelClient client(ctx.options.model);
                    keepReply = runModelTurn(channel, client, input, history).answered;
                } else {
                    runTurn(channel, input);
                }
            } catch (const std::exception &e) {
                std::fprintf(stderr, "velmora-devserver: chat turn failed: %s\n", e.what());
                keepReply = false;
                channel.send(
                    QJsonObject{{"type", "error"}, {"error", "The agent failed: internal error"}});
            } catch (...) {
                keepReply = false;
                channel.send(
                    QJsonObject{{"type", "error"}, {"error", "The agent failed: internal error"}});
            }
            try {
                // Example: a model turn that was not answered, or an empty reply, stores nothing;
                // the user message alone remains.
                if (keepReply && !channel.replyText().isEmpty())
                    ctx.store.addMessage(sessionId, "assistant", ss(channel.replyText()));
            } catch (const std::exception &e) {
                // A storage failure is only logged; the client has already received the whole
                // reply.
                std::fprintf(stderr, "velmora-devserver: storing a reply failed: %s\n", e.what());
            }
            sink.done();
            return true;
        });
    });

    router.post("/api/tool-result", Auth::Required, [&ctx](Call &call) {
        const User &user = call.requireUser();
        const QJsonObject body = call.body();
        const QString callId = requireString(body, "callId");
        const auto result = optionalString(body, "result");
        const auto error = optionalString(body, "error");
        // Both fields or neither is refused; {"callId":"c1","error":"denied"} becomes a failed
        // outcome with the text "denied".
        if (result.has_value() == error.has_value())
            throw HttpError{400, "Send exactly one of result and error"};
        const ToolOutcome outcome =
            error ? ToolOutcome{true, ss(*error)} : ToolOutcome{false, ss(*result)};
        // Each delivery result maps to one answer: 200, 409 for a second answer, 404 for an
        // unknown or expired id.
        switch (ctx.toolCalls.deliver(user.id, ss(callId), outcome)) {
        case ToolCalls::Delivery::Delivered:
            sendJson(call.res, 200, QJsonObject{{"ok", true}});
            return;
        case ToolCalls::Delivery::AlreadyAnswered:
            throw HttpError{409, "This tool call was already answered"};
        case ToolCalls::Delivery::Unknown:
            throw HttpError{404, "Unknown or expired callId"};
        }
    });

    router.get("/api/sessions", Auth::Required, [&ctx](Call &call) {
        QJsonArray list;
        // Only the caller's sessions are listed; messageCount is converted to qint64 for the JSON
        // value.
        for (const auto &s : ctx.store.listSessions(call.requireUser().id)) {
            QJsonObject entry{{"id", qs(s.id)},
                              {"created", qs(s.created)},
                              {"updated", qs(s.updated)},
                              {"messageCount", qint64(s.messageCount)}};
            if (!s.firstUserMessage.empty())
                entry["preview"] = qs(cutText(s.firstUserMessage, 80));
            list.append(entry);
        }
        sendJson(call.res, 200, list);
    });

    router.get(R"(/api/sessions/([^/]+)/messages)", Auth::Required, [&ctx](Call &call) {
        const std::string sessionId = call.match(1);
        // Another user's session and an unknown one get the same 404.
        if (ctx.store.sessionOwner(sessionId) != call.requireUser().id)
            throw HttpError{404, "Session not found"};
        QJsonArray list;
        for (const auto &m : ctx.store.listMessages(sessionId))
            list.append(QJsonObject{{"id", qs(m.id)},
                                    {"role", qs(m.role)},
                                    {"content", qs(m.content)},
                                    {"createdAt", qs(m.created)}});
        sendJson(call.res, 200, list);
    });
}

} // namespace devserver
