/*
 * Test doubles for the desktop ports used by the conversation tests: clipboard, screen capture,
 * key injection and process launching. Each double keeps public fields that record its calls. A
 * test can also set some of these fields beforehand to steer the outcome, such as a failure to
 * return. The process launcher runs commands for real through the POSIX launcher and only records
 * detached starts.
 */
#pragma once

#include "platform/desktop/clipboard.h"
#include "fake_desktop_launcher.h"
#include "platform/desktop/key_injector.h"
#include "platform/desktop/posix_process_launcher.h"
#include "platform/desktop/screen_capture.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// Test doubles for the desktop ports. Processes stay real: the tests run actual commands.

class FakeClipboard final : public velmora::Clipboard
{
public:
    std::optional<QString> content;
    // Counts every setText call, whatever the text.
    int clears = 0;

    std::optional<QString> text() const override { return content; }
    void setText(const QString &text) override
    {
        ++clears;
        content = text;
    }
};

// Writes whatever `write` answers for the path, or fails with `failure`.
class FakeScreenCapture final : public velmora::ScreenCapture
{
public:
    std::function<QByteArray(const QString &path)> write = [](const QString &) {
        return QByteArray("\x89PNG fake");
    };
    // When set, every capture fails with this text and no file is written.
    std::optional<QString> failure;
    // Paths are recorded before the failure check, so failed captures are listed too.
    QStringList paths;

    QCoro::Task<std::expected<void, QString>> captureToPng(QString path) override
    {
        paths.append(path);
        if (failure)
            co_return std::unexpected(*failure);
        const QByteArray bytes = write(path);
        // An empty answer leaves no file yet still reports success, so a test can stage a capture
        // that produced nothing.
        if (!bytes.isEmpty()) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(bytes);
        }
        co_return {};
    }
};

class FakeKeyInjector final : public velmora::KeyInjector
{
public:
    QStringList typed;
    // When set, typing fails and the text is not added to typed.
    std::optional<velmora::TypingFailure> failure;

    QCoro::Task<std::expected<void, velmora::TypingFailure>> typeText(QString text) override
    {
        if (failure)
            co_return std::unexpected(*failure);
        typed.append(text);
        co_return {};
    }
};

// Real processes; detached starts are recorded and not run.
class RecordingProcessLauncher final : public velmora::ProcessLauncher
{
public:
    velmora::PosixProcessLauncher real;
    QList<QStringList> detached; // program followed by its arguments

    QCoro::Task<velmora::ProcessOutcome> run(velmora::ProcessRequest request) override
    {
        co_return co_await real.run(std::move(request));
    }
    // The third parameter is ignored, and recording always reports success.
    std::expected<void, QString> startDetached(const QString &program, const QStringList &arguments,
                                               const QString &) override
    {
        detached.append(QStringList{program} + arguments);
        return {};
    }
};
