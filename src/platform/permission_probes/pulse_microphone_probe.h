#pragma once

#include "platform/permission_probes/permission_probes.h"

#include <QString>

#include <chrono>

namespace velmora {

// Asks the PulseAudio server (PipeWire's pulse server answers too) for its default source.
// Each probe runs on a worker thread with a connection and main loop of its own and gives up
// after `timeout`; no server is started when none runs.
class PulseMicrophoneProbe final : public MicrophoneProbe
{
public:
    // `server` empty: the server libpulse finds by itself (PULSE_SERVER, the session's
    // runtime folder, ...); otherwise a server string such as "unix:/run/user/1000/pulse/native".
    explicit PulseMicrophoneProbe(QString server = {},
                                  std::chrono::milliseconds timeout = std::chrono::seconds(3));

    QCoro::Task<bool> microphoneAvailable() override;

    // The probe itself, blocking the calling thread for at most `timeout`.
    static bool probe(const QString &server, std::chrono::milliseconds timeout);

private:
    QString m_server;
    std::chrono::milliseconds m_timeout;
};

} // namespace velmora
