#include "platform/audio/pulse_audio_capture.h"

#include "platform/audio/sample_collector.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace velmora::audio {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(5);

std::string noServerText(pa_context *context)
{
    return "No sound server answers (PulseAudio or PipeWire): " +
           std::string(context ? pa_strerror(pa_context_errno(context)) : "connection failed") +
           ".";
}

} // namespace

// Lives on the capture thread from connect to disconnect. Everything in it is touched only by
// that thread, apart from `quit` and the main loop's wakeup.
struct PulseAudioCapture::Session
{
    CaptureDevice device;
    std::string server;
    std::string output; // the output whose monitor is recorded; empty: the default one
    bool outputFound = false;
    SampleCollector *collector = nullptr;

    pa_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    std::atomic<bool> quit{false};
    std::atomic<bool> stopAsked{false}; // set by stop(): an end that is no interruption
    std::function<void(const AudioError &)> onInterrupted;
    bool streaming = false; // the stream ran and its start was reported
    bool interrupted = false;
    std::thread thread;

    std::promise<std::expected<StreamFormat, AudioError>> started;
    bool reported = false;
    int channels = 1;
    bool isFloat = true;
    std::vector<float> pending; // first channel, until a whole buffer is there

    void report(std::expected<StreamFormat, AudioError> result)
    {
        if (reported)
            return;
        reported = true;
        if (!result)
            quit = true;
        started.set_value(std::move(result));
    }

    void fail(AudioError::Kind kind, std::string description)
    {
        report(std::unexpected(AudioError{kind, std::move(description)}));
    }

    std::string contextError() const { return pa_strerror(pa_context_errno(context)); }

    // The stream ran and ends without anyone asking: the reader is told, once.
    void interrupt(AudioError::Kind kind, std::string description)
    {
        quit = true;
        if (!streaming || stopAsked.load() || interrupted)
            return;
        interrupted = true;
        flushPending();
        if (onInterrupted)
            onInterrupted(AudioError{kind, std::move(description)});
    }

    void run()
    {
        context = loop ? pa_context_new(pa_mainloop_get_api(loop), "Velmora") : nullptr;
        if (!context) {
            fail(AudioError::Kind::Failed, "The sound system could not be set up.");
        } else {
            pa_context_set_state_callback(context, &Session::onContextState, this);
            if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(),
                                   PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
                fail(AudioError::Kind::NoServer, noServerText());
        }
        while (!quit.load()) {
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0) {
                interrupt(AudioError::Kind::Failed, "The sound server ended the recording.");
                break;
            }
        }
        if (!reported)
            fail(AudioError::Kind::Failed, "The sound server ended the recording.");
        flushPending();
        if (stream) {
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        // The loop itself is freed by stop(), after the join: it may still wake it.
    }

    std::string noServerText() const { return velmora::audio::noServerText(context); }

    static void onContextState(pa_context *context, void *data)
    {
        auto *self = static_cast<Session *>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            pa_operation *op = pa_context_get_server_info(context, &Session::onServerInfo, self);
            if (op)
                pa_operation_unref(op);
            else
                self->fail(AudioError::Kind::Failed, self->contextError());
            break;
        }
        case PA_CONTEXT_FAILED:
            self->fail(AudioError::Kind::NoServer, self->noServerText());
            self->interrupt(
                AudioError::Kind::NoServer,
                "The sound server went away during the recording: " + self->contextError() + ".");
            break;
        case PA_CONTEXT_TERMINATED:
            self->interrupt(AudioError::Kind::NoServer,
                            "The sound server went away during the recording.");
            break;
        default:
            break;
        }
    }

    static void onServerInfo(pa_context *, const pa_server_info *info, void *data)
    {
        auto *self = static_cast<Session *>(data);
        const char *name = !info                                       ? nullptr
                           : self->device == CaptureDevice::Microphone ? info->default_source_name
                                                                       : info->default_sink_name;
        if (!name || !*name) {
            self->fail(AudioError::Kind::NoDevice,
                       self->device == CaptureDevice::Microphone
                           ? "The sound server has no microphone."
                           : "The sound server has no output whose sound could be recorded.");
            return;
        }
        if (self->device == CaptureDevice::SystemAudio && !self->output.empty()) {
            pa_operation *op = pa_context_get_sink_info_by_name(self->context, self->output.c_str(),
                                                                &Session::onOutputInfo, self);
            if (op)
                pa_operation_unref(op);
            else
                self->fail(AudioError::Kind::Failed, self->contextError());
            return;
        }
        self->connectStream(self->device == CaptureDevice::Microphone ? "@DEFAULT_SOURCE@"
                                                                      : "@DEFAULT_MONITOR@");
    }

    // The named output: its monitor is recorded. Called once with it, then with the end of the
    // list (or only with an error when there is no such output).
    static void onOutputInfo(pa_context *, const pa_sink_info *info, int eol, void *data)
    {
        auto *self = static_cast<Session *>(data);
        if (info && !self->outputFound && info->monitor_source_name) {
            self->outputFound = true;
            const std::string monitor = info->monitor_source_name;
            self->connectStream(monitor.c_str());
        } else if (eol != 0 && !self->outputFound) {
            self->fail(AudioError::Kind::NoDevice,
                       "The output \u201c" + self->output + "\u201d is not available.");
        }
    }

    void connectStream(const char *source)
    {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(kSpeechRate), 1};
        stream = pa_stream_new(context,
                               device == CaptureDevice::Microphone ? "Microphone" : "System audio",
                               &spec, nullptr);
        if (!stream) {
            fail(AudioError::Kind::UnusableFormat, contextError());
            return;
        }
        pa_stream_set_state_callback(stream, &Session::onStreamState, this);
        pa_stream_set_read_callback(stream, &Session::onRead, this);
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr); // server defaults for everything else
        attr.fragsize = uint32_t(kBufferFrames * sizeof(float));
        if (pa_stream_connect_record(stream, source, &attr, PA_STREAM_ADJUST_LATENCY) < 0)
            fail(AudioError::Kind::NoDevice, contextError());
    }

    static void onStreamState(pa_stream *stream, void *data)
    {
        auto *self = static_cast<Session *>(data);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY: {
            const pa_sample_spec *spec = pa_stream_get_sample_spec(stream);
            if (!spec || spec->rate == 0 || spec->channels == 0 ||
                (spec->format != PA_SAMPLE_FLOAT32LE && spec->format != PA_SAMPLE_S16LE)) {
                self->fail(AudioError::Kind::UnusableFormat,
                           "The sound server delivers no usable audio format.");
                return;
            }
            self->channels = spec->channels;
            self->isFloat = spec->format == PA_SAMPLE_FLOAT32LE;
            self->collector->begin(int(spec->rate));
            self->streaming = !self->reported;
            self->report(StreamFormat{int(spec->rate), int(spec->channels)});
            break;
        }
        case PA_STREAM_FAILED:
            self->fail(AudioError::Kind::NoDevice,
                       "The sound server refused the recording: " + self->contextError() + ".");
            self->interrupt(AudioError::Kind::NoDevice,
                            "The sound server ended the recording: " + self->contextError() + ".");
            break;
        case PA_STREAM_TERMINATED:
            self->interrupt(AudioError::Kind::NoDevice, "The sound server ended the recording.");
            break;
        default:
            break;
        }
    }

    static void onRead(pa_stream *stream, size_t, void *data)
    {
        auto *self = static_cast<Session *>(data);
        const void *bytes = nullptr;
        size_t length = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &bytes, &length) < 0)
                return;
            if (length == 0)
                break;
            const std::size_t sampleSize = self->isFloat ? sizeof(float) : sizeof(int16_t);
            const std::size_t frames = length / (sampleSize * std::size_t(self->channels));
            // A hole (bytes null) is silence the server could not deliver.
            for (std::size_t f = 0; f < frames; ++f) {
                float value = 0;
                if (bytes) {
                    const auto *frame = static_cast<const char *>(bytes) +
                                        f * sampleSize * std::size_t(self->channels);
                    if (self->isFloat) {
                        std::memcpy(&value, frame, sizeof value);
                    } else {
                        int16_t s;
                        std::memcpy(&s, frame, sizeof s);
                        value = float(s) / 32768.0f;
                    }
                }
                self->pending.push_back(value);
                if (self->pending.size() == std::size_t(kBufferFrames)) {
                    self->collector->push(self->pending);
                    self->pending.clear();
                }
            }
            pa_stream_drop(stream);
        }
    }

    void flushPending()
    {
        if (reported && !pending.empty() && collector)
            collector->push(pending);
        pending.clear();
    }
};

PulseAudioCapture::PulseAudioCapture(CaptureDevice device, std::string server, std::string output)
    : m_device(device), m_server(std::move(server)), m_output(std::move(output))
{
}

PulseAudioCapture::~PulseAudioCapture()
{
    stop();
}

std::expected<StreamFormat, AudioError> PulseAudioCapture::start(SampleCollector &collector)
{
    stop();
    m_session = std::make_unique<Session>();
    Session &session = *m_session;
    session.device = m_device;
    session.server = m_server;
    session.output = m_device == CaptureDevice::SystemAudio ? m_output : std::string();
    session.collector = &collector;
    session.onInterrupted = interruptionHandler();
    session.pending.reserve(kBufferFrames);
    // Made here so that stop() can always wake it; used only by the capture thread.
    session.loop = pa_mainloop_new();
    auto started = session.started.get_future();
    session.thread = std::thread([&session] { session.run(); });
    if (started.wait_for(kStartTimeout) != std::future_status::ready) {
        stop();
        return std::unexpected(
            AudioError{AudioError::Kind::NoServer, "The sound server did not answer in time."});
    }
    auto result = started.get();
    if (!result)
        stop();
    return result;
}

void PulseAudioCapture::stop()
{
    if (!m_session)
        return;
    m_session->stopAsked = true;
    m_session->quit = true;
    if (m_session->thread.joinable()) {
        // The loop may be waiting for the server; the wakeup makes it see the request.
        if (m_session->loop)
            pa_mainloop_wakeup(m_session->loop);
        m_session->thread.join();
    }
    if (m_session->loop)
        pa_mainloop_free(m_session->loop);
    m_session.reset();
}

namespace {

// One question to the server on a main loop of its own, run on the caller's thread.
struct OutputListing
{
    pa_context *context = nullptr;
    std::vector<OutputDevice> outputs;
    std::optional<AudioError> error;
    bool done = false;

    static void onContextState(pa_context *context, void *data)
    {
        auto *self = static_cast<OutputListing *>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            pa_operation *op = pa_context_get_sink_info_list(context, &onOutput, self);
            if (op)
                pa_operation_unref(op);
            else
                self->error =
                    AudioError{AudioError::Kind::Failed, pa_strerror(pa_context_errno(context))};
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->error = AudioError{AudioError::Kind::NoServer, noServerText(context)};
            break;
        default:
            break;
        }
    }

    static void onOutput(pa_context *context, const pa_sink_info *info, int eol, void *data)
    {
        auto *self = static_cast<OutputListing *>(data);
        if (eol < 0) {
            self->error =
                AudioError{AudioError::Kind::Failed, pa_strerror(pa_context_errno(context))};
        } else if (eol > 0) {
            self->done = true;
        } else if (info && info->name) {
            const std::string name = info->name;
            const bool described = info->description && *info->description;
            self->outputs.push_back(
                OutputDevice{name, described ? std::string(info->description) : name});
        }
    }
};

} // namespace

std::expected<std::vector<OutputDevice>, AudioError>
PulseAudioCapture::listOutputs(const std::string &server)
{
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop)
        return std::unexpected(
            AudioError{AudioError::Kind::Failed, "The sound system could not be set up."});
    OutputListing listing;
    listing.context = pa_context_new(pa_mainloop_get_api(loop), "Velmora");
    if (!listing.context) {
        listing.error =
            AudioError{AudioError::Kind::Failed, "The sound system could not be set up."};
    } else {
        pa_context_set_state_callback(listing.context, &OutputListing::onContextState, &listing);
        if (pa_context_connect(listing.context, server.empty() ? nullptr : server.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            listing.error = AudioError{AudioError::Kind::NoServer, noServerText(listing.context)};
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!listing.done && !listing.error) {
        if (std::chrono::steady_clock::now() >= deadline) {
            listing.error =
                AudioError{AudioError::Kind::NoServer, "The sound server did not answer in time."};
            break;
        }
        // Wakes at least every 100 ms to look at the deadline.
        if (pa_mainloop_prepare(loop, 100000) < 0 || pa_mainloop_poll(loop) < 0 ||
            pa_mainloop_dispatch(loop) < 0) {
            listing.error =
                AudioError{AudioError::Kind::NoServer, "The sound server ended the connection."};
            break;
        }
    }
    if (listing.context) {
        pa_context_set_state_callback(listing.context, nullptr, nullptr);
        pa_context_disconnect(listing.context);
        pa_context_unref(listing.context);
    }
    pa_mainloop_free(loop);
    if (listing.error)
        return std::unexpected(*listing.error);
    return std::move(listing.outputs);
}

} // namespace velmora::audio
