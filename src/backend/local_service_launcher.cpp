#include "local_service_launcher.h"

#include "install_layout.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <sys/prctl.h>

#include <csignal>

using namespace Qt::StringLiterals;

namespace velmora {

LocalServiceLauncher::LocalServiceLauncher(QString program, QStringList extraArguments,
                                           QObject *parent)
    : QObject(parent), m_program(program.isEmpty() ? findProgram() : std::move(program)),
      m_extraArguments(std::move(extraArguments))
{
    // Runs for every end of the process, including one caused by stop(), so m_key never outlives
    // the process.
    connect(&m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus how) {
        m_key.reset();
        m_failure = how == QProcess::CrashExit
                        ? u"Velmora's local service stopped unexpectedly."_s
                        : u"Velmora's local service ended (exit status %1)."_s.arg(code);
        // m_stopping marks an end that was asked for, and such an end is not signalled as a loss.
        if (!m_stopping)
            emit stopped(m_failure);
    });
}

LocalServiceLauncher::~LocalServiceLauncher()
{
    stop();
}

QString LocalServiceLauncher::findProgram(const ProgramSearch &search)
{
    // The environment path is returned without checking that it can be run.
    if (!search.fromEnvironment.isEmpty())
        return search.fromEnvironment;
    if (!search.appDir.isEmpty()) {
        // Beside the app first, then the install's libexec folder; the first executable file wins.
        for (const QString &dir : {search.appDir, install_layout::serviceDir(search.appDir)}) {
            const QString program = dir + u"/velmora-devserver"_s;
            if (QFileInfo(program).isExecutable())
                return program;
        }
    }
    // isInBuildTree is false for an empty appDir or buildDir, so this step is skipped unless both
    // are known.
    if (!search.buildProgram.isEmpty() &&
        install_layout::isInBuildTree(search.appDir, search.buildDir) &&
        QFileInfo(search.buildProgram).isExecutable())
        return search.buildProgram;
    return QStandardPaths::findExecutable(u"velmora-devserver"_s);
}

QString LocalServiceLauncher::findProgram()
{
    ProgramSearch search;
    search.fromEnvironment = qEnvironmentVariable("VELMORA_DEVSERVER");
    search.appDir = QCoreApplication::applicationDirPath();
#ifdef VELMORA_DEVSERVER_BUILD_PATH
    // Without these build paths, buildDir and buildProgram stay empty and the build-tree step
    // never matches.
    search.buildDir = QStringLiteral(VELMORA_BUILD_DIR);
    search.buildProgram = QStringLiteral(VELMORA_DEVSERVER_BUILD_PATH);
#endif
    return findProgram(search);
}

QCoro::Task<Result<LocalServiceKey>> LocalServiceLauncher::start(std::chrono::milliseconds limit)
{
    // Stores the reason as well, so key() keeps reporting it until a later start succeeds.
    const auto failed = [this](const QString &why) -> Result<LocalServiceKey> {
        m_failure = u"Velmora could not start its local service: "_s + why;
        qWarning().noquote() << "[LocalService]" << m_failure;
        return std::unexpected(Error::serverError(m_failure));
    };
    if (m_program.isEmpty())
        co_return failed(u"velmora-devserver was not found."_s);
    if (running())
        co_return key();

    if (m_modelKey) {
        QPointer<LocalServiceLauncher> self(this);
        auto loading = m_modelKey();
        // The object may be destroyed, or another start may finish, while the key is fetched; both
        // cases are checked below.
        const QString modelKey = co_await std::move(loading);
        if (!self)
            co_return std::unexpected(Error::serverError(u"The app is closing."_s));
        if (running())
            co_return key();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The environment is replaced even without a key, so that a key from an earlier start is
        // not passed on.
        if (!modelKey.isEmpty())
            environment.insert(u"VELMORA_LLM_KEY"_s, modelKey);
        m_process.setProcessEnvironment(environment);
    }

    // 32 random bytes, filled as 8 quint32 words; toHex makes them a 64-character key.
    QByteArray secret(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(secret.data()),
                                          secret.size() / 4);
    const QByteArray key = secret.toHex();

    m_process.setProgram(m_program);
    // Port 0 lets the system pick the port, and secret fd 0 tells the service to read its key from
    // standard input.
    m_process.setArguments(
        QStringList{u"--port"_s, u"0"_s, u"--secret-fd"_s, u"0"_s, u"--quiet"_s} +
        m_extraArguments);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Should the app die without stopping it, the service goes too.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Cleared before starting, because a previous stop() leaves it set.
    m_stopping = false;
    m_process.start();
    auto started = qCoro(m_process).waitForStarted(limit);
    if (!co_await std::move(started))
        co_return failed(m_process.errorString());
    // The key is sent as one line, and the write channel is closed so that the service sees the
    // end of its input.
    m_process.write(key + '\n');
    m_process.closeWriteChannel();

    QDeadlineTimer deadline(limit);
    // Waits for a full line, not just any bytes, and gives up when the process ends or the
    // deadline passes.
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running)
            co_return failed(
                u"it ended before it listened (exit status %1)."_s.arg(m_process.exitCode()));
        if (deadline.hasExpired()) {
            stop();
            co_return failed(u"it did not say where it listens."_s);
        }
        // At least 1 ms, so that an expired deadline still gives a valid wait, after which the
        // check above ends the loop.
        auto ready = qCoro(static_cast<QIODevice &>(m_process))
                         .waitForReadyRead(std::chrono::milliseconds(
                             std::max<qint64>(1, deadline.remainingTime())));
        co_await std::move(ready);
    }
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    const QUrl url(line.mid(qsizetype(qstrlen("listening "))), QUrl::StrictMode);
    // The prefix check keeps the address on the loopback interface, and the port check rejects a
    // line that has no port.
    if (!line.startsWith(u"listening http://127.0.0.1:"_s) || !url.isValid() || url.port() <= 0) {
        stop();
        co_return failed(u"it said \"%1\" instead of where it listens."_s.arg(line.left(200)));
    }
    m_key = LocalServiceKey{url, key};
    m_failure.clear();
    // A copy: GCC 12 moves a member named in co_return, which would empty m_key.
    LocalServiceKey listening = *m_key;
    co_return listening;
}

Result<LocalServiceKey> LocalServiceLauncher::key() const
{
    // A stored key counts only while the process runs; a stale m_key after an end gives the reason
    // instead.
    if (m_key && running())
        return *m_key;
    return std::unexpected(Error::serverError(
        m_failure.isEmpty() ? u"Velmora's local service is not running."_s : m_failure));
}

void LocalServiceLauncher::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_stopping = true;
    // Blocks for at most 3 s after SIGTERM and 1 s after SIGKILL; the finished handler runs with
    // m_stopping already set.
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

} // namespace velmora
