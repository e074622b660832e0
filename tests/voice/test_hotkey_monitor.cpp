// The hotkey state machine fed through a fake key source: every transition of the dictation
// hold and the voice-command hold, Space locking, the notch toggle, the retry when keys cannot
// be observed, and the pause around the app's own paste.
#include "voice/hotkey_monitor.h"

#include "fakes/fake_key_source.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace velmora;
using namespace velmora::keys;
using namespace Qt::StringLiterals;

namespace {

// Drives a monitor with short key names and records what it reported.
struct Rig
{
    // Declared before monitor because members are built in declaration order: the monitor is
    // constructed from this source and from a logger that appends to logLines, and start() in the
    // constructor body already logs.
    FakeKeySource source;
    QStringList logLines;
    // Callback names in firing order; transitions joins them with spaces to compare against a
    // row's calls column.
    QStringList calls;
    HotkeyMonitor monitor{source, [this](const QString &l) { logLines.append(l); }};
    // Modifier bits currently down, kept between steps so each flags event carries the whole set:
    // after "cmd+" then "opt+", the second event carries kCommandFlag | kOptionFlag.
    std::uint64_t flags = 0;

    // Every callback is wired before start(), so the start-up line is the first log entry, as
    // logLinesNameTheEdges expects.
    Rig()
    {
        monitor.onNotchToggle = [this] { calls.append(u"toggle"_s); };
        monitor.onVoiceTranscribeStart = [this] { calls.append(u"start"_s); };
        monitor.onVoiceTranscribeEnd = [this] { calls.append(u"end"_s); };
        monitor.onAICommandStart = [this] { calls.append(u"ai-start"_s); };
        monitor.onAICommandEnd = [this] { calls.append(u"ai-end"_s); };
        // Lock changes go into the same list, so a row's calls show "lock" between a hold's start
        // and its end.
        monitor.onLockChanged = [this](bool on) { calls.append(on ? u"lock"_s : u"unlock"_s); };
        monitor.start();
    }

    // "fn+" / "fn-", "cmd+", "opt+", "shift+", "ctrl+" (and "-"): a modifier goes down or up;
    // "sp", "b", "x": a key press; "sp^": Space released; "D>", "D<", "D~", "V>", "V<", "V~":
    // a command. Answers 'S' when the event was swallowed, else 'P' (always for a command).
    QChar step(const QString &token)
    {
        // One row per modifier token: the key code its event carries and the bit it sets or clears
        // in flags.
        struct Modifier
        {
            const char *name;
            std::int64_t code;
            std::uint64_t flag;
        };
        static const Modifier modifiers[] = {{"fn", kDictationKeyCode, kDictationFlag},
                                             {"cmd", kCommandKeyCode, kCommandFlag},
                                             {"opt", kOptionKeyCode, kOptionFlag},
                                             {"shift", kShiftKeyCode, kShiftFlag},
                                             {"ctrl", kControlKeyCode, kControlFlag}};
        KeyEvent event;
        for (const Modifier &m : modifiers) {
            // chopped(1) drops the trailing sign, so "fn+" and "fn-" both match "fn"; "sp", "D>"
            // and "b" match no row and are handled below.
            if (token.chopped(1) == QLatin1StringView(m.name)) {
                // "+" sets the bit and any other last character clears it; with flags = cmd | opt,
                // "opt-" leaves cmd alone, sent as a kFlagsChanged event with the option key's
                // code.
                flags = token.endsWith(u'+') ? flags | m.flag : flags & ~m.flag;
                event = KeyEvent{kFlagsChanged, m.code, flags};
            }
        }
        // Key tokens take the current flags, so "b" after "cmd+ shift+" arrives with both bits
        // set, which is what makes it the notch toggle.
        if (token == u"sp")
            event = KeyEvent{kKeyDown, kSpaceKeyCode, flags};
        else if (token == u"sp^")
            event = KeyEvent{kKeyUp, kSpaceKeyCode, flags};
        else if (token == u"b")
            event = KeyEvent{kKeyDown, kBKeyCode, flags};
        else if (token == u"x")
            event = KeyEvent{kKeyDown, kOtherKeyBase + 38, flags};
        // "D>" "D<" "D~": the dictation command start, stop, toggle; "V..." the voice command's.
        if (token.size() == 2 && (token[0] == u'D' || token[0] == u'V')) {
            using H = HotkeyMonitor::Hold;
            using C = HotkeyMonitor::HoldCommand;
            // Commands go straight to command() and never through handle(), so there is no
            // disposition to report; D picks the dictation hold, V the voice command, and the
            // second character picks Start, Stop or Toggle.
            monitor.command(token[0] == u'D' ? H::Dictation : H::VoiceCommand,
                            token[1] == u'>'   ? C::Start
                            : token[1] == u'<' ? C::Stop
                                               : C::Toggle);
            // The loop runs here too, so anything the monitor reports through the event loop is
            // recorded before the next step, the same as for key events.
            QCoreApplication::processEvents();
            return u'P';
        }
        const auto disposition = monitor.handle(event);
        // The lock is reported from the event loop, after the event was handled.
        QCoreApplication::processEvents();
        // Only Swallow maps to 'S'; any other disposition counts as passed on.
        return disposition == HotkeyMonitor::Disposition::Swallow ? u'S' : u'P';
    }

    // Four characters: dictation held, dictation locked, voice command held, voice command locked;
    // "HL--" is dictation held and locked with no voice command.
    QString state() const
    {
        QString out;
        out += monitor.fnHeld() ? u'H' : u'-';
        out += monitor.fnLocked() ? u'L' : u'-';
        out += monitor.commandOptionHeld() ? u'H' : u'-';
        out += monitor.commandOptionLocked() ? u'L' : u'-';
        return out;
    }
};

} // namespace

// Each test builds its own Rig, so held or locked state from one test never reaches the next.
class HotkeyMonitorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row is a space-separated list of tokens for Rig::step; dispositions and spaceGrabs have
    // one character per token, so their lengths must match the token count.
    void transitions_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("calls");
        // Per step: P passed on, S swallowed.
        QTest::addColumn<QString>("dispositions");
        // Per step: whether Space is grabbed afterwards.
        QTest::addColumn<QString>("spaceGrabs");
        // Dictation held/locked, voice command held/locked, at the end.
        QTest::addColumn<QString>("state");

        // Holding the dictation key starts recording and grabs Space, and releasing it ends
        // recording and lets Space go; in every row a modifier change is passed on, never
        // swallowed.
        QTest::newRow("dictation hold") << "fn+ fn-"
                                        << "start end"
                                        << "PP"
                                        << "G-"
                                        << "----";
        // A second "fn+" with the flag already set starts nothing more.
        QTest::newRow("held dictation key repeats") << "fn+ fn+ fn-"
                                                    << "start end"
                                                    << "PPP"
                                                    << "GG-"
                                                    << "----";
        // Trace: fn+ starts and grabs Space; sp locks, is swallowed and drops the grab; fn- keeps
        // recording; the next fn+ ends it; the last fn- does nothing. No row expects "unlock" when
        // a locked hold ends.
        QTest::newRow("space locks, release continues, press ends, release does nothing")
            << "fn+ sp fn- fn+ fn-"
            << "start lock end"
            << "PSPPP"
            << "G----"
            << "----";
        // Once dictation is locked, Space is no longer grabbed, so a second press passes and the
        // state stays held and locked.
        QTest::newRow("space while locked and held reaches the window") << "fn+ sp sp"
                                                                        << "start lock"
                                                                        << "PSP"
                                                                        << "G--"
                                                                        << "HL--";
        QTest::newRow("space without a hold reaches the window") << "sp sp^"
                                                                 << ""
                                                                 << "PP"
                                                                 << "--"
                                                                 << "----";
        // Only a Space press is swallowed, and only to lock; its release passes and the grab
        // stays.
        QTest::newRow("space released during a hold passes") << "fn+ sp^"
                                                             << "start"
                                                             << "PP"
                                                             << "GG"
                                                             << "H---";
        QTest::newRow("other keys pass during a hold") << "fn+ x fn-"
                                                       << "start end"
                                                       << "PPP"
                                                       << "GG-"
                                                       << "----";
        // cmd+ alone does nothing; opt+ with cmd down starts and grabs Space; opt- ends the
        // command though cmd is still down.
        QTest::newRow("voice command hold") << "cmd+ opt+ opt- cmd-"
                                            << "ai-start ai-end"
                                            << "PPPP"
                                            << "-G--"
                                            << "----";
        // Same shape as the dictation lock: after the lock both releases keep it running, the next
        // cmd+ opt+ ends it, and the final releases do nothing.
        QTest::newRow("voice command lock, release, press again ends")
            << "cmd+ opt+ sp opt- cmd- cmd+ opt+ opt- cmd-"
            << "ai-start lock ai-end"
            << "PPSPPPPPP"
            << "-G-------"
            << "----";
        // The dictation hold keeps Space grabbed throughout, and cmd+ opt+ starts no voice
        // command.
        QTest::newRow("voice command cannot start while dictating") << "fn+ cmd+ opt+ opt- cmd- fn-"
                                                                    << "start end"
                                                                    << "PPPPPP"
                                                                    << "GGGGG-"
                                                                    << "----";
        // State "-L--": dictation is locked though its key is up, and it still blocks the voice
        // command.
        QTest::newRow("voice command cannot start while dictation is locked")
            << "fn+ sp fn- cmd+ opt+"
            << "start lock"
            << "PSPPP"
            << "G----"
            << "-L--";
        // The reverse order is allowed: both holds are active at once, with Space grabbed.
        QTest::newRow("dictation starts while a voice command is held") << "cmd+ opt+ fn+"
                                                                        << "ai-start start"
                                                                        << "PPP"
                                                                        << "-GG"
                                                                        << "H-H-";
        // Space locks only dictation; the voice command stays held and unlocked, so Space remains
        // grabbed for it.
        QTest::newRow("space locks dictation before the voice command") << "cmd+ opt+ fn+ sp"
                                                                        << "ai-start start lock"
                                                                        << "PPPS"
                                                                        << "-GGG"
                                                                        << "HLH-";
        // b with both cmd and shift down is the toggle: it is swallowed and grabs nothing.
        QTest::newRow("notch toggle is swallowed") << "cmd+ shift+ b"
                                                   << "toggle"
                                                   << "PPS"
                                                   << "---"
                                                   << "----";
        // An extra modifier (ctrl) does not stop the toggle.
        QTest::newRow("notch toggle with another modifier down") << "ctrl+ cmd+ shift+ b"
                                                                 << "toggle"
                                                                 << "PPPS"
                                                                 << "----"
                                                                 << "----";
        QTest::newRow("super+b without shift passes") << "cmd+ b"
                                                      << ""
                                                      << "PP"
                                                      << "--"
                                                      << "----";
        // Commands stand for the hold's keys: start presses, stop releases, toggle flips.
        QTest::newRow("dictation command start, stop") << "D> D<"
                                                       << "start end"
                                                       << "PP"
                                                       << "G-"
                                                       << "----";
        // Toggle starts when idle and stops when active.
        QTest::newRow("dictation toggle twice") << "D~ D~"
                                                << "start end"
                                                << "PP"
                                                << "G-"
                                                << "----";
        // A stop with nothing running, a second start and a second stop each add no call.
        QTest::newRow("repeated start and stray stop do nothing more") << "D< D> D> D< D<"
                                                                       << "start end"
                                                                       << "PPPPP"
                                                                       << "-GG--"
                                                                       << "----";
        QTest::newRow("space locks a command's hold, stop ends it") << "D> sp D<"
                                                                    << "start lock end"
                                                                    << "PSP"
                                                                    << "G--"
                                                                    << "----";
        // A toggle command ends a dictation locked from the keyboard, as a key press would.
        QTest::newRow("toggle ends a key-locked dictation") << "fn+ sp fn- D~"
                                                            << "start lock end"
                                                            << "PSPP"
                                                            << "G---"
                                                            << "----";
        QTest::newRow("voice command toggle") << "V~ V~"
                                              << "ai-start ai-end"
                                              << "PP"
                                              << "G-"
                                              << "----";
        // A command's voice-command hold does not depend on modifier flags, so shift going down
        // and up leaves it running.
        QTest::newRow("voice command command survives other modifiers") << "V> shift+ shift- V<"
                                                                        << "ai-start ai-end"
                                                                        << "PPPP"
                                                                        << "GGG-"
                                                                        << "----";
        // Trace: D> starts dictation; V> is refused; D< ends it; V< has nothing to stop; V> now
        // starts the voice command, giving "--H-".
        QTest::newRow("voice command refused while dictating, then starts") << "D> V> D< V< V>"
                                                                            << "start end ai-start"
                                                                            << "PPPPP"
                                                                            << "GG--G"
                                                                            << "--H-";
        // A command's hold ignores the dictation key: fn+ starts nothing new and fn- ends nothing.
        QTest::newRow("releasing the key does not end a command's hold") << "D> fn+ fn-"
                                                                         << "start"
                                                                         << "PPP"
                                                                         << "GGG"
                                                                         << "H---";
        // b with shift but without cmd is an ordinary key.
        QTest::newRow("shift+b without super passes") << "shift+ b"
                                                      << ""
                                                      << "PP"
                                                      << "--"
                                                      << "----";
    }

    // A fresh rig per row; after each step one character records the disposition and one records
    // whether the fake source has Space grabbed.
    void transitions()
    {
        QFETCH(QString, keys);
        QFETCH(QString, calls);
        QFETCH(QString, dispositions);
        QFETCH(QString, spaceGrabs);
        QFETCH(QString, state);

        Rig rig;
        QString seen;
        QString grabs;
        for (const QString &token : keys.split(u' ')) {
            seen.append(rig.step(token));
            // Read after step() has already run the event loop, so any change made while it ran is
            // included.
            grabs.append(rig.source.spaceGrabbed ? u'G' : u'-');
        }
        QCOMPARE(rig.calls.join(u' '), calls);
        QCOMPARE(seen, dispositions);
        QCOMPARE(grabs, spaceGrabs);
        QCOMPARE(rig.state(), state);
    }

    // Walks a dictation lock and unlock, then a voice command with option pressed before command.
    // Only edges are logged, so opt+ alone, opt- after the end and the final fn- add no line.
    void logLinesNameTheEdges()
    {
        Rig rig;
        for (const char *token : {"fn+", "sp", "fn-", "fn+", "opt+", "cmd+", "cmd-", "opt-"})
            rig.step(QString::fromLatin1(token));
        rig.step(u"fn-"_s);
        QCOMPARE(rig.logLines,
                 (QStringList{u"[hotkey] Event tap created successfully"_s, u"[hotkey] Fn START"_s,
                              u"[hotkey] Fn LOCKED (space)"_s,
                              u"[hotkey] Fn released but LOCKED \u2014 continuing"_s,
                              u"[hotkey] Fn UNLOCK \u2014 stopping"_s,
                              u"[hotkey] Cmd+Option START (keyCode: 55)"_s,
                              u"[hotkey] Cmd+Option END (keyCode: 55, cmd: false, opt: true)"_s}));
    }

    // With the toggle and start callbacks unset, b is still swallowed and the dictation key still
    // sets fnHeld.
    void toggleIsSwallowedWithoutHandler()
    {
        Rig rig;
        rig.monitor.onNotchToggle = nullptr;
        rig.monitor.onVoiceTranscribeStart = nullptr;
        QCOMPARE(rig.step(u"cmd+"_s), u'P');
        QCOMPARE(rig.step(u"shift+"_s), u'P');
        QCOMPARE(rig.step(u"b"_s), u'S');
        // An unset start callback still moves the state.
        rig.step(u"fn+"_s);
        QVERIFY(rig.monitor.fnHeld());
    }

    // availableAfter 3 means three failed starts and success on the fourth, so starts is 4; -1
    // gives 31, the first attempt plus the 30 named in the give-up line.
    void retriesUntilKeysCanBeObserved_data()
    {
        QTest::addColumn<int>("availableAfter"); // failed starts before one succeeds; -1 never
        QTest::addColumn<int>("starts");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("at once") << 0 << 1 << "[hotkey] Event tap created successfully";
        QTest::newRow("third retry") << 3 << 4 << "[hotkey] Event tap created on retry 3";
        QTest::newRow("never")
            << -1 << 31
            << "[hotkey] Gave up waiting for Accessibility permission after 30 attempts";
    }

    void retriesUntilKeysCanBeObserved()
    {
        QFETCH(int, availableAfter);
        QFETCH(int, starts);
        QFETCH(QString, lastLine);

        FakeKeySource source;
        // Available from the first start only in the "at once" row.
        source.available = availableAfter == 0;
        QStringList lines;
        HotkeyMonitor monitor(source, [&](const QString &l) { lines.append(l); });
        // A retry interval of 1 keeps all the attempts of the "never" row within QTRY_COMPARE's
        // wait.
        monitor.setRetryInterval(1);
        QTimer flip;
        if (availableAfter > 0) {
            // The display starts allowing it after `availableAfter` failed attempts.
            QObject::connect(&flip, &QTimer::timeout,
                             [&] { source.available = source.starts >= availableAfter; });
            // A zero-interval timer fires on every pass of the event loop, so availability turns
            // on as soon as the fake has counted availableAfter starts.
            flip.start(0);
        }
        monitor.start();
        // QTRY_COMPARE spins the event loop until the last log line matches or its timeout passes.
        QTRY_COMPARE(lines.constLast(), lastLine);
        // Nothing further is attempted.
        QTest::qWait(30);
        QCOMPARE(source.starts, starts);
        // Active after a success, inactive after giving up.
        QCOMPARE(monitor.isActive(), availableAfter >= 0);
        // Any failed first attempt logs the silent-retry line first.
        if (availableAfter != 0)
            QCOMPARE(lines.constFirst(),
                     u"[hotkey] No Accessibility permission \u2014 will retry silently"_s);
    }

    // The disable notice arrives through the source rather than handle(); the monitor restarts the
    // source once and logs that it did.
    void observationBreakingOffIsRestarted()
    {
        Rig rig;
        rig.source.deliver(KeyEvent{kDisabledByUserInput, 0, 0});
        QCOMPARE(rig.source.restarts, 1);
        QCOMPARE(rig.logLines.constLast(), u"[hotkey] Re-enabled event tap after disable"_s);
    }

    // handle() is called directly, so no event loop runs here. While paused, an event delivered
    // through the source does not reach the monitor; resuming drops the dictation hold and the
    // Space grab, and by the check only "start" is recorded.
    void pasteIsNotObservedAndEndsHolds()
    {
        Rig rig;
        rig.monitor.handle(KeyEvent{kFlagsChanged, kDictationKeyCode, kDictationFlag});
        rig.monitor.pauseForPaste();
        QVERIFY(rig.source.paused);
        // The app's own Ctrl+V is not seen.
        rig.source.deliver(KeyEvent{kFlagsChanged, kCommandKeyCode, kCommandFlag | kOptionFlag});
        QVERIFY(!rig.monitor.commandOptionHeld());
        rig.monitor.resumeAfterPaste();
        QVERIFY(!rig.source.paused);
        QVERIFY(!rig.monitor.fnHeld());
        QVERIFY(!rig.source.spaceGrabbed);
        QCOMPARE(rig.calls, QStringList{u"start"_s});
    }

    // A command's hold started while the paste of the previous dictation runs is still held
    // afterwards, and its stop ends it.
    void commandHoldOutlivesPaste()
    {
        Rig rig;
        rig.monitor.pauseForPaste();
        rig.step(u"D>"_s);
        rig.step(u"V>"_s); // refused while dictating
        rig.monitor.resumeAfterPaste();
        QCOMPARE(rig.state(), u"H---"_s);
        QVERIFY(rig.source.spaceGrabbed);
        rig.step(u"D<"_s);
        QCOMPARE(rig.calls, (QStringList{u"start"_s, u"end"_s}));
        QCOMPARE(rig.state(), u"----"_s);
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, which is enough for processEvents and timers.
QTEST_GUILESS_MAIN(HotkeyMonitorTest)
#include "test_hotkey_monitor.moc"
