#pragma once

#include "platform/desktop/clipboard.h"
#include "platform/desktop/key_injector.h"
#include "platform/desktop/screen_capture.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <functional>
#include <optional>

// Test doubles for the clipboard, screen capture and typing ports.

class FakeClipboard final : public velmora::Clipboard
{
public:
    std::optional<QString> content;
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
    std::optional<QString> failure;
    QStringList paths;

    QCoro::Task<std::expected<void, QString>> captureToPng(QString path) override
    {
        paths.append(path);
        if (failure)
            co_return std::unexpected(*failure);
        const QByteArray bytes = write(path);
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
    std::optional<velmora::TypingFailure> failure;

    QCoro::Task<std::expected<void, velmora::TypingFailure>> typeText(QString text) override
    {
        if (failure)
            co_return std::unexpected(*failure);
        typed.append(text);
        co_return {};
    }
};
