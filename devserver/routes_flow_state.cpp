// /api/flow-state/start (the research stream), /api/flow-state/message (a reply stream),
// /api/flow-state/integration-connected and /api/flow-state/status.
#include "accounts.h"
#include "graph_seed.h"
#include "integrations.h"
#include "router.h"
#include "stream_channel.h"
#include "util.h"

#include <chrono>
#include <cstdio>

namespace devserver {

namespace {

// The research stream stays open (answers arrive on their own requests) until the flow is
// complete or this long has passed.
constexpr auto kResearchStreamLimit = std::chrono::minutes(10);
// Each wait for completion lasts at most this long before a keep-alive goes out, so an idle stream
// writes something every 15 seconds.
constexpr auto kResearchKeepAlive = std::chrono::seconds(15);

FlowInput flowInput(Context &ctx, const User &user)
{
    // The flow sees the user's address name and the provider of each stored integration.
    FlowInput in;
    in.userName = qs(Accounts::nameToAddress(user));
    for (const auto &[provider, at] : ctx.store.listIntegrations(user.id))
        in.connected << qs(provider);
    return in;
}

void rememberAnswer(Context &ctx, const User &user, int number, const QString &answer)
{
    // Answer 1 fills the focus-project node; any other number fills the report-style node.
    const char *id = number == 1 ? "preference:focus_project" : "preference:report_style";
    // simplified() collapses whitespace: "  Ship   the beta " gives the name "Focus project: Ship
    // the beta", with the answer cut to 60 characters.
    const QString name = number == 1 ? "Focus project: " + answer.simplified().left(60)
                                     : "Reports: " + answer.simplified().left(60);
    QJsonObject data{{"type", "preference"},
                     {"name", name},
                     {"content", answer},
                     {"timestamp", qs(isoNow())},
                     {"mentions", 1}};
    // Read before the upsert, which would make the node exist; a repeated answer overwrites the
    // node without a second edge, and no edge is added without the self node.
    const bool existed = ctx.store.findNode(user.id, id).has_value();
    ctx.store.upsertNode(user.id, StoredNode{id, toJsonLine(data)});
    if (!existed && ctx.store.findNode(user.id, kSelfNodeId))
        ctx.store.addEdge(user.id, StoredEdge{kSelfNodeId, id, "prefers", "preference"});
}

} // namespace

void addFlowStateRoutes(Router &router)
{
    Context &ctx = router.context();

    router.post("/api/flow-state/start", Auth::Required, [&ctx](Call &call) {
        const User user = call.requireUser();
        // The result is discarded; the call only refuses a body that is not a JSON object.
        call.body(true); // an empty object is expected; anything else that is not JSON is refused
        if (ctx.options.testControl) {
            if (auto scripted = ctx.testControl.take("flow-state")) {
                playScriptedTurn(call.res, ctx, std::move(*scripted));
                return;
            }
        }
        const FlowInput input = flowInput(ctx, user);
        // The run number lets the wait below match this run's completion.
        const std::uint64_t run = ctx.flows.start(user.id);
        setStreamHeaders(call.res);
        call.res.status = 200;
        // user, input and run are captured by value since the callback runs after the handler
        // returns.
        call.res.set_chunked_content_provider("text/event-stream", [&ctx, user, input,
                                                                    run](std::size_t,
                                                                         httplib::DataSink &sink) {
            StreamChannel channel(sink, ctx, user.id);
            try {
                runResearch(channel, input);
                const auto end = std::chrono::steady_clock::now() + kResearchStreamLimit;
                // The stream stays open until the wait reports completion, the channel stops being
                // alive, or the deadline passes; the deadline is checked between waits, so the
                // stream can run up to about 15 seconds past 10 minutes.
                while (channel.alive() && std::chrono::steady_clock::now() < end) {
                    if (ctx.flows.waitForCompletion(user.id, run, kResearchKeepAlive, ctx.stopping))
                        break;
                    channel.keepAlive();
                }
            } catch (const std::exception &e) {
                std::fprintf(stderr, "velmora-devserver: research stream failed: %s\n", e.what());
                channel.send(
                    QJsonObject{{"type", "error"}, {"error", "Research failed: internal error"}});
            }
            sink.done();
            return true;
        });
    });

    router.post("/api/flow-state/message", Auth::Required, [&ctx](Call &call) {
        const User user = call.requireUser();
        const QString message = requireString(call.body(), "message");
        if (message.trimmed().isEmpty())
            throw HttpError{400, "message must not be empty"};
        // A scripted reply returns before addAnswer, so it does not advance the answer count.
        if (ctx.options.testControl) {
            if (auto scripted = ctx.testControl.take("flow-state")) {
                playScriptedTurn(call.res, ctx, std::move(*scripted));
                return;
            }
        }
        // Answers are counted before streaming; numbers beyond kFlowQuestions are still replied to
        // but not remembered.
        const int number = ctx.flows.addAnswer(user.id);
        if (number <= kFlowQuestions)
            rememberAnswer(ctx, user, number, message);
        const FlowInput input = flowInput(ctx, user);
        setStreamHeaders(call.res);
        call.res.status = 200;
        call.res.set_chunked_content_provider(
            "text/event-stream",
            [&ctx, user, input, message, number](std::size_t, httplib::DataSink &sink) {
                StreamChannel channel(sink, ctx, user.id);
                try {
                    // number is the count taken when this request arrived, captured by value for
                    // the stream.
                    runFlowAnswer(channel, input, message, number);
                } catch (const std::exception &e) {
                    std::fprintf(stderr, "velmora-devserver: flow reply failed: %s\n", e.what());
                    channel.send(
                        QJsonObject{{"type", "error"}, {"error", "Reply failed: internal error"}});
                }
                // Only the answer numbered exactly kFlowQuestions completes the flow, after its
                // reply is streamed, even if that reply failed.
                if (number == kFlowQuestions)
                    ctx.flows.complete(user.id);
                sink.done();
                return true;
            });
    });

    router.post("/api/flow-state/integration-connected", Auth::Required, [&ctx](Call &call) {
        const QString app = requireString(call.body(), "app");
        // An unknown app is echoed in the 404, cut to 60 characters.
        if (!findIntegration(ss(app)))
            throw HttpError{404, "Unknown app: " + cutText(ss(app), 60)};
        ctx.store.recordFlowEvent(call.requireUser().id, "integration_connected", ss(app));
        sendJson(call.res, 200, QJsonObject{{"ok", true}});
    });

    // Not used by the app: lets a person or a test see what Flow State recorded.
    router.get("/api/flow-state/status", Auth::Required, [&ctx](Call &call) {
        QJsonArray connected;
        // Only integration_connected events are listed, by their detail; other event kinds are
        // skipped.
        for (const auto &[kind, detail] : ctx.store.flowEvents(call.requireUser().id))
            if (kind == "integration_connected")
                connected.append(qs(detail));
        sendJson(call.res, 200, QJsonObject{{"integrationsConnected", connected}});
    });
}

} // namespace devserver
