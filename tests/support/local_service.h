#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace velmora::testing {

// The real local agent service, started on a free port with an in-memory database and
// stopped when this object goes. Started as by hand, it publishes its address and key in
// $XDG_RUNTIME_DIR/velmora/ (a private folder of the test's own when the variable is unset),
// where the app's LocalServiceTrust finds them. `start()` answers an empty text on success,
// else the reason.
class LocalService
{
public:
    explicit LocalService(QString program) : m_program(std::move(program)) {}
    ~LocalService();

    QString start(const QStringList &extraArguments = {});
    QString baseUrl() const { return m_baseUrl; }
    QByteArray key() const { return m_key; }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QString m_program;
    QProcess m_process;
    QString m_baseUrl;
    QByteArray m_key;
    std::unique_ptr<QTemporaryDir> m_runtime;
};

} // namespace velmora::testing
