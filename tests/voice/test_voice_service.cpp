// Dictation end to end on fakes: the microphone check, the engine states and the capture
// failures with their messages; the length and silence gates; transcription, the tone rewrite
// through the (fake) service, the clipboard, the paste chord and the history entry; the audio
// file kept on failure and removed after the paste; and a newer recording surviving an older
// job.
#include "appstate/tone_state.h"
#include "backend/cancellable_wait.h"
#include "client_fixture.h"
#include "fakes/fake_audio_capture.h"
#include "fakes/fake_desktop_ports.h"
#include "fakes/fake_paste_keys.h"
#include "fakes/fake_permission_probes.h"
#include "fakes/fake_speech_engine.h"
#include "platform/permission_probes/permission_service.h"
#include "voice/dictation_settings.h"
#include "voice/speech_language.h"
#include "voice/speech_transcriber.h"
#include "voice/voice_service.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>
#include <thread>

using namespace velmora;
using namespace Qt::StringLiterals;
using velmora::testing::ClientFixture;
using velmora::testing::FakeSpeechBackend;
using State = VoiceService::State;
using Mode = VoiceService::Mode;

namespace {

// A sine stepping 0.06 radians per sample. Its RMS is about amplitude/√2: 0.3 gives about 0.212,
// and 0.001 gives 0.000707, the figure in the silence row's log line.
std::vector<float> voiced(std::size_t count, float amplitude = 0.3f)
{
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = amplitude * float(std::sin(double(i) * 0.06));
    return out;
}

// Each text becomes a segment with its other two fields zero; the service joins setUp's " Hello"
// and "world. " into "Hello world.", the text the tests expect.
std::vector<speech::SpeechResult> results(std::initializer_list<const char *> texts)
{
    std::vector<speech::SpeechResult> out;
    for (const char *t : texts)
        out.push_back(speech::SpeechResult{t, 0, 0});
    return out;
}

// A microphone check that answers after a moment, as the sound server does.
class SlowMicrophoneProbe final : public MicrophoneProbe
{
public:
    // The 20 ms sleep keeps the check pending across event-loop turns, so a key release can arrive
    // while it runs.
    QCoro::Task<bool> microphoneAvailable() override
    {
        auto wait = QCoro::sleepFor(std::chrono::milliseconds(20));
        co_await std::move(wait);
        co_return true;
    }
};

// A voice service on fakes. The microphone answers, the model loads, and every recording
// delivers `samples`; each may be changed before `make()`.
struct Rig
{
    // slowMicrophoneCheck is declared before permissions, so it is already set when permissions
    // picks its probe.
    explicit Rig(bool slowCheck = false) : slowMicrophoneCheck(slowCheck) { setUp(); }
    // A model still loading on a worker thread finishes before the transcriber and the backend
    // it uses go, and a model lookup that hangs ends with the rig, so that their coroutines end
    // instead of waiting past the end of the test.
    ~Rig()
    {
        // The service goes first so it stops using the transcriber; cancelling modelHang ends a
        // hanging lookup; then loading gets up to 30 s to finish before backend and transcriber
        // are destroyed.
        service.reset();
        modelHang->cancel();
        QTest::qWaitFor([this] { return !transcriber.isLoading(); }, 30000);
    }

    bool slowMicrophoneCheck;
    ClientFixture client;
    FakeMicrophoneProbe microphone;
    SlowMicrophoneProbe slowMicrophone;
    FakeSettingsPageOpener pages;
    // Only the microphone probe and the settings-page opener are supplied.
    PermissionService permissions{PermissionPorts{
        slowMicrophoneCheck ? static_cast<MicrophoneProbe *>(&slowMicrophone) : &microphone,
        nullptr, nullptr, &pages}};
    FakeSpeechBackend backend;
    // backend is declared first, so it outlives the transcriber that holds it.
    SpeechTranscriber transcriber{backend};
    FakeClipboard clipboard;
    FakePasteKeys paste;
    ToneState tones{client.settings, *client.api};
    // At 16000 samples a second, one second of audio.
    std::vector<float> samples = voiced(16000);
    // When set, every capture made afterwards fails with this error.
    std::optional<audio::AudioError> captureFailure;
    std::optional<QString> modelFailure;
    // When true, each model lookup waits up to 60 s on modelHang before going on.
    bool modelHangs = false;
    std::shared_ptr<Cancellation> modelHang = std::make_shared<Cancellation>();
    QString recordings = client.dir.path() + u"/recordings"_s;
    QStringList lines;
    QStringList messages; // every error message, in order
    int captures = 0;
    FakeAudioCapture *capture = nullptr; // the latest, while the service holds it
    // Lets a test show that a failed model load is tried again when recording starts.
    int modelLookups = 0;
    std::unique_ptr<VoiceService> service;

    void setUp()
    {
        microphone.available = true;
        backend.script.results = results({" Hello", "world. "});
        // Every tone request answers 200 with a rewrite unless a test replaces this default.
        client.fake.setDefault(
            "POST", "/api/tone",
            testing::FakeService::Response::json(200, R"({"text":"Rewritten."})"));
    }

    VoiceService &make()
    {
        VoiceService::Dependencies deps{client.settings, permissions, transcriber, clipboard};
        // Called at each recording start; it copies the rig's current samples and failure, so
        // changes made between recordings apply to the next capture.
        deps.makeCapture = [this] {
            ++captures;
            auto made = std::make_unique<FakeAudioCapture>();
            made->samples = samples;
            made->failure = captureFailure;
            capture = made.get();
            return made;
        };
        deps.locateModel = [this]() -> QCoro::Task<std::expected<QString, QString>> {
            ++modelLookups;
            if (modelHangs) {
                auto wait = sleepFor(std::chrono::seconds(60), modelHang);
                // A false result from the wait ends the lookup with "Cancelled.".
                if (!co_await std::move(wait))
                    co_return std::unexpected(u"Cancelled."_s);
            }
            if (modelFailure)
                co_return std::unexpected(*modelFailure);
            co_return u"model.bin"_s;
        };
        deps.recordingsFolder = recordings;
        deps.paste = &paste;
        deps.api = client.api.get();
        deps.tones = &tones;
        deps.log = [this](const QString &line) { lines.append(line); };
        // Zero delays let paste, key pauses and clipboard restore run without timed waits.
        deps.pasteDelay = deps.pasteKeyPause = deps.restoreClipboardDelay =
            std::chrono::milliseconds(0);
        service = std::make_unique<VoiceService>(std::move(deps));
        // Each change of the error message is appended, so a test can read the first one after a
        // start.
        QObject::connect(service.get(), &VoiceService::errorMessageChanged, service.get(),
                         [this] { messages.append(service->errorMessage()); });
        return *service;
    }

    // Makes the service, waits for its model, records once and waits until idle again.
    bool dictate(Mode mode = Mode::Transcribe)
    {
        if (!service)
            make();
        // The model has to be ready first, or startRecording would be refused.
        if (!QTest::qWaitFor([&] { return service->whisperReady(); }))
            return false;
        service->startRecording(mode);
        // Stopping at once hands the capture's prepared samples to the service.
        service->stopRecording();
        // Returns false if the service is not both idle and no longer busy within the wait.
        return QTest::qWaitFor(
            [&] { return service->state() == State::Idle && !service->isBusy(); });
    }

    // Only files: an unfinished or kept recording shows up here until it is removed.
    QStringList recordingFiles() const { return QDir(recordings).entryList(QDir::Files); }
};

} // namespace

Q_DECLARE_METATYPE(velmora::audio::AudioError::Kind)

class VoiceServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt's test mode points standard locations at test folders, away from the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void refusedStartsSayWhy_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        QTest::newRow("microphone missing")
            << "microphone"
            << "Microphone permission required. Check System Settings > Privacy & Security > "
               "Microphone.";
        QTest::newRow("model still loading") << "loading"
                                             << "Whisper model is still downloading...";
        QTest::newRow("model failed to load") << "load failed"
                                              << "Whisper model not loaded. Restarting download...";
        QTest::newRow("sound server refuses") << "server"
                                              << "Failed to start audio: Refused.";
        QTest::newRow("no microphone device")
            << "no device"
            << "Microphone not accessible. Try: System Settings > Privacy & Security > Microphone "
               "\u2014 toggle Velmora off then on, and restart the app.";
    }

    void refusedStartsSayWhy()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        Rig rig;
        // Each row sets just the one fault it names; the others stay at the working defaults.
        rig.microphone.available = situation != u"microphone";
        rig.modelHangs = situation == u"loading";
        if (situation == u"load failed")
            rig.modelFailure = u"The model file is damaged."_s;
        if (situation == u"server")
            rig.captureFailure = audio::AudioError{audio::AudioError::Kind::Failed, "Refused."};
        if (situation == u"no device")
            rig.captureFailure = audio::AudioError{audio::AudioError::Kind::NoDevice, "None."};
        VoiceService &service = rig.make();
        // A failed load is reported when it happens, and loading stops.
        if (situation == u"load failed") {
            QTRY_COMPARE(service.errorMessage(),
                         u"Failed to load Whisper model: The model file is damaged."_s);
            QVERIFY(!service.whisperLoading());
        } else if (situation != u"loading") {
            // In the "loading" row the lookup hangs, so the model is never ready and the wait is
            // skipped.
            QTRY_VERIFY(service.whisperReady());
        }
        const int lookupsBefore = rig.modelLookups;
        // Cleared so that the first message after this point is the one from the start.
        rig.messages.clear();

        service.startRecording(Mode::Transcribe);
        // The refusal can come after the asynchronous permission check, hence the retrying wait.
        QTRY_VERIFY(!rig.messages.isEmpty());
        QCOMPARE(rig.messages.constFirst(), message);
        QCOMPARE(service.state(), State::Idle);
        QVERIFY(rig.recordingFiles().isEmpty());
        if (situation == u"microphone")
            QCOMPARE(rig.pages.opened.size(), 1); // the sound settings, to pick a microphone
        if (situation == u"no device")
            QVERIFY(!service.microphoneGranted());
        if (situation == u"load failed") // the load is tried again
            QCOMPARE(rig.modelLookups, lookupsBefore + 1);
    }

    void shortAndSilentRecordingsEndQuietly_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<float>("amplitude");
        QTest::addColumn<bool>("transcribed");
        QTest::addColumn<QString>("lastLine");
        // 1600 samples (0.1 s) is still too short; one sample more is transcribed.
        QTest::newRow("1600 samples are too short")
            << 1600 << 0.3f << false << "[VoiceService] Too short, going idle";
        QTest::newRow("1601 samples are transcribed")
            << 1601 << 0.3f << true << "[VoiceService] Transcription: Hello world.";
        // Matched as a prefix, since the logged RMS goes on past these digits.
        QTest::newRow("silence is not transcribed")
            << 16000 << 0.001f << false << "[VoiceService] Audio too quiet (RMS: 0.000707";
    }

    void shortAndSilentRecordingsEndQuietly()
    {
        QFETCH(int, count);
        QFETCH(float, amplitude);
        QFETCH(bool, transcribed);
        QFETCH(QString, lastLine);
        Rig rig;
        rig.backend.script.results = results({"Hello world."});
        rig.samples = voiced(std::size_t(count), amplitude);
        rig.make();
        QTRY_VERIFY(rig.service->whisperReady());
        // Measured after the model is ready, so the load's warm-up transcription is not counted.
        const int before = rig.backend.transcriptions;
        QVERIFY(rig.dictate());
        QCOMPARE(rig.backend.transcriptions - before, transcribed ? 1 : 0);
        QVERIFY(std::any_of(rig.lines.begin(), rig.lines.end(),
                            [&](const QString &line) { return line.startsWith(lastLine); }));
        // Too short or too quiet ends without an error.
        QVERIFY(!rig.service->hasError());
        QCOMPARE(rig.service->history().entries().size(), transcribed ? 1u : 0u);
        // Nothing to keep: the audio file is gone either way.
        QTRY_VERIFY(rig.recordingFiles().isEmpty());
    }

    void dictationIsRewrittenPastedAndRecorded_data()
    {
        QTest::addColumn<QString>("tone");
        QTest::addColumn<int>("toneStatus"); // 0: connection dropped
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("original"); // empty: none
        // No tone: no request, the plain transcript is pasted and no original is kept.
        QTest::newRow("no tone") << "" << 200 << "Hello world."
                                 << "";
        QTest::newRow("tone") << "flow" << 200 << "Rewritten."
                              << "Hello world.";
        // A failed rewrite pastes the transcript but still records it as the original.
        QTest::newRow("tone service fails") << "flow" << 500 << "Hello world."
                                            << "Hello world.";
        QTest::newRow("tone service unreachable") << "flow" << 0 << "Hello world."
                                                  << "Hello world.";
    }

    void dictationIsRewrittenPastedAndRecorded()
    {
        QFETCH(QString, tone);
        QFETCH(int, toneStatus);
        QFETCH(QString, pasted);
        QFETCH(QString, original);
        Rig rig;
        rig.tones.setAvailableTones(builtInTones());
        // An empty id selects no tone, as the next check confirms.
        rig.tones.selectToneById(tone);
        QCOMPARE(rig.tones.selectedToneId(), tone);
        if (toneStatus == 0) {
            // The fake server closes the connection without answering.
            testing::FakeService::Response dropped;
            dropped.dropConnection = true;
            rig.client.fake.setDefault("POST", "/api/tone", dropped);
        } else if (toneStatus != 200) {
            rig.client.fake.setDefault("POST", "/api/tone",
                                       testing::FakeService::Response::json(toneStatus, "{}"));
        }
        QVERIFY(rig.dictate());

        QCOMPARE(rig.clipboard.content, std::optional<QString>(pasted));
        // The fake's window class is unset, which gives the plain ctrl+v chord.
        QTRY_COMPARE(rig.paste.chords, QStringList{u"ctrl+v"_s});
        QCOMPARE(rig.service->currentTranscript(), pasted);
        QCOMPARE(rig.service->history().entries().size(), 1u);
        const TranscriptionEntry &entry = rig.service->history().entries().front();
        QCOMPARE(entry.text, pasted);
        QCOMPARE(entry.wordCount, wordCount(pasted));
        // value_or maps "no original" to the empty string of those rows.
        QCOMPARE(entry.originalText.value_or(QString()), original);
        QVERIFY(!entry.aiResponse);
        QVERIFY(entry.durationSeconds >= 0);
        QVERIFY(!rig.service->hasError()); // a failed rewrite is not an error
        QTRY_VERIFY(rig.recordingFiles().isEmpty());

        const auto requests = rig.client.fake.requestsTo("POST", "/api/tone");
        // (Qt sends a request again once when the connection drops.)
        QCOMPARE(requests.isEmpty(), tone.isEmpty());
        if (!tone.isEmpty()) {
            const QJsonObject body = QJsonDocument::fromJson(requests[0].body).object();
            QCOMPARE(body.value("text"_L1).toString(), u"Hello world."_s);
            // The tone is sent as the selected tone's prompt, not its id.
            QCOMPARE(body.value("tone"_L1).toString(), rig.tones.selectedTone()->prompt);
            // The client is in local mode: the service's own credential, no token of a user.
            QCOMPARE(requests[0].header("authorization"), "Bearer " + rig.client.fake.key());
        }
    }

    // The spoken language setting goes to the engine with every recording, dictation and
    // voice command alike. On automatic each recording is detected afresh (the next one may be
    // in another language), so the language heard first is not kept.
    void spokenLanguageReachesTheEngine_data()
    {
        QTest::addColumn<QString>("setting"); // empty: never set
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("asked");
        QTest::newRow("unset") << "" << Mode::Transcribe << "auto";
        QTest::newRow("automatic") << "auto" << Mode::Transcribe << "auto";
        QTest::newRow("German") << "de" << Mode::Transcribe << "de";
        QTest::newRow("German, voice command") << "de" << Mode::AiCommand << "de";
        // A value that is not a known language falls back to automatic.
        QTest::newRow("unknown value") << "../de" << Mode::Transcribe << "auto";
    }

    void spokenLanguageReachesTheEngine()
    {
        QFETCH(QString, setting);
        QFETCH(Mode, mode);
        QFETCH(QString, asked);
        Rig rig;
        // The engine reports French; if the service kept it, the second recording would ask for
        // "fr".
        rig.backend.script.detectedLanguage = "fr";
        if (!setting.isEmpty())
            rig.client.settings.setValue(QString::fromLatin1(kSpeechLanguageSetting), setting);
        // Two recordings, so any language carried over from the first would show in the second.
        QVERIFY(rig.dictate(mode));
        QVERIFY(rig.dictate(mode));
        const auto calls = rig.backend.calls();
        QCOMPARE(calls.size(), 2u);
        for (const speech::TranscribeOptions &options : calls)
            QCOMPARE(QString::fromStdString(options.language), asked);
    }

    void pasteChordFollowsTheWindow_data()
    {
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("chord");
        QTest::newRow("editor") << "Gedit"
                                << ""
                                << "ctrl+v";
        QTest::newRow("gnome terminal") << "Gnome-terminal"
                                        << "auto"
                                        << "ctrl+shift+v";
        QTest::newRow("konsole") << "konsole"
                                 << ""
                                 << "ctrl+shift+v";
        QTest::newRow("kitty") << "kitty"
                               << ""
                               << "ctrl+shift+v";
        // No window class gives the plain chord.
        QTest::newRow("unknown window") << ""
                                        << ""
                                        << "ctrl+v";
        // An explicit chord beats the terminal's own.
        QTest::newRow("user's choice wins") << "Gnome-terminal"
                                            << "ctrl+v"
                                            << "ctrl+v";
        QTest::newRow("shift insert") << "Firefox"
                                      << "shift+Insert"
                                      << "shift+Insert";
        // An unknown choice is treated as automatic, and this class is taken for a terminal.
        QTest::newRow("unknown choice is auto") << "XTerm-like terminal"
                                                << "alt+v"
                                                << "ctrl+shift+v";
    }

    void pasteChordFollowsTheWindow()
    {
        QFETCH(QString, windowClass);
        QFETCH(QString, choice);
        QFETCH(QString, chord);
        QCOMPARE(pasteChordFor(windowClass, choice), chord);
    }

    void pasteUsesTheFocusedWindowAndMayRestoreTheClipboard()
    {
        Rig rig;
        // The focused window is a terminal, so the chord must become ctrl+shift+v.
        rig.paste.windowClass = u"Gnome-terminal"_s;
        rig.clipboard.content = u"what was there"_s;
        rig.client.settings.setValue(QString::fromLatin1(kRestoreClipboardSetting), true);
        QVERIFY(rig.dictate());
        QTRY_COMPARE(rig.paste.chords, QStringList{u"ctrl+shift+v"_s});
        // Restoring follows the paste, so it is awaited.
        QTRY_COMPARE(rig.clipboard.content, std::optional<QString>(u"what was there"_s));
        // The history keeps the dictation, not the restored clipboard text.
        QCOMPARE(rig.service->history().entries().front().text, u"Hello world."_s);
    }

    void failedTranscriptionKeepsTheAudio()
    {
        Rig rig;
        // The warm-up during the load must succeed, so the failure is set only once the model is
        // ready.
        rig.backend.script.results = results({"warm"});
        rig.make();
        QTRY_VERIFY(rig.service->whisperReady());
        rig.backend.script.results = std::unexpected(speech::SpeechError{
            speech::SpeechError::Kind::TranscriptionFailed, "The decoder failed."});
        QVERIFY(rig.dictate());
        QCOMPARE(rig.service->errorMessage(), u"Transcription failed: The decoder failed."_s);
        QVERIFY(rig.paste.chords.isEmpty());
        QVERIFY(rig.service->history().entries().empty());
        // The failed recording's audio file is kept and listed.
        QCOMPARE(rig.service->pendingRecordings().size(), 1);
        const QString kept = rig.service->pendingRecordings().constFirst();
        QVERIFY(kept.endsWith(u".wav"_s));

        // "Transcribe again" once the engine works: into the history, and the file goes.
        rig.backend.script.results = results({"Saved after all."});
        // waitFor drives the returned task to the end on this thread.
        auto again = rig.service->transcribeAgain(kept);
        QCoro::waitFor(std::move(again));
        QCOMPARE(rig.service->history().entries().front().text, u"Saved after all."_s);
        // A second attempt also goes to the clipboard.
        QCOMPARE(rig.clipboard.content, std::optional<QString>(u"Saved after all."_s));
        QVERIFY(rig.service->pendingRecordings().isEmpty());
        QVERIFY(rig.recordingFiles().isEmpty());
    }

    void unfinishedRecordingsAreListedAndOnlyThoseAreTranscribed()
    {
        Rig rig;
        // The service is not made yet, so the folder is created here.
        QDir().mkpath(rig.recordings);
        // What a crash leaves: a recording never finished.
        auto part = audio::RecordingFile::create(rig.recordings.toStdString(), "dictation");
        QVERIFY(part.has_value());
        const std::vector<float> samples = voiced(8000);
        (*part)->write(samples);
        const QString path = QString::fromStdString((*part)->path().string());
        // Left as the crash left it: never finished, and kept reachable so that a leak check
        // does not count the object that stands for the crashed process.
        static audio::RecordingFile *crashed = nullptr;
        crashed = part->release();
        rig.make();
        // Unfinished files already in the folder are listed when the service is built.
        QCOMPARE(rig.service->pendingRecordings(), QStringList{path});
        QTRY_VERIFY(rig.service->whisperReady());

        // A path that is not listed is not read.
        auto other = rig.service->transcribeAgain(rig.client.dir.path() + u"/settings.ini"_s);
        QCoro::waitFor(std::move(other));
        // The unlisted path added nothing to the history.
        QVERIFY(rig.service->history().entries().empty());

        auto again = rig.service->transcribeAgain(path);
        QCoro::waitFor(std::move(again));
        QCOMPARE(rig.service->history().entries().size(), 1u);
        // After a successful second attempt the file is deleted.
        QVERIFY(!QFile::exists(path));
    }

    void soundServerGoingAwayEndsTheRecording_data()
    {
        QTest::addColumn<std::size_t>("captured");
        QTest::addColumn<bool>("kept");
        // 16000 samples (one second) are kept; 800 (0.05 s) are too few.
        QTest::newRow("a second of audio, kept") << std::size_t(16000) << true;
        QTest::newRow("too short to keep") << std::size_t(800) << false;
    }

    // The capture ends on its own (reported from the capture thread): the recording ends at
    // once with a message, its audio stays for "Transcribe again" and nothing is transcribed
    // or pasted; the key's release afterwards finds nothing to stop, and a late report from
    // that capture does not end the next recording.
    void soundServerGoingAwayEndsTheRecording()
    {
        QFETCH(std::size_t, captured);
        QFETCH(bool, kept);
        Rig rig;
        rig.samples = voiced(captured);
        rig.make();
        QTRY_VERIFY(rig.service->whisperReady());
        // The warm-up count, so any later transcription would show.
        const int warmUps = rig.backend.transcriptions;
        rig.service->startRecording(Mode::Transcribe);
        QCOMPARE(rig.service->state(), State::Recording);
        // The callback the capture uses to report that it ended by itself.
        const auto interrupt = rig.capture->interruption();
        QVERIFY(interrupt);
        const audio::AudioError gone{audio::AudioError::Kind::NoServer,
                                     "The sound server went away during the recording."};
        // Called from another thread and joined, as the capture thread would; the service's
        // reaction comes later, hence the waits.
        std::thread([&] { interrupt(gone); }).join();

        QTRY_COMPARE(rig.service->state(), State::Idle);
        QCOMPARE(rig.service->errorMessage(),
                 kept ? u"The sound server went away during the recording. The recording has "
                        u"stopped; its audio is kept on the Voice tab, with \"Transcribe "
                        u"again\"."_s
                      : u"The sound server went away during the recording. The recording has "
                        u"stopped."_s);
        QCOMPARE(rig.service->pendingRecordings().size(), kept ? 1 : 0);
        QCOMPARE(rig.recordingFiles().size(), kept ? 1 : 0);
        // No transcription beyond the warm-ups.
        QCOMPARE(rig.backend.transcriptions.load(), warmUps);
        QVERIFY(rig.paste.chords.isEmpty());
        QVERIFY(rig.service->history().entries().empty());

        rig.service->stopRecording(); // the key comes up
        // After the interruption the release finds no recording to stop.
        QCOMPARE(rig.lines.constLast(),
                 u"[VoiceService] stopRecording() guard failed, returning"_s);

        rig.service->startRecording(Mode::Transcribe);
        QCOMPARE(rig.service->state(), State::Recording);
        // The old capture's callback fires during a new recording and must be ignored.
        interrupt(gone);
        // Gives any queued handling of that late report time to run.
        QTest::qWait(50);
        QCOMPARE(rig.service->state(), State::Recording);
        rig.service->stopRecording();
        QTRY_VERIFY(rig.service->state() == State::Idle && !rig.service->isBusy());
    }

    void secondStartAndIdleStopAreIgnored()
    {
        Rig rig;
        rig.make();
        QTRY_VERIFY(rig.service->whisperReady());
        // A stop while idle only logs and returns.
        rig.service->stopRecording();
        QCOMPARE(rig.lines.constLast(),
                 u"[VoiceService] stopRecording() guard failed, returning"_s);
        rig.service->startRecording(Mode::Transcribe);
        QCOMPARE(rig.service->state(), State::Recording);
        // A second start while recording makes no capture and keeps the first mode.
        rig.service->startRecording(Mode::AiCommand);
        QCOMPARE(rig.captures, 1);
        QCOMPARE(rig.service->recordingMode(), Mode::Transcribe);
        rig.service->stopRecording();
        QTRY_COMPARE(rig.service->state(), State::Idle);
    }

    void newerRecordingSurvivesAnOlderJob()
    {
        Rig rig;
        rig.samples = voiced(20000); // not the warm-up's length, which is never held
        // Held transcriptions wait until backend.release().
        rig.backend.script.holdTranscription = true;
        rig.make();
        QTRY_VERIFY(rig.service->whisperReady());
        rig.service->startRecording(Mode::Transcribe);
        rig.service->stopRecording();
        // The first job is held, so the service stays in Transcribing.
        QCOMPARE(rig.service->state(), State::Transcribing);
        // A second dictation starts while the first is still being transcribed.
        rig.service->startRecording(Mode::Transcribe);
        QCOMPARE(rig.service->state(), State::Recording);
        // The older job now finishes into the history while the newer recording goes on.
        rig.backend.release();
        QTRY_COMPARE(rig.service->history().entries().size(), 1u);
        QTRY_VERIFY(!rig.service->isBusy());
        // The older job's end leaves the running recording in place.
        QCOMPARE(rig.service->state(), State::Recording);
        // ... and can still be stopped.
        rig.service->stopRecording();
        QTRY_COMPARE(rig.service->history().entries().size(), 2u);
        QTRY_COMPARE(rig.service->state(), State::Idle);
    }

    void releaseDuringTheMicrophoneCheckStops()
    {
        // The microphone check takes 20 ms, long enough for a release to arrive during it.
        Rig rig(true);
        rig.make();
        QTRY_VERIFY(rig.service->whisperReady());
        // The key comes up while the microphone is being checked: the stop is kept and applied
        // once the recording runs.
        auto start = rig.service->startRecordingAndWait(Mode::Transcribe);
        QCOMPARE(rig.service->state(), State::Idle);
        rig.service->stopRecording();
        QCoro::waitFor(std::move(start));
        // The capture still starts once; the pending stop then ends it and the audio is
        // transcribed.
        QCOMPARE(rig.captures, 1);
        QTRY_COMPARE(rig.service->state(), State::Idle);
        QTRY_COMPARE(rig.service->history().entries().size(), 1u);
    }
};

QTEST_GUILESS_MAIN(VoiceServiceTest)
#include "test_voice_service.moc"
