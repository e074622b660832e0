#include "platform/desktop/wl_clipboard.h"

#include <QProcess>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int pasteTimeoutMs = 2000;
const QString textType = u"text/plain;charset=utf-8"_s;

} // namespace

WlClipboard::WlClipboard(Programs programs, std::unique_ptr<Clipboard> fallback,
                         std::function<void(const QString &)> log)
    : m_programs(std::move(programs)), m_fallback(std::move(fallback)), m_log(std::move(log)),
      m_running(std::make_unique<QObject>())
{
}

WlClipboard::~WlClipboard()
{
    // A wl-copy still reading its text finishes on its own; it is not killed with the app.
    for (QProcess *process : m_running->findChildren<QProcess *>()) {
        process->disconnect();
        process->waitForFinished(pasteTimeoutMs);
    }
}

std::optional<QString> WlClipboard::text() const
{
    QProcess paste;
    paste.setStandardInputFile(QProcess::nullDevice());
    paste.start(m_programs.paste, {u"--no-newline"_s, u"--type"_s, u"text"_s});
    if (!paste.waitForFinished(pasteTimeoutMs)) {
        paste.kill();
        paste.waitForFinished(pasteTimeoutMs);
        if (m_fallback)
            return m_fallback->text();
        return std::nullopt;
    }
    // wl-paste fails when the clipboard is empty or holds no text.
    if (paste.exitStatus() != QProcess::NormalExit || paste.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(paste.readAllStandardOutput());
}

void WlClipboard::setText(const QString &text)
{
    auto *copy = new QProcess(m_running.get());
    // What wl-copy leaves serving the text keeps whatever it inherits open: nothing of ours.
    copy->setStandardOutputFile(QProcess::nullDevice());
    copy->setStandardErrorFile(QProcess::nullDevice());
    const auto fallBack = [this, copy, text](const QString &why) {
        if (m_log)
            m_log(u"[Clipboard] wl-copy "_s + why + u"; using the toolkit's clipboard"_s);
        if (m_fallback)
            m_fallback->setText(text);
        copy->deleteLater();
    };
    QObject::connect(copy, &QProcess::errorOccurred, copy, [copy, fallBack](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            fallBack(u"could not be started: "_s + copy->errorString());
    });
    QObject::connect(copy, &QProcess::finished, copy,
                     [copy, fallBack](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || code != 0)
                             fallBack(u"failed"_s);
                         else
                             copy->deleteLater();
                     });
    if (text.isEmpty()) {
        copy->setStandardInputFile(QProcess::nullDevice());
        copy->start(m_programs.copy, {u"--clear"_s});
        return;
    }
    copy->start(m_programs.copy, {u"--type"_s, textType});
    copy->write(text.toUtf8());
    copy->closeWriteChannel();
}

} // namespace velmora
