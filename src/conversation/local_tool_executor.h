#pragma once

#include <QPromise>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <deque>
#include <memory>
#include <optional>

namespace velmora {

class Clipboard;
class DesktopLauncher;
class KeyInjector;
class ProcessLauncher;
class ScreenCapture;

// What a tool answers: exactly one of the two texts is set.
struct ToolOutcome
{
    std::optional<QString> result;
    std::optional<QString> error;

    static ToolOutcome success(QString text) { return {std::move(text), std::nullopt}; }
    static ToolOutcome failure(QString text) { return {std::nullopt, std::move(text)}; }
};

// The desktop facilities the tools act through.
struct LocalToolPorts
{
    ProcessLauncher &processes;
    Clipboard &clipboard;
    DesktopLauncher &desktop;
    ScreenCapture &screen;
    KeyInjector &keys;
};

struct LocalToolSettings
{
    // Shell that runs commands with "-c"; empty means /bin/bash where present, else /bin/sh.
    QString shell;
    int defaultCommandTimeoutSeconds = 30;
    // Folder for the screenshot's temporary file; empty means the system's temporary folder.
    QString temporaryDirectory;
    // How many calls run at once; the others wait their turn in the order they came.
    int concurrentCalls = 4;
};

// Runs the tools the agent asks the computer to run and answers a result or an error text.
// It keeps no state between calls but the queue: a few calls run at once (`concurrentCalls`)
// and the rest wait in order. Every call runs on the GUI thread between its waits; file
// contents are read and written on a worker thread.
class LocalToolExecutor
{
public:
    static constexpr int maximumTextLength = 8000;
    static constexpr int echoLength = 100;
    static constexpr int maximumInlineScreenshot = 500000;
    // What is kept of each output channel of a command; more is read and dropped.
    static constexpr qint64 maximumOutputBytes = 1024 * 1024;
    // The largest file the file tools read or edit.
    static constexpr qint64 maximumFileBytes = 10 * 1024 * 1024;

    explicit LocalToolExecutor(LocalToolPorts ports, LocalToolSettings settings = {});

    // Never throws: every failure becomes the outcome's error text. The executor must outlive
    // the returned task.
    QCoro::Task<ToolOutcome> execute(QString tool, QVariantMap arguments);

    // The first `limit` grapheme clusters of `text` followed by `marker`, or `text` itself when
    // it has at most `limit` clusters.
    static QString truncated(const QString &text, qsizetype limit, const QString &marker);
    // A leading "~" or "~user" replaced by that home folder.
    static QString expandTilde(const QString &path);

private:
    QCoro::Task<ToolOutcome> runCommand(QVariantMap arguments);
    QCoro::Task<ToolOutcome> editFile(QVariantMap arguments);
    QCoro::Task<ToolOutcome> readFile(QVariantMap arguments);
    QCoro::Task<ToolOutcome> writeFile(QVariantMap arguments);
    QCoro::Task<ToolOutcome> takeScreenshot();
    ToolOutcome copyToClipboard(const QVariantMap &arguments);
    ToolOutcome readClipboard();
    ToolOutcome openUrl(const QVariantMap &arguments);
    QCoro::Task<ToolOutcome> openApp(QVariantMap arguments);
    QCoro::Task<ToolOutcome> typeText(QVariantMap arguments);

    QCoro::Task<ToolOutcome> dispatch(QString tool, QVariantMap arguments);

    LocalToolPorts m_ports;
    LocalToolSettings m_settings;
    // The queue of calls: free places, and the calls waiting for one (first come, first run).
    int m_freeSlots = 0;
    std::deque<std::shared_ptr<QPromise<void>>> m_waiting;
};

} // namespace velmora
