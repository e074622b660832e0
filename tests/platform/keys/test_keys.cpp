// The Wayland key sources: the GlobalShortcuts portal source against a fake portal on the test
// session bus, the keyboard-device source fed through a pipe, and the choice between them.
#include "fake_shortcuts_portal.h"
#include "fakes/fake_key_source.h"
#include "platform/keys/evdev_key_source.h"
#include "platform/keys/key_facility.h"
#include "platform/keys/portal_key_source.h"
#include "voice/hotkey_monitor.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::keys;
using namespace Qt::StringLiterals;

// The data columns and QFETCH of choice, devicesDecode and the chooser tests need these three
// types registered as metatypes.
Q_DECLARE_METATYPE(velmora::keys::KeyFacilityOffer)
Q_DECLARE_METATYPE(velmora::keys::KeyFacility)
Q_DECLARE_METATYPE(velmora::keys::DictationKey)

namespace {

// The portal tests reach the fake portal and the source under test through the session bus, so
// init uses this to skip them when no bus is reachable.
bool sessionBus()
{
    return QDBusConnection::sessionBus().isConnected();
}

// A hotkey monitor on `source` that writes what it reports as words.
struct Monitor
{
    // Each callback appends one word, so a test compares the whole order of reports as a list, for
    // example "start end" for a held dictation key. The text sink is left empty.
    explicit Monitor(KeySource &source) : monitor(source, [](const QString &) {})
    {
        monitor.onVoiceTranscribeStart = [this] { calls.append(u"start"_s); };
        monitor.onVoiceTranscribeEnd = [this] { calls.append(u"end"_s); };
        monitor.onAICommandStart = [this] { calls.append(u"ai-start"_s); };
        monitor.onAICommandEnd = [this] { calls.append(u"ai-end"_s); };
        monitor.onNotchToggle = [this] { calls.append(u"notch"_s); };
    }
    HotkeyMonitor monitor;
    QStringList calls;
};

// Turns each shortcut into "id=preferred_trigger" so the lists the app sent and the lists the
// desktop answered can be compared as plain strings in order.
QStringList ids(const PortalShortcutList &list)
{
    QStringList out;
    for (const PortalShortcut &s : list)
        out << s.id + u'=' + s.properties.value(u"preferred_trigger"_s).toString();
    return out;
}

// One key event as words: "flags:63:800000", "down:49:0", "up:...", "disabled".
QString word(const KeyEvent &e)
{
    // The flags are printed in hex, so "flags:63:800000" means key code 63 with flag bits
    // 0x800000.
    if (e.type == kDisabledByUserInput)
        return u"disabled"_s;
    const QString type = e.type == kFlagsChanged ? u"flags"_s
                         : e.type == kKeyDown    ? u"down"_s
                                                 : u"up"_s;
    return type + u':' + QString::number(e.keyCode) + u':' + QString::number(e.flags, 16);
}

} // namespace

class KeysTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Only functions whose names begin with "portal" are skipped. The chooser and device tests
        // still run without a bus.
        if (!sessionBus() && QByteArray(QTest::currentTestFunction()).startsWith("portal"))
            QSKIP("no session bus (run under scripts/with-test-session)");
    }

    void portalBindsAtEveryStart_data()
    {
        QTest::addColumn<bool>("ownRequestPaths");
        QTest::newRow("answers where the tokens say") << false;
        QTest::newRow("answers on paths of its own") << true;
    }

    // The session is made with the shortcut list in it, then the list is bound; a restart does
    // both again, with the same session token (KDE Plasma files the user's keys under it). A
    // portal that answers on request paths of its own is followed there.
    void portalBindsAtEveryStart()
    {
        // Run once with request paths built from the app's handle tokens and once with paths the
        // fake portal invents, so the source must listen on whatever path CreateSession and
        // BindShortcuts return.
        QFETCH(bool, ownRequestPaths);
        FakeShortcutsPortal::Options portalOptions;
        portalOptions.ownRequestPaths = ownRequestPaths;
        FakeShortcutsPortal portal(portalOptions);
        QVERIFY(portal.start(u"fake-portal-bind"_s));
        PortalKeySource source(QDBusConnection::sessionBus());
        int bound = 0;
        QStringList boundIds;
        source.onBound = [&](const PortalShortcutList &list) {
            ++bound;
            boundIds = ids(list);
        };
        source.onFailed = [](const QString &reason) { QFAIL(qPrintable(reason)); };
        QVERIFY(source.start([](const KeyEvent &) {}));
        // QTRY_COMPARE spins the event loop, which lets the fake portal's delayed Response signals
        // arrive.
        QTRY_COMPARE(bound, 1);
        const QStringList expected{u"dictation=LOGO+ALT+space"_s,
                                   u"voice-command=LOGO+CTRL+space"_s,
                                   u"toggle-notch=LOGO+SHIFT+b"_s};
        QCOMPARE(portal.sessionShortcuts.size(), 1);
        QCOMPARE(ids(portal.sessionShortcuts.at(0)), expected);
        QCOMPARE(ids(portal.boundShortcuts.at(0)), expected);
        // BindShortcuts must be called on exactly the session handle that the CreateSession
        // response carried.
        QCOMPARE(portal.boundSessions, QStringList{portal.lastSession});
        QCOMPARE(boundIds, expected); // as the desktop answered
        QVERIFY(source.isBound());

        source.restart();
        QTRY_COMPARE(bound, 2);
        QCOMPARE(portal.sessionShortcuts.size(), 2);
        QCOMPARE(portal.boundSessions.size(), 2);
        QCOMPARE(portal.boundSessions.at(1), portal.lastSession);
        // Both sessions were created with the same token, which shows that restart reuses it
        // rather than inventing a new one.
        QCOMPARE(portal.sessionTokens, QStringList(2, u"velmora"_s));
    }

    // The source may go away while the portal's answers are still on their way.
    void portalGoneBeforeTheAnswer()
    {
        FakeShortcutsPortal::Options slow;
        // A 300 ms delay leaves time to destroy the source after CreateSession was received but
        // before its Response arrives.
        slow.answerDelayMs = 300;
        FakeShortcutsPortal portal(slow);
        QVERIFY(portal.start(u"fake-portal-gone"_s));
        auto source = std::make_unique<PortalKeySource>(QDBusConnection::sessionBus());
        bool answered = false;
        source->onBound = [&](const PortalShortcutList &) { answered = true; };
        source->onFailed = [&](const QString &) { answered = true; };
        QVERIFY(source->start([](const KeyEvent &) {}));
        QTRY_COMPARE(portal.sessionShortcuts.size(), 1);
        // Destroying the source here must drop the pending answer. Otherwise the 500 ms wait would
        // let it call the stale callbacks or go on to BindShortcuts.
        source.reset(); // the CreateSession answer is still to come
        QTest::qWait(500);
        QVERIFY(portal.boundShortcuts.isEmpty());
        QVERIFY(!answered);
    }

    void portalPressAndRelease_data()
    {
        // Each entry is a shortcut id with a sign prefix: "+" sends Activated and "-" sends
        // Deactivated through the fake portal.
        QTest::addColumn<QStringList>("portalSignals"); // "+id" Activated, "-id" Deactivated
        QTest::addColumn<QString>("calls");
        QTest::newRow("dictation held")
            << QStringList{u"+dictation"_s, u"-dictation"_s} << u"start end"_s;
        // Repeated Activated signals while held, and an extra Deactivated, still give one start
        // and one end.
        QTest::newRow("autorepeat collapsed")
            << QStringList{u"+dictation"_s, u"+dictation"_s, u"+dictation"_s, u"-dictation"_s,
                           u"-dictation"_s}
            << u"start end"_s;
        QTest::newRow("voice command held")
            << QStringList{u"+voice-command"_s, u"+voice-command"_s, u"-voice-command"_s}
            << u"ai-start ai-end"_s;
        // The second "+toggle-notch" before any release is swallowed, and only a press after a
        // release toggles again, so three presses give two toggles.
        QTest::newRow("notch toggled once per press")
            << QStringList{u"+toggle-notch"_s, u"+toggle-notch"_s, u"-toggle-notch"_s,
                           u"+toggle-notch"_s}
            << u"notch notch"_s;
        // Rows with no expected calls skip the QTRY_COMPARE and rely only on the final check after
        // the 100 ms wait.
        QTest::newRow("release without press") << QStringList{u"-dictation"_s} << QString();
        QTest::newRow("unknown shortcut") << QStringList{u"+other"_s, u"-other"_s} << QString();
    }

    // The desktop's Activated and Deactivated drive the hotkey state machine as the keys would.
    void portalPressAndRelease()
    {
        QFETCH(QStringList, portalSignals);
        QFETCH(QString, calls);
        // Default Options: the interface is exported, both responses succeed and request paths
        // follow the tokens.
        FakeShortcutsPortal portal({});
        QVERIFY(portal.start(u"fake-portal-keys"_s));
        PortalKeySource source(QDBusConnection::sessionBus());
        bool bound = false;
        source.onBound = [&](const PortalShortcutList &) { bound = true; };
        Monitor m(source);
        m.monitor.start();
        QTRY_VERIFY(bound);
        for (const QString &s : portalSignals) {
            if (s.startsWith(u'+'))
                portal.press(s.mid(1));
            else
                portal.release(s.mid(1));
        }
        // Waits for the expected calls to show up. The wait that follows then checks that no late
        // signal adds more.
        if (!calls.isEmpty())
            QTRY_COMPARE(m.calls.join(u' '), calls);
        QTest::qWait(100); // and nothing more follows
        QCOMPARE(m.calls.join(u' '), calls);
    }

    // Another session's shortcuts and those arriving while paused are not this app's keys.
    void portalIgnoresOtherSessionsAndPause()
    {
        FakeShortcutsPortal portal({});
        QVERIFY(portal.start(u"fake-portal-other"_s));
        PortalKeySource source(QDBusConnection::sessionBus());
        bool bound = false;
        source.onBound = [&](const PortalShortcutList &) { bound = true; };
        Monitor m(source);
        m.monitor.start();
        QTRY_VERIFY(bound);
        // A session path other than the one the portal handed out, so the source must filter by
        // its own session.
        portal.press(u"dictation"_s, u"/org/freedesktop/portal/desktop/session/x/other"_s);
        QTest::qWait(50);
        QVERIFY(m.calls.isEmpty());
        // While paused for a paste, presses of this app's own shortcut are ignored as well.
        m.monitor.pauseForPaste();
        portal.press(u"dictation"_s);
        QTest::qWait(50);
        QVERIFY(m.calls.isEmpty());
        // After resuming, a release and then a fresh press give exactly one "start". Neither the
        // other session's press nor the paused press left a held key behind.
        m.monitor.resumeAfterPaste();
        portal.release(u"dictation"_s);
        portal.press(u"dictation"_s);
        QTRY_COMPARE(m.calls, QStringList{u"start"_s});
    }

    void portalUnavailable_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("shortcuts");
        QTest::addColumn<uint>("createResponse");
        QTest::addColumn<uint>("bindResponse");
        QTest::addColumn<QString>("reason");
        // With no fake portal started, nothing on the bus owns the portal name, and the failure
        // says the same as a portal lacking the interface.
        QTest::newRow("no portal") << false << true << 0u << 0u << u"no global shortcuts"_s;
        QTest::newRow("portal without global shortcuts")
            << true << false << 0u << 0u << u"no global shortcuts"_s;
        QTest::newRow("session refused") << true << true << 2u << 0u << u"refused"_s;
        QTest::newRow("binding cancelled") << true << true << 0u << 1u << u"did not bind"_s;
    }

    // The portal is missing or says no: the source says so, and the choice moves on to the
    // next way (here the toggle command: the devices are not allowed).
    void portalUnavailable()
    {
        QFETCH(bool, running);
        QFETCH(bool, shortcuts);
        QFETCH(uint, createResponse);
        QFETCH(uint, bindResponse);
        QFETCH(QString, reason);
        // Aggregate initialisation fills shortcutsInterface, createResponse and bindResponse in
        // declaration order. The other options keep their defaults.
        FakeShortcutsPortal portal({shortcuts, createResponse, bindResponse});
        if (running)
            QVERIFY(portal.start(u"fake-portal-missing"_s));

        PortalKeySource source(QDBusConnection::sessionBus());
        QString failure;
        source.onFailed = [&](const QString &why) { failure = why; };
        QVERIFY(source.start([](const KeyEvent &) {}));
        QTRY_VERIFY(!failure.isEmpty());
        QVERIFY2(failure.contains(reason), qPrintable(failure));
        QVERIFY(!source.isBound());

        // Devices count as allowed, but the input folder is an empty temporary folder, so no
        // keyboard is readable. With the portal failing, the chooser must fall to the toggle
        // command.
        ChoosingKeySource::Options options;
        options.wayland = true;
        options.inputDevicesAllowed = [] { return true; };
        QTemporaryDir noDevices;
        options.inputFolder = noDevices.path();
        ChoosingKeySource chooser(options);
        int changes = 0;
        chooser.onFacilityChanged = [&] { ++changes; };
        QVERIFY(chooser.start([](const KeyEvent &) {}));
        // The choice settles asynchronously after the portal fails, so this has to be polled
        // rather than read straight after start.
        QTRY_COMPARE(chooser.chosen(), KeyFacility::ToggleCommand);
        QCOMPARE(chooser.facility(), std::string("toggle command"));
        QVERIFY(changes >= 1);

        // Starts at X11, a value neither expected outcome has, so a callback that never assigns
        // would show.
        KeyFacility probed = KeyFacility::X11;
        bool answered = false;
        ChoosingKeySource::probe(options, this, [&](KeyFacility f) {
            probed = f;
            answered = true;
        });
        QTRY_VERIFY(answered);
        // A refusal shows only when asking: the probe alone sees a portal with shortcuts.
        QCOMPARE(probed, running && shortcuts ? KeyFacility::Portal : KeyFacility::ToggleCommand);
    }

    void portalChosenOnWayland()
    {
        FakeShortcutsPortal portal({});
        QVERIFY(portal.start(u"fake-portal-chosen"_s));
        ChoosingKeySource::Options options;
        options.wayland = true;
        bool madeX11 = false;
        // On Wayland with a working portal the X11 factory must never be called. The flag records
        // any call.
        options.makeX11 = [&] {
            madeX11 = true;
            return std::make_unique<FakeKeySource>();
        };
        ChoosingKeySource chooser(options);
        Monitor m(chooser);
        m.monitor.start();
        // The facility name is already "portal" right after start, before the session is bound.
        QCOMPARE(chooser.facility(), std::string("portal"));
        QTRY_VERIFY(portal.boundSessions.size() == 1);
        portal.press(u"dictation"_s);
        QTRY_COMPARE(m.calls, QStringList{u"start"_s});
        QCOMPARE(chooser.chosen(), KeyFacility::Portal);
        QVERIFY(!madeX11);
    }

    void choice_data()
    {
        QTest::addColumn<KeyFacilityOffer>("offer");
        QTest::addColumn<KeyFacility>("chosen");
        // Field order is wayland, portal, inputDevicesAllowed, keyboard readable. The rows show
        // the precedence: X11 on an X11 session whatever else is offered, then Portal, then
        // InputDevices only when allowed and readable, otherwise ToggleCommand.
        const auto offer = [](bool wayland, bool portal, bool allowed, bool readable) {
            return KeyFacilityOffer{wayland, portal, allowed, readable};
        };
        QTest::newRow("X11 session") << offer(false, true, true, true) << KeyFacility::X11;
        QTest::newRow("portal first") << offer(true, true, true, true) << KeyFacility::Portal;
        QTest::newRow("devices allowed and readable")
            << offer(true, false, true, true) << KeyFacility::InputDevices;
        QTest::newRow("devices readable, not allowed")
            << offer(true, false, false, true) << KeyFacility::ToggleCommand;
        QTest::newRow("devices allowed, not readable")
            << offer(true, false, true, false) << KeyFacility::ToggleCommand;
    }

    void choice()
    {
        QFETCH(KeyFacilityOffer, offer);
        QFETCH(KeyFacility, chosen);
        QCOMPARE(chooseKeyFacility(offer), chosen);
    }

    // On X11 the X11 source is made and started, and restart goes to it (nothing is chosen
    // again).
    void x11SessionUsesX11Keys()
    {
        ChoosingKeySource::Options options;
        options.wayland = false;
        FakeKeySource *made = nullptr;
        options.makeX11 = [&] {
            auto source = std::make_unique<FakeKeySource>();
            made = source.get();
            return source;
        };
        ChoosingKeySource chooser(options);
        Monitor m(chooser);
        m.monitor.start();
        QVERIFY(made);
        QCOMPARE(chooser.facility(), std::string("X11"));
        // The fake delivers the event straight to the monitor, so the "start" is checked with no
        // event loop wait.
        made->deliver(KeyEvent{kFlagsChanged, kDictationKeyCode, kDictationFlag});
        QCOMPARE(m.calls, QStringList{u"start"_s});
        chooser.setDictationKey(DictationKey::CapsLock);
        QCOMPARE(made->dictationKey, DictationKey::CapsLock);
        // restart goes to the existing X11 source instead of choosing again, so the same object
        // counts one restart.
        chooser.restart();
        QCOMPARE(made->restarts, 1);
    }

    void devicesDecode_data()
    {
        QTest::addColumn<DictationKey>("dictationKey");
        // Events come in pairs of key code and value (1 press, 0 release, 2 autorepeat). A lone -1
        // stands for a SYN_REPORT and takes up a single slot.
        QTest::addColumn<QList<int>>("events"); // code, value pairs (EV_KEY), -1: a sync report
        QTest::addColumn<QStringList>("expected");
        // Expected flag fields are hex strings of the key-facility flag constants, so they match
        // what word() prints.
        const QString fn = QString::number(kDictationFlag, 16);
        const QString cmd = QString::number(kCommandFlag, 16);
        const QString cmdOpt = QString::number(kCommandFlag | kOptionFlag, 16);
        // Right ctrl is the dictation key. Press gives flags:63 with the dictation flag,
        // autorepeat (value 2) and the sync reports give nothing, and space comes through as key
        // code 49 with the flag still set. Releasing right ctrl clears the flags to 0.
        QTest::newRow("right ctrl held, autorepeat, space")
            << DictationKey::RightCtrl
            << QList<int>{KEY_RIGHTCTRL, 1, -1,        -1, KEY_RIGHTCTRL, 2,
                          KEY_SPACE,     1, KEY_SPACE, 0,  KEY_RIGHTCTRL, 0}
            << QStringList{u"flags:63:"_s + fn, u"down:49:"_s + fn, u"up:49:"_s + fn,
                           u"flags:63:0"_s};
        // Left meta maps to code 55 with the command flag. Left alt then maps to 58 and adds the
        // option flag, and each release removes its own bit.
        QTest::newRow("super and alt")
            << DictationKey::RightCtrl
            << QList<int>{KEY_LEFTMETA, 1, KEY_LEFTALT, 1, KEY_LEFTALT, 0, KEY_LEFTMETA, 0}
            << QStringList{u"flags:55:"_s + cmd, u"flags:58:"_s + cmdOpt, u"flags:58:"_s + cmd,
                           u"flags:55:0"_s};
        QTest::newRow("right alt as the dictation key")
            << DictationKey::RightAlt << QList<int>{KEY_RIGHTALT, 1, KEY_LEFTALT, 1}
            << QStringList{u"flags:63:"_s + fn,
                           u"flags:58:"_s + QString::number(kDictationFlag | kOptionFlag, 16)};
        // With RightCtrl chosen, left ctrl is reported as an ordinary control modifier (code 59,
        // control flag), and B then comes as key code 11 carrying that flag.
        QTest::newRow("left ctrl is not the dictation key")
            << DictationKey::RightCtrl << QList<int>{KEY_LEFTCTRL, 1, KEY_B, 1}
            << QStringList{u"flags:59:"_s + QString::number(kControlFlag, 16),
                           u"down:11:"_s + QString::number(kControlFlag, 16)};
        // With the Menu choice, KEY_COMPOSE acts as the dictation key. A key without a mapped
        // code, here Q, is reported as kOtherKeyBase plus its Linux code.
        QTest::newRow("other keys keep their code")
            << DictationKey::Menu << QList<int>{KEY_COMPOSE, 1, KEY_Q, 1}
            << QStringList{u"flags:63:"_s + fn,
                           u"down:"_s + QString::number(kOtherKeyBase + KEY_Q) + u':' + fn};
    }

    // struct input_event as a keyboard device reports it, through a pipe, some of it split
    // across writes.
    void devicesDecode()
    {
        QFETCH(DictationKey, dictationKey);
        QFETCH(QList<int>, events);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString fifo = dir.filePath(u"event0"_s);
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        EvdevKeySource source(QStringList{fifo}, nullptr);
        source.setDictationKey(dictationKey);
        QStringList seen;
        QVERIFY(source.start([&](const KeyEvent &e) { seen.append(word(e)); }));
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
        QVERIFY(writer >= 0);

        QByteArray bytes;
        const auto append = [&](unsigned short type, unsigned short code, int value) {
            input_event e{};
            e.type = type;
            e.code = code;
            e.value = value;
            bytes.append(reinterpret_cast<const char *>(&e), sizeof(e));
        };
        // On a -1 the decrement together with the loop's += 2 advances by one, so the sync marker
        // does not eat the next key code.
        for (qsizetype i = 0; i < events.size(); i += 2) {
            if (events[i] == -1) {
                append(EV_SYN, SYN_REPORT, 0);
                --i;
                continue;
            }
            // A keyboard sends an EV_MSC scan event before each key event, so the decoder has to
            // skip events that are not EV_KEY.
            append(EV_MSC, MSC_SCAN, 0x70000 + events[i]); // the scan code each key reports first
            append(EV_KEY, ushort(events[i]), events[i + 1]);
        }
        // Half the bytes plus five, so the first write very likely ends partway through an
        // input_event and the reader must keep the partial event until the rest arrives.
        const qsizetype half = bytes.size() / 2 + 5; // mid-event
        QCOMPARE(::write(writer, bytes.constData(), size_t(half)), ssize_t(half));
        // Gives the source time to read the first part on its own before the second write
        // completes the stream.
        QTest::qWait(30);
        QCOMPARE(::write(writer, bytes.constData() + half, size_t(bytes.size() - half)),
                 ssize_t(bytes.size() - half));
        QTRY_COMPARE(seen, expected);

        // The device goes away: observation broke off.
        ::close(writer);
        // Closing the only writer makes the FIFO reach end of file. The source reports that as a
        // final kDisabledByUserInput event.
        QTRY_COMPARE(seen.constLast(), u"disabled"_s);
    }

    // Only devices that can be opened and are keyboards count; a plain file named like one is
    // not a keyboard.
    void devicesReadable()
    {
        QTemporaryDir dir;
        // An empty folder has no event devices to open.
        QVERIFY(!EvdevKeySource::keyboardReadable(dir.path()));
        QFile fake(dir.filePath(u"event3"_s));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        // A regular file named like an event device, holding two zeroed input_event records, is
        // still rejected.
        fake.write(QByteArray(sizeof(input_event) * 2, '\0'));
        fake.close();
        QVERIFY(!EvdevKeySource::keyboardReadable(dir.path()));
        EvdevKeySource scanning(dir.path());
        // A source that scans this folder finds no keyboard, so start refuses instead of running
        // with nothing to read.
        QVERIFY(!scanning.start([](const KeyEvent &) {}));
    }
};

QTEST_GUILESS_MAIN(KeysTest)
#include "test_keys.moc"
