#include "backend/settings.h"
#include "fakes.h"
#include "onboarding/permissions_controller.h"
#include "onboarding/system_settings_opener.h"
#include "platform/permission_probes/pulse_microphone_probe.h"
#include "platform/permission_probes/x11_input_probe.h"
#include "platform/permission_probes/x11_screen_capture_probe.h"
#include "test_classes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(velmora::SettingsPane)

namespace {

// A controller with fake probes on a GNOME desktop whose control center is installed.
struct PermissionsFixture
{
    explicit PermissionsFixture(const QString &desktop = u"GNOME"_s)
        : settings(dir.path() + u"/settings.ini"_s),
          opener(processes, desktop,
                 [](const QString &name) {
                     return name == u"gnome-control-center" ? u"/usr/bin/"_s + name : QString();
                 }),
          controller(microphone, screen, opener, settings)
    {
    }

    QTemporaryDir dir;
    Settings settings;
    FakeMicrophoneProbe microphone;
    FakeScreenCaptureProbe screen;
    RecordingProcessLauncher processes;
    SystemSettingsOpener opener;
    PermissionsController controller;
};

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

void PermissionsTest::statuses_data()
{
    QTest::addColumn<bool>("mic");
    QTest::addColumn<bool>("screen");
    QTest::addColumn<QString>("mainButton");
    QTest::newRow("neither") << false << false << u"Skip for Now"_s;
    QTest::newRow("microphone only") << true << false << u"Skip for Now"_s;
    QTest::newRow("screen only") << false << true << u"Skip for Now"_s;
    QTest::newRow("both") << true << true << u"Get Started"_s;
}

void PermissionsTest::statuses()
{
    QFETCH(bool, mic);
    QFETCH(bool, screen);
    QFETCH(QString, mainButton);

    PermissionsFixture f;
    QCOMPARE(f.controller.mainButtonText(), u"Skip for Now"_s); // before anything is read
    f.microphone.available = mic;
    f.screen.works = screen;
    QSignalSpy allChanged(&f.controller, &PermissionsController::allGrantedChanged);
    QCoro::waitFor(f.controller.refreshStatuses());
    QCOMPARE(f.controller.micGranted(), mic);
    QCOMPARE(f.controller.screenGranted(), screen);
    QCOMPARE(f.controller.allGranted(), mic && screen);
    QCOMPARE(f.controller.mainButtonText(), mainButton);
    QCOMPARE(allChanged.size(), mic && screen ? 1 : 0);

    // Statuses are read afresh each time: both granted now.
    f.microphone.available = true;
    f.screen.works = true;
    f.controller.refresh();
    QTRY_VERIFY(f.controller.allGranted());
    QCOMPARE(f.controller.mainButtonText(), u"Get Started"_s);
    QCOMPARE(f.microphone.calls, 2);
    QCOMPARE(f.screen.calls, 2);
    QVERIFY(f.processes.detached.isEmpty()); // reading never opens the settings
}

void PermissionsTest::enableButtons()
{
    PermissionsFixture f;
    // A microphone still missing: the Enable button stays, the sound settings open.
    QCoro::waitFor(f.controller.requestMicrophoneAndWait());
    QVERIFY(!f.controller.micGranted());
    QCOMPARE(f.processes.detached,
             (QList<QStringList>{{u"/usr/bin/gnome-control-center"_s, u"sound"_s}}));

    f.microphone.available = true;
    QCoro::waitFor(f.controller.requestMicrophoneAndWait());
    QVERIFY(f.controller.micGranted());
    QCOMPARE(f.processes.detached.size(), 1);

    // Screen recording: one capture attempt whose result is not shown, then the settings.
    f.screen.works = true;
    QCoro::waitFor(f.controller.openScreenRecordingSettingsAndWait());
    QCOMPARE(f.screen.calls, 1);
    QVERIFY(!f.controller.screenGranted());
    QCOMPARE(f.processes.detached.last(),
             (QStringList{u"/usr/bin/gnome-control-center"_s, u"privacy"_s}));

    // A settings program that does not start is logged, nothing else.
    f.processes.failure = u"No such file"_s;
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(u"cannot open the settings.*No such file"_s));
    QCoro::waitFor(f.controller.openScreenRecordingSettingsAndWait());
    QCOMPARE(f.processes.detached.size(), 2);

    // A desktop without such pages: nothing is started.
    PermissionsFixture other(u"XFCE"_s);
    QCoro::waitFor(other.controller.requestMicrophoneAndWait());
    QCoro::waitFor(other.controller.openScreenRecordingSettingsAndWait());
    QVERIFY(other.processes.detached.isEmpty());
}

void PermissionsTest::finishing()
{
    PermissionsFixture f;
    f.microphone.available = true;
    QCoro::waitFor(f.controller.refreshStatuses());
    QCOMPARE(f.controller.mainButtonText(), u"Skip for Now"_s);
    QVERIFY(!f.settings.permissionsSetupDone());

    QSignalSpy completed(&f.controller, &PermissionsController::completed);
    bool doneWhenCompleted = false;
    QObject::connect(&f.controller, &PermissionsController::completed,
                     [&] { doneWhenCompleted = f.settings.permissionsSetupDone(); });
    f.controller.finish();
    QCOMPARE(completed.size(), 1);
    QVERIFY(doneWhenCompleted);
    QVERIFY(f.controller.isComplete());
    Settings reread(f.settings.fileName());
    QVERIFY(reread.permissionsSetupDone());
}

void PermissionsTest::settingsCommands_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<SettingsPane>("pane");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("command"); // empty: nothing to open

    const QStringList gnome{u"gnome-control-center"_s};
    QTest::newRow("GNOME privacy") << u"GNOME"_s << SettingsPane::Privacy << gnome
                                   << QStringList{u"/bin/gnome-control-center"_s, u"privacy"_s};
    QTest::newRow("GNOME sound") << u"GNOME"_s << SettingsPane::Sound << gnome
                                 << QStringList{u"/bin/gnome-control-center"_s, u"sound"_s};
    QTest::newRow("GNOME in a list") << u"ubuntu:GNOME"_s << SettingsPane::Sound << gnome
                                     << QStringList{u"/bin/gnome-control-center"_s, u"sound"_s};
    QTest::newRow("GNOME without its control center")
        << u"GNOME"_s << SettingsPane::Privacy << QStringList{} << QStringList{};
    QTest::newRow("Plasma 6 sound")
        << u"KDE"_s << SettingsPane::Sound << QStringList{u"systemsettings"_s, u"systemsettings5"_s}
        << QStringList{u"/bin/systemsettings"_s, u"kcm_pulseaudio"_s};
    QTest::newRow("Plasma 5 sound")
        << u"KDE"_s << SettingsPane::Sound << QStringList{u"systemsettings5"_s}
        << QStringList{u"/bin/systemsettings5"_s, u"kcm_pulseaudio"_s};
    QTest::newRow("Plasma has no privacy page")
        << u"KDE"_s << SettingsPane::Privacy << QStringList{u"systemsettings"_s} << QStringList{};
    QTest::newRow("other desktops") << u"XFCE"_s << SettingsPane::Sound << gnome << QStringList{};
    QTest::newRow("no desktop named") << QString() << SettingsPane::Sound << gnome << QStringList{};
}

void PermissionsTest::settingsCommands()
{
    QFETCH(QString, desktop);
    QFETCH(SettingsPane, pane);
    QFETCH(QStringList, installed);
    QFETCH(QStringList, command);

    const auto found = settingsCommand(pane, desktop, [&](const QString &name) {
        return installed.contains(name) ? u"/bin/"_s + name : QString();
    });
    QCOMPARE(found ? QStringList{found->program} + found->arguments : QStringList{}, command);
}

// The PulseAudio probe against servers of the test's own.
void PermissionsTest::pulseProbe()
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
void PermissionsTest::screenProbe()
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
