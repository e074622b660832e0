#pragma once

// The small generated Whisper models the speech tests load, written by
// generate_whisper_model.py (beside this file) into a folder of the test's choosing.

#include <QDir>
#include <QProcess>
#include <QString>

namespace velmora::testing {

// Runs the generator; the model's path, or an empty string (with the reason in `error`).
inline QString runWhisperModelGenerator(const QString &path, QStringList options, QString *error)
{
    QProcess generator;
    options.prepend(path);
    options.prepend(QStringLiteral(VELMORA_TEST_SUPPORT_DIR "/generate_whisper_model.py"));
    generator.start(QStringLiteral("python3"), options);
    if (!generator.waitForFinished(120'000) || generator.exitStatus() != QProcess::NormalExit ||
        generator.exitCode() != 0) {
        if (error)
            *error =
                QString::fromLocal8Bit(generator.readAllStandardError()) + generator.errorString();
        return {};
    }
    return path;
}

// A model with random weights: its text is nonsense.
inline QString generateWhisperTestModel(const QString &folder, QString *error = nullptr,
                                        int seed = 1)
{
    return runWhisperModelGenerator(
        QDir(folder).filePath(QStringLiteral("ggml-test-%1.bin").arg(seed)),
        {QStringLiteral("--seed"), QString::number(seed)}, error);
}

// A model that writes `text` for any audio, in one decoding pass per 30-second window.
inline QString generateSpeakingTestModel(const QString &folder, const QString &text,
                                         QString *error = nullptr)
{
    const QString name = QStringLiteral("ggml-says-%1.bin").arg(qHash(text), 0, 16);
    return runWhisperModelGenerator(QDir(folder).filePath(name), {QStringLiteral("--says"), text},
                                    error);
}

} // namespace velmora::testing
