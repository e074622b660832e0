#pragma once

// Records a meeting: the microphone (the user) and what the computer plays (the others, from the
// monitor of the default output or the one the user chose) at once, both 16 kHz mono, each to
// its own file as it is captured.
// Stopping mixes the two, transcribes the mix, asks the agent for structured notes (a local
// layout when it cannot answer), keeps the meeting and sends a summary to the agent's memory.
// Long recordings are transcribed in 30 s pieces while they run, so a stop leaves only the
// last piece to do. Main thread only; never throws: failures are published in `errorMessage`.

#include "meetings/meeting.h"
#include "meetings/meeting_store.h"
#include "platform/audio/audio_capture.h"
#include "platform/audio/recording_file.h"
#include "platform/audio/sample_collector.h"
#include "voice/speech_language.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora {

class APIClient;
class PermissionService;
class Settings;
class SpeechTranscriber;

class MeetingService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the meetings assembly")
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(float systemAudioLevel READ systemAudioLevel NOTIFY systemAudioLevelChanged)
    Q_PROPERTY(double elapsedTime READ elapsedTime NOTIFY elapsedTimeChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasScreenCapturePermission READ hasScreenCapturePermission NOTIFY
                   hasScreenCapturePermissionChanged)
    Q_PROPERTY(bool systemAudioSilent READ systemAudioSilent NOTIFY systemAudioSilentChanged)
    Q_PROPERTY(bool whisperReady READ whisperReady NOTIFY whisperReadyChanged)
    // The output whose sound is recorded: its name on the sound server; empty: the default one.
    Q_PROPERTY(QString systemAudioOutput READ systemAudioOutput WRITE setSystemAudioOutput NOTIFY
                   systemAudioOutputChanged)

public:
    enum class State { Idle, Recording, Transcribing, Enhancing };
    Q_ENUM(State)

    // Recordings of this many mixed samples (1 s) or fewer are too short.
    static constexpr std::size_t kShortestRecording = 16000;
    // Up to this many samples (60 s) are transcribed in one pass; longer ones in pieces.
    static constexpr std::size_t kSinglePassLimit = 960000;
    static constexpr std::size_t kPieceSize = 480000;
    static constexpr int kMaxMeetings = 100;
    static constexpr auto kSystemAudioOutputKey = "velmora_meeting_system_audio_output";

    struct Dependencies
    {
        Dependencies(Settings &s, PermissionService &p, SpeechTranscriber &t)
            : settings(s), permissions(p), transcriber(t)
        {
        }

        Settings &settings;
        PermissionService &permissions;
        // This service's own engine (it may share the model's weights with dictation's).
        SpeechTranscriber &transcriber;
        APIClient *api = nullptr;
        // A fresh capture for each recording: the microphone, and what the computer plays on the
        // named output (empty: the default output).
        std::function<std::unique_ptr<audio::AudioCapture>()> makeMicrophone;
        std::function<std::unique_ptr<audio::AudioCapture>(const QString &output)> makeSystemAudio;
        // The outputs whose sound can be recorded; none when the sound server cannot tell.
        std::function<QCoro::Task<std::vector<audio::OutputDevice>>()> listOutputs;
        // The path of a model file ready for loading (downloaded first when needed).
        std::function<QCoro::Task<std::expected<QString, QString>>()> locateModel;
        // Whether what the computer plays can be captured.
        std::function<QCoro::Task<bool>()> checkSystemAudio;
        // The meetings, the recordings being made and the unsent notes live under it.
        QString dataFolder;
        bool loadModelAtStart = true;
        std::chrono::milliseconds tick = std::chrono::seconds(1);
        std::chrono::milliseconds draftDelay = std::chrono::seconds(1);
        std::chrono::milliseconds silenceWarning = std::chrono::seconds(10);
        std::chrono::milliseconds memoryTimeout = std::chrono::seconds(10);
    };

    // A recording left on disk by a crash (or a failed transcription).
    struct Recovered
    {
        QString folder;
        QDateTime started;
        QString label() const; // "Recovered recording from ..."
    };

    explicit MeetingService(Dependencies deps, QObject *parent = nullptr);
    ~MeetingService() override;

    State state() const { return m_state; }
    float audioLevel() const { return m_audioLevel; }
    float systemAudioLevel() const { return m_systemAudioLevel; }
    double elapsedTime() const { return m_elapsedTime; }
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    bool hasError() const { return m_errorMessage.has_value(); }
    void clearError();
    bool hasScreenCapturePermission() const { return m_hasScreenCapturePermission; }
    bool systemAudioSilent() const { return m_systemAudioSilent; }
    bool whisperReady() const { return m_whisperReady; }
    const std::vector<Meeting> &meetings() const { return m_meetings; }
    const std::vector<Recovered> &recoveredRecordings() const { return m_recovered; }

    QString systemAudioOutput() const;
    // Kept for the next recordings; during a recording the computer's sound is taken from the
    // new output from then on.
    void setSystemAudioOutput(const QString &output);
    // The outputs as last listed (refreshOutputs).
    const std::vector<audio::OutputDevice> &outputs() const { return m_outputs; }
    QCoro::Task<> refreshOutputs();

    void startRecording();
    // Completes once the recording runs (or has failed to start).
    QCoro::Task<> startRecordingAndWait();
    // Stops, transcribes and keeps the meeting; nothing when no meeting came of it (the error
    // message says why).
    QCoro::Task<std::optional<Meeting>> stopRecording(QString userNotes,
                                                      std::optional<QString> title);
    // Makes a meeting of a recovered recording, with these notes and title.
    QCoro::Task<std::optional<Meeting>> transcribeRecovered(QString folder, QString userNotes,
                                                            std::optional<QString> title);
    void deleteRecovered(const QString &folder);
    void deleteMeeting(const QString &id);
    // Asks the agent again for the notes of a meeting that has only the local layout.
    QCoro::Task<bool> generateNotesAgain(QString id);

    // The editor's title and notes, kept on disk shortly after each change (at most
    // `draftDelay` behind) so that a crash does not lose them.
    void setDraft(const QString &title, const QString &notes);
    QString draftTitle() const { return m_draftTitle; }
    QString draftNotes() const { return m_draftNotes; }
    void saveDraftNow();

    static std::vector<float> mixAudio(std::span<const float> microphone,
                                       std::span<const float> system);
    // The single pass up to kSinglePassLimit samples, pieces beyond it.
    QCoro::Task<QString> transcribeAudio(std::vector<float> samples);
    QCoro::Task<std::optional<QString>> enhanceNotes(QString transcript, QString userNotes,
                                                     int durationMinutes);
    QCoro::Task<> saveToMemory(Meeting meeting);
    QCoro::Task<> loadWhisperModel();
    QCoro::Task<> checkScreenCapturePermission();

    // Takes what the captures delivered and queues the pieces that are complete; the tick
    // calls it while recording.
    void collectPieces();
    // Pieces transcribed while the recording ran (benchmarks and tests watch it).
    int piecesTranscribedEarly() const { return m_piecesDoneEarly; }

Q_SIGNALS:
    void stateChanged();
    void audioLevelChanged();
    void systemAudioLevelChanged();
    void elapsedTimeChanged();
    void errorMessageChanged();
    void hasScreenCapturePermissionChanged();
    void systemAudioSilentChanged();
    void whisperReadyChanged();
    void systemAudioOutputChanged();
    void outputsChanged();
    void meetingsChanged();
    void recoveredRecordingsChanged();
    void pieceTranscribed();
    void pieceWorkerIdle();

private:
    struct Track
    {
        std::unique_ptr<audio::AudioCapture> capture;
        std::unique_ptr<audio::SampleCollector> collector;
        std::unique_ptr<audio::RecordingFile> file;
        std::vector<float> samples; // what has been taken, from the first unqueued piece on
        std::size_t total = 0;      // every sample taken since the recording began
        bool live = false;
    };
    struct PieceText
    {
        QString text;
        bool failed = false;
        QString language = {}; // the language it was heard in
    };

    // Starts the track's capture; a track that already has a collector (an output switched
    // during the recording) keeps it, its file and its samples.
    std::expected<void, audio::AudioError> startTrack(Track &track, bool microphone,
                                                      const QString &output = {});
    // The chosen output, else the default one (saying so).
    void startSystemAudio();
    void switchSystemAudio();
    void padSystemTrack();
    QString outputLabel(const QString &output) const;
    void stopCaptures();
    void drainTracks();
    void tick();
    QCoro::Task<> runPieceWorker();
    QCoro::Task<PieceText> transcribePiece(std::vector<float> piece, bool background,
                                           speech::TranscribeOptions options);
    // One 30 s piece of long audio, without segment times; a piece in which no second is
    // louder than the silence gate has no words and is not sent to the engine.
    QCoro::Task<PieceText> transcribeLongPiece(std::vector<float> piece, bool background,
                                               std::string language);
    QCoro::Task<PieceText> transcribeWhole(std::vector<float> samples);
    static PieceText joinPieces(const std::vector<PieceText> &pieces);
    // After transcription: the notes, the meeting kept, the memory upload.
    QCoro::Task<std::optional<Meeting>>
    finishMeeting(QString transcript, bool engineFailed, QDateTime start, double duration,
                  QString userNotes, std::optional<QString> title, QString recordingFolder);
    // False when it could not be written (the error message says so).
    bool insertMeeting(const Meeting &meeting);
    void refreshRecovered();
    void removeRecordingFolder(const QString &folder);
    void setState(State state);
    void setError(const QString &message);
    void setAudioLevel(float level);
    void setSystemAudioLevel(float level);
    void setElapsedTime(double seconds);
    void setHasScreenCapturePermission(bool granted);
    void setSystemAudioSilent(bool silent);
    void setWhisperReady(bool ready);
    QString draftPath() const;
    QString recordingsFolder() const;

    Dependencies m_deps;
    MeetingStore m_store;

    State m_state = State::Idle;
    float m_audioLevel = 0;
    float m_systemAudioLevel = 0;
    double m_elapsedTime = 0;
    std::vector<Meeting> m_meetings;
    std::optional<QString> m_errorMessage;
    bool m_hasScreenCapturePermission = false;
    bool m_systemAudioSilent = false;
    bool m_whisperReady = false;
    bool m_whisperLoading = false;
    bool m_starting = false;

    Track m_mic;
    Track m_system;
    QString m_recordingFolder;
    std::optional<QDateTime> m_recordingStartTime;
    QTimer m_elapsedTimer;
    QDateTime m_lastSystemSound;
    QDateTime m_lastMicSpeech;

    // Transcription while recording: pieces waiting, the texts of those done, and the one
    // worker that runs them on a low-priority thread of its own.
    bool m_piecesStarted = false;
    std::deque<std::vector<float>> m_pieceQueue;
    std::vector<PieceText> m_pieceTexts;
    PieceLanguage m_pieceLanguage; // of the recording's pieces
    bool m_workerRunning = false;
    bool m_workerStop = false;
    int m_piecesDoneEarly = 0;
    QThreadPool m_backgroundPool;

    std::vector<audio::OutputDevice> m_outputs;
    std::vector<Recovered> m_recovered;
    QSet<QString> m_busyFolders; // recovered recordings being transcribed
    QString m_draftTitle;
    QString m_draftNotes;
    QTimer m_draftTimer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velmora
