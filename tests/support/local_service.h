#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace velmora::testing {

// The real local agent service, started on a free port with an in-memory database and
// stopped when this object goes. `start()` answers an empty text on success, else the reason.
class LocalService
{
public:
    explicit LocalService(QString program) : m_program(std::move(program)) {}
    ~LocalService();

    QString start(const QStringList &extraArguments = {});
    QString baseUrl() const { return m_baseUrl; }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QString m_program;
    QProcess m_process;
    QString m_baseUrl;
};

} // namespace velmora::testing
