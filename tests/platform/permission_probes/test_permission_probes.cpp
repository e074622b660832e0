#include "platform/permission_probes/pulse_microphone_probe.h"
#include "platform/permission_probes/x11_input_probe.h"
#include "platform/permission_probes/x11_screen_capture_probe.h"
#include "pulse_server.h"
#include "test_classes.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using velmora::testing::PulseServer;

// The PulseAudio probe against servers of the test's own.
void PermissionProbesTest::pulseProbe()
{
    const QString program = QStandardPaths::findExecutable(u"pulseaudio"_s);
    if (program.isEmpty())
        QSKIP("pulseaudio is not installed");
    QTemporaryDir dir;

    // A server with a null sink: its monitor is the default source.
    PulseServer withSource;
    const QString failure = withSource.start(program, dir.path() + u"/a"_s,
                                             {u"module-null-sink sink_name=velmora_test"_s});
    if (!failure.isEmpty())
        QSKIP(qPrintable(u"pulseaudio did not start: "_s + failure));
    PulseMicrophoneProbe probe(withSource.server());
    QVERIFY(QCoro::waitFor(probe.microphoneAvailable()));

    // A server without any device has no source.
    PulseServer empty;
    QCOMPARE(empty.start(program, dir.path() + u"/b"_s, {}), QString());
    QVERIFY(!QCoro::waitFor(PulseMicrophoneProbe(empty.server()).microphoneAvailable()));

    // No server at that address: the answer comes at once, not after the time limit.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!PulseMicrophoneProbe::probe(u"unix:"_s + dir.path() + u"/nothing"_s, 5s));
    QVERIFY(clock.elapsed() < 2000);

    // A socket that accepts but never answers: the probe gives up at its limit.
    QLocalServer silent;
    QVERIFY(silent.listen(dir.path() + u"/silent"_s));
    clock.restart();
    QVERIFY(!QCoro::waitFor(
        PulseMicrophoneProbe(u"unix:"_s + dir.path() + u"/silent"_s, 300ms).microphoneAvailable()));
    QVERIFY2(clock.elapsed() >= 250 && clock.elapsed() < 3000,
             qPrintable(QString::number(clock.elapsed())));
}

// The X screen probe against the test session's display.
void PermissionProbesTest::screenProbe()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("no X display in this session (run under scripts/with-test-session)");
    X11ScreenCaptureProbe probe;
    QVERIFY(QCoro::waitFor(probe.screenCaptureWorks()));

    // Keys can be observed and typed: the test display offers RECORD and XTEST.
    QVERIFY(x11KeyboardAccessAvailable());

    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":4242");
    const bool withoutDisplay = X11ScreenCaptureProbe::probe();
    const bool keysWithoutDisplay = x11KeyboardAccessAvailable();
    qputenv("DISPLAY", display);
    QVERIFY(!withoutDisplay);
    QVERIFY(!keysWithoutDisplay);
}
