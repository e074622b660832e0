#include "local_service.h"

#include "backend/local_service_trust.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <csignal>
#include <sys/prctl.h>

using namespace Qt::StringLiterals;

namespace velmora::testing {

LocalService::~LocalService()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QString LocalService::start(const QStringList &extraArguments)
{
    // A folder of an earlier service of this test process may be gone by now.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.startsWith(u'/') || !QFileInfo(runtime).isDir()) {
        m_runtime = std::make_unique<QTemporaryDir>();
        QFile::setPermissions(m_runtime->path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", m_runtime->path().toLocal8Bit());
    }
    m_process.setProgram(m_program);
    QStringList arguments{u"--port"_s, u"0"_s, u"--db"_s,   u":memory:"_s,
                          u"--pace"_s, u"0"_s, u"--quiet"_s};
    // Never the model of the user's own config file.
    if (!extraArguments.contains(u"--config"_s) && !extraArguments.contains(u"--no-config"_s))
        arguments << u"--no-config"_s;
    m_process.setArguments(arguments + extraArguments);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Should the test process die, the service goes with it: left running, it would hold the
    // test's error output open and CTest would wait on it until its time-out.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return u"the local agent service did not start: "_s + m_process.errorString();
    if (!m_process.waitForReadyRead(10000))
        return u"the local agent service did not say where it listens"_s;
    const QString first = QString::fromUtf8(m_process.readLine()).trimmed();
    if (!first.startsWith(u"listening http://127.0.0.1:"_s))
        return u"unexpected first line: "_s + first;
    m_baseUrl = first.mid(qsizetype(qstrlen("listening ")));
    const auto published =
        LocalServiceTrust::readPublished(LocalServiceTrust::publishedPath(QUrl(m_baseUrl).port()));
    if (!published)
        return u"the local agent service did not publish its key: "_s +
               published.error().description();
    m_key = published->key;
    return {};
}

} // namespace velmora::testing
