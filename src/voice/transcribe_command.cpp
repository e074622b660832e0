#include "voice/transcribe_command.h"

#include "platform/audio/resampler.h"
#include "platform/audio/wav_file.h"
#include "voice/model_store.h"

#include <QFileInfo>
#include <QSettings>

#include <chrono>

namespace velmora {

namespace {

void fail(std::FILE *err, const QString &message)
{
    std::fprintf(err, "velmora: %s\n", qPrintable(message));
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

QString defaultModelPath()
{
    const QString variant =
        QSettings().value(QStringLiteral("velmora_speech_model"), kDefaultSpeechModel).toString();
    return ModelStore::defaultFolder() + QStringLiteral("/ggml-%1.bin").arg(variant);
}

int runTranscribe(const TranscribeRequest &request, speech::SpeechBackend &backend, std::FILE *out,
                  std::FILE *err)
{
    if (!QFileInfo(request.wavPath).isFile()) {
        fail(err, QStringLiteral("%1: no such file").arg(request.wavPath));
        return 1;
    }
    const auto wav = audio::readWav(request.wavPath.toStdString());
    if (!wav) {
        fail(err,
             QStringLiteral("cannot read the audio: %1").arg(QString::fromStdString(wav.error())));
        return 1;
    }
    const std::vector<float> samples =
        audio::toSpeechFormat(wav->samples, wav->channels, wav->sampleRate);

    const QString modelPath = request.modelPath.isEmpty() ? defaultModelPath() : request.modelPath;
    if (!QFileInfo(modelPath).isFile()) {
        fail(err, request.modelPath.isEmpty()
                      ? QStringLiteral("no speech model at %1; start Velmora once to download it, "
                                       "or give one with --model PATH")
                            .arg(modelPath)
                      : QStringLiteral("%1: no such model file").arg(modelPath));
        return 1;
    }

    const auto loadStart = std::chrono::steady_clock::now();
    auto model = backend.loadModel(modelPath.toStdString());
    if (!model) {
        fail(err, QString::fromStdString(model.error().description));
        return 1;
    }
    auto engine = (*model)->createEngine();
    if (!engine) {
        fail(err, QString::fromStdString(engine.error().description));
        return 1;
    }
    const double loadMs = millisecondsSince(loadStart);

    speech::TranscribeOptions options;
    options.threads = request.threads;
    const auto start = std::chrono::steady_clock::now();
    const auto results = (*engine)->transcribe(samples, {}, options);
    const double transcribeMs = millisecondsSince(start);
    if (!results) {
        fail(err, QString::fromStdString(results.error().description));
        return 1;
    }
    std::fprintf(out, "%s\n", speech::joinResults(*results).c_str());
    if (request.timings)
        std::fprintf(err, "load: %.1f ms\ntranscription: %.1f ms\naudio: %.1f ms\n", loadMs,
                     transcribeMs, double(samples.size()) * 1000.0 / speech::kSampleRate);
    return 0;
}

} // namespace velmora
