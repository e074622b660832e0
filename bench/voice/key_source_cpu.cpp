// The X11 key observer's cost: the RECORD thread's CPU time while xdotool types 20 keys a
// second, as a share of one core over the same wall time. Run under a display
// (scripts/with-test-session build/bench/voice/bench_key_source_cpu [seconds]).
#include "platform/keys/x11_record_key_source.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    velmora::keys::X11RecordKeySource source;
    long events = 0;
    if (!source.start([&](const velmora::keys::KeyEvent &) { ++events; })) {
        std::fprintf(stderr, "keys cannot be observed on this display\n");
        return 1;
    }
    // 20 keys a second: xdotool's delay is per key (press and release).
    const QString text = QString(seconds * 20, u'x');
    QProcess typing;
    QElapsedTimer wall;
    const long cpuBefore = source.recordThreadCpuMicros();
    wall.start();
    typing.start(QStringLiteral("xdotool"),
                 {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"), text});
    QObject::connect(&typing, &QProcess::finished, &app, [&] {
        // Let the last events arrive.
        QTimer::singleShot(200, &app, &QCoreApplication::quit);
    });
    app.exec();
    const double wallMs = double(wall.elapsed());
    const double cpuMs = double(source.recordThreadCpuMicros() - cpuBefore) / 1000.0;
    std::printf("key events seen: %ld over %.1f s\n", events, wallMs / 1000.0);
    std::printf("RECORD thread CPU: %.2f ms = %.3f %% of one core (target < 1 %%)\n", cpuMs,
                100.0 * cpuMs / wallMs);
    return 0;
}
