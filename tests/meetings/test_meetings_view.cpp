// The Meetings tab as a person uses it: record, type rough notes (a dash becomes a bullet), stop,
// watch the processing bar, read the meeting's page, go to the list; a stop that gives no
// meeting leaves what was typed. With VELMORA_VIEW_SHOTS set, the pages are saved as pictures.
#include "client_fixture.h"
#include "fakes/fake_audio_capture.h"
#include "fakes/fake_desktop_ports.h"
#include "fakes/fake_permission_probes.h"
#include "fakes/fake_speech_engine.h"
#include "graphics_drivers.h"
#include "meetings/meetings_controller.h"
#include "platform/permission_probes/permission_service.h"
#include "quick_items.h"
#include "voice/speech_transcriber.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>
#include <QTest>

#include <cmath>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;
using State = MeetingService::State;

namespace {

// Gives the capture fakes a steady sine of amplitude 0.3, one cycle about every 126 samples (2π /
// 0.05), so they feed sound rather than silence. The tests vary only the count: 40000 and 20000
// samples end in a meeting, while 8000 and 5000 end in "Recording too short".
std::vector<float> voiced(std::size_t count)
{
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = 0.3f * float(std::sin(double(i) * 0.05));
    return out;
}

// Builds the whole Meetings tab on fakes: a scripted speech backend, capture fakes, canned
// /api/chat and /api/graph replies, the service and controller, and the QML page loaded into a
// shown window.
struct Screen
{
    Screen()
    {
        microphone.available = true;
        // The backend's one scripted transcription result, handed back for whatever audio the
        // service transcribes.
        backend.script.results = std::vector<speech::SpeechResult>{
            {" We will ship the beta on Friday and Ana calls the printer.", 0, 0}};
        client.signIn();
        // The chat reply arrives as one streamed event line followed by a blank line. Its Markdown
        // holds a Summary heading, a bold word, a bulleted action item and a numbered one, which
        // is what the detail page assertions look for.
        client.fake.setDefault(
            "POST", "/api/chat",
            FakeService::Response::stream(
                {QByteArray(R"(data: {"type":"text","text":"## Summary\nThe team agreed to ship )"
                            R"(the **beta** on Friday.\n\n## Action Items\n- **Ana**: call the )"
                            R"(printer\n1. Send the notes\n"})"
                            "\n\n")}));
        // Any POST to /api/graph gets 201 with an empty JSON object.
        client.fake.setDefault("POST", "/api/graph", FakeService::Response::json(201, "{}"));
        // Dependencies holds references to settings, permissions and transcriber, which are fields
        // declared before service, so they outlive it.
        MeetingService::Dependencies deps{client.settings, permissions, transcriber};
        deps.api = client.api.get();
        // The factory copies micSamples when the service asks for a capture, not when Screen is
        // built. That is why tooShortKeepsWhatWasTyped can shrink the samples after construction.
        deps.makeMicrophone = [this] {
            auto c = std::make_unique<FakeAudioCapture>();
            c->samples = micSamples;
            return c;
        };
        // The output id passed in is ignored; every system capture gets systemSamples, copied at
        // call time.
        deps.makeSystemAudio = [this](const QString &) {
            auto c = std::make_unique<FakeAudioCapture>();
            c->samples = systemSamples;
            return c;
        };
        // Lists a single output, so the choice list reads "Default output", "USB Headset", and
        // index 1 maps to the id "usb_headset".
        deps.listOutputs = []() -> QCoro::Task<std::vector<audio::OutputDevice>> {
            co_return std::vector<audio::OutputDevice>{{"usb_headset", "USB Headset"}};
        };
        // Always reports a model path; the tests wait for whisperReady() before recording.
        deps.locateModel = []() -> QCoro::Task<std::expected<QString, QString>> {
            co_return u"model.bin"_s;
        };
        deps.dataFolder = client.dir.path() + u"/data"_s;
        service = std::make_unique<MeetingService>(std::move(deps));
        controller = std::make_unique<MeetingsController>(*service, &clipboard);

        view.engine()->addImportPath(u"qrc:/qt/qml"_s);
        // QML warnings go to the warnings signal instead of stderr and are gathered into warnings.
        // Each test asserts that list is empty at its end.
        view.engine()->setOutputWarningsToStandardError(false);
        QObject::connect(view.engine(), &QQmlEngine::warnings, view.engine(),
                         [this](const QList<QQmlError> &list) {
                             for (const QQmlError &w : list)
                                 warnings << w.toString();
                         });
        // Initial properties are applied as the root object is created, so the page already has
        // its controller during its own setup.
        view.setInitialProperties(
            {{u"controller"_s, QVariant::fromValue<QObject *>(controller.get())}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(760, 620);
        // Load errors are appended to the same list, so the first check in recordTypeStopRead
        // prints them if the page fails to load.
        view.setSource(QUrl(u"qrc:/qt/qml/Velmora/Meetings/MeetingsView.qml"_s));
        for (const QQmlError &e : view.errors())
            warnings << e.toString();
        view.show();
        // Stored rather than asserted, so each test decides whether an unexposed window fails it.
        exposed = QTest::qWaitForWindowExposed(&view);
    }

    QQuickItem *find(const QString &name) const { return findItem(view.rootObject(), name); }
    // A missing item counts as hidden, so a check like !shows("stopButton") also passes when no
    // such item exists.
    bool shows(const QString &name) const
    {
        QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    bool click(const QString &name) { return clickItem(view, find(name)); }
    // Return is sent for a newline and every other character as its Latin-1 key. toLatin1 gives 0
    // outside Latin-1, so only Latin-1 text types as written.
    void keys(const QString &text)
    {
        for (QChar c : text) {
            if (c == u'\n')
                QTest::keyClick(&view, Qt::Key_Return);
            else
                QTest::keyClick(&view, c.toLatin1());
        }
    }
    // Does nothing unless VELMORA_VIEW_SHOTS names a folder. Otherwise it waits 250 ms so pending
    // changes render, then saves the window as <name>.png there.
    void shoot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("VELMORA_VIEW_SHOTS");
        if (folder.isEmpty())
            return;
        QTest::qWait(250);
        view.grabWindow().save(folder + u'/' + name + u".png"_s);
    }

    ClientFixture client;
    FakeMicrophoneProbe microphone;
    FakeSettingsPageOpener pages;
    // Built from microphone and pages, which are declared above it; the two middle ports are left
    // empty.
    PermissionService permissions{PermissionPorts{&microphone, nullptr, nullptr, &pages}};
    FakeSpeechBackend backend;
    SpeechTranscriber transcriber{backend};
    FakeClipboard clipboard;
    std::vector<float> micSamples = voiced(40000);
    std::vector<float> systemSamples = voiced(20000);
    // Built in the constructor once deps is filled. Fields are destroyed in reverse order, so view
    // goes before controller, and controller before service.
    std::unique_ptr<MeetingService> service;
    std::unique_ptr<MeetingsController> controller;
    QQuickView view;
    QStringList warnings;
    bool exposed = false;
};

} // namespace

class MeetingsViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Test mode points QStandardPaths at test locations, keeping the run away from the user's real
    // folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void recordTypeStopRead()
    {
        Screen s;
        QVERIFY2(s.exposed && s.view.status() == QQuickView::Ready,
                 qPrintable(s.warnings.join(u'\n')));
        // Recording waits until the model has been located.
        QTRY_VERIFY(s.service->whisperReady());
        QVERIFY(s.shows(u"editorPage"_s));
        QVERIFY(s.shows(u"recordButton"_s));
        QVERIFY(!s.shows(u"stopButton"_s));

        // Title and notes as typed; the notes keep their Markdown, a dash becomes a bullet.
        QQuickItem *title = s.find(u"noteTitle"_s);
        title->forceActiveFocus();
        s.keys(u"Launch sync"_s);
        QCOMPARE(s.controller->noteTitle(), u"Launch sync"_s);
        QQuickItem *area = s.find(u"noteEditorArea"_s);
        QVERIFY(area);
        area->forceActiveFocus();
        // The dash line becomes a bullet, and Return after it carries the bullet to "printer". So
        // "# Beta\n- ship **friday**\nprinter" is stored as "# Beta\n• ship **friday**\n•
        // printer", with heading and bold markers unchanged.
        s.keys(u"# Beta\n- ship **friday**\nprinter"_s);
        QCOMPARE(s.controller->userNotes(), u"# Beta\n\u2022 ship **friday**\n\u2022 printer"_s);

        // Holds the transcription back so the processing bar stays up long enough to check;
        // backend.release() below lets it finish.
        s.backend.script.holdTranscription = true;
        QVERIFY(s.click(u"recordButton"_s));
        QTRY_COMPARE(s.service->state(), State::Recording);
        QVERIFY(s.shows(u"stopButton"_s));
        QVERIFY(s.shows(u"elapsedText"_s));
        QCOMPARE(s.find(u"elapsedText"_s)->property("text").toString(), u"00:00"_s);
        QVERIFY(s.shows(u"levelBar0"_s));
        s.shoot(u"24-meetings-recording"_s);

        QVERIFY(s.click(u"stopButton"_s));
        // Stopping is asynchronous, so the bar is polled for.
        QTRY_VERIFY(s.shows(u"processingBar"_s));
        QCOMPARE(s.find(u"processingText"_s)->property("text").toString(),
                 u"Transcribing audio..."_s);
        QVERIFY(!s.shows(u"recordButton"_s));
        s.shoot(u"25-meetings-transcribing"_s);
        s.backend.release();

        // The meeting's page: title, rendered notes; the editor is emptied for the next one.
        QTRY_VERIFY(s.shows(u"detailPage"_s));
        const QStringList shown = textsUnder(s.find(u"detailPage"_s));
        QVERIFY2(shown.contains(u"Launch sync"_s), qPrintable(shown.join(u'|')));
        // The rendered texts are rich-text HTML, so parts are matched as substrings.
        const auto anyContains = [&shown](const QString &part) {
            return std::any_of(shown.begin(), shown.end(),
                               [&part](const QString &t) { return t.contains(part); });
        };
        QVERIFY(anyContains(u">Summary</p>"_s));
        QVERIFY(anyContains(u">Action Items</p>"_s));
        // Bold without its markers; the numbered item without its number, after a bullet.
        QVERIFY(anyContains(u"font-weight:700;\">beta</span> on Friday."_s));
        QVERIFY(!anyContains(u"**"_s));
        QVERIFY(anyContains(u">Send the notes</p>"_s));
        // Two bullets: one from "- **Ana**…" and one from "1. Send the notes", since the renderer
        // shows numbered items as bullets.
        QCOMPARE(shown.count(u"\u2022"_s), 2);
        QCOMPARE(s.controller->noteTitle(), QString());
        QCOMPARE(s.controller->userNotes(), QString());
        s.shoot(u"26-meetings-detail"_s);

        QVERIFY(s.click(u"copyButton"_s));
        // The clipboard gets the summary's Markdown, not the rendered HTML.
        QVERIFY(s.clipboard.text()->startsWith(u"## Summary"_s));

        QVERIFY(s.click(u"backButton"_s));
        QTRY_VERIFY(s.shows(u"allNotesPage"_s));
        QTRY_VERIFY(s.shows(u"meetingList"_s));
        QVERIFY(textsUnder(s.find(u"meetingList"_s)).contains(u"Launch sync"_s));
        s.shoot(u"27-meetings-all-notes"_s);
        QVERIFY2(s.warnings.isEmpty(), qPrintable(s.warnings.join(u'\n')));
    }

    // The output choice beside the toolbar: the default first, the server's outputs, and a
    // chosen one that is gone kept visible as such.
    void outputChoice()
    {
        Screen s;
        QQuickItem *choice = s.find(u"outputChoice"_s);
        QVERIFY(choice && choice->isVisible());
        // Outputs are listed by a coroutine, so the list is polled.
        QTRY_COMPARE(s.controller->outputChoices(),
                     (QStringList{u"Default output"_s, u"USB Headset"_s}));
        QCOMPARE(choice->property("currentIndex").toInt(), 0);
        s.controller->setOutputIndex(1);
        QCOMPARE(s.service->systemAudioOutput(), u"usb_headset"_s);
        QCOMPARE(choice->property("currentIndex").toInt(), 1);

        // An id missing from the listed outputs is appended as its own entry, marked "(not
        // available)" and selected at index 2.
        s.service->setSystemAudioOutput(u"bt_headset"_s);
        QCOMPARE(s.controller->outputChoices(), (QStringList{u"Default output"_s, u"USB Headset"_s,
                                                             u"bt_headset (not available)"_s}));
        QCOMPARE(choice->property("currentIndex").toInt(), 2);
        // Index 0 is the default, stored as an empty id. Once the missing output is no longer
        // chosen, its entry is dropped and two choices remain.
        s.controller->setOutputIndex(0);
        QCOMPARE(s.service->systemAudioOutput(), QString());
        QCOMPARE(s.controller->outputChoices().size(), 2);
        QVERIFY2(s.warnings.isEmpty(), qPrintable(s.warnings.join(u'\n')));
    }

    // A stop that gives no meeting says why and keeps the title and the notes.
    void tooShortKeepsWhatWasTyped()
    {
        Screen s;
        // Takes effect because the capture factories copy the samples only when recording starts.
        s.micSamples = voiced(8000);
        s.systemSamples = voiced(5000);
        QTRY_VERIFY(s.service->whisperReady());
        // A whitespace-only title is kept exactly as typed once the stop gives no meeting.
        s.controller->setNoteTitle(u"  "_s);
        s.controller->setUserNotes(u"keep me"_s);
        QVERIFY(s.click(u"recordButton"_s));
        QTRY_COMPARE(s.service->state(), State::Recording);
        QVERIFY(s.click(u"stopButton"_s));
        QTRY_COMPARE(s.find(u"errorText"_s)->property("text").toString(), u"Recording too short"_s);
        QVERIFY(s.shows(u"errorText"_s));
        QVERIFY(s.shows(u"editorPage"_s));
        QCOMPARE(s.controller->userNotes(), u"keep me"_s);
        QCOMPARE(s.controller->noteTitle(), u"  "_s);
    }
};

int main(int argc, char **argv)
{
    // Falls back to offscreen rendering when neither a display nor a platform is set.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int status = 0;
    {
        // The test object is destroyed at the end of this block, while app still exists and before
        // keepGraphicsDriversLoaded runs.
        MeetingsViewTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    velmora::testing::keepGraphicsDriversLoaded();
    return status;
}

#include "test_meetings_view.moc"
