#include "conversation/local_tool_executor.h"

#include "backend/web_url.h"
#include "conversation/graphemes.h"

#include "platform/desktop/clipboard.h"
#include "platform/desktop/desktop_launcher.h"
#include "platform/desktop/key_injector.h"
#include "platform/desktop/process_launcher.h"
#include "platform/desktop/screen_capture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <expected>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velmora {

namespace {

const QString truncationMarker = QStringLiteral("\n... [truncated]");

std::optional<QString> textArgument(const QVariantMap &arguments, const QString &key)
{
    const auto found = arguments.constFind(key);
    if (found == arguments.constEnd() || found->typeId() != QMetaType::QString)
        return std::nullopt;
    return found->toString();
}

// Integers only; JSON numbers may arrive as doubles, which count when they are whole.
std::optional<qint64> integerArgument(const QVariantMap &arguments, const QString &key)
{
    const auto found = arguments.constFind(key);
    if (found == arguments.constEnd())
        return std::nullopt;
    switch (found->typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return found->toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        if (found->toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(found->toULongLong());
    case QMetaType::Double: {
        const double value = found->toDouble();
        if (!std::isfinite(value) || value != std::trunc(value) || std::abs(value) > 9.0e15)
            return std::nullopt;
        return qint64(value);
    }
    default:
        return std::nullopt;
    }
}

// Strict UTF-8: undecodable bytes make the whole text count as undecodable.
std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString echo(const QString &text)
{
    return LocalToolExecutor::truncated(text, LocalToolExecutor::echoLength, QStringLiteral("..."));
}

// UTF-8 cut off at an arbitrary byte: a sequence left incomplete at the end is dropped.
std::optional<QString> decodeUtf8Prefix(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString tooLargeText()
{
    return QStringLiteral("The file is larger than %1 MiB")
        .arg(LocalToolExecutor::maximumFileBytes / (1024 * 1024));
}

// The whole content of a regular file of at most `maximumFileBytes`. Devices, pipes and
// sockets are refused before anything is read (opened without waiting for a writer), and a
// file that grows past the limit while it is read is refused too.
std::expected<QByteArray, QString> readRegularFile(const QString &path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::unexpected(QString::fromLocal8Bit(std::strerror(errno)));
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::unexpected(file.errorString());
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
        return std::unexpected(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(QStringLiteral("It is not a regular file"));
    if (info.st_size > LocalToolExecutor::maximumFileBytes)
        return std::unexpected(tooLargeText());
    QByteArray bytes = file.read(LocalToolExecutor::maximumFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return std::unexpected(file.errorString());
    if (bytes.size() > LocalToolExecutor::maximumFileBytes)
        return std::unexpected(tooLargeText());
    return bytes;
}

// Writing replaces the file; only a regular file (or nothing yet) may be replaced.
std::expected<void, QString> checkWritable(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode) &&
        !S_ISDIR(info.st_mode))
        return std::unexpected(QStringLiteral("It is not a regular file"));
    return {};
}

std::expected<QString, QString> readTextFile(const QString &path)
{
    const auto bytes = readRegularFile(path);
    if (!bytes)
        return std::unexpected(bytes.error());
    auto text = decodeUtf8(*bytes);
    if (!text)
        return std::unexpected(QStringLiteral("The file is not valid UTF-8 text"));
    return *text;
}

std::expected<void, QString> writeTextFile(const QString &path, const QString &text)
{
    if (auto writable = checkWritable(path); !writable)
        return writable;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(file.errorString());
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return std::unexpected(reason);
    }
    if (!file.commit())
        return std::unexpected(file.errorString());
    return {};
}

std::expected<QByteArray, QString> readBinaryFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::unexpected(file.errorString());
    return bytes;
}

enum class EditResult { Edited, NotFound };

std::expected<EditResult, QString> editTextFile(const QString &path, const QString &oldText,
                                                const QString &newText)
{
    auto text = readTextFile(path);
    if (!text)
        return std::unexpected(text.error());
    // An empty old_text matches nowhere: replacing it would insert new_text between every
    // pair of characters.
    if (oldText.isEmpty() || !text->contains(oldText, Qt::CaseSensitive))
        return EditResult::NotFound;
    text->replace(oldText, newText, Qt::CaseSensitive);
    if (auto written = writeTextFile(path, *text); !written)
        return std::unexpected(written.error());
    return EditResult::Edited;
}

std::expected<void, QString> writeTextFileCreatingFolders(const QString &path,
                                                          const QString &content)
{
    const QString parent = QFileInfo(path).path();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(parent.toStdString()), error);
    if (error)
        return std::unexpected(QString::fromStdString(error.message()));
    return writeTextFile(path, content);
}

} // namespace

LocalToolExecutor::LocalToolExecutor(LocalToolPorts ports, LocalToolSettings settings)
    : m_ports(ports), m_settings(std::move(settings))
{
    if (m_settings.shell.isEmpty()) {
        m_settings.shell = QFileInfo(QStringLiteral("/bin/bash")).isExecutable()
                               ? QStringLiteral("/bin/bash")
                               : QStringLiteral("/bin/sh");
    }
    if (m_settings.temporaryDirectory.isEmpty())
        m_settings.temporaryDirectory = QDir::tempPath();
    m_freeSlots = std::max(1, m_settings.concurrentCalls);
}

QCoro::Task<ToolOutcome> LocalToolExecutor::execute(QString tool, QVariantMap arguments)
{
    // Wait for a place among the calls running; the place is handed to the next waiting call
    // when this one ends, however it ends.
    if (m_freeSlots > 0) {
        --m_freeSlots;
    } else {
        auto ticket = std::make_shared<QPromise<void>>();
        ticket->start();
        m_waiting.push_back(ticket);
        auto turn = ticket->future();
        co_await std::move(turn);
    }
    struct Release
    {
        LocalToolExecutor *executor;
        ~Release()
        {
            if (executor->m_waiting.empty()) {
                ++executor->m_freeSlots;
                return;
            }
            const auto next = executor->m_waiting.front();
            executor->m_waiting.pop_front();
            next->finish();
        }
    } release{this};
    auto running = dispatch(std::move(tool), std::move(arguments));
    co_return co_await std::move(running);
}

QCoro::Task<ToolOutcome> LocalToolExecutor::dispatch(QString tool, QVariantMap arguments)
{
    if (tool == u"run_command" || tool == u"run_local_command")
        co_return co_await runCommand(std::move(arguments));
    if (tool == u"edit_file")
        co_return co_await editFile(std::move(arguments));
    if (tool == u"read_project_file")
        co_return co_await readFile(std::move(arguments));
    if (tool == u"write_project_file")
        co_return co_await writeFile(std::move(arguments));
    if (tool == u"take_screenshot")
        co_return co_await takeScreenshot();
    if (tool == u"copy_to_clipboard")
        co_return copyToClipboard(arguments);
    if (tool == u"read_clipboard")
        co_return readClipboard();
    if (tool == u"open_url")
        co_return openUrl(arguments);
    if (tool == u"open_app")
        co_return co_await openApp(std::move(arguments));
    if (tool == u"type_text")
        co_return co_await typeText(std::move(arguments));
    co_return ToolOutcome::failure(QStringLiteral("Unknown local tool: ") + tool);
}

QString LocalToolExecutor::truncated(const QString &text, qsizetype limit, const QString &marker)
{
    // A cluster is at least one code unit, so a short text cannot be over the limit.
    if (text.size() <= limit)
        return text;
    const QString head = leadingGraphemes(text, limit);
    return head.size() == text.size() ? text : head + marker;
}

QString LocalToolExecutor::expandTilde(const QString &path)
{
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    const QString user = path.mid(1, slash == -1 ? -1 : slash - 1);
    QString home;
    if (user.isEmpty()) {
        home = QDir::homePath();
    } else {
        const QByteArray name = user.toLocal8Bit();
        passwd entry{};
        passwd *found = nullptr;
        char buffer[4096];
        if (getpwnam_r(name.constData(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
            return path;
        home = QString::fromLocal8Bit(found->pw_dir);
    }
    return slash == -1 ? home : home + path.mid(slash);
}

QCoro::Task<ToolOutcome> LocalToolExecutor::runCommand(QVariantMap arguments)
{
    const auto command = textArgument(arguments, QStringLiteral("command"));
    if (!command || command->isEmpty())
        co_return ToolOutcome::failure(QStringLiteral("No command provided"));
    const auto workingDirectory = textArgument(arguments, QStringLiteral("cwd"));
    const qint64 timeoutSeconds = integerArgument(arguments, QStringLiteral("timeout"))
                                      .value_or(m_settings.defaultCommandTimeoutSeconds);

    ProcessRequest request;
    request.program = m_settings.shell;
    request.arguments = {QStringLiteral("-c"), *command};
    request.workingDirectory = workingDirectory;
    // The deadline is kept below what a timer can hold (about 24 days).
    constexpr qint64 longestMs = std::numeric_limits<int>::max();
    request.timeout =
        std::chrono::milliseconds(std::clamp<qint64>(timeoutSeconds, 0, longestMs / 1000) * 1000);
    request.outputLimit = maximumOutputBytes;

    const ProcessOutcome outcome = co_await m_ports.processes.run(std::move(request));
    if (const auto *failure = std::get_if<ProcessLaunchFailure>(&outcome))
        co_return ToolOutcome::failure(QStringLiteral("Failed to run command: ") +
                                       failure->description);
    if (std::holds_alternative<ProcessTimedOut>(outcome))
        co_return ToolOutcome::failure(QStringLiteral("Command timed out after ") +
                                       QString::number(timeoutSeconds) + u's');

    const auto &exit = std::get<ProcessExit>(outcome);
    // A channel cut at the limit may end inside a character; that part is dropped too.
    const auto decode = [](const QByteArray &bytes, qint64 dropped) {
        return (dropped > 0 ? decodeUtf8Prefix(bytes) : decodeUtf8(bytes)).value_or(QString());
    };
    const QString standardOutput = decode(exit.standardOutput, exit.standardOutputDropped);
    const QString standardError = decode(exit.standardError, exit.standardErrorDropped);
    QString text = standardOutput;
    if (!standardError.isEmpty()) {
        if (!standardOutput.isEmpty())
            text += u'\n';
        text += QStringLiteral("stderr: ") + standardError;
    }
    if (exit.exitCode != 0)
        text += QStringLiteral("\n[exit code: ") + QString::number(exit.exitCode) + u']';
    text = truncated(text, maximumTextLength, truncationMarker);
    // What was shown stays; what was never kept is said to be cut.
    if (const qint64 dropped = exit.standardOutputDropped + exit.standardErrorDropped; dropped)
        text += QStringLiteral("\n[output cut: %1 more bytes were not read]").arg(dropped);
    co_return ToolOutcome::success(text);
}

QCoro::Task<ToolOutcome> LocalToolExecutor::editFile(QVariantMap arguments)
{
    const auto path = textArgument(arguments, QStringLiteral("path"));
    if (!path)
        co_return ToolOutcome::failure(QStringLiteral("No path provided"));
    const auto oldText = textArgument(arguments, QStringLiteral("old_text"));
    if (!oldText)
        co_return ToolOutcome::failure(QStringLiteral("No old_text provided"));
    const auto newText = textArgument(arguments, QStringLiteral("new_text"));
    if (!newText)
        co_return ToolOutcome::failure(QStringLiteral("No new_text provided"));

    // Arguments are made before each await: GCC 12 mishandles temporaries in a co_await
    // operand.
    const QString file = expandTilde(*path);
    auto editing = QtConcurrent::run(editTextFile, file, *oldText, *newText);
    const auto edited = co_await std::move(editing);
    if (!edited)
        co_return ToolOutcome::failure(QStringLiteral("Cannot edit file: ") + edited.error());
    if (*edited == EditResult::NotFound)
        co_return ToolOutcome::failure(QStringLiteral("old_text not found in file"));
    co_return ToolOutcome::success(QStringLiteral("Edited ") + *path);
}

QCoro::Task<ToolOutcome> LocalToolExecutor::readFile(QVariantMap arguments)
{
    const auto path = textArgument(arguments, QStringLiteral("path"));
    if (!path)
        co_return ToolOutcome::failure(QStringLiteral("No path provided"));
    const QString file = expandTilde(*path);
    auto reading = QtConcurrent::run(readTextFile, file);
    const auto text = co_await std::move(reading);
    if (!text)
        co_return ToolOutcome::failure(QStringLiteral("Cannot read file: ") + text.error());
    co_return ToolOutcome::success(truncated(*text, maximumTextLength, truncationMarker));
}

QCoro::Task<ToolOutcome> LocalToolExecutor::writeFile(QVariantMap arguments)
{
    const auto path = textArgument(arguments, QStringLiteral("path"));
    if (!path)
        co_return ToolOutcome::failure(QStringLiteral("No path provided"));
    const auto content = textArgument(arguments, QStringLiteral("content"));
    if (!content)
        co_return ToolOutcome::failure(QStringLiteral("No content provided"));
    const QString file = expandTilde(*path);
    auto writing = QtConcurrent::run(writeTextFileCreatingFolders, file, *content);
    const auto written = co_await std::move(writing);
    if (!written)
        co_return ToolOutcome::failure(QStringLiteral("Cannot write file: ") + written.error());
    co_return ToolOutcome::success(QStringLiteral("Written to ") + *path);
}

QCoro::Task<ToolOutcome> LocalToolExecutor::takeScreenshot()
{
    // Each picture goes to a folder of its own that only this user can enter (random name,
    // mode 0700) and a file only this user can read: the shared temporary folder must not
    // show or let others claim the user's screen. The folder goes when the tool is done.
    QTemporaryDir folder(
        QDir(m_settings.temporaryDirectory).filePath(QStringLiteral("velmora-screenshot-XXXXXX")));
    if (!folder.isValid())
        co_return ToolOutcome::failure(QStringLiteral("Screenshot failed: ") +
                                       folder.errorString());
    const QString path = folder.filePath(QStringLiteral("screenshot.png"));
    {
        QFile reservation(path);
        if (!reservation.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            co_return ToolOutcome::failure(QStringLiteral("Screenshot failed: ") +
                                           reservation.errorString());
    }

    const auto captured = co_await m_ports.screen.captureToPng(path);
    if (!captured) {
        co_return ToolOutcome::failure(QStringLiteral("Screenshot failed: ") + captured.error());
    }
    if (QFileInfo(path).size() == 0) {
        co_return ToolOutcome::failure(
            QStringLiteral("Screenshot failed — no file created. Grant Screen Recording "
                           "permission in System Settings."));
    }
    const auto bytes = co_await QtConcurrent::run(readBinaryFile, path);
    if (!bytes) {
        co_return ToolOutcome::failure(QStringLiteral("Screenshot failed: ") + bytes.error());
    }
    const QByteArray base64 = bytes->toBase64();
    if (base64.size() <= maximumInlineScreenshot)
        co_return ToolOutcome::success(QStringLiteral("data:image/png;base64,") +
                                       QString::fromLatin1(base64));
    co_return ToolOutcome::success(QStringLiteral("Screenshot captured (") +
                                   QString::number(bytes->size() / 1024) +
                                   QStringLiteral("KB) — too large to transmit"));
}

ToolOutcome LocalToolExecutor::copyToClipboard(const QVariantMap &arguments)
{
    const auto text = textArgument(arguments, QStringLiteral("text"));
    if (!text)
        return ToolOutcome::failure(QStringLiteral("No text provided"));
    m_ports.clipboard.setText(*text);
    return ToolOutcome::success(QStringLiteral("Copied to clipboard: ") + echo(*text));
}

ToolOutcome LocalToolExecutor::readClipboard()
{
    const auto text = m_ports.clipboard.text();
    if (!text || text->isEmpty())
        return ToolOutcome::success(QStringLiteral("Clipboard is empty"));
    return ToolOutcome::success(truncated(*text, maximumTextLength, truncationMarker));
}

ToolOutcome LocalToolExecutor::openUrl(const QVariantMap &arguments)
{
    const auto text = textArgument(arguments, QStringLiteral("url"));
    if (!text)
        return ToolOutcome::failure(QStringLiteral("No URL provided"));
    const QUrl url(*text, QUrl::StrictMode);
    if (text->isEmpty() || !url.isValid())
        return ToolOutcome::failure(QStringLiteral("Invalid URL: ") + *text);
    if (!isOpenableURL(url))
        return ToolOutcome::failure(QStringLiteral("Refused to open ") + *text +
                                    QStringLiteral(": only http, https and mailto addresses "
                                                   "are opened"));
    m_ports.desktop.openUrl(url);
    return ToolOutcome::success(QStringLiteral("Opened ") + *text);
}

QCoro::Task<ToolOutcome> LocalToolExecutor::openApp(QVariantMap arguments)
{
    const auto name = textArgument(arguments, QStringLiteral("name"));
    if (!name)
        co_return ToolOutcome::failure(QStringLiteral("No app name provided"));
    if (m_ports.desktop.openApplication(*name))
        co_return ToolOutcome::success(QStringLiteral("Opened ") + *name);

    // Fallback: the program of that name on PATH, started detached. The name is passed as the
    // program, never pasted into a shell command, and a path is not looked up.
    const QString program =
        name->isEmpty() || name->contains(u'/') ? QString() : QStandardPaths::findExecutable(*name);
    if (program.isEmpty())
        co_return ToolOutcome::failure(QStringLiteral("Failed to run command: No program named ") +
                                       *name + QStringLiteral(" on PATH"));
    const auto started = m_ports.processes.startDetached(program, {}, QString());
    if (!started)
        co_return ToolOutcome::failure(QStringLiteral("Failed to run command: ") + started.error());
    // What a launcher that prints nothing and exits with 0 answers.
    co_return ToolOutcome::success(QString());
}

QCoro::Task<ToolOutcome> LocalToolExecutor::typeText(QVariantMap arguments)
{
    const auto text = textArgument(arguments, QStringLiteral("text"));
    if (!text)
        co_return ToolOutcome::failure(QStringLiteral("No text provided"));
    const auto typed = co_await m_ports.keys.typeText(*text);
    if (!typed) {
        if (typed.error().kind == TypingFailure::Kind::NotPermitted)
            co_return ToolOutcome::failure(
                QStringLiteral("Accessibility permission required. Go to System Settings > "
                               "Privacy & Security > Accessibility and enable Velmora."));
        co_return ToolOutcome::failure(QStringLiteral("Failed to type text: ") +
                                       typed.error().description);
    }
    co_return ToolOutcome::success(QStringLiteral("Typed: ") + echo(*text));
}

} // namespace velmora
