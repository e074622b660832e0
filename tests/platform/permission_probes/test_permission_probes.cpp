#include "platform/permission_probes/pulse_microphone_probe.h"
#include "platform/permission_probes/x11_input_probe.h"
#include "platform/permission_probes/x11_screen_capture_probe.h"
#include "test_classes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A PulseAudio server of the test's own, on a socket in a private folder.
class PulseServer
{
public:
    // `modules` are loaded after the native protocol; answers the failure, if any.
    QString start(const QString &program, const QString &folder, const QStringList &modules)
    {
        m_socket = folder + u"/native"_s;
        QDir().mkpath(folder + u"/runtime"_s);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, folder);
        env.insert(u"XDG_RUNTIME_DIR"_s, folder + u"/runtime"_s);
        env.insert(u"PULSE_RUNTIME_PATH"_s, folder + u"/runtime"_s);
        // No session bus, and none started for the display either: the name a sound server
        // takes there may belong to the session's own server.
        env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        env.remove(u"DISPLAY"_s);
        m_process.setProcessEnvironment(env);
        QStringList arguments{u"--daemonize=no"_s,
                              u"--exit-idle-time=-1"_s,
                              u"-n"_s,
                              u"--use-pid-file=no"_s,
                              u"--disable-shm=yes"_s,
                              u"--load=module-native-protocol-unix socket="_s + m_socket +
                                  u" auth-anonymous=1"_s};
        for (const QString &module : modules)
            arguments << u"--load="_s + module;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(5000))
            return m_process.errorString();
        if (!QTest::qWaitFor(
                [this] {
                    return QFileInfo::exists(m_socket) || m_process.state() != QProcess::Running;
                },
                10000) ||
            !QFileInfo::exists(m_socket))
            return QString::fromLocal8Bit(m_process.readAll()).trimmed();
        return {};
    }

    QString server() const { return u"unix:"_s + m_socket; }

    ~PulseServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

private:
    QProcess m_process;
    QString m_socket;
};

} // namespace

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
