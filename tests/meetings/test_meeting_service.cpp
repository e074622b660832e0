// The meeting recorder end to end on fakes: every refusal and failure with its message, the
// length gate, the single pass and the pieces (also transcribed while recording, with the same
// result), the notes from the (fake) agent and the fallback, the memory upload, the store with
// its cap, and nothing lost: the typed notes and the audio of a recording cut off by a crash
// come back at the next start.
#include "client_fixture.h"
#include "fakes/fake_audio_capture.h"
#include "fakes/fake_desktop_ports.h"
#include "fakes/fake_permission_probes.h"
#include "local_service.h"
#include "meetings/meeting_service.h"
#include "platform/audio/wav_file.h"
#include "platform/permission_probes/permission_service.h"
#include "voice/speech_language.h"
#include "voice/speech_transcriber.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <QCoroTask>
#include <QElapsedTimer>

#include <qcoro/qcorotimer.h>

#include <cmath>
#include <mutex>
#include <set>

using namespace velmora;
using namespace Qt::StringLiterals;
using velmora::testing::ClientFixture;
using velmora::testing::FakeService;
using velmora::testing::LocalService;
using State = MeetingService::State;

namespace {

// A speech engine whose text names the piece it was given: its length and a checksum of its
// samples, so that two runs over the same audio cut the same way give the same transcript.
// Calls listed in `failCalls` (counted from 1, the warm-up pass excluded) fail, those in
// `silentCalls` hear nothing. Left to detect the language, it hears German.
class PieceEngine final : public speech::SpeechBackend
{
public:
    std::mutex mutex;
    std::vector<std::size_t> sizes;
    std::vector<std::string> languages; // asked for, call by call
    std::vector<bool> timestamps;       // whether segment times were asked for, call by call
    std::set<int> failCalls;
    std::set<int> silentCalls;
    bool failAll = false;
    bool silent = false;

    std::expected<std::shared_ptr<speech::SpeechModel>, speech::SpeechError>
    loadModel(const std::filesystem::path &) override
    {
        return std::make_shared<Model>(*this);
    }

private:
    struct Engine final : speech::SpeechEngine
    {
        explicit Engine(PieceEngine &o) : owner(o) {}
        PieceEngine &owner;
        std::expected<std::vector<speech::SpeechResult>, speech::SpeechError>
        transcribe(std::span<const float> samples, std::stop_token,
                   const speech::TranscribeOptions &options) override
        {
            if (samples.size() == speech::kSampleRate && samples[0] == 0.0f &&
                samples.back() == 0.0f &&
                std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; }))
                return std::vector<speech::SpeechResult>{}; // the warm-up pass
            std::lock_guard lock(owner.mutex);
            owner.sizes.push_back(samples.size());
            owner.languages.push_back(options.language);
            owner.timestamps.push_back(options.timestamps);
            const int call = int(owner.sizes.size());
            if (owner.failAll || owner.failCalls.contains(call))
                return std::unexpected(speech::SpeechError{
                    speech::SpeechError::Kind::TranscriptionFailed, "Engine broke."});
            if (owner.silent || owner.silentCalls.contains(call))
                return std::vector<speech::SpeechResult>{{"  ", 0, 0}};
            const std::string heard = options.language == "auto" ? "de" : options.language;
            double sum = 0;
            for (std::size_t i = 0; i < samples.size(); ++i)
                sum += double(samples[i]) * double(i % 97 + 1);
            return std::vector<speech::SpeechResult>{
                {" n" + std::to_string(samples.size()), 0, 0, heard},
                {"s" + std::to_string(std::llround(sum * 1000)) + " ", 0, 0, heard}};
        }
    };
    struct Model final : speech::SpeechModel
    {
        explicit Model(PieceEngine &o) : owner(o) {}
        PieceEngine &owner;
        std::expected<std::unique_ptr<speech::SpeechEngine>, speech::SpeechError>
        createEngine() override
        {
            return std::make_unique<Engine>(owner);
        }
    };
};

// A capture the test feeds by hand, as a long recording arrives.
class ManualCapture final : public audio::AudioCapture
{
public:
    audio::SampleCollector *collector = nullptr;
    std::expected<audio::StreamFormat, audio::AudioError> start(audio::SampleCollector &c) override
    {
        collector = &c;
        c.begin(audio::kSpeechRate);
        return audio::StreamFormat{audio::kSpeechRate, 1};
    }
    void stop() override { collector = nullptr; }
    void push(const std::vector<float> &samples, std::size_t from, std::size_t count)
    {
        for (std::size_t at = from; at < from + count; at += audio::kBufferFrames)
            collector->push(std::span<const float>(samples).subspan(
                at, std::min<std::size_t>(audio::kBufferFrames, from + count - at)));
    }
};

std::vector<float> tone(std::size_t count, double step, float amplitude)
{
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = amplitude * float(std::sin(double(i) * step));
    return out;
}

QByteArray sse(std::initializer_list<const char *> events)
{
    QByteArray out;
    for (const char *e : events)
        out += QByteArray("data: ") + e + "\n\n";
    return out;
}

struct Rig
{
    // `serverUrl`: a real local service instead of the fake.
    explicit Rig(const QString &serverUrl = {}) : client(std::chrono::seconds(15), serverUrl)
    {
        microphone.available = true;
    }

    ClientFixture client;
    FakeMicrophoneProbe microphone;
    FakeSettingsPageOpener pages;
    PermissionService permissions{PermissionPorts{&microphone, nullptr, nullptr, &pages}};
    PieceEngine engine;
    SpeechTranscriber transcriber{engine};
    std::vector<float> micSamples = tone(48000, 0.05, 0.3f);
    std::vector<float> systemSamples = tone(40000, 0.11, 0.2f);
    std::optional<audio::AudioError> micFailure;
    std::optional<audio::AudioError> systemFailure;
    bool manual = false;
    ManualCapture *manualMic = nullptr;
    ManualCapture *manualSystem = nullptr;
    bool modelHangs = false;
    bool systemAudioAvailable = true;
    int systemCaptures = 0;
    // The outputs asked for, in order ("" is the default output), those that are gone, and
    // those the sound server lists.
    QStringList requestedOutputs;
    QSet<QString> missingOutputs;
    std::vector<audio::OutputDevice> listedOutputs;
    QString dataFolder = client.dir.path() + u"/data"_s;
    QStringList messages;
    std::unique_ptr<MeetingService> service;

    std::unique_ptr<audio::AudioCapture> capture(const std::vector<float> &samples,
                                                 const std::optional<audio::AudioError> &failure,
                                                 ManualCapture **manualOut)
    {
        if (manual && !failure) {
            auto c = std::make_unique<ManualCapture>();
            *manualOut = c.get();
            return c;
        }
        auto c = std::make_unique<FakeAudioCapture>();
        c->samples = samples;
        c->failure = failure;
        return c;
    }

    MeetingService &make()
    {
        MeetingService::Dependencies deps{client.settings, permissions, transcriber};
        deps.api = client.api.get();
        deps.makeMicrophone = [this] { return capture(micSamples, micFailure, &manualMic); };
        deps.makeSystemAudio = [this](const QString &output) {
            ++systemCaptures;
            requestedOutputs << output;
            if (missingOutputs.contains(output)) {
                auto gone = std::make_unique<FakeAudioCapture>();
                gone->failure = audio::AudioError{audio::AudioError::Kind::NoDevice, "Gone."};
                return std::unique_ptr<audio::AudioCapture>(std::move(gone));
            }
            return capture(systemSamples, systemFailure, &manualSystem);
        };
        deps.listOutputs = [this]() -> QCoro::Task<std::vector<audio::OutputDevice>> {
            std::vector<audio::OutputDevice> copy = listedOutputs; // co_return would move it
            co_return copy;
        };
        deps.locateModel = [this]() -> QCoro::Task<std::expected<QString, QString>> {
            if (modelHangs) {
                auto wait = QCoro::sleepFor(std::chrono::seconds(60));
                co_await std::move(wait);
            }
            co_return u"model.bin"_s;
        };
        deps.checkSystemAudio = [this]() -> QCoro::Task<bool> { co_return systemAudioAvailable; };
        deps.dataFolder = dataFolder;
        deps.tick = std::chrono::hours(1); // the test collects pieces itself
        deps.draftDelay = std::chrono::milliseconds(50);
        service = std::make_unique<MeetingService>(std::move(deps));
        QObject::connect(service.get(), &MeetingService::errorMessageChanged, service.get(),
                         [this] { messages.append(service->errorMessage()); });
        return *service;
    }

    MeetingService &ready()
    {
        MeetingService &s = service ? *service : make();
        if (!QTest::qWaitFor([&] { return s.whisperReady(); }))
            qWarning("model not ready");
        return s;
    }

    bool start()
    {
        auto run = ready().startRecordingAndWait();
        QCoro::waitFor(std::move(run));
        return service->state() == State::Recording;
    }

    std::optional<Meeting> stop(const QString &notes = {}, std::optional<QString> title = {})
    {
        auto run = service->stopRecording(notes, title);
        return QCoro::waitFor(std::move(run));
    }

    std::optional<Meeting> record(const QString &notes = {}, std::optional<QString> title = {})
    {
        if (!start())
            return std::nullopt;
        return stop(notes, title);
    }

    void signIn() { client.signIn(u"access-9"_s, u"refresh-9"_s); }

    QStringList storedFiles() const
    {
        return QDir(dataFolder + u"/meetings"_s).entryList({u"*.json"_s}, QDir::Files);
    }
    QStringList recordingFolders() const
    {
        return QDir(dataFolder + u"/meeting-recordings"_s)
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

// The transcript the engine gives for `mixed` cut as the stop cuts it.
QString expectedTranscript(const std::vector<float> &mixed)
{
    PieceEngine engine;
    QStringList texts;
    auto engineInstance = *(*engine.loadModel({}))->createEngine();
    const std::size_t piece = mixed.size() <= MeetingService::kSinglePassLimit
                                  ? mixed.size()
                                  : MeetingService::kPieceSize;
    for (std::size_t at = 0; at < mixed.size(); at += piece) {
        const auto n = std::min(piece, mixed.size() - at);
        auto results = engineInstance->transcribe(std::span<const float>(mixed).subspan(at, n));
        texts.append(QString::fromStdString(speech::joinResults(*results)));
    }
    return texts.join(u' ');
}

} // namespace

Q_DECLARE_METATYPE(velmora::audio::AudioError::Kind)

class MeetingServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void refusedStarts_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        QTest::newRow("microphone not authorised")
            << "microphone"
            << "Microphone permission required. Check System Settings > Privacy & Security > "
               "Microphone.";
        QTest::newRow("model still loading") << "loading"
                                             << "Speech model still loading...";
        QTest::newRow("no usable microphone")
            << "no device"
            << "Microphone not accessible. Try: System Settings > Privacy & Security > Microphone "
               "\u2014 toggle Velmora off then on, and restart the app.";
    }
    void refusedStarts()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        Rig rig;
        rig.microphone.available = situation != u"microphone";
        rig.modelHangs = situation == u"loading";
        if (situation == u"no device")
            rig.micFailure = audio::AudioError{audio::AudioError::Kind::UnusableFormat, "0 Hz"};
        MeetingService &service = rig.make();
        if (!rig.modelHangs)
            QTRY_VERIFY(service.whisperReady());
        auto start = service.startRecordingAndWait();
        QCoro::waitFor(std::move(start));
        QCOMPARE(service.errorMessage(), message);
        QCOMPARE(service.state(), State::Idle);
        // Nothing of the refused start keeps running or stays on disk.
        QCOMPARE(rig.systemCaptures, 0);
        QVERIFY(rig.recordingFolders().isEmpty());
        QVERIFY(!rig.stop());
    }

    // A microphone the sound server refuses still lets the meeting record what the computer
    // plays; a monitor that cannot be captured leaves the microphone alone and says so only
    // through the flag.
    void oneSourceMissing_data()
    {
        QTest::addColumn<bool>("micFails");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("systemFlag");
        QTest::newRow("microphone refused")
            << true << "Failed to start microphone: Refused." << true;
        QTest::newRow("system audio refused") << false << "" << false;
    }
    void oneSourceMissing()
    {
        QFETCH(bool, micFails);
        QFETCH(QString, message);
        QFETCH(bool, systemFlag);
        Rig rig;
        if (micFails)
            rig.micFailure = audio::AudioError{audio::AudioError::Kind::Failed, "Refused."};
        else
            rig.systemFailure = audio::AudioError{audio::AudioError::Kind::Failed, "No monitor."};
        QVERIFY(rig.start());
        QCOMPARE(rig.service->errorMessage(), message);
        QCOMPARE(rig.service->hasScreenCapturePermission(), systemFlag);
        const auto meeting = rig.stop();
        QVERIFY(meeting);
        // The transcript is that of the one source that ran, as it is.
        QCOMPARE(meeting->transcript,
                 expectedTranscript(micFails ? rig.systemSamples : rig.micSamples));
    }

    // The computer's sound comes from the chosen output; one that is gone at the start gives way
    // to the default output, named as the user knows it when the server listed it.
    void chosenOutput_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QStringList>("requested");
        QTest::addColumn<QString>("message");
        QTest::newRow("default output") << "" << true << QStringList{u""_s} << "";
        QTest::newRow("chosen output")
            << "usb_headset" << true << QStringList{u"usb_headset"_s} << "";
        QTest::newRow("chosen output gone")
            << "bt_headset" << true << QStringList{u"bt_headset"_s, u""_s}
            << "\u201cBluetooth Headset\u201d is not available: recording the default output "
               "instead.";
        QTest::newRow("gone, never listed")
            << "bt_headset" << false << QStringList{u"bt_headset"_s, u""_s}
            << "\u201cbt_headset\u201d is not available: recording the default output instead.";
    }
    void chosenOutput()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, listed);
        QFETCH(QStringList, requested);
        QFETCH(QString, message);
        Rig rig;
        rig.client.settings.setValue(u"velmora_meeting_system_audio_output"_s, chosen);
        rig.missingOutputs = {u"bt_headset"_s};
        if (listed)
            rig.listedOutputs = {{"usb_headset", "USB Headset"},
                                 {"bt_headset", "Bluetooth Headset"}};
        MeetingService &service = rig.ready();
        auto refresh = service.refreshOutputs();
        QCoro::waitFor(std::move(refresh));
        QCOMPARE(service.outputs(), rig.listedOutputs);
        QCOMPARE(service.systemAudioOutput(), chosen);
        QVERIFY(rig.start());
        QCOMPARE(rig.requestedOutputs, requested);
        QCOMPARE(service.errorMessage(), message);
        QVERIFY(service.hasScreenCapturePermission());
        // The choice stays for the next recordings.
        QCOMPARE(service.systemAudioOutput(), chosen);
        const auto meeting = rig.stop();
        QVERIFY(meeting);
        QCOMPARE(meeting->transcript,
                 expectedTranscript(MeetingService::mixAudio(rig.micSamples, rig.systemSamples)));
    }

    // Choosing another output during a recording takes the computer's sound from it at once;
    // the time between the two is silence, so the tracks stay aligned in the mix and on disk.
    void outputSwitchedWhileRecording()
    {
        Rig rig;
        rig.manual = true;
        rig.listedOutputs = {{"usb_headset", "USB Headset"}};
        QVERIFY(rig.start());
        const auto mic = tone(48000, 0.05, 0.3f);
        const auto before = tone(16000, 0.11, 0.2f);
        const auto after = tone(16000, 0.07, 0.25f);
        rig.manualMic->push(mic, 0, 24000);
        rig.manualSystem->push(before, 0, 16000);

        rig.service->setSystemAudioOutput(u"usb_headset"_s);
        QCOMPARE(rig.requestedOutputs, (QStringList{u""_s, u"usb_headset"_s}));
        QCOMPARE(rig.client.settings.value(u"velmora_meeting_system_audio_output"_s).toString(),
                 u"usb_headset"_s);
        rig.manualMic->push(mic, 24000, 24000);
        rig.manualSystem->push(after, 0, 16000);

        std::vector<float> system = before;
        system.resize(24000, 0.0f); // the moment without an output
        system.insert(system.end(), after.begin(), after.end());
        // On disk as in memory: a recording cut off now is recovered aligned.
        rig.service->collectPieces();
        const QDir folder(rig.dataFolder + u"/meeting-recordings/"_s + rig.recordingFolders()[0]);
        const QStringList files = folder.entryList({u"system-*"_s}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const auto onDisk = audio::readWav(folder.filePath(files[0]).toStdString());
        QVERIFY(onDisk);
        QCOMPARE(onDisk->samples, system);

        const auto meeting = rig.stop();
        QVERIFY(meeting);
        QCOMPARE(meeting->transcript, expectedTranscript(MeetingService::mixAudio(mic, system)));
        QVERIFY(rig.messages.isEmpty());
    }

    // The mix must be longer than one second; the engine's failures end as the user is told.
    void outcomes_data()
    {
        QTest::addColumn<int>("micCount");
        QTest::addColumn<int>("systemCount");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("meeting");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("exactly one second")
            << 16000 << 12000 << "" << false << QStringList{u"Recording too short"_s};
        QTest::newRow("one sample more") << 16001 << 0 << "" << true << QStringList{};
        QTest::newRow("system audio makes it long enough")
            << 100 << 16001 << "" << true << QStringList{};
        QTest::newRow("engine fails")
            << 48000 << 0 << "fail" << false
            << QStringList{u"Transcription failed"_s, u"Could not transcribe audio"_s};
        QTest::newRow("nothing heard")
            << 48000 << 0 << "silent" << false << QStringList{u"Could not transcribe audio"_s};
    }
    void outcomes()
    {
        QFETCH(int, micCount);
        QFETCH(int, systemCount);
        QFETCH(QString, engine);
        QFETCH(bool, meeting);
        QFETCH(QStringList, messages);
        Rig rig;
        rig.micSamples = tone(std::size_t(micCount), 0.05, 0.3f);
        rig.systemSamples = tone(std::size_t(systemCount), 0.11, 0.2f);
        rig.engine.failAll = engine == u"fail";
        rig.engine.silent = engine == u"silent";
        const auto result = rig.record();
        QCOMPARE(result.has_value(), meeting);
        QCOMPARE(rig.messages, messages);
        QCOMPARE(rig.service->state(), State::Idle);
        QCOMPARE(rig.service->meetings().size(), std::size_t(meeting ? 1 : 0));
        // Audio the engine failed on is kept to be transcribed again; the rest goes.
        QCOMPARE(rig.recordingFolders().size(), engine == u"fail" ? 1 : 0);
        QCOMPARE(rig.service->recoveredRecordings().size(), std::size_t(engine == u"fail"));
    }

    void secondStartWhileBusyIgnored()
    {
        Rig rig;
        rig.signIn();
        rig.client.fake.setDefault(
            "POST", "/api/chat",
            FakeService::Response::stream(
                {sse({R"({"type":"text","text":"## Summary\nOK"})"}), sse({R"({"type":"done"})"})},
                300));
        QVERIFY(rig.start());
        auto stop = rig.service->stopRecording(u""_s, std::nullopt);
        QTRY_COMPARE(rig.service->state(), State::Enhancing);
        const int captures = rig.systemCaptures;
        auto again = rig.service->startRecordingAndWait();
        QCoro::waitFor(std::move(again));
        QCOMPARE(rig.systemCaptures, captures);
        QVERIFY(QCoro::waitFor(std::move(stop)));
        QCOMPARE(rig.service->state(), State::Idle);
    }

    // Up to 60 s one pass; beyond, 30 s pieces, the last one shorter; a piece the engine fails
    // on is left out without a message.
    void pieces_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<QList<int>>("failing");
        QTest::newRow("59 s") << 944000 << QList<int>{944000} << QList<int>{};
        QTest::newRow("60 s") << 960000 << QList<int>{960000} << QList<int>{};
        QTest::newRow("61 s") << 976000 << QList<int>{480000, 480000, 16000} << QList<int>{};
        QTest::newRow("61 s, middle piece fails")
            << 976000 << QList<int>{480000, 480000, 16000} << QList<int>{2};
    }
    void pieces()
    {
        QFETCH(int, samples);
        QFETCH(QList<int>, sizes);
        QFETCH(QList<int>, failing);
        Rig rig;
        for (int call : failing)
            rig.engine.failCalls.insert(call);
        MeetingService &service = rig.ready();
        const std::vector<float> audio = tone(std::size_t(samples), 0.03, 0.4f);
        auto run = service.transcribeAudio(audio);
        const QString text = QCoro::waitFor(std::move(run));
        QCOMPARE(QList<int>(rig.engine.sizes.begin(), rig.engine.sizes.end()), sizes);
        QStringList expected;
        std::size_t at = 0;
        for (int i = 0; i < sizes.size(); ++i) {
            const auto part = std::vector<float>(audio.begin() + at, audio.begin() + at + sizes[i]);
            if (!failing.contains(i + 1))
                expected.append(expectedTranscript(part));
            at += std::size_t(sizes[i]);
        }
        QCOMPARE(text, expected.join(u' '));
        QVERIFY(rig.messages.isEmpty());
    }

    // A long meeting is transcribed while it runs: complete pieces go as soon as both sources
    // have reached their end, and the stop leaves only the rest. The pieces and the transcript
    // are those of transcribing the whole mix after the stop.
    void transcribedWhileRecording_data()
    {
        QTest::addColumn<bool>("withSystem");
        QTest::newRow("microphone and system audio") << true;
        QTest::newRow("microphone only") << false;
    }
    void transcribedWhileRecording()
    {
        QFETCH(bool, withSystem);
        Rig rig;
        rig.manual = true;
        if (!withSystem)
            rig.systemFailure = audio::AudioError{audio::AudioError::Kind::Failed, "No monitor."};
        const std::size_t total = 2'000'000; // 125 s: pieces of 480000 x 4 and 80000
        const auto mic = tone(total, 0.05, 0.7f);
        const auto system = tone(total - 7000, 0.021, 0.6f); // clamps where both are loud
        QVERIFY(rig.start());
        MeetingService &service = *rig.service;

        // 70 s of microphone but only 50 s of system audio: the mix is not settled past 50 s.
        rig.manualMic->push(mic, 0, 1'120'000);
        if (withSystem)
            rig.manualSystem->push(system, 0, 800'000);
        service.collectPieces();
        QTest::qWait(50);
        QCOMPARE(service.piecesTranscribedEarly(), withSystem ? 0 : 2);
        if (withSystem) {
            rig.manualSystem->push(system, 800'000, 500'000);
            service.collectPieces();
            QTRY_COMPARE(service.piecesTranscribedEarly(), 2);
        }
        rig.manualMic->push(mic, 1'120'000, total - 1'120'000);
        if (withSystem)
            rig.manualSystem->push(system, 1'300'000, total - 7000 - 1'300'000);
        service.collectPieces();
        QTRY_COMPARE(service.piecesTranscribedEarly(), 4);

        const auto meeting = rig.stop();
        QVERIFY(meeting);
        const auto mixed = withSystem ? MeetingService::mixAudio(mic, system) : mic;
        QCOMPARE(meeting->transcript, expectedTranscript(mixed));
        QCOMPARE(QList<std::size_t>(rig.engine.sizes.begin(), rig.engine.sizes.end()),
                 (QList<std::size_t>{480000, 480000, 480000, 480000, 80000}));
    }

    // On automatic, the language heard in the first piece with words is asked for in every
    // later piece (each is then encoded once, not twice); a silent piece fixes nothing. A
    // language that is set is asked for throughout. Alike for pieces done while recording and
    // after the stop, and for a long recording transcribed at once.
    void pieceLanguage_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QList<int>>("silent");
        QTest::addColumn<QStringList>("asked");
        const QStringList automaticFirst{u"auto"_s, u"de"_s, u"de"_s, u"de"_s, u"de"_s};
        const QStringList silentFirst{u"auto"_s, u"auto"_s, u"de"_s, u"de"_s, u"de"_s};
        for (const bool live : {false, true}) {
            const char *how = live ? "while recording" : "at once";
            QTest::addRow("%s, automatic", how)
                << live << u"auto"_s << QList<int>{} << automaticFirst;
            QTest::addRow("%s, automatic, first piece silent", how)
                << live << u"auto"_s << QList<int>{1} << silentFirst;
            QTest::addRow("%s, Italian", how)
                << live << u"it"_s << QList<int>{1} << QStringList(5, u"it"_s);
        }
    }
    void pieceLanguage()
    {
        QFETCH(bool, live);
        QFETCH(QString, setting);
        QFETCH(QList<int>, silent);
        QFETCH(QStringList, asked);
        Rig rig;
        rig.client.settings.setValue(QString::fromLatin1(kSpeechLanguageSetting), setting);
        rig.engine.silentCalls = {silent.begin(), silent.end()};
        const std::size_t total = 2'000'000; // pieces of 480000 x 4 and 80000
        const auto audio = tone(total, 0.05, 0.7f);
        if (live) {
            rig.manual = true;
            rig.systemFailure = audio::AudioError{audio::AudioError::Kind::Failed, "No monitor."};
            QVERIFY(rig.start());
            rig.manualMic->push(audio, 0, total);
            rig.service->collectPieces();
            QTRY_COMPARE(rig.service->piecesTranscribedEarly(), 4);
            QVERIFY(rig.stop());
        } else {
            auto run = rig.ready().transcribeAudio(audio);
            QVERIFY(!QCoro::waitFor(std::move(run)).isEmpty());
        }
        QStringList actual;
        for (const std::string &language : rig.engine.languages)
            actual.append(QString::fromStdString(language));
        QCOMPARE(actual, asked);
        // Every piece goes without segment times, so that the engine encodes it once.
        QCOMPARE(QList<bool>(rig.engine.timestamps.begin(), rig.engine.timestamps.end()),
                 QList<bool>(5, false));
    }

    // A piece in which no second rises above the silence gate is not sent to the engine (it
    // would cost an encoder pass, and whisper writes phantom words for silence); a short word
    // in an otherwise quiet piece still sends it. The single pass of a short recording is
    // always sent.
    void silentPiecesSkipped()
    {
        constexpr std::size_t piece = MeetingService::kPieceSize;
        std::vector<float> audio = tone(4 * piece + 80'000, 0.05, 0.7f);
        const auto quiet = tone(piece, 0.05, 0.004f); // RMS about 0.003: a noise floor
        std::copy(quiet.begin(), quiet.end(), audio.begin() + piece);
        std::fill(audio.begin() + 2 * piece, audio.begin() + 4 * piece, 0.0f);
        const auto word = tone(4'800, 0.05, 0.1f); // 0.3 s, 10 s into the fourth piece
        std::copy(word.begin(), word.end(), audio.begin() + 3 * piece + 160'000);

        Rig rig;
        auto run = rig.ready().transcribeAudio(audio);
        const QString transcript = QCoro::waitFor(std::move(run));
        QCOMPARE(QList<std::size_t>(rig.engine.sizes.begin(), rig.engine.sizes.end()),
                 (QList<std::size_t>{piece, piece, 80'000}));
        QCOMPARE(transcript.count(u" n"_s), 2); // three pieces' texts, joined by single spaces

        Rig shortRig;
        auto single = shortRig.ready().transcribeAudio(std::vector<float>(900'000, 0.0f));
        (void)QCoro::waitFor(std::move(single));
        QCOMPARE(shortRig.engine.sizes.size(), std::size_t(1));
    }

    // A recording short enough for one call keeps segment times: the engine's second 30 s
    // window then starts where a sentence ended instead of cutting a word.
    void singlePassKeepsSegmentTimes()
    {
        Rig rig;
        auto run = rig.ready().transcribeAudio(tone(944'000, 0.05, 0.7f));
        QVERIFY(!QCoro::waitFor(std::move(run)).isEmpty());
        QCOMPARE(QList<bool>(rig.engine.timestamps.begin(), rig.engine.timestamps.end()),
                 QList<bool>{true});
    }

    void notesFromTheAgent()
    {
        Rig rig;
        rig.signIn();
        rig.client.fake.setDefault(
            "POST", "/api/chat",
            FakeService::Response::stream({sse(
                {R"({"type":"session","id":"s1"})", R"({"type":"text","text":"  ## Summary\n"})",
                 R"({"type":"text_reset"})", R"({"type":"plan","text":"ignored"})",
                 R"({"type":"text","text":"We shipped.\n"})", R"({"type":"done"})"})}));
        rig.client.fake.setDefault("POST", "/api/graph",
                                   FakeService::Response::json(201, R"({"id":"x"})"));
        rig.micSamples = tone(30 * 16000, 0.05, 0.3f); // half a minute
        const auto meeting = rig.record(u"ship it"_s, u"Standup"_s);
        QVERIFY(meeting);
        QCOMPARE(meeting->enhancedNotes, u"## Summary\nWe shipped."_s);
        QCOMPARE(meeting->title, u"Standup"_s);
        QCOMPARE(meeting->userNotes, u"ship it"_s);

        const auto chat = rig.client.fake.requestsTo("POST", "/api/chat");
        QCOMPARE(chat.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(chat[0].body).object();
        QCOMPARE(body.value("message"_L1).toString(),
                 enhancementPrompt(meeting->transcript, u"ship it"_s, 0));
        QVERIFY(!body.contains("sessionId"_L1) || body.value("sessionId"_L1).isNull());

        // The summary goes to memory with the bearer token, after the meeting is kept.
        QTRY_COMPARE(rig.client.fake.count("POST", "/api/graph"), 1);
        const auto upload = rig.client.fake.requestsTo("POST", "/api/graph")[0];
        QCOMPARE(upload.header("authorization"), "Bearer access-9");
        QCOMPARE(QJsonDocument::fromJson(upload.body).object(), memoryItem(*meeting));

        // Kept on disk, readable by the next start.
        rig.service.reset();
        MeetingService &again = rig.make();
        QCOMPARE(again.meetings().size(), std::size_t(1));
        QCOMPARE(again.meetings()[0], *meeting);
        QVERIFY(rig.recordingFolders().isEmpty());
    }

    // The local service is asked without a token (the client proves its key instead): the
    // notes come from its agent and the summary lands in its memory.
    void notesFromTheLocalServiceWithoutAToken()
    {
#ifndef VELMORA_DEVSERVER_PATH
        QSKIP("the local agent service is not part of this build");
#else
        LocalService local(QStringLiteral(VELMORA_DEVSERVER_PATH));
        const QString failure = local.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        Rig rig(local.baseUrl());
        QVERIFY(!rig.client.api->accessToken());
        rig.micSamples = tone(30 * 16000, 0.05, 0.3f);
        const auto meeting = rig.record(u"budget freeze\nhire two"_s, u"Planning"_s);
        QVERIFY(meeting);
        QVERIFY2(!meeting->hasFallbackNotes(), qPrintable(meeting->enhancedNotes));
        QVERIFY2(meeting->enhancedNotes.startsWith(u"## Summary\n"_s),
                 qPrintable(meeting->enhancedNotes));
        QVERIFY2(meeting->enhancedNotes.contains(u"- budget freeze\n- hire two"_s),
                 qPrintable(meeting->enhancedNotes));
        QVERIFY(rig.messages.isEmpty());

        std::optional<NodeDetailResponse> node;
        QVERIFY(QTest::qWaitFor(
            [&] {
                auto fetch = rig.client.api->getGraphNode(u"meeting:"_s + meeting->id);
                auto answer = QCoro::waitFor(std::move(fetch));
                if (answer)
                    node = *answer;
                return answer.has_value();
            },
            10000));
        QCOMPARE(node->name, std::optional<QString>(u"Planning"_s));
        QVERIFY(node->summary && node->summary->startsWith(u"## Summary\n"_s));
#endif
    }

    // Without the agent's notes the local layout is kept, nothing is uploaded to a cloud the
    // client holds no token for, and the notes can be asked for again.
    void fallbackWhenTheAgentFails_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("signed out of the cloud") << "signed out";
        QTest::newRow("service error") << "500";
        QTest::newRow("empty reply") << "empty";
    }
    void fallbackWhenTheAgentFails()
    {
        QFETCH(QString, situation);
        Rig rig;
        if (situation == u"signed out")
            rig.client.api->setUseLocalMode(false);
        else
            rig.signIn();
        if (situation != u"signed out")
            rig.client.fake.enqueue(
                "POST", "/api/chat",
                situation == u"500"
                    ? FakeService::Response::json(500, R"({"error":"down"})")
                    : FakeService::Response::stream({sse({R"({"type":"text","text":"  \n"})"})}));
        rig.client.fake.setDefault("POST", "/api/graph", FakeService::Response::json(201, "{}"));
        const auto meeting = rig.record(u"  "_s);
        QVERIFY(meeting);
        QCOMPARE(meeting->enhancedNotes, fallbackNotes(meeting->transcript, u"  "_s));
        QCOMPARE(meeting->enhancedNotes, u"## Transcript\n\n"_s + meeting->transcript);
        QVERIFY(meeting->hasFallbackNotes());
        QVERIFY(rig.messages.isEmpty());
        QTest::qWait(100);
        QCOMPARE(rig.client.fake.count("POST", "/api/chat"), situation == u"signed out" ? 0 : 1);
        QCOMPARE(rig.client.fake.count("POST", "/api/graph"), situation == u"signed out" ? 0 : 1);

        rig.client.api->setUseLocalMode(true);
        rig.signIn();
        rig.client.fake.setDefault("POST", "/api/chat",
                                   FakeService::Response::stream(
                                       {sse({R"({"type":"text","text":"## Summary\nBetter."})"})}));
        auto again = rig.service->generateNotesAgain(meeting->id);
        QVERIFY(QCoro::waitFor(std::move(again)));
        QCOMPARE(rig.service->meetings()[0].enhancedNotes, u"## Summary\nBetter."_s);
        QVERIFY(!rig.service->meetings()[0].hasFallbackNotes());
        rig.service.reset();
        QCOMPARE(rig.make().meetings()[0].enhancedNotes, u"## Summary\nBetter."_s);
    }

    void storeKeepsAHundred()
    {
        Rig rig;
        QDir().mkpath(rig.dataFolder + u"/meetings"_s);
        MeetingStore store(rig.dataFolder + u"/meetings"_s);
        const QDateTime base = QDateTime::currentDateTime().addDays(-200);
        for (int i = 0; i < 100; ++i) {
            Meeting m;
            m.id = u"OLD-%1"_s.arg(i);
            m.date = base.addDays(i);
            m.durationSeconds = 60;
            m.transcript = m.userNotes = m.enhancedNotes = u"x"_s;
            QVERIFY(store.save(m));
        }
        // An unreadable file is skipped, not removed.
        QFile junk(rig.dataFolder + u"/meetings/broken.json"_s);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("{not json");
        junk.close();

        const auto meeting = rig.record();
        QVERIFY(meeting);
        const auto &list = rig.service->meetings();
        QCOMPARE(list.size(), std::size_t(100));
        QCOMPARE(list.front().id, meeting->id);
        QCOMPARE(list.back().id, u"OLD-1"_s);
        QVERIFY(!QFile::exists(store.fileFor(u"OLD-0"_s)));
        QCOMPARE(rig.storedFiles().size(), 101); // 100 meetings and the unreadable file

        rig.service->deleteMeeting(u"OLD-5"_s);
        QCOMPARE(rig.service->meetings().size(), std::size_t(99));
        QVERIFY(!QFile::exists(store.fileFor(u"OLD-5"_s)));
    }

    // The list an earlier version kept in the settings moves into the folder, once.
    void legacyListMovesIntoTheFolder()
    {
        Rig rig;
        const QByteArray legacy = R"([{"id":"L1","title":"Old","date":800000000,
            "durationSeconds":90,"transcript":"t","userNotes":"","enhancedNotes":"e"},
            {"id":"../escape","date":700000000,"durationSeconds":5,"transcript":"t",
            "userNotes":"","enhancedNotes":"e"}])";
        rig.client.settings.setValue(u"velmora_meetings"_s, legacy);
        MeetingService &service = rig.make();
        QCOMPARE(service.meetings().size(), std::size_t(2));
        QCOMPARE(service.meetings()[0].title, u"Old"_s);
        QCOMPARE(service.meetings()[1].id, u"../escape"_s);
        QVERIFY(!rig.client.settings.value(u"velmora_meetings"_s).isValid());
        QCOMPARE(rig.storedFiles().size(), 2);
        QVERIFY(!QFile::exists(rig.dataFolder + u"/escape.json"_s));
    }

    // Whatever the app was doing when it died: the typed notes are back, and the recording is
    // offered, made into a meeting or removed on request.
    void nothingLostAfterACrash()
    {
        Rig rig;
        rig.micSamples = tone(64000, 0.05, 0.3f);
        rig.systemSamples = tone(50000, 0.13, 0.2f);
        QVERIFY(rig.start());
        rig.service->setDraft(u"Weekly"_s, u"- budget\n- **hiring**"_s);
        QTest::qWait(150); // the draft's delay passes
        // What the disk holds at this moment is what a kill -9 would leave.
        const QString crashed = rig.client.dir.path() + u"/crashed"_s;
        QVERIFY(QDir().mkpath(crashed + u"/meeting-recordings"_s));
        QVERIFY(QFile::copy(rig.dataFolder + u"/meeting-draft.json"_s,
                            crashed + u"/meeting-draft.json"_s));
        const QString recording = rig.recordingFolders().value(0);
        QVERIFY(!recording.isEmpty());
        const QDir source(rig.dataFolder + u"/meeting-recordings/"_s + recording);
        QVERIFY(QDir().mkpath(crashed + u"/meeting-recordings/"_s + recording));
        int parts = 0;
        for (const QString &name : source.entryList(QDir::Files)) {
            parts += name.endsWith(u".wav.part"_s);
            QVERIFY(QFile::copy(source.filePath(name),
                                crashed + u"/meeting-recordings/"_s + recording + u'/' + name));
        }
        QCOMPARE(parts, 2);

        Rig after;
        after.dataFolder = crashed;
        MeetingService &service = after.ready();
        QCOMPARE(service.draftTitle(), u"Weekly"_s);
        QCOMPARE(service.draftNotes(), u"- budget\n- **hiring**"_s);
        QCOMPARE(service.recoveredRecordings().size(), std::size_t(1));
        const auto recovered = service.recoveredRecordings()[0];
        QVERIFY(recovered.label().startsWith(u"Recovered recording from "_s));
        QVERIFY(qAbs(recovered.started.secsTo(QDateTime::currentDateTime())) < 120);

        auto run = service.transcribeRecovered(recovered.folder, service.draftNotes(), u"Weekly"_s);
        const auto meeting = QCoro::waitFor(std::move(run));
        QVERIFY(meeting);
        QCOMPARE(meeting->transcript,
                 expectedTranscript(MeetingService::mixAudio(rig.micSamples, rig.systemSamples)));
        QCOMPARE(meeting->userNotes, u"- budget\n- **hiring**"_s);
        QVERIFY(service.recoveredRecordings().empty());
        QVERIFY(after.recordingFolders().isEmpty());

        // The other one: deleted on request, and only a listed folder can be.
        const auto stopped = rig.stop();
        QVERIFY(stopped);
        Rig third;
        third.dataFolder = crashed;
        QVERIFY(QDir().mkpath(crashed + u"/meeting-recordings/meeting-20260101-101010-abcd"_s));
        QFile part(crashed +
                   u"/meeting-recordings/meeting-20260101-101010-abcd/microphone-1.wav.part"_s);
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.close();
        MeetingService &s3 = third.make();
        QCOMPARE(s3.recoveredRecordings().size(), std::size_t(1));
        s3.deleteRecovered(rig.dataFolder); // not listed: nothing happens
        QVERIFY(QDir(rig.dataFolder).exists());
        s3.deleteRecovered(s3.recoveredRecordings()[0].folder);
        QVERIFY(s3.recoveredRecordings().empty());
        QVERIFY(third.recordingFolders().isEmpty());
    }

    // The draft follows the typing at most one delay behind, also while keys keep coming.
    void draftSavedWhileTyping()
    {
        Rig rig;
        MeetingService &service = rig.make();
        const QString path = rig.dataFolder + u"/meeting-draft.json"_s;
        QElapsedTimer clock;
        clock.start();
        QString typed;
        bool seen = false;
        while (clock.elapsed() < 400) {
            typed += u'a';
            service.setDraft(QString(), typed);
            QTest::qWait(10);
            QFile file(path);
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains("aaa"))
                seen = true;
        }
        QVERIFY2(seen, "the draft waited for the typing to stop");
        service.setDraft(QString(), QString());
        QTRY_VERIFY(!QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(MeetingServiceTest)
#include "test_meeting_service.moc"
