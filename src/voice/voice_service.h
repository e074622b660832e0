#pragma once

// Dictation: records the microphone while a hotkey is held, turns the recording into text with
// the speech engine, rewrites it in the selected tone through the service, puts it on the
// clipboard, pastes it into the focused window and adds it to the history. Voice commands share
// the recording and transcription. The audio goes to a file as it is captured; the file is
// removed once the text is safe (pasted, or in the history) and kept, with "Transcribe
// again" on the voice screen, when transcription failed or the app died. Main thread only;
// never throws to its callers: failures are published in `errorMessage`.

#include "platform/audio/audio_capture.h"
#include "platform/audio/recording_file.h"
#include "platform/audio/sample_collector.h"
#include "voice/voice_history.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class APIClient;
class Clipboard;
class HotkeyMonitor;
class PasteKeys;
class PermissionService;
class Settings;
class SpeechTranscriber;
class ToneState;
struct TonePreset;

class VoiceService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(QString currentTranscript READ currentTranscript NOTIFY currentTranscriptChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString aiCommandResponse READ aiCommandResponse NOTIFY aiCommandResponseChanged)
    Q_PROPERTY(bool isLocked READ isLocked WRITE setLocked NOTIFY isLockedChanged)
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY microphoneGrantedChanged)
    Q_PROPERTY(bool whisperReady READ whisperReady NOTIFY whisperReadyChanged)
    Q_PROPERTY(bool whisperLoading READ whisperLoading NOTIFY whisperLoadingChanged)
    Q_PROPERTY(QStringList pendingRecordings READ pendingRecordings NOTIFY pendingRecordingsChanged)

public:
    enum class Mode { Transcribe, AiCommand };
    Q_ENUM(Mode)
    enum class State { Idle, Recording, Transcribing, ApplyingTone, SendingToBot };
    Q_ENUM(State)

    struct Dependencies
    {
        Dependencies(Settings &s, PermissionService &p, SpeechTranscriber &t, Clipboard &c)
            : settings(s), permissions(p), transcriber(t), clipboard(c)
        {
        }

        Settings &settings;
        PermissionService &permissions;
        SpeechTranscriber &transcriber;
        Clipboard &clipboard;
        // A fresh capture of the microphone for each recording.
        std::function<std::unique_ptr<audio::AudioCapture>()> makeCapture;
        // The path of a model file ready for loading (downloaded first when needed).
        std::function<QCoro::Task<std::expected<QString, QString>>()> locateModel;
        // Where recordings are written as they are captured.
        QString recordingsFolder;
        PasteKeys *paste = nullptr;
        APIClient *api = nullptr;
        ToneState *tones = nullptr;
        // The "[VoiceService]" lines (the debug log, error lines also on standard output, when
        // not given).
        std::function<void(const QString &)> log;
        // Off where nothing may be fetched or loaded (the self-test).
        bool loadModelAtStart = true;
        std::chrono::milliseconds pasteDelay = std::chrono::milliseconds(250);
        std::chrono::milliseconds pasteKeyPause = std::chrono::milliseconds(100);
        std::chrono::milliseconds restoreClipboardDelay = std::chrono::milliseconds(500);
        std::chrono::milliseconds toneTimeout = std::chrono::seconds(10);
    };

    // Loads the history; the microphone check and the model load start at once.
    explicit VoiceService(Dependencies deps, QObject *parent = nullptr);
    ~VoiceService() override;

    // The monitor paused around the paste (may be null).
    void setHotkeys(HotkeyMonitor *hotkeys) { m_hotkeys = hotkeys; }
    // What a voice command's text is handed to, with the time its recording started; without
    // it the command ends idle. The command stays `SendingToBot` until the handler's task
    // finishes; the service then goes idle unless a newer recording has started meanwhile.
    using CommandHandler = std::function<QCoro::Task<>(QString text, QDateTime recordingStart)>;
    void setCommandHandler(CommandHandler handler) { m_commandHandler = std::move(handler); }

    State state() const { return m_state; }
    Mode recordingMode() const { return m_mode; }
    float audioLevel() const { return m_audioLevel; }
    QString currentTranscript() const { return m_currentTranscript; }
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    bool hasError() const { return m_errorMessage.has_value(); }
    QString aiCommandResponse() const { return m_aiCommandResponse.value_or(QString()); }
    void setAiCommandResponse(std::optional<QString> text);
    bool isLocked() const { return m_isLocked; }
    void setLocked(bool locked);
    bool microphoneGranted() const { return m_microphoneGranted; }
    bool whisperReady() const { return m_whisperReady; }
    bool whisperLoading() const { return m_whisperLoading; }
    VoiceHistory &history() { return m_history; }
    // How many recordings have started so far: a job compares it to know whether a newer
    // recording began while it ran.
    quint64 recordingsStarted() const { return m_recordingsStarted; }
    // A failure of work done for this service (the voice command): shown like its own.
    void reportError(const QString &message) { setError(message); }
    // Kept recordings not yet made into text (failed, or cut off by a crash), oldest first.
    QStringList pendingRecordings() const { return m_pendingRecordings; }

    void startRecording(Mode mode);
    void stopRecording();
    // Each completes once its work is done (tests and the wiring await them).
    QCoro::Task<> startRecordingAndWait(Mode mode);
    QCoro::Task<> checkPermissions();
    QCoro::Task<> requestMicrophonePermission();
    QCoro::Task<> loadWhisperModel();
    // Makes a kept recording into text: on the clipboard and in the history; the file is then
    // removed. Failures keep it.
    QCoro::Task<> transcribeAgain(QString path);
    void refreshPendingRecordings();
    // Completes when no dictation job (transcription, rewrite, paste) is running.
    bool isBusy() const { return m_jobs > 0; }

Q_SIGNALS:
    void stateChanged();
    void audioLevelChanged();
    void currentTranscriptChanged();
    void errorMessageChanged();
    void aiCommandResponseChanged();
    void isLockedChanged();
    void microphoneGrantedChanged();
    void whisperReadyChanged();
    void whisperLoadingChanged();
    void pendingRecordingsChanged();
    // A paste chord was sent (or failed); benchmarks and tests watch it.
    void pasted(const QString &chord, bool ok);
    // The dictation `text` did not reach the focused window (no paste keys, or they failed);
    // it is on the clipboard, if the desktop let it be set, and in the history.
    void pasteFailed(const QString &text);
    void jobFinished();

private:
    struct Transcript
    {
        QString text;
        bool failed = false;
    };

    void beginRecordingSession(Mode mode);
    // Ends the running recording: the capture stops and the audio file is finished. With
    // `transcribe` the samples go on to the job; otherwise the file is kept for "Transcribe
    // again" (when long enough to be worth it) and the state returns to idle. True when a
    // file was kept that way.
    bool endRecording(bool transcribe);
    // The capture of recording `session` ended on its own (the sound server went away).
    void onCaptureInterrupted(quint64 session, const audio::AudioError &error);
    QCoro::Task<> runJob(std::vector<float> samples, Mode mode, QDateTime start, QString file);
    QCoro::Task<Transcript> transcribeAudio(std::vector<float> samples);
    QCoro::Task<> handleTranscription(QString text, Mode mode, QDateTime start, QString file);
    QCoro::Task<std::optional<QString>> applyTone(QString text, TonePreset tone);
    QCoro::Task<> autoPaste(QString text, std::optional<QString> previousClipboard, QString file);
    void setState(State state);
    // A finishing job's state change: never disturbs a recording that started meanwhile.
    void setJobState(State state);
    void setError(const QString &message);
    void setAudioLevel(float level);
    void setCurrentTranscript(const QString &text);
    void setMicrophoneGranted(bool granted);
    void setWhisperReady(bool ready);
    void setWhisperLoading(bool loading);
    void removeRecording(const QString &file);
    void log(const QString &line);
    void logError(const QString &line);

    Dependencies m_deps;
    VoiceHistory m_history;
    HotkeyMonitor *m_hotkeys = nullptr;
    CommandHandler m_commandHandler;

    State m_state = State::Idle;
    Mode m_mode = Mode::Transcribe;
    float m_audioLevel = 0;
    QString m_currentTranscript;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_aiCommandResponse;
    bool m_isLocked = false;
    bool m_microphoneGranted = false;
    bool m_whisperReady = false;
    bool m_whisperLoading = false;

    std::unique_ptr<audio::AudioCapture> m_capture;
    std::unique_ptr<audio::SampleCollector> m_collector;
    std::unique_ptr<audio::RecordingFile> m_recordingFile;
    std::optional<QDateTime> m_recordingStartTime;
    bool m_isStoppingRecording = false;
    quint64 m_recordingSession = 0; // counts recordings, so a late report finds its own
    bool m_starting = false;
    bool m_stopRequested = false;
    int m_jobs = 0;
    quint64 m_recordingsStarted = 0;
    QSet<QString> m_filesInUse;
    QStringList m_pendingRecordings;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velmora
