/*
 * Checks for a usable microphone by connecting to the PulseAudio server with a private main loop
 * and asking for its default source. microphoneAvailable runs the blocking probe on a QtConcurrent
 * worker. probe drives the loop until a callback marks ProbeState done or the deadline passes. The
 * callbacks form a chain: the context turning ready asks for server info, that reply asks for the
 * default source by name, and that reply finishes the state.
 */
#include "platform/permission_probes/pulse_microphone_probe.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <string>

namespace velmora {

namespace {

// Reaches the callbacks through their userdata pointer and lives on probe's stack, so the state
// callback is detached before probe returns.
struct ProbeState
{
    bool done = false;
    bool found = false;

    void finish(bool sourceFound)
    {
        found = sourceFound;
        done = true;
    }
};

void onSourceInfo(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    auto *state = static_cast<ProbeState *>(userdata);
    // This callback runs once per matching source, then once more with eol set. A negative eol is
    // an error and a positive eol ends the list, so found is final only then.
    if (eol < 0) {
        state->finish(false); // no source of that name
    } else if (info) {
        state->found = true;
    } else if (eol > 0) {
        state->finish(state->found);
    }
}

void onServerInfo(pa_context *context, const pa_server_info *info, void *userdata)
{
    auto *state = static_cast<ProbeState *>(userdata);
    // A server with no default source, or one with an empty name, has nothing to record from.
    if (!info || !info->default_source_name || !*info->default_source_name) {
        state->finish(false);
        return;
    }
    pa_operation *op = pa_context_get_source_info_by_name(context, info->default_source_name,
                                                          onSourceInfo, userdata);
    if (!op) {
        state->finish(false);
        return;
    }
    pa_operation_unref(op);
}

void onContextState(pa_context *context, void *userdata)
{
    auto *state = static_cast<ProbeState *>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        pa_operation *op = pa_context_get_server_info(context, onServerInfo, userdata);
        if (!op)
            state->finish(false);
        else
            pa_operation_unref(op);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        state->finish(false);
        break;
    default:
        break;
    }
}

} // namespace

PulseMicrophoneProbe::PulseMicrophoneProbe(QString server, std::chrono::milliseconds timeout)
    : m_server(std::move(server)), m_timeout(timeout)
{
}

QCoro::Task<bool> PulseMicrophoneProbe::microphoneAvailable()
{
    auto future = QtConcurrent::run(&PulseMicrophoneProbe::probe, m_server, m_timeout);
    co_return co_await std::move(future);
}

bool PulseMicrophoneProbe::probe(const QString &server, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;

    pa_mainloop *loop = pa_mainloop_new();
    if (!loop)
        return false;
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Velmora");
    if (!context) {
        pa_mainloop_free(loop);
        return false;
    }
    ProbeState state;
    pa_context_set_state_callback(context, onContextState, &state);
    const std::string serverName = server.toStdString();
    // A probe must not start a sound server of its own.
    if (pa_context_connect(context, serverName.empty() ? nullptr : serverName.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        state.finish(false);

    // One iteration at a time, each poll limited to what is left of the time.
    while (!state.done) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        // The poll timeout is in microseconds. At or past the deadline the loop stops with done
        // still false, which reads as no microphone.
        if (left.count() <= 0)
            break;
        if (pa_mainloop_prepare(loop, int(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
            pa_mainloop_dispatch(loop) < 0)
            break;
    }

    // Detached before disconnecting, so the state change that the teardown causes cannot call
    // finish on a state that is about to go out of scope.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    // True only if a callback finished the probe with the source found; a timeout leaves done
    // false.
    return state.done && state.found;
}

} // namespace velmora
