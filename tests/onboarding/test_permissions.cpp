/*
 * Tests PermissionsController through PermissionsFixture, where fake microphone and screen-capture
 * probes and a SystemSettingsOpener feed a PermissionService. The opener's launches are recorded
 * by RecordingProcessLauncher instead of being run. The tests check the granted flags and main
 * button text after each status read, which settings page each Enable action opens, and that
 * finishing writes the setup flag to the settings file before announcing completion.
 */
#include "backend/settings.h"
#include "fakes/fake_permission_probes.h"
#include "fakes/recording_process_launcher.h"
#include "onboarding/permissions_controller.h"
#include "platform/desktop/system_settings_opener.h"
#include "platform/permission_probes/permission_service.h"
#include "test_classes.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A controller with fake probes on a GNOME desktop whose control center is installed.
struct PermissionsFixture
{
    explicit PermissionsFixture(const QString &desktop = u"GNOME"_s)
        : settings(dir.path() + u"/settings.ini"_s),
          opener(processes, desktop,
                 [](const QString &name) {
                     // Program lookup for the opener: only gnome-control-center resolves, to
                     // /usr/bin/gnome-control-center, and any other name gives a null QString.
                     return name == u"gnome-control-center" ? u"/usr/bin/"_s + name : QString();
                 }),
          permissions({&microphone, &screen, nullptr, &opener}), controller(permissions, settings)
    {
    }

    // Members are built in declaration order, so dir must come before settings, whose file path is
    // taken from dir.path(). The probes and opener come before permissions, which holds their
    // addresses.
    QTemporaryDir dir;
    Settings settings;
    FakeMicrophoneProbe microphone;
    FakeScreenCaptureProbe screen;
    RecordingProcessLauncher processes;
    SystemSettingsOpener opener;
    PermissionService permissions;
    PermissionsController controller;
};

} // namespace

// One row per mix of the two probes; only the row with both granted turns the main button into Get
// Started.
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
    // A fresh controller has read nothing yet, so it starts on the skip text.
    QCOMPARE(f.controller.mainButtonText(), u"Skip for Now"_s); // before anything is read
    f.microphone.available = mic;
    f.screen.works = screen;
    // The spy is attached before the first read so it counts only that read's emissions. The state
    // starts not all granted, so only the both row expects one signal.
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
    // refresh() is not awaited, so QTRY_VERIFY keeps the event loop running until the second read
    // lands.
    f.controller.refresh();
    QTRY_VERIFY(f.controller.allGranted());
    QCOMPARE(f.controller.mainButtonText(), u"Get Started"_s);
    // Each read calls each probe once, and there were two reads.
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
    // Once the microphone is granted, a second request opens no settings page, so the launch list
    // stays at one entry.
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
    // The expected warning must be registered before the call that logs it.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(u"cannot open the settings.*No such file"_s));
    QCoro::waitFor(f.controller.openScreenRecordingSettingsAndWait());
    // The failed start is not added to the list, so it still holds just the sound and privacy
    // launches.
    QCOMPARE(f.processes.detached.size(), 2);

    // A desktop without such pages: nothing is started.
    PermissionsFixture other(u"XFCE"_s);
    QCoro::waitFor(other.controller.requestMicrophoneAndWait());
    QCoro::waitFor(other.controller.openScreenRecordingSettingsAndWait());
    // On XFCE neither request launches anything, unlike the GNOME fixture above.
    QVERIFY(other.processes.detached.isEmpty());
}

void PermissionsTest::finishing()
{
    PermissionsFixture f;
    f.microphone.available = true;
    QCoro::waitFor(f.controller.refreshStatuses());
    // Only the microphone is granted, so the controller still offers to skip, yet finish() below
    // completes all the same.
    QCOMPARE(f.controller.mainButtonText(), u"Skip for Now"_s);
    QVERIFY(!f.settings.permissionsSetupDone());

    QSignalSpy completed(&f.controller, &PermissionsController::completed);
    bool doneWhenCompleted = false;
    // Reads the stored flag at the moment completed fires, which shows the flag is saved before
    // the signal is sent.
    QObject::connect(&f.controller, &PermissionsController::completed,
                     [&] { doneWhenCompleted = f.settings.permissionsSetupDone(); });
    f.controller.finish();
    QCOMPARE(completed.size(), 1);
    QVERIFY(doneWhenCompleted);
    QVERIFY(f.controller.isComplete());
    // A second Settings on the same file shows the flag reached disk, not just this object's
    // memory.
    Settings reread(f.settings.fileName());
    QVERIFY(reread.permissionsSetupDone());
}
