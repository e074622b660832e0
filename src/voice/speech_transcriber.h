#pragma once

// The Qt side of one speech engine: loads a model through the speech backend and transcribes
// off the UI thread, awaited with QCoro. Dictation and meetings each own one; a backend that
// keeps one model per file lets them share the weights.

#include "platform/speech/speech_engine.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QVector>

#include <QCoroTask>

#include <expected>
#include <functional>
#include <memory>
#include <stop_token>

namespace velmora {

class SpeechTranscriber : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool ready READ isReady NOTIFY readyChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)

public:
    // `backend` must outlive this object.
    explicit SpeechTranscriber(speech::SpeechBackend &backend, QObject *parent = nullptr);
    ~SpeechTranscriber() override;

    bool isReady() const { return m_engine != nullptr; }
    bool isLoading() const { return m_loading; }

    // Loads the model file, makes this transcriber's engine and runs a short warm-up pass so
    // that the first real transcription does not pay for first-use costs. The error is the
    // engine's description of what went wrong.
    QCoro::Task<std::expected<void, QString>> load(QString modelPath);

    // What a transcription heard: the text, and the language it was heard in (a code; empty
    // when the engine gave no text).
    struct Heard
    {
        QString text;
        QString language;
    };

    // Transcribes 16 kHz mono samples; the text is the engine's results joined (one space,
    // trimmed). Fails with the engine's description, or "Cancelled." after cancel(). Without a
    // loaded engine the text is empty and the engine is not called. The work runs on `pool`
    // when one is given (a background pool of its own), else on the global one.
    QCoro::Task<std::expected<Heard, QString>> hear(QVector<float> samples,
                                                    speech::TranscribeOptions options = {},
                                                    QThreadPool *pool = nullptr);
    // hear() for callers that need only the text.
    QCoro::Task<std::expected<QString, QString>> transcribe(QVector<float> samples,
                                                            speech::TranscribeOptions options = {},
                                                            QThreadPool *pool = nullptr);

    // Asks the running transcription (if any) to stop; it then fails with "Cancelled.".
    void cancel();

Q_SIGNALS:
    void readyChanged();
    void loadingChanged();

private:
    void setLoading(bool loading);

    speech::SpeechBackend &m_backend;
    // Shared with the worker thread of a running job, so that destroying this object while a
    // transcription runs cannot free the engine under it.
    std::shared_ptr<speech::SpeechEngine> m_engine;
    std::stop_source m_stop;
    // Model loads not known to be finished: they use the backend, so the destructor waits.
    QList<QFuture<void>> m_loadJobs;
    bool m_loading = false;
};

// Finds the model file, downloading it when needed; fails with a description for the user.
using ModelLocator = std::function<QCoro::Task<std::expected<QString, QString>>()>;

// Finds the model through `locate` and loads it into `transcriber`. Without a locator it fails
// with "No speech model is configured."; when `owner` (whose service holds `transcriber`) goes
// while the model is being found, nothing is loaded and it fails with "Cancelled.".
QCoro::Task<std::expected<void, QString>>
locateAndLoad(SpeechTranscriber &transcriber, ModelLocator locate, QPointer<QObject> owner);

} // namespace velmora
