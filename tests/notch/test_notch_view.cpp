// The panel's window and view as the app makes them: the window's kind, title and animated
// frame; the compact, expanded and full content drawn from the state; and a compact, idle
// panel that draws nothing at all.
#include "test_classes.h"

#include "notch/notch_window.h"
#include "notch_rig.h"
#include "quick_items.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;
using Mode = NotchState::Mode;

namespace {

// The rig with the real window and view in place of the recording surface.
struct ViewRig
{
    ViewRig()
    {
        engine.addImportPath(u"qrc:/qt/qml"_s);
        // The real window replaces the rig's recording one.
        rig.controller = std::make_unique<NotchPanelController>(
            NotchPanelController::Dependencies{*rig.voice,
                                               rig.clipboard,
                                               [this] { return makeWindow(); },
                                               {},
                                               [](const QString &) {}},
            NotchRig::fastOptions());
    }

    std::unique_ptr<NotchSurface> makeWindow()
    {
        QQmlComponent component(&engine, QUrl(u"qrc:/qt/qml/Velmora/Notch/NotchPanel.qml"_s));
        QObject *made = component.createWithInitialProperties(
            {{u"controller"_s, QVariant::fromValue<QObject *>(rig.controller.get())}});
        if (!made)
            qWarning("%s", qPrintable(component.errorString()));
        auto surface = std::make_unique<NotchWindow>(
            std::unique_ptr<QQuickWindow>(qobject_cast<QQuickWindow *>(made)), nullptr);
        window = surface.get();
        return surface;
    }

    QQuickItem *find(const QString &name)
    {
        return findItem(window->window()->contentItem(), name);
    }
    // Keeps a picture of the window when $NOTCH_SHOTS names a folder.
    void shot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("NOTCH_SHOTS");
        if (!folder.isEmpty())
            window->window()->grabWindow().save(folder + u'/' + name + u".png"_s);
    }
    bool shows(const QString &name)
    {
        QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    QStringList texts() { return textsUnder(window->window()->contentItem()); }

    NotchRig rig;
    QQmlEngine engine;
    NotchWindow *window = nullptr;
};

} // namespace

void NotchViewTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void NotchViewTest::windowKindAndAnimatedFrame()
{
    ViewRig x;
    x.rig.configure();
    QVERIFY(x.window);
    QQuickWindow *window = x.window->window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->title(), u"Velmora Notch"_s);
    const Qt::WindowFlags flags = window->flags();
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    QCOMPARE(window->geometry(), x.rig.controller->currentFrame());
    QCOMPARE(window->geometry().top(), window->screen()->geometry().top());

    // Opening to full moves, not at once.
    x.rig.controller->toggle();
    const QRect target = x.rig.controller->currentFrame();
    QCOMPARE(target.width(), 380);
    QVERIFY(x.window->isAnimating());
    QVERIFY(window->geometry() != target);
    QTRY_VERIFY(!x.window->isAnimating());
    // The X server confirms each step of the move a moment later.
    QTRY_COMPARE(window->geometry(), target);
}

void NotchViewTest::contentFollowsTheMode()
{
    ViewRig x;
    x.rig.configure();
    QVERIFY(QTest::qWaitForWindowExposed(x.window->window()));
    QVERIFY(x.shows(u"compactContent"_s));
    QVERIFY(!x.shows(u"expandedContent"_s));

    // Recording: expanded, with the pulsing microphone and the level bars.
    QVERIFY(x.rig.voiceReady());
    x.rig.backend.script.holdTranscription = true;
    x.rig.voice->startRecording(VoiceService::Mode::Transcribe);
    QTRY_VERIFY(x.shows(u"expandedContent"_s));
    QVERIFY(!x.shows(u"compactContent"_s));
    QVERIFY(x.shows(u"recordingMic"_s));
    QVERIFY(x.shows(u"levelBars"_s));
    QTest::qWait(300);
    x.shot(u"30-notch-expanded-recording"_s);

    // Full while recording: the live transcript's placeholder; no answer yet, so no copying.
    x.rig.controller->toggle();
    QTRY_VERIFY(x.shows(u"fullContent"_s));
    QVERIFY2(x.texts().contains(u"Listening..."_s), qPrintable(x.texts().join(u'|')));
    QVERIFY(x.texts().contains(u"No recent response"_s));
    QVERIFY(x.find(u"copyButton"_s) && !x.find(u"copyButton"_s)->isEnabled());
    QVERIFY(x.texts().contains(u"Stop"_s));
    x.rig.voice->stopRecording();
    x.rig.backend.release();

    // An answer: shown (Markdown made rich text), copyable.
    const QString answer =
        u"It is **12:04**. Your next meeting, *Design review*, starts at 12:30 in room 2."_s;
    x.rig.state.notch()->setLastResponse(answer);
    x.rig.state.notch()->notchTypewriter()->finishNow();
    x.rig.controller->expandToFull(answer);
    QTRY_VERIFY(x.shows(u"response"_s));
    const QString shown = x.find(u"response"_s)->property("text").toString();
    QVERIFY2(shown.contains(u"12:04"_s) && !shown.contains(u"**"_s), qPrintable(shown));
    QVERIFY(!x.texts().contains(u"No recent response"_s));
    // The dictation made above is listed under the answer, not over it.
    QTRY_VERIFY(x.shows(u"recentList"_s));
    QQuickItem *answerArea = x.find(u"responseScroll"_s);
    QTRY_VERIFY(x.find(u"recentList"_s)->mapToScene(QPointF(0, 0)).y() >=
                answerArea->mapToScene(QPointF(0, answerArea->height())).y());
    QVERIFY(x.texts().contains(u"What time is it?"_s));
    QVERIFY(x.find(u"copyButton"_s)->isEnabled());
    QTest::qWait(500);
    x.shot(u"31-notch-full-answer"_s);
    QVERIFY(clickItem(*x.window->window(), x.find(u"copyButton"_s)));
    QCOMPARE(x.rig.clipboard.text(), answer);
    QTRY_VERIFY(x.texts().contains(u"Copied"_s));

    // Signed out: the way to sign in instead.
    x.rig.client.api->setUseLocalMode(false);
    x.rig.auth.logout();
    QTRY_VERIFY(x.shows(u"signInButton"_s));
    QVERIFY(x.texts().contains(u"Sign in to start chatting"_s));
}

void NotchViewTest::compactIdleDrawsNothing()
{
    ViewRig x;
    x.rig.configure();
    QQuickWindow *window = x.window->window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTest::qWait(300); // the first frames
    QSignalSpy frames(window, &QQuickWindow::frameSwapped);
    QTest::qWait(1000);
    QCOMPARE(frames.size(), 0);

    // While it glows, it does draw.
    x.rig.state.setIsStreaming(true);
    QVERIFY(x.rig.controller->showGlow());
    QTRY_VERIFY(frames.size() > 5);
    x.rig.state.setIsStreaming(false);
    QVERIFY(!x.rig.controller->showGlow());
    QTest::qWait(500); // the logo settles
    frames.clear();
    QTest::qWait(1000);
    QCOMPARE(frames.size(), 0);
}

void NotchViewTest::unpastedDictationOffersCopy()
{
    ViewRig x;
    x.rig.paste.failure = u"Remote control: cancelled at the desktop's prompt"_s;
    x.rig.configure();
    QVERIFY(QTest::qWaitForWindowExposed(x.window->window()));
    QVERIFY(x.rig.voiceReady());
    QVERIFY(!x.shows(u"unpasted"_s));

    x.rig.voice->startRecording(VoiceService::Mode::Transcribe);
    x.rig.voice->stopRecording();
    // The panel opens with the text, what to do by hand and a Copy button.
    QTRY_VERIFY(x.shows(u"fullContent"_s));
    QTRY_VERIFY(x.shows(u"unpasted"_s));
    QVERIFY(x.find(u"unpastedHint"_s)->property("text").toString().contains(u"Ctrl+V"_s));
    QVERIFY(x.texts().contains(u"What time is it?"_s));
    QVERIFY(!x.texts().contains(u"No recent response"_s));
    QTRY_VERIFY(!x.window->isAnimating());
    QTest::qWait(300);
    x.shot(u"32-notch-not-pasted"_s);

    x.rig.clipboard.setText(u"copied meanwhile"_s);
    QVERIFY(clickItem(*x.window->window(), x.find(u"copyUnpastedButton"_s)));
    QVERIFY(x.rig.clipboard.text()->contains(u"What time is it?"_s));
    QTRY_VERIFY(x.texts().contains(u"Copied"_s));

    // Closing the panel lets the dictation go from view (it stays in the history).
    x.rig.controller->collapse();
    QTRY_VERIFY(!x.shows(u"unpasted"_s));
}
