// The notch panel's logic without a window: its sizes and place, the small texts it shows, and
// the controller's mode changes, by hand and following the voice service.
#include "test_classes.h"

#include "notch/notch_geometry.h"
#include "notch_rig.h"
#include "voice/transcription_entry.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;
using Mode = NotchState::Mode;

// Registers Mode as a metatype so it can be a QTest column type and be read with QFETCH.
Q_DECLARE_METATYPE(velmora::NotchState::Mode)

namespace {

// A negative length means no text at all (nullopt). Any other length gives a string of that many
// 'a's, so 0 means empty text rather than none.
std::optional<QString> textOf(int length)
{
    if (length < 0)
        return std::nullopt;
    return QString(length, u'a');
}

} // namespace

// --- sizes, place and texts -----------------------------------------------------------------

void NotchGeometryTest::frameSizes_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("notchHeight");
    QTest::addColumn<int>("textLength"); // -1: no text
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("recentRows");

    // Compact is 200 wide and 8 taller than the notch (32 gives 40), and expanded is 280 wide (27
    // gives 35). Full is 380 wide: the notch, then a text part, then 74. These rows expect a text
    // part of 80 with no or empty text, 18 for short text, 36 for 90 characters and 40 for 100, at
    // most 300. The total is capped at 420; for example 60 + 300 + 74 = 434 becomes 420.
    QTest::newRow("compact") << Mode::Compact << 32 << -1 << QSize(200, 40) << 0;
    QTest::newRow("expanded") << Mode::Expanded << 27 << -1 << QSize(280, 35) << 0;
    QTest::newRow("full, no text") << Mode::Full << 32 << -1 << QSize(380, 32 + 80 + 74) << 0;
    QTest::newRow("full, empty text") << Mode::Full << 32 << 0 << QSize(380, 32 + 80 + 74) << 0;
    QTest::newRow("full, short text counts one line")
        << Mode::Full << 32 << 10 << QSize(380, 32 + 18 + 74) << 0;
    QTest::newRow("full, 90 characters") << Mode::Full << 32 << 90 << QSize(380, 32 + 36 + 74) << 0;
    QTest::newRow("full, 100 characters rounds up")
        << Mode::Full << 32 << 100 << QSize(380, 32 + 40 + 74) << 0;
    QTest::newRow("full, text part capped at 300")
        << Mode::Full << 20 << 900 << QSize(380, 20 + 300 + 74) << 0;
    QTest::newRow("full, very long text, text part capped")
        << Mode::Full << 32 << 100000 << QSize(380, 32 + 300 + 74) << 0;
    QTest::newRow("full, very long text under a tall bar: capped at 420")
        << Mode::Full << 60 << 100000 << QSize(380, 420) << 0;
    // Recent dictations add 23 plus the rows' part: 26 for one row, capped at 140 for five.
    QTest::newRow("full, one recent dictation below")
        << Mode::Full << 32 << 90 << QSize(380, 32 + 36 + 74 + 23 + 26) << 1;
    QTest::newRow("full, the recent list at most 140")
        << Mode::Full << 32 << 90 << QSize(380, 32 + 36 + 74 + 23 + 140) << 5;
    QTest::newRow("full, with recent dictations still at most 420")
        << Mode::Full << 32 << 900 << QSize(380, 420) << 5;
    QTest::newRow("compact ignores them") << Mode::Compact << 32 << -1 << QSize(200, 40) << 5;
}

// recentRows is passed for every mode. The compact row with 5 shows it is ignored there.
void NotchGeometryTest::frameSizes()
{
    QFETCH(Mode, mode);
    QFETCH(int, notchHeight);
    QFETCH(int, textLength);
    QFETCH(QSize, size);
    QFETCH(int, recentRows);
    QCOMPARE(notch::frameSize(mode, notchHeight, textOf(textLength), recentRows), size);
}

void NotchGeometryTest::placementAndNotchHeight_data()
{
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<bool>("hasScreen");
    QTest::addColumn<int>("notchHeight");
    QTest::addColumn<QRect>("compactFrame");

    // The notch height is the gap above the available area (27, or 1120 - 1080 = 40), and 32 where
    // there is no gap or no screen. The compact frame is centred on its own screen at the screen's
    // top, for example 1920 + (2560 - 200) / 2 = 3100.
    QTest::newRow("top panel of 27") << QRect(0, 0, 1440, 900) << QRect(0, 27, 1440, 873) << true
                                     << 27 << QRect(620, 0, 200, 35);
    QTest::newRow("no top panel") << QRect(0, 0, 1440, 900) << QRect(0, 0, 1400, 860) << true << 32
                                  << QRect(620, 0, 200, 40);
    QTest::newRow("screen right of another")
        << QRect(1920, 0, 2560, 1440) << QRect(1920, 32, 2560, 1408) << true << 32
        << QRect(3100, 0, 200, 40);
    QTest::newRow("screen below another")
        << QRect(0, 1080, 1920, 1080) << QRect(0, 1120, 1920, 1040) << true << 40
        << QRect(860, 1080, 200, 48);
    QTest::newRow("no screen") << QRect() << QRect() << false << 32 << QRect();
}

void NotchGeometryTest::placementAndNotchHeight()
{
    QFETCH(QRect, geometry);
    QFETCH(QRect, available);
    QFETCH(bool, hasScreen);
    QFETCH(int, notchHeight);
    QFETCH(QRect, compactFrame);
    const auto screen =
        hasScreen ? std::optional(notch::ScreenArea{geometry, available}) : std::nullopt;
    // The height is checked for every row. Placement is checked only with a screen, since there is
    // no geometry to place in otherwise.
    QCOMPARE(notch::notchHeight(screen), notchHeight);
    if (hasScreen)
        QCOMPARE(notch::placement(notch::frameSize(Mode::Compact, notchHeight), geometry),
                 compactFrame);
}

void NotchGeometryTest::elapsedTexts_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    // Under 60 seconds reads "Just now". From 60 on, whole minutes rounded down, so 119 s is 1 min
    // and 3600 s is 60 min.
    QTest::newRow("0") << qint64(0) << u"Just now"_s;
    QTest::newRow("59") << qint64(59) << u"Just now"_s;
    QTest::newRow("60") << qint64(60) << u"Active for 1 min"_s;
    QTest::newRow("119") << qint64(119) << u"Active for 1 min"_s;
    QTest::newRow("3600") << qint64(3600) << u"Active for 60 min"_s;
}

void NotchGeometryTest::elapsedTexts()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(notch::elapsedText(seconds), text);
}

void NotchGeometryTest::clipboardAges_data()
{
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<QString>("text");
    // A time in the future reads "now". Otherwise the age is given in the largest whole unit
    // rounded down, for example 86399 s is 23h and 86400 s is 1d.
    QTest::newRow("in the future") << qint64(-30) << u"now"_s;
    QTest::newRow("59 s") << qint64(59) << u"now"_s;
    QTest::newRow("60 s") << qint64(60) << u"1m"_s;
    QTest::newRow("5 min") << qint64(5 * 60 + 20) << u"5m"_s;
    QTest::newRow("3599 s") << qint64(3599) << u"59m"_s;
    QTest::newRow("3600 s") << qint64(3600) << u"1h"_s;
    QTest::newRow("2 h") << qint64(2 * 3600 + 59) << u"2h"_s;
    QTest::newRow("86399 s") << qint64(86399) << u"23h"_s;
    QTest::newRow("86400 s") << qint64(86400) << u"1d"_s;
    QTest::newRow("3 days") << qint64(3 * 86400 + 7200) << u"3d"_s;
}

void NotchGeometryTest::clipboardAges()
{
    QFETCH(qint64, secondsAgo);
    QFETCH(QString, text);
    // A fixed "now" keeps the results independent of the real clock.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    QCOMPARE(notch::clipboardTimeAgo(now.addSecs(-secondsAgo), now), text);
}

// --- the controller ---------------------------------------------------------------------------

void NotchPanelControllerTest::initTestCase()
{
    // Test mode points QStandardPaths at test locations instead of the user's real folders.
    QStandardPaths::setTestModeEnabled(true);
}

// Before configure, every panel call is ignored: no surface is made, and the mode stays compact.
void NotchPanelControllerTest::nothingBeforeConfigure()
{
    NotchRig rig;
    rig.controller->toggle();
    rig.controller->expand();
    rig.controller->expandToFull(u"answer"_s);
    rig.controller->collapse();
    QCOMPARE(rig.surfacesMade, 0);
    QCOMPARE(rig.mode(), Mode::Compact);

    // Half configured: the panel is not made, and says why.
    rig.controller->configure(&rig.state, nullptr);
    QCOMPARE(rig.surfacesMade, 0);
    QCOMPARE(
        rig.notchLines,
        QStringList{u"[notch] Cannot create panel \u2014 appState/authService not configured"_s});
    rig.controller->toggle();
    QCOMPARE(rig.surfacesMade, 0);
    QCOMPARE(rig.state.notch()->notchMode(), Mode::Compact);
}

void NotchPanelControllerTest::configurePlacesCompactAtOnce()
{
    NotchRig rig;
    // Configuring makes one surface and places it compact at once, without animation: (1440 - 200)
    // / 2 = 620 left, 27 + 8 = 35 high. It is also brought to the front once.
    rig.configure();
    QCOMPARE(rig.surfacesMade, 1);
    QVERIFY(rig.controller->isConfigured());
    QCOMPARE(rig.controller->notchHeight(), 27);
    QCOMPARE(rig.surface->frames.size(), 1u);
    QCOMPARE(rig.surface->frames[0].rect, QRect(620, 0, 200, 35));
    QVERIFY(!rig.surface->frames[0].animated);
    QCOMPARE(rig.surface->frontCount, 1);

    // Shown again: the same panel, placed again for its mode.
    rig.controller->toggle();
    // Configuring again reuses the surface and re-places it for the current full mode, unanimated:
    // (1440 - 380) / 2 = 530 left, 27 + 80 + 74 = 181 high.
    rig.configure();
    QCOMPARE(rig.surfacesMade, 1);
    QCOMPARE(rig.surface->frames.back().rect, QRect(530, 0, 380, 27 + 80 + 74));
    QVERIFY(!rig.surface->frames.back().animated);

    // The screen changes: the panel follows, at once.
    rig.surface->screen = notch::ScreenArea{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080)};
    rig.surface->onScreenChanged();
    QCOMPARE(rig.controller->notchHeight(), 32);
    QCOMPARE(rig.surface->frames.back().rect, QRect(770, 0, 380, 32 + 80 + 74));
    QVERIFY(!rig.surface->frames.back().animated);

    // No screen: the frame stays as it was.
    const std::size_t count = rig.surface->frames.size();
    rig.surface->screen.reset();
    // Without a screen, collapse still changes the mode but records no new frame.
    rig.controller->collapse();
    QCOMPARE(rig.surface->frames.size(), count);
    QCOMPARE(rig.mode(), Mode::Compact);
}

void NotchPanelControllerTest::modeSequences_data()
{
    // Each row lists calls with the mode and frame width expected after each one. "full" means
    // expandToFull with no text.
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("modes"); // after each call
    QTest::addColumn<QList<int>>("widths"); // the frame's width after each call

    QTest::newRow("toggle opens to full and closes")
        << QStringList{u"toggle"_s, u"toggle"_s} << QStringList{u"full"_s, u"compact"_s}
        << QList<int>{380, 200};
    QTest::newRow("toggle from expanded goes to full")
        << QStringList{u"expand"_s, u"toggle"_s, u"toggle"_s}
        << QStringList{u"expanded"_s, u"full"_s, u"compact"_s} << QList<int>{280, 380, 200};
    QTest::newRow("expand twice moves once")
        << QStringList{u"expand"_s, u"expand"_s} << QStringList{u"expanded"_s, u"expanded"_s}
        << QList<int>{280, 280};
    QTest::newRow("expand from full goes back to expanded")
        << QStringList{u"full"_s, u"expand"_s} << QStringList{u"full"_s, u"expanded"_s}
        << QList<int>{380, 280};
    QTest::newRow("collapse from expanded")
        << QStringList{u"expand"_s, u"collapse"_s} << QStringList{u"expanded"_s, u"compact"_s}
        << QList<int>{280, 200};
}

void NotchPanelControllerTest::modeSequences()
{
    QFETCH(QStringList, calls);
    QFETCH(QStringList, modes);
    QFETCH(QList<int>, widths);
    NotchRig rig;
    rig.configure();
    // Turns the controller's mode into the strings the rows use.
    const QMap<Mode, QString> names{
        {Mode::Compact, u"compact"_s}, {Mode::Expanded, u"expanded"_s}, {Mode::Full, u"full"_s}};
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const QString &call = calls[i];
        if (call == u"toggle")
            rig.controller->toggle();
        else if (call == u"expand")
            rig.controller->expand();
        else if (call == u"full")
            rig.controller->expandToFull();
        else
            rig.controller->collapse();
        QCOMPARE(names.value(rig.mode()), modes[i]);
        QCOMPARE(rig.surface->frames.back().rect.width(), widths[i]);
        QCOMPARE(rig.surface->frames.back().rect.top(), 0);
        // Centred on the 1440-wide screen, and every change after the first placing animated.
        QCOMPARE(rig.surface->frames.back().rect.left(), (1440 - widths[i]) / 2);
        // Each change after configure's first placing is animated.
        QVERIFY(rig.surface->frames.back().animated);
    }
}

void NotchPanelControllerTest::fullSizedForTheAnswer()
{
    NotchRig rig;
    rig.configure();
    const int front = rig.surface->frontCount;
    // A 90-character answer gives 27 + 36 + 74 and brings the panel to the front again.
    rig.controller->expandToFull(QString(90, u'x'));
    QCOMPARE(rig.mode(), Mode::Full);
    QCOMPARE(rig.surface->frames.back().rect.size(), QSize(380, 27 + 36 + 74));
    QCOMPARE(rig.surface->frontCount, front + 1);
    // Already full: only resized for a new text (its part capped at 300); without one nothing
    // moves.
    rig.controller->expandToFull(QString(100000, u'x'));
    QCOMPARE(rig.surface->frames.back().rect.size(), QSize(380, 27 + 300 + 74));
    const std::size_t count = rig.surface->frames.size();
    // With no new text while already full, no frame is recorded.
    rig.controller->expandToFull();
    QCOMPARE(rig.surface->frames.size(), count);

    // A dictation finishing while it shows: the panel makes room for it under the answer.
    rig.controller->expandToFull(QString(90, u'x'));
    TranscriptionEntry entry;
    entry.id = u"d1"_s;
    entry.text = u"Buy milk"_s;
    entry.timestamp = QDateTime::currentDateTime();
    // Adding a dictation to the history while full grows the frame by 23 + 26, animated.
    rig.voice->history().add(std::move(entry));
    QCOMPARE(rig.surface->frames.back().rect.size(), QSize(380, 27 + 36 + 74 + 23 + 26));
    QVERIFY(rig.surface->frames.back().animated);
}

void NotchPanelControllerTest::followsTheVoiceService()
{
    NotchRig rig;
    // Holds the transcription until release(), so the working state can be observed in between.
    rig.backend.script.holdTranscription = true;
    rig.configure();
    // Waits for the voice model to report ready before recording.
    QVERIFY(rig.voiceReady());
    QVERIFY(!rig.controller->showGlow());

    // A dictation starting while compact opens the panel, and it glows.
    rig.voice->startRecording(VoiceService::Mode::Transcribe);
    QCOMPARE(rig.voice->state(), VoiceService::State::Recording);
    QCOMPARE(rig.mode(), Mode::Expanded);
    QVERIFY(rig.controller->isRecording());
    QVERIFY(!rig.controller->isAiCommand());
    QVERIFY(rig.controller->showGlow());

    rig.voice->stopRecording();
    QVERIFY(rig.controller->isWorking());
    rig.backend.release();
    // Idle does not close the panel at once. QTRY waits past the rig's 150 ms auto-collapse delay.
    QTRY_COMPARE(rig.voice->state(), VoiceService::State::Idle);
    // Still open right after going idle; closed once the delay has passed.
    QCOMPARE(rig.mode(), Mode::Expanded);
    QTRY_COMPARE(rig.mode(), Mode::Compact);
    QVERIFY(!rig.controller->showGlow());
}

void NotchPanelControllerTest::autoCollapseRereadsTheState_data()
{
    // What happens between going idle and the collapse delay ending, and the mode expected after
    // it.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<Mode>("after");
    QTest::newRow("nothing") << u""_s << Mode::Compact;
    QTest::newRow("a reply streams") << u"streaming"_s << Mode::Expanded;
    QTest::newRow("a tool runs") << u"tool"_s << Mode::Expanded;
    QTest::newRow("a new recording") << u"recording"_s << Mode::Expanded;
    QTest::newRow("opened to full") << u"full"_s << Mode::Full;
}

void NotchPanelControllerTest::autoCollapseRereadsTheState()
{
    QFETCH(QString, meanwhile);
    QFETCH(Mode, after);
    NotchRig rig;
    rig.configure();
    QVERIFY(rig.voiceReady());
    rig.voice->startRecording(VoiceService::Mode::Transcribe);
    QCOMPARE(rig.mode(), Mode::Expanded);
    rig.voice->stopRecording();
    QTRY_COMPARE(rig.voice->state(), VoiceService::State::Idle);
    // Each case sets something after the collapse was due to be armed. A panel that stays open
    // shows the controller rereads the state when the delay ends.
    if (meanwhile == u"streaming")
        rig.state.setIsStreaming(true);
    else if (meanwhile == u"tool")
        rig.state.setToolStatus(u"Searching"_s);
    else if (meanwhile == u"recording")
        rig.voice->startRecording(VoiceService::Mode::Transcribe);
    else if (meanwhile == u"full")
        rig.controller->toggle();
    QTest::qWait(400); // past the 150 ms the rig's controller waits
    QCOMPARE(rig.mode(), after);
}

void NotchPanelControllerTest::answerWhileExpandedOpensFull()
{
    NotchRig rig;
    rig.configure();
    rig.controller->expand();
    // An empty response does not open the panel. A non-empty one opens it to full from expanded,
    // but not from compact.
    rig.voice->setAiCommandResponse(u""_s);
    QCOMPARE(rig.mode(), Mode::Expanded);
    rig.voice->setAiCommandResponse(u"It is noon."_s);
    QCOMPARE(rig.mode(), Mode::Full);
    // Compact: an answer alone does not open the panel.
    rig.controller->collapse();
    rig.voice->setAiCommandResponse(u"Again."_s);
    QCOMPARE(rig.mode(), Mode::Compact);
}

void NotchPanelControllerTest::elapsedTextWhileFull()
{
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    NotchPanelController::Options options = NotchRig::fastOptions();
    // The injected clock decides the elapsed text, and the 20 ms interval makes updates come
    // quickly.
    options.now = [&clock] { return clock; };
    options.elapsedInterval = std::chrono::milliseconds(20);
    NotchRig rig(options);
    rig.configure();
    // The timer runs only while the panel is full.
    QVERIFY(!rig.controller->isElapsedTimerRunning());
    rig.controller->toggle();
    QVERIFY(rig.controller->isElapsedTimerRunning());
    QCOMPARE(rig.controller->elapsedText(), u"Just now"_s);
    // At 59 s, after three or so ticks, the text still reads "Just now". One more second, reaching
    // 60, turns it into "Active for 1 min".
    clock = clock.addSecs(59);
    QTest::qWait(60);
    QCOMPARE(rig.controller->elapsedText(), u"Just now"_s);
    clock = clock.addSecs(1);
    QTRY_COMPARE(rig.controller->elapsedText(), u"Active for 1 min"_s);
    // Closing stops the timer; opening again counts from then.
    rig.controller->toggle();
    QVERIFY(!rig.controller->isElapsedTimerRunning());
    rig.controller->toggle();
    QCOMPARE(rig.controller->elapsedText(), u"Just now"_s);
}

void NotchPanelControllerTest::copyActions()
{
    NotchRig rig;
    rig.configure();
    QSignalSpy feedback(rig.controller.get(), &NotchPanelController::copiedFeedbackChanged);
    // No answer yet: nothing is copied.
    rig.clipboard.setText(u"before"_s);
    rig.controller->copyLastResponse();
    QCOMPARE(rig.clipboard.text(), u"before"_s);
    QVERIFY(!rig.controller->copiedFeedback());
    QCOMPARE(feedback.size(), 0);

    rig.state.notch()->setLastResponse(u"The answer."_s);
    rig.controller->copyLastResponse();
    QCOMPARE(rig.clipboard.text(), u"The answer."_s);
    QVERIFY(rig.controller->copiedFeedback());
    // The feedback clears by itself after the rig's 100 ms duration.
    QTRY_VERIFY(!rig.controller->copiedFeedback());

    rig.controller->copyText(u"dictated"_s);
    QCOMPARE(rig.clipboard.text(), u"dictated"_s);
    QVERIFY(rig.controller->copiedFeedback());
}

void NotchPanelControllerTest::recentTranscriptionsOnlyDictations()
{
    const QDateTime now = QDateTime::currentDateTime();
    NotchRig rig;
    const auto add = [&](const QString &text, TranscriptionEntry::Mode mode, qint64 secondsAgo) {
        TranscriptionEntry entry;
        entry.id = text;
        entry.text = text;
        entry.mode = mode;
        entry.timestamp = now.addSecs(-secondsAgo);
        rig.voice->history().add(std::move(entry));
    };
    // AI command entries never appear in the recent list.
    add(u"asked"_s, TranscriptionEntry::Mode::AiCommand, 10);
    QVERIFY(rig.controller->recentTranscriptions().isEmpty());

    // Six notes from 6 h to 1 h ago, added oldest first. Only the newest five show, newest first,
    // each with an age like the clipboard ages ("1h"). Note 6 drops out.
    for (int i = 6; i >= 1; --i)
        add(u"note %1"_s.arg(i), TranscriptionEntry::Mode::Transcribe, i * 3600);
    add(u"asked again"_s, TranscriptionEntry::Mode::AiCommand, 5);
    const QVariantList recent = rig.controller->recentTranscriptions();
    QStringList shown;
    for (const QVariant &row : recent)
        shown << row.toMap().value(u"text"_s).toString() + u'/' +
                     row.toMap().value(u"age"_s).toString();
    QCOMPARE(shown, (QStringList{u"note 1/1h"_s, u"note 2/2h"_s, u"note 3/3h"_s, u"note 4/4h"_s,
                                 u"note 5/5h"_s}));
}

void NotchPanelControllerTest::openInChatAndSignIn()
{
    NotchRig rig;
    rig.configure();
    rig.controller->toggle();
    // openInChat collapses at once and asks for the main window only after the rig's 10 ms delay.
    // Hence 0 right after the call, then 1.
    rig.controller->openInChat();
    QCOMPARE(rig.mode(), Mode::Compact);
    QCOMPARE(rig.mainWindowRequests, 0);
    QTRY_COMPARE(rig.mainWindowRequests, 1);
    // showMainWindow asks immediately, with no delay.
    rig.controller->showMainWindow();
    QCOMPARE(rig.mainWindowRequests, 2);
}

void NotchPanelControllerTest::quickAskStartsAndStops()
{
    NotchRig rig;
    rig.configure();
    QVERIFY(rig.voiceReady());
    // The first quickAsk starts an AI command recording, which QTRY waits for. The second stops
    // it.
    rig.controller->quickAsk();
    QTRY_COMPARE(rig.voice->state(), VoiceService::State::Recording);
    QCOMPARE(rig.voice->recordingMode(), VoiceService::Mode::AiCommand);
    QVERIFY(rig.controller->isAiCommand());
    rig.controller->quickAsk();
    QVERIFY(rig.voice->state() != VoiceService::State::Recording);
    // The command's transcription runs on the engine's thread: it ends before the rig goes.
    QTRY_VERIFY(rig.voice->state() == VoiceService::State::Idle && !rig.voice->isBusy());
}

void NotchPanelControllerTest::unpastedDictationStaysInView_data()
{
    QTest::addColumn<bool>("pasteFails");
    QTest::newRow("paste keys refused") << true;
    QTest::newRow("pasted") << false;
}

void NotchPanelControllerTest::unpastedDictationStaysInView()
{
    QFETCH(bool, pasteFails);
    NotchRig rig;
    if (pasteFails)
        rig.paste.failure = u"Remote control: cancelled at the desktop's prompt"_s;
    rig.configure();
    QVERIFY(rig.voiceReady());
    QSignalSpy unpastedChanged(rig.controller.get(), &NotchPanelController::unpastedTextChanged);

    rig.voice->startRecording(VoiceService::Mode::Transcribe);
    rig.voice->stopRecording();
    // One paste chord is sent in both rows, and the dictated text is on the clipboard.
    QTRY_COMPARE(rig.paste.chords.size(), 1);
    QVERIFY(rig.clipboard.content.has_value());
    const QString dictated = *rig.clipboard.content;
    QVERIFY(!dictated.trimmed().isEmpty());

    if (!pasteFails) {
        // Pasted: the panel closes as usual and shows nothing to paste by hand.
        QTRY_COMPARE(rig.mode(), Mode::Compact);
        QVERIFY(rig.controller->unpastedText().isEmpty());
        // A successful paste never emits unpastedTextChanged.
        QCOMPARE(unpastedChanged.count(), 0);
        return;
    }
    // Not pasted: the panel opens in full with the text and stays open past the idle delay.
    QTRY_COMPARE(rig.controller->unpastedText(), dictated);
    QCOMPARE(rig.mode(), Mode::Full);
    // Twice the 150 ms collapse delay passes, and the panel stays full.
    QTest::qWait(int(NotchRig::fastOptions().autoCollapseDelay.count()) * 2);
    QCOMPARE(rig.mode(), Mode::Full);

    // Copy puts it on the clipboard again (something else may have been copied since).
    rig.clipboard.content = u"something else"_s;
    // copyText puts the unpasted text back, replacing whatever was copied meanwhile.
    rig.controller->copyText(rig.controller->unpastedText());
    QCOMPARE(rig.clipboard.content, std::optional<QString>(dictated));

    // The next recording starts with a clean panel; so does closing it.
    rig.voice->startRecording(VoiceService::Mode::Transcribe);
    // Starting a recording clears the unpasted text. The failed paste after it brings the text
    // back, and collapse clears it again.
    QVERIFY(rig.controller->unpastedText().isEmpty());
    rig.voice->stopRecording();
    QTRY_COMPARE(rig.controller->unpastedText(), dictated);
    rig.controller->collapse();
    QVERIFY(rig.controller->unpastedText().isEmpty());
}
