#pragma once

// The small random-weight Whisper model the speech tests load, written by
// generate_whisper_model.py (beside this file) into a folder of the test's choosing.

#include <QDir>
#include <QProcess>
#include <QString>

namespace velmora::testing {

// The model's path, or an empty string (with the reason in `error`) if it could not be made.
inline QString generateWhisperTestModel(const QString &folder, QString *error = nullptr,
                                        int seed = 1)
{
    const QString path = QDir(folder).filePath(QStringLiteral("ggml-test-%1.bin").arg(seed));
    QProcess generator;
    generator.start(QStringLiteral("python3"),
                    {QStringLiteral(VELMORA_TEST_SUPPORT_DIR "/generate_whisper_model.py"), path,
                     QStringLiteral("--seed"), QString::number(seed)});
    if (!generator.waitForFinished(120'000) || generator.exitStatus() != QProcess::NormalExit ||
        generator.exitCode() != 0) {
        if (error)
            *error =
                QString::fromLocal8Bit(generator.readAllStandardError()) + generator.errorString();
        return {};
    }
    return path;
}

} // namespace velmora::testing
