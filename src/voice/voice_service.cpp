/*
 * Runs a dictation from key press to pasted text. startRecordingAndWait checks the microphone and
 * model, then beginRecordingSession starts a capture whose samples stream into a collector and a
 * recording file on disk. stopRecording, or an interruption report from the capture thread, goes
 * through endRecording, which finishes the file and hands the samples to runJob: transcribeAudio,
 * then handleTranscription, which sends the text to a command handler or rewrites it in a tone,
 * sets the clipboard, pastes it and records history. m_filesInUse hides files still being written
 * or transcribed from the pending list, so only abandoned or failed recordings are offered to
 * transcribeAgain. After each await, a QPointer check makes the coroutine return if the service is
 * gone, and the capture-thread callbacks hold a weak_ptr to m_alive.
 */
#include "voice/voice_service.h"

#include "appstate/tone_state.h"
#include "backend/api_client.h"
#include "backend/cancellable_wait.h"
#include "backend/debug_log.h"
#include "backend/settings.h"
#include "platform/audio/wav_file.h"
#include "platform/desktop/clipboard.h"
#include "platform/desktop/paste_keys.h"
#include "platform/permission_probes/permission_service.h"
#include "voice/dictation_settings.h"
#include "voice/hotkey_monitor.h"
#include "voice/speech_language.h"
#include "voice/speech_transcriber.h"
#include "voice/voice_messages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Recordings of 1600 samples (0.1 s) or fewer are dropped.
constexpr std::size_t kShortestRecording = 1600;

QString boolText(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

// Any mode other than Transcribe is logged as "aiCommand".
QString modeText(VoiceService::Mode mode)
{
    return mode == VoiceService::Mode::Transcribe ? u"transcribe"_s : u"aiCommand"_s;
}

} // namespace

// m_history is built from m_deps.settings, not from `deps`, which has already been moved from;
// m_deps is declared first in the class, so it is initialised before m_history. The tasks started
// below are not awaited: each runs to its first suspension and resumes later.
VoiceService::VoiceService(Dependencies deps, QObject *parent)
    : QObject(parent), m_deps(std::move(deps)), m_history(m_deps.settings)
{
    // Nothing is in use yet, so every matching file in the folder is listed, including ".part"
    // files left by a crash.
    refreshPendingRecordings();
    checkPermissions();
    // With loading off, the model stays unloaded until a recording or transcribeAgain finds it
    // missing and starts the load.
    if (m_deps.loadModelAtStart)
        loadWhisperModel();
}

VoiceService::~VoiceService()
{
    *m_alive = false;
    // The capture is stopped in the body, before the members its thread calls into (the collector
    // and the handlers that hold `this`) are destroyed.
    if (m_capture)
        m_capture->stop();
    // A recording cut short by quitting stays on disk, as after a crash.
}

// Output goes to the injected sink when one is given, otherwise to the debug log.
void VoiceService::log(const QString &line)
{
    if (m_deps.log)
        m_deps.log(line);
    else
        debugLog(line);
}

// Without a sink, error lines are printed to standard output and also go to the debug log. With a
// sink, they go only to the sink.
void VoiceService::logError(const QString &line)
{
    if (!m_deps.log)
        std::fprintf(stdout, "%s\n", qPrintable(line));
    log(line);
}

// --- published fields -----------------------------------------------------------------------

void VoiceService::setState(State state)
{
    // An unchanged state emits nothing, so repeated setState(Idle) calls are silent.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void VoiceService::setJobState(State state)
{
    // A job that finishes while a newer recording runs would otherwise move the state out of
    // Recording. Its Idle or ApplyingTone is dropped instead.
    if (m_state == State::Recording)
        return;
    setState(state);
}

void VoiceService::setError(const QString &message)
{
    // This emits even for the same message, so a repeated failure is published again.
    m_errorMessage = message;
    emit errorMessageChanged();
}

void VoiceService::setAudioLevel(float level)
{
    if (m_audioLevel == level)
        return;
    m_audioLevel = level;
    emit audioLevelChanged();
}

void VoiceService::setCurrentTranscript(const QString &text)
{
    if (m_currentTranscript == text)
        return;
    m_currentTranscript = text;
    emit currentTranscriptChanged();
}

void VoiceService::setAiCommandResponse(std::optional<QString> text)
{
    // This emits unconditionally; nullopt reads as an empty string through aiCommandResponse().
    m_aiCommandResponse = std::move(text);
    emit aiCommandResponseChanged();
}

void VoiceService::setLocked(bool locked)
{
    if (m_isLocked == locked)
        return;
    m_isLocked = locked;
    emit isLockedChanged();
}

void VoiceService::setMicrophoneGranted(bool granted)
{
    if (m_microphoneGranted == granted)
        return;
    m_microphoneGranted = granted;
    emit microphoneGrantedChanged();
}

void VoiceService::setWhisperReady(bool ready)
{
    if (m_whisperReady == ready)
        return;
    m_whisperReady = ready;
    emit whisperReadyChanged();
}

void VoiceService::setWhisperLoading(bool loading)
{
    if (m_whisperLoading == loading)
        return;
    m_whisperLoading = loading;
    emit whisperLoadingChanged();
}

// --- engine and permissions -----------------------------------------------------------------

QCoro::Task<> VoiceService::loadWhisperModel()
{
    QPointer<VoiceService> self(this);
    // A second call while a load is under way returns at once. It does not wait for the first load
    // to finish.
    if (m_whisperLoading)
        co_return;
    setWhisperLoading(true);
    log(u"[VoiceService] Loading Whisper model (base)..."_s);
    // The model path comes from m_deps.locateModel, which may download first.
    auto loading = locateAndLoad(m_deps.transcriber, m_deps.locateModel, this);
    const std::expected<void, QString> loaded = co_await std::move(loading);
    // The service may have been destroyed while the load ran; no member is touched then.
    if (!self)
        co_return;
    if (loaded) {
        // Ready is set before loading is cleared, so when whisperLoadingChanged fires,
        // whisperReady already reads true.
        setWhisperReady(true);
        setWhisperLoading(false);
        log(u"[VoiceService] Whisper model ready"_s);
    } else {
        logError(u"[VoiceService] Failed to load Whisper model: "_s + loaded.error());
        setWhisperLoading(false);
        setError(speechLoadFailedMessage(loaded.error()));
    }
}

QCoro::Task<> VoiceService::checkPermissions()
{
    QPointer<VoiceService> self(this);
    auto probe = m_deps.permissions.isGranted(Permission::Microphone);
    const bool granted = co_await std::move(probe);
    if (!self)
        co_return;
    setMicrophoneGranted(granted);
    // The whisper flag is logged as it stands at this moment, which may be before the model load
    // has finished.
    log(u"[VoiceService] Permissions \u2014 mic: "_s + boolText(granted) + u", whisper: "_s +
        boolText(m_whisperReady));
}

QCoro::Task<> VoiceService::requestMicrophonePermission()
{
    // Nothing on Linux asks the user: the sound settings are where a microphone is chosen or
    // unmuted. They open, and the answer is read again.
    QPointer<VoiceService> self(this);
    // The probe runs right after the page opens, without waiting for the user to change anything
    // there.
    m_deps.permissions.openSettings(PermissionService::settingsPageFor(Permission::Microphone));
    auto probe = m_deps.permissions.isGranted(Permission::Microphone);
    const bool granted = co_await std::move(probe);
    if (!self)
        co_return;
    setMicrophoneGranted(granted);
    log(u"[VoiceService] Microphone permission: "_s + boolText(granted));
}

// --- recording ------------------------------------------------------------------------------

void VoiceService::startRecording(Mode mode)
{
    // The returned task is dropped, but the coroutine keeps running until it completes.
    startRecordingAndWait(mode); // runs on by itself; it checks that this object still exists
}

QCoro::Task<> VoiceService::startRecordingAndWait(Mode mode)
{
    // A second press while recording, or while the permission check of the first press is still
    // pending, is ignored.
    if (m_state == State::Recording || m_starting)
        co_return;
    QPointer<VoiceService> self(this);
    log(u"[VoiceService] Starting recording \u2014 mode: "_s + modeText(mode));
    // While m_starting is set, stopRecording only records the request in m_stopRequested; it is
    // applied below once the outcome is known.
    m_starting = true;
    m_stopRequested = false;
    // A fresh probe is taken on every start, so a microphone muted or removed since the last check
    // is noticed.
    auto check = checkPermissions();
    co_await std::move(check);
    if (!self)
        co_return;
    m_starting = false;
    if (m_microphoneGranted) {
        if (m_whisperReady) {
            beginRecordingSession(mode);
        } else if (m_whisperLoading) {
            setError(u"Whisper model is still downloading..."_s);
        } else {
            // Neither ready nor loading means an earlier load failed or never started, so a new
            // load begins. This press still records nothing.
            setError(u"Whisper model not loaded. Restarting download..."_s);
            loadWhisperModel();
        }
    } else {
        log(u"[VoiceService] Microphone not granted, requesting..."_s);
        // The request runs on its own, and the error is shown without waiting for its answer.
        requestMicrophonePermission();
        setError(u"Microphone permission required. Check System Settings > Privacy & Security "
                 u"> Microphone."_s);
    }
    // The key came up while the microphone was being checked.
    if (m_stopRequested && m_state == State::Recording)
        stopRecording();
    // The flag is cleared on every branch, so a release belonging to this press cannot stop the
    // next recording.
    m_stopRequested = false;
}

void VoiceService::beginRecordingSession(Mode mode)
{
    // Without a factory m_capture is null, and the start below fails through the same path as a
    // real NoServer error.
    m_capture = m_deps.makeCapture ? m_deps.makeCapture() : nullptr;
    m_collector = std::make_unique<audio::SampleCollector>();
    // The transcript from the previous dictation is cleared so the view does not show it during
    // the new recording.
    setCurrentTranscript(QString());
    m_recordingStartTime = QDateTime::currentDateTime();

    // Audio first: the samples go to disk as they arrive.
    auto file = audio::RecordingFile::create(m_deps.recordingsFolder.toStdString(), "dictation");
    // If the file cannot be created, recording continues with the samples in memory only. That
    // audio cannot be recovered after a failure.
    if (file) {
        m_recordingFile = std::move(*file);
        m_collector->setSink(m_recordingFile.get());
        // The growing ".part" file is marked in use so refreshPendingRecordings does not offer it
        // while it is being written.
        m_filesInUse.insert(QString::fromStdString(m_recordingFile->path().string()));
    } else {
        logError(u"[VoiceService] Recording is not written to disk: "_s +
                 QString::fromStdString(file.error()));
    }
    // The weak_ptr is checked on the capture thread; the QPointer is checked after the hop to the
    // main thread.
    std::weak_ptr<bool> alive = m_alive;
    QPointer<VoiceService> self(this);
    // Each session gets a new number. For example, a report from session 3 that arrives after
    // session 4 started carries 3 and is ignored in onCaptureInterrupted.
    const quint64 session = ++m_recordingSession;
    if (m_capture)
        m_capture->setInterruptionHandler(
            [this, self, alive, session](const audio::AudioError &error) {
                if (alive.expired())
                    return;
                // On the capture thread; as above, `this` outlives the capture.
                QMetaObject::invokeMethod(
                    this,
                    [self, session, error] {
                        // The queued lambda runs on the main thread, where the service state may
                        // be touched.
                        if (self)
                            self->onCaptureInterrupted(session, error);
                    },
                    Qt::QueuedConnection);
            });
    m_collector->setLevelCallback([this, self, alive](float level) {
        if (alive.expired())
            return;
        // The capture stops before this object goes, so `this` outlives every call.
        QMetaObject::invokeMethod(
            this,
            [self, level] {
                // Levels that arrive after the recording ended are dropped, so a late queued level
                // cannot overwrite the 0 set by endRecording.
                if (self && self->m_state == State::Recording)
                    self->setAudioLevel(level);
            },
            Qt::QueuedConnection);
    });

    const auto format =
        m_capture ? m_capture->start(*m_collector)
                  : std::expected<audio::StreamFormat, audio::AudioError>(std::unexpected(
                        audio::AudioError{audio::AudioError::Kind::NoServer, "No capture."}));
    if (!format) {
        const audio::AudioError &error = format.error();
        // These two kinds mean there is no usable input. The flag is cleared, so the next press
        // goes down the permission path.
        if (error.kind == audio::AudioError::Kind::NoDevice ||
            error.kind == audio::AudioError::Kind::UnusableFormat) {
            log(u"[VoiceService] No valid audio input \u2014 sampleRate: 0, channels: 0"_s);
            setMicrophoneGranted(false);
        } else {
            logError(u"[VoiceService] Failed to start audio engine: "_s +
                     QString::fromStdString(error.description));
        }
        setError(dictationCaptureFailedMessage(error));
        // Teardown after a failed start: the partial file is discarded and its path released. The
        // state, mode and counters stay as they were, because the session never began.
        m_capture.reset();
        if (m_recordingFile) {
            m_filesInUse.remove(QString::fromStdString(m_recordingFile->path().string()));
            m_recordingFile->discard();
            m_recordingFile.reset();
        }
        m_collector.reset();
        return;
    }
    // The mode and the started count change only after the capture has actually started.
    m_mode = mode;
    // handleTranscription compares this count to learn whether a newer recording began while a
    // command ran.
    ++m_recordingsStarted;
    setState(State::Recording);
    // This value is only logged. For example, with kSpeechRate at 16000 and a native rate of
    // 48000, the ratio is about 0.333.
    const float ratio = float(audio::kSpeechRate) / float(format->sampleRate);
    log(u"[VoiceService] Recording started \u2014 native rate: "_s +
        QString::number(format->sampleRate) + u", ratio: "_s + QString::number(ratio));
}

void VoiceService::stopRecording()
{
    const bool recording = m_state == State::Recording;
    log(u"[VoiceService] stopRecording() called \u2014 isRecording: "_s + boolText(recording) +
        u", isStoppingRecording: "_s + boolText(m_isStoppingRecording));
    // A release during the start's permission check is deferred; startRecordingAndWait stops the
    // recording once it has begun.
    if (m_starting) {
        m_stopRequested = true;
        return;
    }
    // m_isStoppingRecording also blocks a nested stop from a slot connected to a signal emitted
    // inside endRecording.
    if (!recording || m_isStoppingRecording) {
        log(u"[VoiceService] stopRecording() guard failed, returning"_s);
        return;
    }
    m_isStoppingRecording = true;
    endRecording(true);
    m_isStoppingRecording = false;
}

void VoiceService::onCaptureInterrupted(quint64 session, const audio::AudioError &error)
{
    // The report is dropped if it belongs to an older session, if nothing is recording, or if a
    // stop is already in progress.
    if (session != m_recordingSession || m_state != State::Recording || m_isStoppingRecording)
        return; // a recording that has ended already
    logError(u"[VoiceService] Capture interrupted: "_s + QString::fromStdString(error.description));
    m_isStoppingRecording = true;
    // The audio is kept rather than transcribed; `kept` tells the message whether a file survived.
    const bool kept = endRecording(false);
    m_isStoppingRecording = false;
    setError(dictationInterruptedMessage(error, kept));
}

bool VoiceService::endRecording(bool transcribe)
{
    // The mode and start time are copied before the session state is reset.
    const Mode mode = m_mode;
    const QDateTime start = m_recordingStartTime.value_or(QDateTime());
    m_recordingStartTime.reset();
    // The capture is stopped before take(), so no sample arrives after the buffer has been taken.
    if (m_capture)
        m_capture->stop();
    std::vector<float> samples = m_collector ? m_collector->take() : std::vector<float>{};
    m_capture.reset();
    m_collector.reset();
    // This zero is not overwritten by late levels, which are dropped once the state leaves
    // Recording.
    setAudioLevel(0);
    log(u"[VoiceService] Captured "_s + QString::number(samples.size()) + u" samples ("_s +
        QString::asprintf("%.1f", double(samples.size()) / audio::kSpeechRate) + u"s)"_s);

    QString file;
    if (m_recordingFile) {
        const QString partPath = QString::fromStdString(m_recordingFile->path().string());
        m_filesInUse.remove(partPath);
        // At 16 kHz, for example, 1600 samples (0.1 s) are discarded, while 1601 samples are
        // finished and kept.
        if (samples.size() <= kShortestRecording) {
            m_recordingFile->discard();
        } else if (auto finished = m_recordingFile->finish()) {
            file = QString::fromStdString(finished->string());
        } else {
            // If finishing fails, the partial path is still tracked, so it is later removed or
            // listed like a finished file.
            file = partPath;
            logError(u"[VoiceService] Recording file not finished: "_s +
                     QString::fromStdString(finished.error()));
        }
        m_recordingFile.reset();
    }

    // The file is not put back in m_filesInUse, so the refresh lists it as pending.
    if (!transcribe) {
        // Kept on disk, and listed with the unfinished recordings.
        refreshPendingRecordings();
        setState(State::Idle);
        // This returns true only when a file long enough to keep was written.
        return !file.isEmpty();
    }
    if (samples.size() <= kShortestRecording) {
        log(u"[VoiceService] Too short, going idle"_s);
        setState(State::Idle);
    } else {
        setState(State::Transcribing);
        // The file is hidden from the pending list while its job runs.
        if (!file.isEmpty())
            m_filesInUse.insert(file);
        // The job runs on its own. The transcribe path returns false whatever happened to the
        // file.
        runJob(std::move(samples), mode, start, file);
    }
    return false;
}

// --- the job after a recording ------------------------------------------------------------

QCoro::Task<> VoiceService::runJob(std::vector<float> samples, Mode mode, QDateTime start,
                                   QString file)
{
    QPointer<VoiceService> self(this);
    // This is counted for isBusy() and decremented at the end unless the service is gone.
    ++m_jobs;
    auto transcribe = transcribeAudio(std::move(samples));
    const Transcript transcript = co_await std::move(transcribe);
    if (!self)
        co_return;
    // Only a transcriber error sets `failed`. A quiet recording or an engine that is not ready
    // yields empty text instead, which handleTranscription treats as an empty transcript and
    // deletes the file.
    if (transcript.failed) {
        // The audio stays on disk for "Transcribe again".
        m_filesInUse.remove(file);
        refreshPendingRecordings();
        setJobState(State::Idle);
    } else {
        auto handle = handleTranscription(transcript.text, mode, start, file);
        co_await std::move(handle);
        if (!self)
            co_return;
    }
    --m_jobs;
    // This is emitted after the job's last state change.
    emit jobFinished();
}

QCoro::Task<VoiceService::Transcript> VoiceService::transcribeAudio(std::vector<float> samples)
{
    QPointer<VoiceService> self(this);
    // An engine that is not ready yields empty text, not a failure.
    if (!m_deps.transcriber.isReady())
        co_return Transcript{};
    log(u"[VoiceService] Transcribing "_s + QString::number(samples.size()) + u" samples..."_s);
    const float rms = audio::rootMeanSquare(samples);
    // Audio whose RMS level is below the gate is treated as silence and never reaches the engine.
    if (rms < audio::kSilenceGate) {
        log(u"[VoiceService] Audio too quiet (RMS: "_s + QString::number(rms) +
            u"), skipping transcription"_s);
        co_return Transcript{};
    }
    QVector<float> input(samples.begin(), samples.end());
    // On automatic the language is detected for each recording: one dictation may be in
    // another language than the last.
    speech::TranscribeOptions options;
    // The language is read from settings on each recording, so a change takes effect on the next
    // dictation.
    options.language = speechLanguage(m_deps.settings).toStdString();
    auto run = m_deps.transcriber.transcribe(std::move(input), options);
    const auto result = co_await std::move(run);
    if (!self)
        co_return Transcript{};
    if (!result) {
        logError(u"[VoiceService] Transcription error: "_s + result.error());
        // The failure is published, and failed=true keeps the audio on disk.
        setError(transcriptionFailedMessage(result.error()));
        co_return Transcript{QString(), true};
    }
    log(u"[VoiceService] Transcription: "_s + result->left(100));
    co_return Transcript{*result, false};
}

QCoro::Task<> VoiceService::handleTranscription(QString text, Mode mode, QDateTime start,
                                                QString file)
{
    QPointer<VoiceService> self(this);
    // The raw text is shown before branching, voice commands included.
    setCurrentTranscript(text);
    // Whitespace-only text deletes the recording and ends idle.
    if (text.trimmed().isEmpty()) {
        log(u"[VoiceService] Empty transcript, going idle"_s);
        removeRecording(file);
        setJobState(State::Idle);
        co_return;
    }
    if (mode == Mode::AiCommand) {
        setJobState(State::SendingToBot);
        setAiCommandResponse(std::nullopt);
        // The command's text is already in hand, so the audio is deleted before the handler runs.
        removeRecording(file);
        // For example, the count is 5 here; a press during the command makes it 6, and the state
        // is left to that recording.
        const quint64 started = m_recordingsStarted;
        // Without a handler the command goes straight to idle.
        if (m_commandHandler) {
            auto send = m_commandHandler(text, start);
            co_await std::move(send);
            if (!self)
                co_return;
        }
        // A recording started while the command ran (or lingered on screen) owns the state
        // now, through all its steps.
        if (m_recordingsStarted == started)
            setState(State::Idle);
        co_return;
    }

    std::optional<TonePreset> tone;
    if (m_deps.tones)
        tone = m_deps.tones->selectedTone();
    QString finalText = text;
    // If the rewrite fails or there is no API, the original text is kept.
    if (tone) {
        log(u"[VoiceService] Applying tone: "_s + tone->name);
        setJobState(State::ApplyingTone);
        auto rewrite = applyTone(text, *tone);
        const std::optional<QString> rewritten = co_await std::move(rewrite);
        if (!self)
            co_return;
        if (rewritten) {
            log(u"[VoiceService] Tone applied: "_s + rewritten->left(100));
            finalText = *rewritten;
        }
    }

    setCurrentTranscript(finalText);
    std::optional<QString> previous;
    // The old clipboard text is read before it is overwritten, and only when the restore setting
    // is on.
    if (m_deps.settings.value(QString::fromLatin1(kRestoreClipboardSetting), false).toBool())
        previous = m_deps.clipboard.text();
    m_deps.clipboard.setText(finalText);
    // autoPaste is not awaited. The history entry and Idle below happen during its paste delay.
    autoPaste(finalText, previous, file);

    TranscriptionEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    entry.text = finalText;
    entry.timestamp = QDateTime::currentDateTime();
    // The mode is always Transcribe here, since commands returned earlier.
    entry.mode = TranscriptionEntry::Mode::Transcribe;
    entry.wordCount = wordCount(finalText);
    // Wall-clock time from the recording start, so it includes transcription and rewrite. For
    // example, 12:00:00.000 to 12:00:04.500 gives 4.5. An invalid start gives 0.
    entry.durationSeconds = start.isValid() ? double(start.msecsTo(entry.timestamp)) / 1000.0 : 0;
    // The transcript before the rewrite, whenever a tone is selected now (also when the
    // rewrite failed and both texts are the same).
    if (m_deps.tones && m_deps.tones->selectedTone())
        entry.originalText = text;
    m_history.add(std::move(entry));
    setJobState(State::Idle);
}

QCoro::Task<std::optional<QString>> VoiceService::applyTone(QString text, TonePreset tone)
{
    QPointer<VoiceService> self(this);
    // Without an API client there is no rewrite, and the caller keeps the original text.
    if (!m_deps.api)
        co_return std::nullopt;
    auto call = m_deps.api->rewriteInTone(text, tone.prompt, m_deps.toneTimeout);
    const auto answer = co_await std::move(call);
    if (!self)
        co_return std::nullopt;
    // Only logged: no error is published, and the original text is used.
    if (!answer) {
        logError(u"[VoiceService] Tone API error: "_s + answer.error().description());
        co_return std::nullopt;
    }
    co_return answer->text;
}

QCoro::Task<> VoiceService::autoPaste(QString text, std::optional<QString> previousClipboard,
                                      QString file)
{
    QPointer<VoiceService> self(this);
    // The sleeps end early when the service goes, so quitting never leaves this suspended.
    auto wait = sleepFor(m_deps.pasteDelay, nullptr, this);
    co_await std::move(wait);
    if (!self)
        co_return;
    // The monitor is paused from here until after the settle pause below.
    if (m_hotkeys)
        m_hotkeys->pauseForPaste();
    QString chord;
    bool ok = false;
    // Without paste keys the chord stays empty and ok stays false, so pasteFailed is emitted.
    if (m_deps.paste) {
        auto lookup = m_deps.paste->focusedWindowClass();
        const QString windowClass = co_await std::move(lookup);
        if (!self)
            co_return;
        // The chord is chosen from the focused window's class and the user's chord setting.
        chord = pasteChordFor(
            windowClass, m_deps.settings.value(QString::fromLatin1(kPasteChordSetting)).toString());
        auto send = m_deps.paste->sendChord(chord);
        const auto sent = co_await std::move(send);
        if (!self)
            co_return;
        ok = sent.has_value();
        if (sent)
            log(u"[VoiceService] Paste keys sent: "_s + chord);
        else
            logError(u"[VoiceService] Paste failed: "_s + sent.error());
    }
    auto settle = sleepFor(m_deps.pasteKeyPause, nullptr, this);
    co_await std::move(settle);
    if (!self)
        co_return;
    if (m_hotkeys)
        m_hotkeys->resumeAfterPaste();
    // The text is on the clipboard and in the history: the audio is no longer needed.
    removeRecording(file);
    emit pasted(chord, ok);
    if (!ok)
        emit pasteFailed(text);

    if (previousClipboard) {
        // The focused window reads the clipboard when it handles the chord; give it time.
        auto later = sleepFor(m_deps.restoreClipboardDelay, nullptr, this);
        co_await std::move(later);
        if (!self)
            co_return;
        // The old clipboard is restored only if it still holds the dictated text; anything copied
        // since is left alone.
        if (m_deps.clipboard.text() == text)
            m_deps.clipboard.setText(*previousClipboard);
    }
}

// --- kept recordings ------------------------------------------------------------------------

void VoiceService::removeRecording(const QString &file)
{
    // An empty path means no file was written or it was discarded.
    if (file.isEmpty())
        return;
    m_filesInUse.remove(file);
    // A failed removal is ignored. The file is no longer in use, so the refresh below lists it
    // again.
    QFile::remove(file);
    refreshPendingRecordings();
}

void VoiceService::refreshPendingRecordings()
{
    QStringList found;
    const QDir folder(m_deps.recordingsFolder);
    // QDir::Time sorts newest first, and Reversed makes it oldest first.
    const QFileInfoList files =
        folder.entryInfoList({u"dictation-*.wav"_s, u"dictation-*.wav.part"_s}, QDir::Files,
                             QDir::Time | QDir::Reversed);
    for (const QFileInfo &info : files) {
        const QString path = info.absoluteFilePath();
        if (!m_filesInUse.contains(path))
            found.append(path);
    }
    // This emits only when the list has changed.
    if (found == m_pendingRecordings)
        return;
    m_pendingRecordings = found;
    emit pendingRecordingsChanged();
}

QCoro::Task<> VoiceService::transcribeAgain(QString path)
{
    QPointer<VoiceService> self(this);
    // Only a listed recording: the path comes from the view.
    if (!m_pendingRecordings.contains(path) || m_filesInUse.contains(path))
        co_return;
    auto audio = audio::readWav(path.toStdString());
    // Only 16 kHz mono WAV files are accepted; anything else is reported as a transcription
    // failure and left on disk.
    if (!audio || audio->sampleRate != audio::kSpeechRate || audio->channels != 1) {
        setError(transcriptionFailedMessage(audio ? u"The recording is not 16 kHz mono."_s
                                                  : QString::fromStdString(audio.error())));
        co_return;
    }
    // The recording stays listed so it can be retried once the model is ready.
    if (!m_whisperReady) {
        setError(m_whisperLoading ? u"Whisper model is still downloading..."_s
                                  : u"Whisper model not loaded. Restarting download..."_s);
        if (!m_whisperLoading)
            loadWhisperModel();
        co_return;
    }
    // Marking the file in use hides it from the list and makes a second call for the same path
    // return early while this one runs.
    m_filesInUse.insert(path);
    refreshPendingRecordings();
    const double seconds = double(audio->samples.size()) / audio::kSpeechRate;
    auto transcribe = transcribeAudio(std::move(audio->samples));
    const Transcript transcript = co_await std::move(transcribe);
    if (!self)
        co_return;
    m_filesInUse.remove(path);
    // On failure the file is listed again.
    if (transcript.failed) {
        refreshPendingRecordings();
        co_return;
    }
    // Empty text adds no history entry and leaves the clipboard alone, yet the file is still
    // removed below.
    if (!transcript.text.trimmed().isEmpty()) {
        m_deps.clipboard.setText(transcript.text);
        TranscriptionEntry entry;
        entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        entry.text = transcript.text;
        entry.timestamp = QDateTime::currentDateTime();
        entry.wordCount = wordCount(transcript.text);
        // The audio length, unlike the wall-clock duration used in handleTranscription.
        entry.durationSeconds = seconds;
        m_history.add(std::move(entry));
        setCurrentTranscript(transcript.text);
    }
    removeRecording(path);
}

} // namespace velmora
