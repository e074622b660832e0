/*
 * Records a meeting as two tracks, the microphone and the computer's sound, writing each to disk
 * as samples arrive, then transcribes it, asks the agent for notes and stores the result.
 * startRecordingAndWait checks permission and the engine, then starts both captures and the
 * elapsed timer. Each tick drains the collectors into the tracks; once the recording outgrows a
 * single pass, it cuts fixed-size mixed pieces for one background worker coroutine. stopRecording
 * waits for that worker's current piece, transcribes the rest and hands the text to finishMeeting,
 * which asks for notes, stores the meeting and deletes the audio only once the meeting is saved.
 * Folders left on disk are listed as recovered recordings and go through the same finish.
 */
#include "meetings/meeting_service.h"

#include "backend/api_client.h"
#include "backend/settings.h"
#include "next_signal.h"
#include "platform/audio/wav_file.h"
#include "platform/permission_probes/permission_service.h"
#include "voice/speech_transcriber.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUuid>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Level (mean absolute amplitude x 10) from which the microphone counts as hearing speech and
// the system's output as playing something.
constexpr float kSpeechLevel = 0.05f;
constexpr float kSoundLevel = 0.01f;
// A folder name is this prefix, then the start time in kFolderStamp form, then '-' and the first
// eight characters of a new UUID, so two starts in the same second still get separate folders.
constexpr auto kFolderPrefix = "meeting-";
constexpr auto kFolderStamp = "yyyyMMdd-HHmmss";

QString recoveredStamp(const QString &folderName)
{
    // Takes the 15 characters after the 8-character prefix, which is exactly the length of
    // kFolderStamp. A name of any other shape gives text that fails to parse, and the caller then
    // falls back to file times.
    return folderName.mid(int(qstrlen(kFolderPrefix)), 15);
}

// Sums the two tracks sample by sample, clamped to -1..1, over the length of the longer one.
std::vector<float> sumClamped(std::span<const float> a, std::span<const float> b)
{
    // Example: tracks of 3 and 5 samples give 5 mixed samples, the last two from b alone, and 0.7
    // + 0.6 is clamped to 1.0.
    std::vector<float> mixed(std::max(a.size(), b.size()));
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        const float x = i < a.size() ? a[i] : 0.0f;
        const float y = i < b.size() ? b[i] : 0.0f;
        mixed[i] = std::clamp(x + y, -1.0f, 1.0f);
    }
    return mixed;
}

// Whether the agent can be asked: a token, or the local service (which takes the key the client
// proved it holds instead of a token).
bool canReachAgent(const APIClient *api)
{
    // A null client counts as unreachable.
    return api && (api->accessToken() || api->usesLocalService());
}

} // namespace

// The pieces' texts accumulated: the non-empty ones, one space apart; a failed piece is skipped
// (and remembered, so that the audio is kept when nothing else came of it).
MeetingService::PieceText MeetingService::joinPieces(const std::vector<PieceText> &pieces)
{
    PieceText joined;
    for (const PieceText &piece : pieces) {
        // The failed flag sticks once any piece failed, even when others gave text. For example,
        // pieces "a", failed, "", "b" join to "a b" with failed set.
        joined.failed = joined.failed || piece.failed;
        if (piece.failed || piece.text.isEmpty())
            continue;
        if (!joined.text.isEmpty())
            joined.text += u' ';
        joined.text += piece.text;
    }
    return joined;
}

QString MeetingService::Recovered::label() const
{
    // The start time is shown in the user's locale, with month, day and a 12-hour time.
    return u"Recovered recording from "_s + QLocale().toString(started, u"MMM d 'at' h:mm AP"_s);
}

// m_store reads m_deps.dataFolder and m_deps.settings, which works only because m_deps is
// initialised first, that is, while it is declared before m_store.
MeetingService::MeetingService(Dependencies deps, QObject *parent)
    : QObject(parent), m_deps(std::move(deps)),
      m_store(m_deps.dataFolder + u"/meetings"_s, &m_deps.settings)
{
    m_meetings = m_store.load();

    // A missing or unreadable draft leaves both draft fields empty. Malformed JSON yields an empty
    // object, so both fields read as empty strings.
    QFile draft(draftPath());
    if (draft.open(QIODevice::ReadOnly)) {
        const QJsonObject object = QJsonDocument::fromJson(draft.readAll()).object();
        m_draftTitle = object.value("title"_L1).toString();
        m_draftNotes = object.value("notes"_L1).toString();
    }
    // Run before any recording starts, so every folder holding audio is listed.
    refreshRecovered();

    // Pieces transcribed while recording run on one thread of their own at a lower priority,
    // so that the screen and the capture keep theirs. The thread is kept for the service's
    // life, and the engine's helper threads inherit its niceness.
    m_backgroundPool.setMaxThreadCount(1);
    // An expiry of -1 keeps the idle thread alive instead of letting the pool retire it.
    m_backgroundPool.setExpiryTimeout(-1);
    // With the kernel thread id from SYS_gettid, setpriority changes only the calling thread
    // rather than the whole process. The task runs on the pool's single thread, so later
    // background work inherits niceness 10.
    m_backgroundPool.start([] { ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 10); });

    // Repeats at m_deps.tick while recording and drives elapsed time, piece cutting and the
    // silence warning.
    m_elapsedTimer.setInterval(m_deps.tick);
    connect(&m_elapsedTimer, &QTimer::timeout, this, &MeetingService::tick);
    // Single-shot: setDraft starts it once, and the timeout writes the draft.
    m_draftTimer.setSingleShot(true);
    m_draftTimer.setInterval(m_deps.draftDelay);
    connect(&m_draftTimer, &QTimer::timeout, this, &MeetingService::saveDraftNow);

    // The load coroutine is started and not awaited; it finishes on its own.
    if (m_deps.loadModelAtStart)
        loadWhisperModel();
}

MeetingService::~MeetingService()
{
    *m_alive = false;
    // A pending draft write is flushed here, so typing from the last delay is not lost.
    if (m_draftTimer.isActive())
        saveDraftNow();
    // A recording cut short by quitting stays on disk and is offered at the next start.
    stopCaptures();
    // Cancelling the engine and then waiting for the pool keeps background transcriptions from
    // running on after the object is gone.
    m_deps.transcriber.cancel();
    m_backgroundPool.waitForDone();
}

// --- published fields -----------------------------------------------------------------------

void MeetingService::setState(State state)
{
    // Like the other setters in this section, this one signals only on a real change.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void MeetingService::setError(const QString &message)
{
    // Signals even when the message is the same as before.
    m_errorMessage = message;
    emit errorMessageChanged();
}

void MeetingService::clearError()
{
    // Does nothing, and emits nothing, when there is no error.
    if (!m_errorMessage)
        return;
    m_errorMessage.reset();
    emit errorMessageChanged();
}

void MeetingService::setAudioLevel(float level)
{
    if (m_audioLevel == level)
        return;
    m_audioLevel = level;
    emit audioLevelChanged();
}

void MeetingService::setSystemAudioLevel(float level)
{
    if (m_systemAudioLevel == level)
        return;
    m_systemAudioLevel = level;
    emit systemAudioLevelChanged();
}

void MeetingService::setElapsedTime(double seconds)
{
    if (m_elapsedTime == seconds)
        return;
    m_elapsedTime = seconds;
    emit elapsedTimeChanged();
}

void MeetingService::setHasScreenCapturePermission(bool granted)
{
    if (m_hasScreenCapturePermission == granted)
        return;
    m_hasScreenCapturePermission = granted;
    emit hasScreenCapturePermissionChanged();
}

void MeetingService::setSystemAudioSilent(bool silent)
{
    if (m_systemAudioSilent == silent)
        return;
    m_systemAudioSilent = silent;
    emit systemAudioSilentChanged();
}

void MeetingService::setWhisperReady(bool ready)
{
    if (m_whisperReady == ready)
        return;
    m_whisperReady = ready;
    emit whisperReadyChanged();
}

// --- engine and system audio ----------------------------------------------------------------

QCoro::Task<> MeetingService::loadWhisperModel()
{
    QPointer<MeetingService> self(this);
    // Refuses while a load runs or after a success. A failed load clears m_whisperLoading, so
    // calling again retries.
    if (m_whisperLoading || m_whisperReady)
        co_return;
    m_whisperLoading = true;
    auto loading = locateAndLoad(m_deps.transcriber, m_deps.locateModel, this);
    const std::expected<void, QString> loaded = co_await std::move(loading);
    if (!self)
        co_return;
    m_whisperLoading = false;
    if (!loaded) {
        setError(u"Failed to load Whisper model"_s);
        co_return;
    }
    // System-audio permission is checked only after a successful load; a failed load leaves that
    // flag as it was.
    setWhisperReady(true);
    auto check = checkScreenCapturePermission();
    co_await std::move(check);
}

QCoro::Task<> MeetingService::checkScreenCapturePermission()
{
    QPointer<MeetingService> self(this);
    // When no probe is supplied, the service counts as having no permission.
    if (!m_deps.checkSystemAudio) {
        setHasScreenCapturePermission(false);
        co_return;
    }
    auto probe = m_deps.checkSystemAudio();
    const bool available = co_await std::move(probe);
    if (self)
        setHasScreenCapturePermission(available);
}

// --- recording ------------------------------------------------------------------------------

void MeetingService::startRecording()
{
    startRecordingAndWait(); // runs on by itself; it checks that this object still exists
}

QCoro::Task<> MeetingService::startRecordingAndWait()
{
    // m_starting blocks a second start during the permission await, while the state still reads
    // Idle.
    if (m_state != State::Idle || m_starting)
        co_return;
    QPointer<MeetingService> self(this);
    m_starting = true;
    auto probe = m_deps.permissions.isGranted(Permission::Microphone);
    const bool granted = co_await std::move(probe);
    if (!self)
        co_return;
    m_starting = false;
    // Checked again because the state may have changed during the await, for example by a
    // recovered recording being transcribed.
    if (m_state != State::Idle)
        co_return;
    if (!granted) {
        setError(u"Microphone permission required. Check System Settings > Privacy & Security > "
                 u"Microphone."_s);
        co_return;
    }
    if (!m_whisperReady) {
        setError(u"Speech model still loading..."_s);
        co_return;
    }
    clearError();

    // Every track and piece field is cleared, so nothing from the previous recording leaks into
    // this one.
    m_mic = Track{};
    m_system = Track{};
    m_pieceQueue.clear();
    m_pieceTexts.clear();
    m_pieceLanguage = PieceLanguage(speechLanguage(m_deps.settings));
    m_piecesStarted = false;
    m_piecesDoneEarly = 0;
    const QDateTime now = QDateTime::currentDateTime();
    m_recordingFolder = recordingsFolder() + u'/' + QString::fromLatin1(kFolderPrefix) +
                        now.toString(QString::fromLatin1(kFolderStamp)) + u'-' +
                        QUuid::createUuid().toString(QUuid::Id128).left(8);
    // The folder exists before any track creates its file in it.
    QDir().mkpath(m_recordingFolder);
    m_recordingStartTime = now;
    setElapsedTime(0);
    // Set before the captures start because the level callbacks drop every level while the state
    // is not Recording.
    setState(State::Recording);

    auto mic = startTrack(m_mic, true);
    if (!mic) {
        if (mic.error().kind == audio::AudioError::Kind::NoDevice ||
            mic.error().kind == audio::AudioError::Kind::UnusableFormat) {
            // Abandoned before the system's sound and the timer are started.
            setError(u"Microphone not accessible. Try: System Settings > Privacy & Security > "
                     u"Microphone \u2014 toggle Velmora off then on, and restart the app."_s);
            removeRecordingFolder(m_recordingFolder);
            m_recordingFolder.clear();
            m_recordingStartTime.reset();
            setState(State::Idle);
            co_return;
        }
        // The recording goes on with the system's sound alone.
        setError(u"Failed to start microphone: "_s +
                 QString::fromStdString(mic.error().description));
    }
    // Started even after a non-fatal microphone error, so the recording can go on with the system
    // track alone.
    startSystemAudio();
    // Counting the system's sound as just heard keeps the silence warning off for the first
    // window.
    m_lastSystemSound = now;
    // Left invalid, so tick shows no warning until the microphone has heard speech at least once.
    m_lastMicSpeech = QDateTime();
    setSystemAudioSilent(false);
    m_elapsedTimer.start();
}

std::expected<void, audio::AudioError> MeetingService::startTrack(Track &track, bool microphone,
                                                                  const QString &output)
{
    if (microphone)
        track.capture = m_deps.makeMicrophone ? m_deps.makeMicrophone() : nullptr;
    else
        track.capture = m_deps.makeSystemAudio ? m_deps.makeSystemAudio(output) : nullptr;
    // Having no factory or no capture is reported as NoServer. startRecordingAndWait treats only
    // NoDevice and UnusableFormat as fatal, so in this case recording goes on.
    if (!track.capture)
        return std::unexpected(
            audio::AudioError{audio::AudioError::Kind::NoServer, "No sound capture is available."});
    if (track.collector) {
        // Another output for a running track: same collector, file and samples.
        const auto format = track.capture->start(*track.collector);
        // Only the capture is dropped. The collector, file, samples and live flag stay, so
        // drainTracks pads the track with silence.
        if (!format) {
            track.capture.reset();
            return std::unexpected(format.error());
        }
        return {};
    }
    track.collector = std::make_unique<audio::SampleCollector>();

    // Audio first: the samples go to disk as they arrive.
    auto file = audio::RecordingFile::create(m_recordingFolder.toStdString(),
                                             microphone ? "microphone" : "system");
    if (file) {
        track.file = std::move(*file);
        track.collector->setSink(track.file.get());
    } else {
        setError(u"The recording is not being saved to disk: "_s +
                 QString::fromStdString(file.error()));
    }

    // The callback runs on the capture's side. The weak pointer lets it see whether m_alive's
    // owner is gone before it posts anything.
    std::weak_ptr<bool> alive = m_alive;
    QPointer<MeetingService> self(this);
    track.collector->setLevelCallback([this, self, alive, microphone](float level) {
        if (alive.expired())
            return;
        // The captures stop before this object goes, so `this` outlives every call.
        QMetaObject::invokeMethod(
            this,
            [self, level, microphone] {
                // Levels still queued after a stop, or from a capture that is ending, are ignored
                // once the state has left Recording.
                if (!self || self->m_state != State::Recording)
                    return;
                const QDateTime now = QDateTime::currentDateTime();
                if (microphone) {
                    self->setAudioLevel(level);
                    // Only the microphone's speech time and the system's sound time feed tick's
                    // silence warning.
                    if (level >= kSpeechLevel)
                        self->m_lastMicSpeech = now;
                } else {
                    self->setSystemAudioLevel(level);
                    if (level >= kSoundLevel)
                        self->m_lastSystemSound = now;
                }
            },
            Qt::QueuedConnection);
    });

    // Started after the microphone, perhaps mid-recording: it begins where the microphone is.
    if (!microphone)
        padSystemTrack();
    // The first start of a track; the samples flow through the collector into the file.
    const auto format = track.capture->start(*track.collector);
    // The track is reset completely and its partial file discarded, so live stays false and the
    // track takes no part in pieces or the mix.
    if (!format) {
        track.capture.reset();
        if (track.file)
            track.file->discard();
        track = Track{};
        return std::unexpected(format.error());
    }
    // Set only after a successful start; piece cutting and the mix go by this flag.
    track.live = true;
    return {};
}

void MeetingService::startSystemAudio()
{
    // An empty setting means the default output.
    const QString chosen = systemAudioOutput();
    auto started = startTrack(m_system, false, chosen);
    // A chosen output that fails is retried once with the default. An empty choice gets no second
    // try.
    if (!started && !chosen.isEmpty()) {
        setError(u"\u201c"_s + outputLabel(chosen) +
                 u"\u201d is not available: recording the default output instead."_s);
        started = startTrack(m_system, false);
    }
    // The permission flag follows whether a system capture is now running, so a failed start shows
    // as missing permission.
    setHasScreenCapturePermission(started.has_value());
}

// The computer's sound from another output, from now on. What the previous one gave stays; the
// moment between the two is silence, so that both tracks stay aligned.
void MeetingService::switchSystemAudio()
{
    if (m_state != State::Recording)
        return;
    // The old capture is stopped and dropped before draining, so its last samples join the track
    // before any silence is padded.
    if (m_system.capture)
        m_system.capture->stop();
    m_system.capture.reset();
    drainTracks();
    // Clears only the fallback notice from an earlier switch, recognised by its closing words;
    // other errors stay.
    if (m_errorMessage && m_errorMessage->endsWith(u"recording the default output instead."_s))
        clearError();
    startSystemAudio();
    // The new output gets a full window before the silence warning can return.
    m_lastSystemSound = QDateTime::currentDateTime();
    setSystemAudioSilent(false);
}

// Silence for the computer's sound up to where the microphone is: before a capture that starts
// late, and while none runs.
void MeetingService::padSystemTrack()
{
    // Needs a running microphone and a system collector, and does nothing once the system track
    // has caught up. Example: microphone total 48000 and system total 16000 add 32000 zeros to the
    // samples and the file.
    if (!m_mic.live || !m_system.collector || m_system.total >= m_mic.total)
        return;
    const std::vector<float> silence(m_mic.total - m_system.total, 0.0f);
    m_system.samples.insert(m_system.samples.end(), silence.begin(), silence.end());
    if (m_system.file)
        m_system.file->write(silence);
    // total counts every sample ever taken, while samples shrinks as pieces are cut, so the
    // alignment goes by total.
    m_system.total += silence.size();
}

QString MeetingService::systemAudioOutput() const
{
    return m_deps.settings.value(QString::fromLatin1(kSystemAudioOutputKey)).toString();
}

void MeetingService::setSystemAudioOutput(const QString &output)
{
    // Setting the same output again neither signals nor restarts the capture.
    if (output == systemAudioOutput())
        return;
    m_deps.settings.setValue(QString::fromLatin1(kSystemAudioOutputKey), output);
    emit systemAudioOutputChanged();
    // switchSystemAudio returns at once unless a recording is running.
    switchSystemAudio();
}

QString MeetingService::outputLabel(const QString &output) const
{
    // Shows the description of the device whose name matches, or the raw name when none does.
    for (const audio::OutputDevice &device : m_outputs)
        if (QString::fromStdString(device.name) == output)
            return QString::fromStdString(device.description);
    return output;
}

QCoro::Task<> MeetingService::refreshOutputs()
{
    QPointer<MeetingService> self(this);
    if (!m_deps.listOutputs)
        co_return;
    auto listing = m_deps.listOutputs();
    std::vector<audio::OutputDevice> outputs = co_await std::move(listing);
    // Signals only when the listed outputs actually changed.
    if (!self || outputs == m_outputs)
        co_return;
    m_outputs = std::move(outputs);
    emit outputsChanged();
}

void MeetingService::stopCaptures()
{
    m_elapsedTimer.stop();
    // Each capture is stopped and released, but the collectors stay so their last samples can be
    // taken.
    for (Track *track : {&m_mic, &m_system}) {
        if (track->capture)
            track->capture->stop();
        track->capture.reset();
    }
    // Drained after the stop, so the samples that arrived at the very end are kept.
    drainTracks();
}

void MeetingService::drainTracks()
{
    for (Track *track : {&m_mic, &m_system}) {
        if (!track->collector)
            continue;
        // take empties the collector, so each sample is appended to samples and counted in total
        // exactly once.
        const std::vector<float> taken = track->collector->take();
        track->samples.insert(track->samples.end(), taken.begin(), taken.end());
        track->total += taken.size();
    }
    // The computer's sound lost its output mid-recording (none of the others could be started):
    // silence, so that pieces keep coming.
    if (m_system.live && !m_system.capture && m_mic.capture)
        padSystemTrack();
}

void MeetingService::tick()
{
    // stopRecording resets m_recordingStartTime first, so a tick that arrives during a stop does
    // nothing.
    if (m_state != State::Recording || !m_recordingStartTime)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    setElapsedTime(double(m_recordingStartTime->msecsTo(now)) / 1000.0);
    collectPieces();
    // The default output may not be where the call plays: say so when it has stayed silent
    // while the microphone hears speech.
    const qint64 window = m_deps.silenceWarning.count();
    // Example, with a 10 s window: the warning shows when the system track has been quiet for 10 s
    // or more while the microphone heard speech within the last 10 s.
    setSystemAudioSilent(m_system.live && m_lastSystemSound.msecsTo(now) >= window &&
                         m_lastMicSpeech.isValid() && m_lastMicSpeech.msecsTo(now) < window);
}

// --- transcription while recording ----------------------------------------------------------

void MeetingService::collectPieces()
{
    if (m_state != State::Recording)
        return;
    // Drains first, so the pieces include every sample captured so far.
    drainTracks();
    std::vector<Track *> live;
    for (Track *track : {&m_mic, &m_system})
        if (track->live)
            live.push_back(track);
    if (live.empty())
        return;
    // available is the shortest live track, the span every running track has reached.
    std::size_t available = live.front()->samples.size();
    for (const Track *track : live)
        available = std::min(available, track->samples.size());
    // A piece is complete once every running track has reached its end: the mix of those
    // samples can no longer change. Pieces start only once the recording is too long for a
    // single pass.
    if (!m_piecesStarted) {
        // Up to kSinglePassLimit samples nothing is cut, so a short recording is transcribed in
        // one pass after the stop. Once past the limit, m_piecesStarted stays set for the rest of
        // the recording.
        if (available <= kSinglePassLimit)
            return;
        m_piecesStarted = true;
    }
    // Example: with 2.5 pieces available, two pieces are cut and half a piece stays in each track.
    while (available >= kPieceSize) {
        std::vector<float> piece;
        // With both tracks live the piece is their clamped sum; otherwise it is the single live
        // track's samples.
        if (live.size() == 2)
            piece = sumClamped(std::span<const float>(m_mic.samples).first(kPieceSize),
                               std::span<const float>(m_system.samples).first(kPieceSize));
        else
            piece.assign(live.front()->samples.begin(), live.front()->samples.begin() + kPieceSize);
        // The same count is erased from every live track, which keeps them aligned at the front.
        for (Track *track : live)
            track->samples.erase(track->samples.begin(), track->samples.begin() + kPieceSize);
        available -= kPieceSize;
        m_pieceQueue.push_back(std::move(piece));
    }
    // At most one worker runs at a time; a running worker picks up newly queued pieces itself.
    if (!m_pieceQueue.empty() && !m_workerRunning)
        runPieceWorker();
}

QCoro::Task<> MeetingService::runPieceWorker()
{
    QPointer<MeetingService> self(this);
    m_workerRunning = true;
    // stopRecording sets m_workerStop, which ends the loop after the current piece and leaves the
    // rest of the queue for stopRecording to take.
    while (!m_pieceQueue.empty() && !m_workerStop) {
        std::vector<float> piece = std::move(m_pieceQueue.front());
        m_pieceQueue.pop_front();
        // Each piece's language comes from PieceLanguage, which heard updates with every result.
        auto run = transcribeLongPiece(std::move(piece), true, m_pieceLanguage.next());
        PieceText text = co_await std::move(run);
        if (!self)
            co_return;
        m_pieceLanguage.heard(text.text, text.language);
        m_pieceTexts.push_back(std::move(text));
        ++m_piecesDoneEarly;
        emit pieceTranscribed();
    }
    m_workerRunning = false;
    // stopRecording waits for this signal before taking over the queue.
    emit pieceWorkerIdle();
}

QCoro::Task<MeetingService::PieceText>
MeetingService::transcribePiece(std::vector<float> piece, bool background,
                                speech::TranscribeOptions options)
{
    QPointer<MeetingService> self(this);
    // Background pieces use one engine thread on the low-priority pool; pieces done after the stop
    // run on the engine's own threads.
    if (background)
        options.threads = 1;
    // The engine takes a QVector, and piece is emptied right away so only one copy of the samples
    // is held during the call.
    QVector<float> input(piece.begin(), piece.end());
    piece = {};
    auto run = m_deps.transcriber.hear(std::move(input), options,
                                       background ? &m_backgroundPool : nullptr);
    const auto result = co_await std::move(run);
    // An engine failure gives empty text with failed set, which is what keeps the audio for
    // recovery later.
    if (!result)
        co_return PieceText{QString(), true};
    co_return PieceText{result->text, false, result->language};
}

QCoro::Task<MeetingService::PieceText>
MeetingService::transcribeLongPiece(std::vector<float> piece, bool background, std::string language)
{
    // Whisper writes phantom text ("Thank you.") for silence, and a silent piece would still
    // cost a whole encoder pass. The gate is taken over each second rather than the whole
    // piece, so that a short word in a quiet piece still counts.
    bool sound = false;
    // The loop stops at the first second loud enough. Example: in a 30 s piece loud only in its
    // twelfth second, twelve seconds are checked, and a short last chunk is measured on its own.
    for (std::size_t at = 0; at < piece.size() && !sound; at += speech::kSampleRate) {
        const std::size_t n = std::min<std::size_t>(speech::kSampleRate, piece.size() - at);
        sound = audio::rootMeanSquare(std::span<const float>(piece).subspan(at, n)) >=
                audio::kSilenceGate;
    }
    // A silent piece gives empty text that is not marked failed, so joinPieces skips it and it
    // does not count as a failure.
    if (!sound)
        co_return PieceText{};
    auto run = transcribePiece(std::move(piece), background, pieceOptions(std::move(language)));
    co_return co_await std::move(run);
}

// --- stopping -------------------------------------------------------------------------------

std::vector<float> MeetingService::mixAudio(std::span<const float> microphone,
                                            std::span<const float> system)
{
    // When one track is empty the other is returned as is; otherwise the two are summed and
    // clamped.
    if (system.empty())
        return {microphone.begin(), microphone.end()};
    if (microphone.empty())
        return {system.begin(), system.end()};
    return sumClamped(microphone, system);
}

QCoro::Task<QString> MeetingService::transcribeAudio(std::vector<float> samples)
{
    // Only the text is returned; whether the engine failed is dropped.
    auto run = transcribeWhole(std::move(samples));
    const PieceText text = co_await std::move(run);
    co_return text.text;
}

QCoro::Task<MeetingService::PieceText> MeetingService::transcribeWhole(std::vector<float> samples)
{
    QPointer<MeetingService> self(this);
    // An engine that is not ready gives empty text that is not marked failed.
    if (!m_deps.transcriber.isReady())
        co_return PieceText{};
    PieceLanguage language(speechLanguage(m_deps.settings));
    if (samples.size() <= kSinglePassLimit) {
        // One call: the engine's own windows, with segment times so that its second window
        // starts where a sentence ended rather than at a cut 30 s in.
        speech::TranscribeOptions options;
        options.language = language.next();
        auto run = transcribePiece(std::move(samples), false, std::move(options));
        const PieceText text = co_await std::move(run);
        if (!self)
            co_return PieceText{};
        if (text.failed)
            setError(u"Transcription failed"_s);
        co_return text;
    }
    std::vector<PieceText> pieces;
    // The last piece may be shorter. Example: 2.5 pieces' worth of samples take three calls, run
    // one after another at full speed.
    for (std::size_t at = 0; at < samples.size(); at += kPieceSize) {
        const std::size_t n = std::min(kPieceSize, samples.size() - at);
        auto run = transcribeLongPiece(std::vector<float>(samples.begin() + std::ptrdiff_t(at),
                                                          samples.begin() + std::ptrdiff_t(at + n)),
                                       false, language.next());
        PieceText text = co_await std::move(run);
        if (!self)
            co_return PieceText{};
        language.heard(text.text, text.language);
        pieces.push_back(std::move(text));
    }
    co_return joinPieces(pieces);
}

QCoro::Task<std::optional<Meeting>> MeetingService::stopRecording(QString userNotes,
                                                                  std::optional<QString> title)
{
    QPointer<MeetingService> self(this);
    if (m_state != State::Recording)
        co_return std::nullopt;
    const QDateTime now = QDateTime::currentDateTime();
    // Without a start time the start is taken as now, giving a duration of 0.
    const QDateTime start = m_recordingStartTime.value_or(now);
    const double duration = double(start.msecsTo(now)) / 1000.0;
    // Reset before stopCaptures, so tick stops acting on this recording.
    m_recordingStartTime.reset();
    stopCaptures();
    setAudioLevel(0);
    setSystemAudioLevel(0);
    setSystemAudioSilent(false);
    // Each file is finished and dropped along with its collector; the audio stays in the folder
    // until finishMeeting decides its fate.
    for (Track *track : {&m_mic, &m_system}) {
        if (track->file)
            (void)track->file->finish(); // a file left unfinished still reads back whole
        track->file.reset();
        track->collector.reset();
    }
    const QString folder = m_recordingFolder;
    m_recordingFolder.clear();
    // Read before the tracks are reset below, since the tail is mixed according to it.
    const bool bothLive = m_mic.live && m_system.live;
    std::vector<float> micSamples = std::move(m_mic.samples);
    std::vector<float> systemSamples = std::move(m_system.samples);
    m_mic = Track{};
    m_system = Track{};

    if (!m_piecesStarted) {
        std::vector<float> mixed = mixAudio(micSamples, systemSamples);
        micSamples = {};
        systemSamples = {};
        // A recording of kShortestRecording samples or fewer is dropped along with its folder.
        if (mixed.size() <= kShortestRecording) {
            setState(State::Idle);
            setError(u"Recording too short"_s);
            removeRecordingFolder(folder);
            co_return std::nullopt;
        }
        setState(State::Transcribing);
        auto transcribe = transcribeWhole(std::move(mixed));
        const PieceText transcript = co_await std::move(transcribe);
        if (!self)
            co_return std::nullopt;
        auto finish = finishMeeting(transcript.text, transcript.failed, start, duration, userNotes,
                                    title, folder);
        co_return co_await std::move(finish);
    }

    // Part of the recording is transcribed already: the worker finishes the piece it is on,
    // and the rest is done here at full speed, cut exactly as after a stop.
    setState(State::Transcribing);
    // Stops the worker after its current piece, so the remaining pieces are taken over here.
    m_workerStop = true;
    if (m_workerRunning) {
        // Waits for the worker's last piece so its text is already in m_pieceTexts before those
        // texts are collected.
        auto idle = nextSignal(this, &MeetingService::pieceWorkerIdle);
        co_await std::move(idle);
        if (!self)
            co_return std::nullopt;
    }
    m_workerStop = false;
    // Queued pieces are kept in order ahead of the tail, so the texts stay in recording order.
    std::deque<std::vector<float>> pending = std::move(m_pieceQueue);
    m_pieceQueue.clear();
    // With only one track live, the tail is whichever track still holds samples.
    std::vector<float> tail =
        bothLive ? sumClamped(micSamples, systemSamples)
                 : (micSamples.empty() ? std::move(systemSamples) : std::move(micSamples));
    for (std::size_t at = 0; at < tail.size(); at += kPieceSize) {
        const std::size_t n = std::min(kPieceSize, tail.size() - at);
        pending.emplace_back(tail.begin() + std::ptrdiff_t(at),
                             tail.begin() + std::ptrdiff_t(at + n));
    }
    tail = {};
    // Texts from the worker come first, then the pending pieces in queue order, matching their
    // order in the recording.
    std::vector<PieceText> done = std::move(m_pieceTexts);
    m_pieceTexts.clear();
    while (!pending.empty()) {
        // The pieces run at full speed on the engine's threads, since the recording is over.
        auto run = transcribeLongPiece(std::move(pending.front()), false, m_pieceLanguage.next());
        pending.pop_front();
        PieceText text = co_await std::move(run);
        if (!self)
            co_return std::nullopt;
        m_pieceLanguage.heard(text.text, text.language);
        done.push_back(std::move(text));
    }
    const PieceText transcript = joinPieces(done);
    auto finish = finishMeeting(transcript.text, transcript.failed, start, duration, userNotes,
                                title, folder);
    co_return co_await std::move(finish);
}

QCoro::Task<std::optional<Meeting>>
MeetingService::finishMeeting(QString transcript, bool engineFailed, QDateTime start,
                              double duration, QString userNotes, std::optional<QString> title,
                              QString recordingFolder)
{
    QPointer<MeetingService> self(this);
    // A transcript of only white space counts as nothing transcribed.
    if (transcript.trimmed().isEmpty()) {
        setState(State::Idle);
        setError(u"Could not transcribe audio"_s);
        // Audio the engine failed on stays, to be transcribed again; silence goes.
        if (engineFailed)
            refreshRecovered();
        else
            removeRecordingFolder(recordingFolder);
        co_return std::nullopt;
    }
    setState(State::Enhancing);
    // Truncated: 125 s counts as 2 minutes.
    const int durationMinutes = int(duration / 60.0);
    auto enhance = enhanceNotes(transcript, userNotes, durationMinutes);
    std::optional<QString> notes = co_await std::move(enhance);
    if (!self)
        co_return std::nullopt;
    Meeting meeting;
    // The id is an upper-case UUID without braces.
    meeting.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    meeting.title = title;
    meeting.date = start;
    meeting.durationSeconds = duration;
    meeting.transcript = transcript;
    meeting.userNotes = userNotes;
    // When the agent gives no notes, the local layout is stored, which hasFallbackNotes recognises
    // later.
    meeting.enhancedNotes = notes ? *notes : fallbackNotes(transcript, userNotes);
    if (insertMeeting(meeting))
        removeRecordingFolder(recordingFolder); // the meeting is kept: the audio may go
    else
        refreshRecovered();
    // Not awaited: a slow or failed upload does not hold up the result.
    saveToMemory(meeting); // runs on by itself
    setState(State::Idle);
    co_return meeting;
}

bool MeetingService::insertMeeting(const Meeting &meeting)
{
    // Newest first. Going past kMaxMeetings removes the oldest meetings from both the list and the
    // store.
    m_meetings.insert(m_meetings.begin(), meeting);
    while (m_meetings.size() > std::size_t(kMaxMeetings)) {
        m_store.remove(m_meetings.back().id);
        m_meetings.pop_back();
    }
    // Only the new meeting is written; the others are already in the store.
    const auto saved = m_store.save(meeting);
    // Signals even when saving failed, so the list still shows the meeting held in memory.
    emit meetingsChanged();
    if (!saved) {
        setError(u"The meeting could not be saved: "_s + saved.error());
        return false;
    }
    return true;
}

// --- notes ----------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>>
MeetingService::enhanceNotes(QString transcript, QString userNotes, int durationMinutes)
{
    // Returns nothing when the agent cannot be reached, which makes the caller use the fallback
    // notes.
    if (!canReachAgent(m_deps.api))
        co_return std::nullopt;
    // Shared with the streaming callback, which appends to it while the coroutine is suspended.
    auto reply = std::make_shared<QString>();
    auto send = m_deps.api->sendMessage(enhancementPrompt(transcript, userNotes, durationMinutes),
                                        std::nullopt, [reply](const SSEEvent &event) {
                                            // Only text events with text are kept; other events
                                            // are ignored.
                                            if (event.kind == SSEEvent::Kind::Text && event.text)
                                                *reply += *event.text;
                                        });
    const auto sent = co_await std::move(send);
    if (!sent)
        co_return std::nullopt;
    // A reply that is empty after trimming counts as no notes at all.
    const QString notes = reply->trimmed();
    if (notes.isEmpty())
        co_return std::nullopt;
    co_return notes;
}

QCoro::Task<> MeetingService::saveToMemory(Meeting meeting)
{
    if (!canReachAgent(m_deps.api))
        co_return;
    auto upload = m_deps.api->saveMemoryItem(memoryItem(meeting), m_deps.memoryTimeout);
    co_await std::move(upload); // the answer and any failure are ignored
}

QCoro::Task<bool> MeetingService::generateNotesAgain(QString id)
{
    QPointer<MeetingService> self(this);
    // Refused while recording, transcribing or enhancing, since those states own the service.
    if (m_state != State::Idle)
        co_return false;
    const auto found = std::find_if(m_meetings.begin(), m_meetings.end(),
                                    [&id](const Meeting &m) { return m.id == id; });
    if (found == m_meetings.end())
        co_return false;
    // Copied because the list may change during the await.
    const Meeting original = *found;
    setState(State::Enhancing);
    auto enhance =
        enhanceNotes(original.transcript, original.userNotes, int(original.durationSeconds / 60.0));
    const std::optional<QString> notes = co_await std::move(enhance);
    if (!self)
        co_return false;
    // Back to Idle before the result is checked, so a failure also frees the service.
    setState(State::Idle);
    if (!notes) {
        setError(u"The notes could not be generated. The transcript is kept; try again later."_s);
        co_return false;
    }
    // Looked up again, since the earlier iterator may no longer be valid after the await.
    const auto again = std::find_if(m_meetings.begin(), m_meetings.end(),
                                    [&id](const Meeting &m) { return m.id == id; });
    if (again == m_meetings.end())
        co_return false; // deleted meanwhile
    again->enhancedNotes = *notes;
    const auto saved = m_store.save(*again);
    emit meetingsChanged();
    if (!saved) {
        setError(u"The meeting could not be saved: "_s + saved.error());
        co_return false;
    }
    // The memory item is sent again with the new notes, and not awaited.
    saveToMemory(*again);
    co_return true;
}

void MeetingService::deleteMeeting(const QString &id)
{
    // The store is asked to remove the id even when the list held none; the signal fires only when
    // the list changed.
    const auto removed = std::erase_if(m_meetings, [&id](const Meeting &m) { return m.id == id; });
    m_store.remove(id);
    if (removed)
        emit meetingsChanged();
}

// --- recordings left on disk ----------------------------------------------------------------

QString MeetingService::recordingsFolder() const
{
    return m_deps.dataFolder + u"/meeting-recordings"_s;
}

void MeetingService::removeRecordingFolder(const QString &folder)
{
    // An empty path deletes nothing, but the recovered list is still refreshed.
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
    refreshRecovered();
}

void MeetingService::refreshRecovered()
{
    std::vector<Recovered> found;
    const QDir dir(recordingsFolder());
    // Sorted by name, so folders come in start-time order.
    const QFileInfoList folders = dir.entryInfoList({QString::fromLatin1(kFolderPrefix) + u'*'},
                                                    QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : folders) {
        const QString path = info.absoluteFilePath();
        // The folder being recorded into right now is never offered.
        if (path == QFileInfo(m_recordingFolder).absoluteFilePath() && !m_recordingFolder.isEmpty())
            continue;
        // Folders being transcribed are hidden until their transcription ends.
        if (m_busyFolders.contains(path))
            continue;
        const QDir recording(path);
        // A folder without a finished or partial WAV file is not listed.
        if (recording.entryList({u"*.wav"_s, u"*.wav.part"_s}, QDir::Files).isEmpty())
            continue;
        QDateTime started = QDateTime::fromString(recoveredStamp(info.fileName()),
                                                  QString::fromLatin1(kFolderStamp));
        // When the name gives no time, the creation time is used, or the last modification when
        // there is no creation time.
        if (!started.isValid())
            started = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
        found.push_back(Recovered{path, started});
    }
    // Only the folder paths are compared, so a changed start time alone does not signal.
    const bool same =
        found.size() == m_recovered.size() &&
        std::equal(found.begin(), found.end(), m_recovered.begin(),
                   [](const Recovered &a, const Recovered &b) { return a.folder == b.folder; });
    m_recovered = std::move(found);
    if (!same)
        emit recoveredRecordingsChanged();
}

void MeetingService::deleteRecovered(const QString &folder)
{
    // Only a listed recording: the path comes from the view.
    const auto listed = std::find_if(m_recovered.begin(), m_recovered.end(),
                                     [&folder](const Recovered &r) { return r.folder == folder; });
    if (listed == m_recovered.end())
        return;
    removeRecordingFolder(folder);
}

QCoro::Task<std::optional<Meeting>>
MeetingService::transcribeRecovered(QString folder, QString userNotes, std::optional<QString> title)
{
    QPointer<MeetingService> self(this);
    const auto listed = std::find_if(m_recovered.begin(), m_recovered.end(),
                                     [&folder](const Recovered &r) { return r.folder == folder; });
    // Only a listed folder is accepted, and only while the service is idle.
    if (listed == m_recovered.end() || m_state != State::Idle)
        co_return std::nullopt;
    const QDateTime start = listed->started;
    if (!m_whisperReady) {
        setError(u"Speech model still loading..."_s);
        co_return std::nullopt;
    }
    std::vector<float> tracks[2];
    const QDir dir(folder);
    const char *labels[2] = {"microphone", "system"};
    for (int i = 0; i < 2; ++i) {
        // Every file of each track is read and appended in the order entryList gives. Files at
        // another rate or with more than one channel are skipped.
        const QString prefix = QString::fromLatin1(labels[i]) + u"-*"_s;
        for (const QString &name :
             dir.entryList({prefix + u".wav"_s, prefix + u".wav.part"_s}, QDir::Files)) {
            auto audio = audio::readWav(dir.filePath(name).toStdString());
            if (audio && audio->sampleRate == audio::kSpeechRate && audio->channels == 1)
                tracks[i].insert(tracks[i].end(), audio->samples.begin(), audio->samples.end());
        }
    }
    std::vector<float> mixed = mixAudio(tracks[0], tracks[1]);
    tracks[0] = {};
    tracks[1] = {};
    // Audio this short is removed instead of being offered again.
    if (mixed.size() <= kShortestRecording) {
        setError(u"Recording too short"_s);
        removeRecordingFolder(folder);
        co_return std::nullopt;
    }
    clearError();
    // Duration comes from the sample count. Example: 60 × audio::kSpeechRate samples give 60 s.
    const double duration = double(mixed.size()) / audio::kSpeechRate;
    // Marked busy so refreshRecovered hides the folder while it is being transcribed.
    m_busyFolders.insert(folder);
    refreshRecovered();
    setState(State::Transcribing);
    auto transcribe = transcribeWhole(std::move(mixed));
    const PieceText transcript = co_await std::move(transcribe);
    if (!self)
        co_return std::nullopt;
    // Unmarked before finishMeeting, which either deletes the folder or lists it again.
    m_busyFolders.remove(folder);
    auto finish = finishMeeting(transcript.text, transcript.failed, start, duration, userNotes,
                                title, folder);
    co_return co_await std::move(finish);
}

// --- the editor's draft ---------------------------------------------------------------------

QString MeetingService::draftPath() const
{
    return m_deps.dataFolder + u"/meeting-draft.json"_s;
}

void MeetingService::setDraft(const QString &title, const QString &notes)
{
    // A draft that has not changed does not start the timer.
    if (title == m_draftTitle && notes == m_draftNotes)
        return;
    m_draftTitle = title;
    m_draftNotes = notes;
    // Not restarted by each key: the draft is never more than one delay behind the typing.
    if (!m_draftTimer.isActive())
        m_draftTimer.start();
}

void MeetingService::saveDraftNow()
{
    m_draftTimer.stop();
    // When both draft fields are empty, the file is removed instead of written.
    if (m_draftTitle.isEmpty() && m_draftNotes.isEmpty()) {
        QFile::remove(draftPath());
        return;
    }
    QDir().mkpath(m_deps.dataFolder);
    // QSaveFile replaces the old draft only on commit, so a failed write leaves the previous file
    // whole.
    QSaveFile file(draftPath());
    // If the file cannot be opened, this save is skipped without any error.
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(QJsonObject{{u"title"_s, m_draftTitle}, {u"notes"_s, m_draftNotes}})
                   .toJson(QJsonDocument::Compact));
    file.commit();
}

} // namespace velmora
