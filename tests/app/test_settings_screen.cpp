/*
 * Tests the settings screen controller and the autostart desktop entry against fakes: a signed-in
 * shell fixture, fake permission probes with a recording settings-page opener, and temporary
 * config folders. Several tests point XDG_CONFIG_HOME at a temporary folder, and
 * AutostartEntry::path reads it, so init and cleanup save and restore that variable around every
 * test. execArguments is a parser of desktop-entry Exec values written apart from AutostartEntry,
 * so that an escaped program path can be checked to come back as exactly one unchanged argument.
 * Each test drives the controller through its setters or through the stores it reads, then checks
 * its properties, its signals and the files, settings and fakes it touched.
 */
#include "app/autostart_entry.h"
#include "app/main_window_controller.h"
#include "app/settings_controller.h"
#include "conversation/agent_action_gate.h"
#include "fakes/fake_permission_probes.h"
#include "fakes/memory_token_store.h"
#include "shell_fixture.h"
#include "test_classes.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;

// Registers SettingsPage with Qt's meta-type system so values of it can be held in a QVariant.
Q_DECLARE_METATYPE(velmora::SettingsPage)

namespace {

// The permission service on fake probes and a settings opener that records the pages opened.
struct FakePermissions
{
    // The probes' public fields (`available`, `works`, `calls`) are what the tests flip and read
    // to steer and observe the service.
    FakeMicrophoneProbe microphone;
    FakeScreenCaptureProbe screen;
    FakeKeyboardAccessProbe keyboard;
    // Records every page the service asks to open in `opened`, in order.
    FakeSettingsPageOpener pages;
    // Built from pointers to the members above, which are initialised first because they are
    // declared first; moving this member higher would hand the service uninitialised objects.
    PermissionService service{{&microphone, &screen, &keyboard, &pages}};
};

// A settings screen over a signed-in shell, its autostart entry for `program`.
struct SettingsFixture
{
    // The member initialisers run in declaration order (shell, permissions, autostart,
    // controller), so the controller is built after everything it references.
    explicit SettingsFixture(SettingsController::Options options = {})
        : autostart(u"/usr/bin/velmora"_s),
          controller(*shell.appState, *shell.client.api, shell.client.settings, autostart,
                     permissions.service, nullptr, std::move(options))
    {
    }

    // Declaration order matters: the controller, declared last, holds references into the shell,
    // the permissions and the autostart entry.
    ShellFixture shell;
    FakePermissions permissions;
    AutostartEntry autostart;
    SettingsController controller;
};

// Reads an Exec value back as the desktop entry rules say: the string's escapes first (only
// \s \n \t \r and \\ exist), then the arguments with their quoting, then the field codes.
// An invalid escape or a field code gives a single argument naming the fault.
QStringList execArguments(const QString &value)
{
    // First pass: resolve string-level escapes into `text`, e.g. a stored `a\sb` becomes `a b`.
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\') {
            text += value[i];
            continue;
        }
        // A backslash at the very end reads a null QChar, which matches no escape and is reported
        // as invalid.
        const QChar next = i + 1 < value.size() ? value[++i] : QChar();
        if (next == u's')
            text += u' ';
        else if (next == u'n')
            text += u'\n';
        else if (next == u't')
            text += u'\t';
        else if (next == u'r')
            text += u'\r';
        else if (next == u'\\')
            text += u'\\';
        else
            return {u"<invalid escape>"_s};
    }
    // Second pass: split `text` on unquoted spaces, honouring double quotes.
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    // `any` marks that an argument has begun, so a quoted empty string `""` still yields an empty
    // argument while runs of spaces yield none.
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            // Inside quotes a backslash escapes only `"`, backtick, `$` and `\`; any other
            // backslash stays literal. A literal backslash inside quotes is therefore stored as
            // four backslashes: the first pass halves them, this step halves them again.
            if (c == u'\\' && i + 1 < text.size() && u"\"`$\\"_s.contains(text[i + 1]))
                current += text[++i];
            else if (c == u'"')
                inQuotes = false;
            else
                current += c;
        } else if (c == u'"') {
            // An opening quote both enters quoted mode and starts an argument, so `"a b"` gives
            // one argument `a b`.
            inQuotes = any = true;
        } else if (c == u' ') {
            // An unquoted space ends the current argument only if one has begun.
            if (any)
                arguments << current;
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    // Flushes the final argument, which has no trailing space to end it.
    if (any)
        arguments << current;
    // `%%` is a literal percent sign; any other `%` starts a field code the desktop expands.
    for (QString &argument : arguments) {
        // Third pass: `%%` becomes `%`, so `100%%` yields `100%`, while `%u` or a lone trailing
        // `%` returns the field-code marker instead of any arguments.
        QString literal;
        for (qsizetype i = 0; i < argument.size(); ++i) {
            if (argument[i] != u'%') {
                literal += argument[i];
            } else if (i + 1 < argument.size() && argument[i + 1] == u'%') {
                literal += u'%';
                ++i;
            } else {
                return {u"<field code>"_s};
            }
        }
        argument = literal;
    }
    return arguments;
}

// Gives an empty string when the file cannot be opened, so a missing file and an empty one read
// the same.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Records whether the variable was set at all, not just its value, because qgetenv returns an
// empty value both when it is unset and when it is set empty.
void SettingsScreenTest::init()
{
    m_hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    m_savedConfigHome = qgetenv("XDG_CONFIG_HOME");
}

void SettingsScreenTest::cleanup()
{
    // Puts back exactly what init saw: the old value if it was set, otherwise no variable, so one
    // test's temporary folder never leaks into the next.
    if (m_hadConfigHome)
        qputenv("XDG_CONFIG_HOME", m_savedConfigHome);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

// Checks where the entry lives, what enable writes, that a hidden entry reads as off, and the
// fallback to the home folder.
void SettingsScreenTest::autostartEntry()
{
    // The temporary folder is deleted when it goes out of scope, taking the written entry with it.
    QTemporaryDir dir;
    const QString config = dir.path() + u"/config"_s;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString path = config + u"/autostart/velmora.desktop"_s;
    QCOMPARE(AutostartEntry::path(), path);

    AutostartEntry entry(u"/opt/Velmora App/velmora"_s);
    QVERIFY(!entry.isEnabled());
    // Disabling when no file exists still reports success.
    QVERIFY(entry.disable()); // nothing to remove

    QVERIFY(entry.enable());
    QVERIFY(entry.isEnabled());
    const QStringList lines = readFile(path).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), u"[Desktop Entry]"_s);
    QVERIFY(lines.contains(u"Type=Application"_s));
    QVERIFY(lines.contains(u"Name=Velmora"_s));
    const auto exec = std::find_if(lines.begin(), lines.end(),
                                   [](const QString &l) { return l.startsWith(u"Exec="); });
    QVERIFY(exec != lines.end());
    // `sliced(5)` drops the `Exec=` prefix; the path with a space must parse back as one argument,
    // not two.
    QCOMPARE(execArguments(exec->sliced(5)), QStringList{u"/opt/Velmora App/velmora"_s});

    // An entry the desktop would skip is not "on".
    QFile file(path);
    // Appends after the entry's lines so the file keeps everything enable wrote plus the hidden
    // flag.
    QVERIFY(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    file.close();
    QVERIFY(!entry.isEnabled());
    // enable replaces the whole file, so the appended flag is gone and the entry reads as on
    // again.
    QVERIFY(entry.enable()); // rewritten whole
    QVERIFY(entry.isEnabled());

    QVERIFY(entry.disable());
    QVERIFY(!QFile::exists(path));
    QVERIFY(!entry.isEnabled());

    // Without XDG_CONFIG_HOME, or with a relative one, the entry goes under ~/.config.
    const QString home = QDir::homePath() + u"/.config/autostart/velmora.desktop"_s;
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(AutostartEntry::path(), home);
    qputenv("XDG_CONFIG_HOME", "relative/config");
    QCOMPARE(AutostartEntry::path(), home);
}

// Each row holds a character the Exec rules treat specially: space, double quote, `$`, backtick,
// backslash, `%`, shell operators, a single quote and non-ASCII text.
void SettingsScreenTest::autostartExecArgument_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("plain") << u"/usr/bin/velmora"_s;
    QTest::newRow("space") << u"/home/ada/My Apps/velmora"_s;
    QTest::newRow("double quote") << u"/tmp/a\"b/velmora"_s;
    QTest::newRow("dollar and backtick") << u"/tmp/$(id)`id`/velmora"_s;
    QTest::newRow("backslash") << u"/tmp/a\\b/velmora"_s;
    QTest::newRow("field code") << u"/tmp/%u/velmora"_s;
    QTest::newRow("percent and space") << u"/tmp/100% sure/velmora"_s;
    QTest::newRow("shell operators") << u"/tmp/x; rm -rf ~ && echo|cat>y/velmora"_s;
    QTest::newRow("single quote") << u"/tmp/ada's/velmora"_s;
    QTest::newRow("non-ASCII") << u"/home/zoë/Программы/velmora"_s;
}

void SettingsScreenTest::autostartExecArgument()
{
    QFETCH(QString, program);
    const QString exec = AutostartEntry::execArgument(program);
    // Whatever quoting execArgument applies, parsing it back must yield the program path as the
    // sole argument.
    QCOMPARE(execArguments(exec), QStringList{program});
}

// Checks the switch writes and removes the entry, a later screen reads it back, and a failed write
// reverts the switch with a reason.
void SettingsScreenTest::launchAtLoginSwitch()
{
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    {
        // Each fixture lives in its own block, so the next one is built fresh and must learn the
        // state from the file alone.
        SettingsFixture f;
        QVERIFY(!f.controller.launchAtLogin());
        QSignalSpy changes(&f.controller, &SettingsController::launchAtLoginChanged);
        f.controller.setLaunchAtLogin(true);
        QVERIFY(f.controller.launchAtLogin());
        QVERIFY(f.controller.launchAtLoginError().isEmpty());
        QVERIFY(QFile::exists(AutostartEntry::path()));
        // One change for one successful toggle.
        QCOMPARE(changes.count(), 1);
    }
    {
        // A screen built later reads the entry.
        SettingsFixture f;
        QVERIFY(f.controller.launchAtLogin());
        f.controller.setLaunchAtLogin(false);
        QVERIFY(!f.controller.launchAtLogin());
        QVERIFY(!QFile::exists(AutostartEntry::path()));
    }
    {
        // The entry cannot be written (its folder would sit under a file): the switch falls
        // back and says why.
        QFile blocker(dir.path() + u"/file"_s);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Pointing the config folder at a regular file makes creating `autostart` beneath it fail,
        // so enable cannot succeed.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker.fileName()));
        SettingsFixture f;
        QSignalSpy changes(&f.controller, &SettingsController::launchAtLoginChanged);
        f.controller.setLaunchAtLogin(true);
        QVERIFY(!f.controller.launchAtLogin());
        QVERIFY(!f.controller.launchAtLoginError().isEmpty());
        // The signal still fires once although the value ends false, so a bound view re-reads the
        // property and shows the switch off.
        QCOMPARE(changes.count(), 1);
    }
}

// The "Run agent actions" choice is stored as the action gate reads it; the default is to run
// automatically, and an index outside the choices changes nothing.
void SettingsScreenTest::runAgentActionsSetting()
{
    // Built by hand, without SettingsFixture, so the gate and the controller share only
    // `client.settings`.
    ClientFixture client;
    AppState appState(client.settings, *client.api);
    FakePermissions permissions;
    AutostartEntry autostart(u"/usr/bin/velmora"_s);
    SettingsController settings(appState, *client.api, client.settings, autostart,
                                permissions.service, nullptr);
    // The gate reads the same settings object the controller writes, so its policy shows what was
    // stored.
    AgentActionGate gate(client.settings);
    // Indices 0, 1 and 2 map to Automatically, AskForChanges and AskForEverything, as the checks
    // below trace.
    QCOMPARE(settings.runAgentActionsChoices().size(), 3);
    QCOMPARE(settings.runAgentActions(), 0);
    QCOMPARE(gate.policy(), AgentActionGate::Policy::Automatically);
    QSignalSpy changes(&settings, &SettingsController::runAgentActionsChanged);
    settings.setRunAgentActions(1);
    QCOMPARE(gate.policy(), AgentActionGate::Policy::AskForChanges);
    settings.setRunAgentActions(2);
    QCOMPARE(gate.policy(), AgentActionGate::Policy::AskForEverything);
    QCOMPARE(settings.runAgentActions(), 2);
    settings.setRunAgentActions(3);
    settings.setRunAgentActions(-1);
    QCOMPARE(settings.runAgentActions(), 2);
    // Two signals for the moves to 1 and 2; the out-of-range 3 and -1 emit nothing and leave 2
    // stored.
    QCOMPARE(changes.count(), 2);
}

void SettingsScreenTest::localModeSwitch()
{
    // Checks that the switch moves the API client between the local and the cloud address and that
    // each request reaches only the service in use.
    ClientFixture client; // local mode, the local address is the fake service
    FakeService cloud;
    // Swaps in a client whose cloud base URL is a second fake, so the two services can be told
    // apart by request counts.
    client.api = std::make_unique<APIClient>(client.settings, client.store, client.network,
                                             APIClient::Options{cloud.baseUrl()});
    // The new client gets the same local service trust the fixture's original client had.
    client.api->setLocalServiceTrust(client.trust.get());
    client.signIn();
    AppState appState(client.settings, *client.api);
    appState.setIsConnected(true);
    FakePermissions permissions;
    AutostartEntry autostart(u"/usr/bin/velmora"_s);
    SettingsController settings(appState, *client.api, client.settings, autostart,
                                permissions.service, nullptr);
    QVERIFY(settings.useLocalMode());
    // The address of the service in use, not a fixed one.
    QCOMPARE(settings.connectionAddress(), client.fake.baseUrl().authority());

    // Sends a real account request and blocks until it ends; true when it returned a value.
    const auto fetchAccount = [&client] {
        auto call = client.api->getAccount();
        return QCoro::waitFor(std::move(call)).has_value();
    };
    QSignalSpy modeChanges(&settings, &SettingsController::useLocalModeChanged);
    QSignalSpy connection(&settings, &SettingsController::isConnectedChanged);

    settings.setUseLocalMode(false);
    QCOMPARE(client.api->baseURL(), cloud.baseUrl());
    QVERIFY(!client.settings.useLocalMode());
    QCOMPARE(settings.connectionAddress(), u"127.0.0.1"_s);
    cloud.enqueue("GET", "/api/account", FakeService::Response::json(200, kAccountJson));
    QVERIFY(fetchAccount());
    // The cloud fake took the request and the local fake got none.
    QCOMPARE(cloud.count("GET", "/api/account"), 1);
    QCOMPARE(client.fake.count("GET", "/api/account"), 0);

    settings.setUseLocalMode(true);
    QCOMPARE(client.api->baseURL(), client.fake.baseUrl());
    QVERIFY(client.settings.useLocalMode());
    client.fake.enqueue("GET", "/api/account", FakeService::Response::json(200, kAccountJson));
    QVERIFY(fetchAccount());
    QCOMPARE(client.fake.count("GET", "/api/account"), 1);
    // The cloud count is still 1, so after switching back only the local fake was asked.
    QCOMPARE(cloud.count("GET", "/api/account"), 1);

    QCOMPARE(modeChanges.count(), 2);
    // Nothing is checked again: the status keeps its value.
    QCOMPARE(connection.count(), 0);
    QCOMPARE(settings.connectionStatusText(), u"Connected"_s);
}

// Checks that opening the screen reads nothing, showing the section reads every probe once, and
// later grants appear only on refresh.
void SettingsScreenTest::permissions()
{
    SettingsFixture f;
    FakePermissions &p = f.permissions;
    // Microphone and keyboard report granted; the screen probe is left at its default, which the
    // checks below show reads as not granted.
    p.microphone.available = true;
    p.keyboard.available = true;
    f.controller.open();
    QVERIFY(!f.controller.micGranted());
    // open() alone does not probe: the microphone probe has not been called.
    QCOMPARE(p.microphone.calls, 0);

    // The rows the view shows, each with its label, symbol and status.
    PermissionListModel &rows = *f.controller.permissions();
    // Checks the model's invariants on each change and fails the running test through QtTest when
    // one is broken.
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Looks up the role number by its QML name, so the test does not depend on how roles are
    // numbered.
    const auto role = [&rows](int row, const QByteArray &name) {
        return rows.data(rows.index(row), rows.roleNames().key(name));
    };
    QCOMPARE(rows.rowCount(), 3);
    QCOMPARE(role(0, "title").toString(), u"Microphone"_s);
    QCOMPARE(role(1, "title").toString(), u"Screen Recording"_s);
    QCOMPARE(role(2, "title").toString(), u"Accessibility"_s);
    QCOMPARE(role(1, "symbol").toString(), u"rectangle.dashed.badge.record"_s);
    QVERIFY(!role(0, "granted").toBool());
    QSignalSpy rowChanges(&rows, &QAbstractItemModel::dataChanged);

    // Showing the section reads all three.
    QSignalSpy changes(&f.controller, &SettingsController::permissionsChanged);
    f.controller.selectSection(SettingsController::Section::Permissions);
    // Polls because the read finishes asynchronously after selectSection returns.
    QTRY_VERIFY(changes.count() > 0);
    QVERIFY(f.controller.micGranted());
    QVERIFY(!f.controller.screenGranted());
    QVERIFY(f.controller.accessibilityGranted());
    QCOMPARE(p.screen.calls, 1);
    // Microphone and accessibility flipped to granted; the screen row kept its value and emits
    // nothing.
    QCOMPARE(rowChanges.count(), 2); // only the rows whose status changed
    QVERIFY(role(0, "granted").toBool());
    QVERIFY(!role(1, "granted").toBool());
    QVERIFY(role(2, "granted").toBool());

    // Granted elsewhere: seen only on "Refresh status".
    p.screen.works = true;
    p.microphone.available = false;
    // Lets the event loop run, showing no background polling picks up the change.
    QTest::qWait(20);
    QVERIFY(!f.controller.screenGranted());
    QCoro::waitFor(f.controller.refreshPermissionsAndWait());
    QVERIFY(f.controller.screenGranted());
    QVERIFY(!f.controller.micGranted());

    // Without probes nothing reads as granted.
    ShellFixture shell;
    AutostartEntry autostart(u"/usr/bin/velmora"_s);
    // A default-built service has no probes and no page opener.
    PermissionService none;
    SettingsController bare(*shell.appState, *shell.client.api, shell.client.settings, autostart,
                            none, nullptr);
    QCoro::waitFor(bare.refreshPermissionsAndWait());
    QVERIFY(!bare.micGranted() && !bare.screenGranted() && !bare.accessibilityGranted());
    // No page to open: nothing happens.
    QCoro::waitFor(bare.enablePermissionAndWait(Permission::ScreenCapture));
}

// Checks which settings page each permission opens while not granted, and that no page opens once
// the probe reports it granted.
void SettingsScreenTest::permissionEnableButtons()
{
    SettingsFixture f;
    FakePermissions &p = f.permissions;

    // Not yet granted: the Sound page opens.
    QCoro::waitFor(f.controller.enablePermissionAndWait(Permission::Microphone));
    QCOMPARE(p.pages.opened, QList<SettingsPage>{SettingsPage::Sound});
    p.microphone.available = true;
    // Now available: enabling reports granted and opens no page, so the count stays 1.
    QCoro::waitFor(f.controller.enablePermissionAndWait(Permission::Microphone));
    QVERIFY(f.controller.micGranted());
    QCOMPARE(p.pages.opened.size(), 1);

    QCoro::waitFor(f.controller.enablePermissionAndWait(Permission::ScreenCapture));
    QCOMPARE(p.pages.opened.last(), SettingsPage::Privacy);
    QVERIFY(!f.controller.screenGranted()); // read again only on refresh

    p.pages.opened.clear();
    // Keyboard access opens the same Privacy page as screen capture.
    QCoro::waitFor(f.controller.enablePermissionAndWait(Permission::KeyboardAccess));
    QCOMPARE(p.pages.opened, QList<SettingsPage>{SettingsPage::Privacy});
    p.keyboard.available = true;
    QCoro::waitFor(f.controller.enablePermissionAndWait(Permission::KeyboardAccess));
    QVERIFY(f.controller.accessibilityGranted());
    // Once granted, no further page is opened.
    QCOMPARE(p.pages.opened.size(), 1);
}

void SettingsScreenTest::shortcuts()
{
    // Flattens each row to `action: key+key`, e.g. `Toggle notch: Super+Shift+B`, for compact
    // comparison.
    const auto keysOf = [](const QVariantList &rows) {
        QStringList flat;
        for (const QVariant &row : rows) {
            const QVariantMap map = row.toMap();
            flat << map.value(u"action"_s).toString() + u": "_s +
                        map.value(u"keys"_s).toStringList().join(u'+');
        }
        return flat;
    };
    SettingsFixture f;
    QCOMPARE(keysOf(f.controller.shortcuts()),
             (QStringList{u"Toggle notch: Super+Shift+B"_s, u"Push to talk: Right Ctrl+hold"_s,
                          u"Voice transcribe: Alt+hold"_s, u"AI voice command: Super+Alt+hold"_s}));

    // The first Options field replaces the push-to-talk key name shown; the other rows are
    // unaffected.
    SettingsFixture rebound(SettingsController::Options{u"Caps Lock"_s});
    QCOMPARE(keysOf(rebound.controller.shortcuts()).at(1), u"Push to talk: Caps Lock+hold"_s);

    // The row follows the dictation key setting.
    QSignalSpy changed(&f.controller, &SettingsController::shortcutsChanged);
    // Writing the stored dictation key alone emits one change and renames the row, here from
    // `menu` to `Menu`.
    f.shell.client.settings.setValue(u"velmora_dictation_key"_s, u"menu"_s);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(keysOf(f.controller.shortcuts()).at(1), u"Push to talk: Menu+hold"_s);
}

// Settings > Shortcuts names the one way the global keys reach the app, shows the keys that
// way binds, and on Wayland offers the keyboard devices with what that means.
void SettingsScreenTest::globalKeys()
{
    // Flattens rows the same way as in the shortcuts test.
    const auto actionsOf = [](const QVariantList &rows) {
        QStringList flat;
        for (const QVariant &row : rows) {
            const QVariantMap map = row.toMap();
            flat << map.value(u"action"_s).toString() + u": "_s +
                        map.value(u"keys"_s).toStringList().join(u'+');
        }
        return flat;
    };
    SettingsFixture f;
    QSignalSpy changed(&f.controller, &SettingsController::shortcutsChanged);
    // No method is named and no device choice is shown until one is set.
    QVERIFY(f.controller.globalKeys().isEmpty());
    QVERIFY(!f.controller.inputDevicesChoiceShown());

    // X11 keeps the default key rows and offers no device choice.
    f.controller.setGlobalKeys(u"X11"_s);
    QCOMPARE(changed.size(), 1);
    QVERIFY(!f.controller.inputDevicesChoiceShown());
    QCOMPARE(actionsOf(f.controller.shortcuts()).at(1), u"Push to talk: Right Ctrl+hold"_s);

    // The portal comes first: the devices would not be used, so they are not offered.
    f.controller.setGlobalKeys(u"portal"_s);
    QCOMPARE(f.controller.globalKeys(), u"portal"_s);
    QVERIFY(!f.controller.inputDevicesChoiceShown());
    QCOMPARE(actionsOf(f.controller.shortcuts()),
             (QStringList{u"Toggle notch: Super+Shift+B"_s, u"Push to talk: Super+Alt+Space+hold"_s,
                          u"AI voice command: Super+Ctrl+Space+hold"_s}));

    // With the toggle command the rows show the commands to bind instead of keys, and the notch
    // row is absent.
    f.controller.setGlobalKeys(u"toggle command"_s);
    QCOMPARE(actionsOf(f.controller.shortcuts()),
             (QStringList{u"Push to talk: velmora --dictation toggle"_s,
                          u"AI voice command: velmora --voice-command toggle"_s}));
    f.controller.setGlobalKeys(u"toggle command"_s);
    // Three changes for X11, portal and the first toggle command; setting the same value again
    // emits nothing.
    QCOMPARE(changed.size(), 3);

    // Off until the user turns it on; the choice is stored. Allowed but still the toggle
    // command: no device could be read, and the screen says what to do.
    QVERIFY(f.controller.inputDevicesChoiceShown());
    QVERIFY(!f.controller.inputDevicesKeys());
    QVERIFY(f.controller.inputDevicesProblem().isEmpty());
    f.controller.setInputDevicesKeys(true);
    QVERIFY(f.controller.inputDevicesKeys());
    QCOMPARE(f.shell.client.settings.value(u"velmora_keys_from_input_devices"_s).toBool(), true);
    // Turning the device keys on is a shortcuts change too, making four.
    QCOMPARE(changed.size(), 4);
    QVERIFY(f.controller.inputDevicesProblem().contains(u"No keyboard device can be read"_s));
    // With input devices as the method in use, no problem text is shown.
    f.controller.setGlobalKeys(u"input devices"_s);
    QVERIFY(f.controller.inputDevicesChoiceShown());
    QVERIFY(f.controller.inputDevicesProblem().isEmpty());
    f.controller.setInputDevicesKeys(false);
    QVERIFY(!f.controller.inputDevicesKeys());

    const QString explanation = f.controller.inputDevicesExplanation();
    QVERIFY(explanation.contains(u"\u201cinput\u201d group"_s));
    QVERIFY(explanation.contains(u"udev rule"_s));
    QVERIFY(explanation.contains(u"every key you type"_s));
    QVERIFY(explanation.contains(u"log out and in"_s));
    // The command shown for the user to run.
    QCOMPARE(f.controller.inputDevicesCommand(), u"sudo usermod -aG input $USER"_s);
}

// Checks tone selection storage, agent name forwarding, the flow-state button, and the start
// request reaching the main window.
void SettingsScreenTest::toneChipsAndFlowState()
{
    SettingsFixture f;
    Settings &settings = f.shell.client.settings;
    AppState &appState = *f.shell.appState;
    ToneChipModel *chips = f.controller.toneChips();
    // Before tones are set there is one row, and it is selected.
    QCOMPARE(chips->rowCount(), 1);
    QVERIFY(chips->index(0).data(ToneChipModel::IsSelectedRole).toBool());

    appState.tones()->setAvailableTones(builtInTones());
    f.controller.selectTone(builtInTones().at(1).id);
    QCOMPARE(settings.selectedToneId(), std::optional<QString>(builtInTones().at(1).id));
    // Tone 1 shows as selected at row 2: the row seen before tones were set stays at the head of
    // the list, shifting each tone down by one.
    QVERIFY(chips->index(2).data(ToneChipModel::IsSelectedRole).toBool());
    // An empty id removes the stored key instead of storing an empty string.
    f.controller.selectTone(QString());
    QVERIFY(!settings.contains(QLatin1StringView(Settings::kSelectedToneId)));
    // Only the tray panel records its choice as JSON.
    QVERIFY(!settings.contains(QLatin1StringView(Settings::kSelectedTone)));

    QSignalSpy names(&f.controller, &SettingsController::agentNameChanged);
    f.controller.setAgentName(u"Juno"_s);
    QCOMPARE(appState.agentName(), u"Juno"_s);
    QCOMPARE(names.count(), 1);

    QCOMPARE(f.controller.flowStateButtonText(), u"Start"_s);
    QSignalSpy flow(&f.controller, &SettingsController::flowStateCompleteChanged);
    // Written straight to the settings, the flag still reaches the controller's signal and button
    // text.
    settings.setFlowStateComplete(true);
    QCOMPARE(flow.count(), 1);
    QVERIFY(f.controller.flowStateComplete());
    QCOMPARE(f.controller.flowStateButtonText(), u"Re-run"_s);

    // Start / Re-run reaches the main window the way the composition root wires it.
    settings.setPermissionsSetupDone(true);
    MainWindowController window(*f.shell.auth, appState, settings);
    // The controller only emits the request; moving the window depends on this connection.
    QObject::connect(&f.controller, &SettingsController::startFlowStateRequested, &window,
                     &MainWindowController::startFlowState);
    QCOMPARE(window.screen(), MainWindowController::Screen::Main);
    f.controller.startFlowState();
    QCOMPARE(window.screen(), MainWindowController::Screen::FlowState);
}

// Checks that open() resets the section and re-reads autostart, local mode and permissions changed
// elsewhere.
void SettingsScreenTest::openStartsOver()
{
    QTemporaryDir dir;
    // A temporary config folder, so enabling autostart below writes nowhere real.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    SettingsFixture f;
    QCOMPARE(f.controller.sections(),
             (QStringList{u"General"_s, u"Personalization"_s, u"Shortcuts"_s, u"Permissions"_s,
                          u"Connection"_s}));
    QCOMPARE(f.controller.selectedSection(), SettingsController::Section::General);
    f.controller.selectSection(SettingsController::Section::Connection);
    f.permissions.microphone.available = true;
    QCoro::waitFor(f.controller.refreshPermissionsAndWait());
    QVERIFY(f.controller.micGranted());

    // Changed behind the screen's back.
    QVERIFY(f.autostart.enable());
    f.shell.client.settings.setUseLocalMode(false);

    f.controller.open();
    QCOMPARE(f.controller.selectedSection(), SettingsController::Section::General);
    QVERIFY(f.controller.launchAtLogin());
    QVERIFY(!f.controller.useLocalMode());
    // open() drops the earlier microphone grant until permissions are read again.
    QVERIFY(!f.controller.micGranted());

    // The application version is process-wide, so it is restored after the checks.
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    // An empty version is shown as `?`.
    QCOMPARE(f.controller.versionText(), u"Version ?"_s);
    QCoreApplication::setApplicationVersion(u"1.2.3"_s);
    QCOMPARE(f.controller.versionText(), u"Version 1.2.3"_s);
    QCoreApplication::setApplicationVersion(saved);
    f.controller.checkForUpdates(); // no updater: nothing to do
}

// "Agent Model": address and model go to the local service's config file (its other lines
// kept), the key to the key store; bad values change nothing.
void SettingsScreenTest::agentModel()
{
    // Checks that saving rewrites only the model lines of the config file, stores the key apart,
    // refuses bad values untouched, and clears the lines when the address is empty.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"velmora/devserver.conf"_s);
    QVERIFY(QDir().mkpath(dir.filePath(u"velmora"_s)));
    const auto writeFile = [&path](const QByteArray &text) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    const auto readFile = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The file starts with a comment line, an unrelated setting and two `llm-url` lines.
    writeFile("# tuned by hand\nllm-history-tokens = 2000\nllm-url = http://old/v1\n"
              "llm-url = http://older/v1\n");
    MemoryTokenStore keys;
    // No key-name override, an in-memory key store, and the config file to edit.
    SettingsFixture f(SettingsController::Options{std::nullopt, &keys, path});
    QCOMPARE(f.controller.agentModelUrl(), u"http://older/v1"_s); // the service reads the last
    QVERIFY(!f.controller.agentModelKeySaved());

    // Surrounding spaces in the address and key are trimmed before saving, as the file and store
    // contents below show.
    f.controller.saveAgentModel(u" http://127.0.0.1:11434/v1/ "_s, u"llama3.1"_s, u" sk-1 "_s);
    QVERIFY2(!f.controller.agentModelFailed(), qPrintable(f.controller.agentModelMessage()));
    QVERIFY(f.controller.agentModelMessage().contains(u"next start"_s));
    // Both old `llm-url` lines become one, `llm-model` is appended, and the comment and history
    // lines keep their place.
    QCOMPARE(readFile(), QByteArray("# tuned by hand\nllm-history-tokens = 2000\n"
                                    "llm-url = http://127.0.0.1:11434/v1\nllm-model = llama3.1\n"));
    QCOMPARE(keys.stored.accessToken, std::optional<QString>(u"sk-1"_s));
    QVERIFY(f.controller.agentModelKeySaved());
    const QByteArray good = readFile();

    // Refused: nothing written, the reason shown; an empty key keeps the saved one.
    struct Bad
    {
        QString url, model;
    };
    // Refused in turn: a non-http scheme, no scheme, an empty model, a model containing `#`, and
    // an address with a user and password.
    for (const Bad &bad :
         {Bad{u"ftp://host/v1"_s, u"m"_s}, Bad{u"127.0.0.1:8080"_s, u"m"_s},
          Bad{u"http://127.0.0.1:8080/v1"_s, QString()}, Bad{u"http://h/v1"_s, u"m # x"_s},
          Bad{u"https://me:sk-1@h/v1"_s, u"m"_s}}) {
        f.controller.saveAgentModel(bad.url, bad.model, QString());
        QVERIFY2(f.controller.agentModelFailed(), qPrintable(bad.url + u' ' + bad.model));
        QCOMPARE(readFile(), good);
    }
    // Neither the refusals nor their empty keys reached the key store; only the first save did.
    QCOMPARE(keys.saves, 1);

    // Another screen reads what was saved, and sees the key in the store.
    SettingsFixture again(SettingsController::Options{std::nullopt, &keys, path});
    // refreshAgentModel is asynchronous, so it is awaited before reading the values back.
    QCoro::waitFor(again.controller.refreshAgentModel());
    QCOMPARE(again.controller.agentModelName(), u"llama3.1"_s);
    QVERIFY(again.controller.agentModelKeySaved());

    again.controller.forgetAgentModelKey();
    QVERIFY(!keys.stored.accessToken);
    QVERIFY(!again.controller.agentModelKeySaved());

    // No address: the model is off; the file keeps its other settings.
    again.controller.saveAgentModel(QString(), u"llama3.1"_s, QString());
    QVERIFY(!again.controller.agentModelFailed());
    QCOMPARE(readFile(), QByteArray("# tuned by hand\nllm-history-tokens = 2000\n"));
    QCOMPARE(AgentModelConfig::read(path).configured(), false);
}
