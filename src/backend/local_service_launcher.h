#pragma once

#include "error.h"
#include "local_service_trust.h"

#include <QCoroTask>
#include <QObject>
#include <QProcess>

#include <chrono>
#include <functional>
#include <optional>

namespace velmora {

// Starts this launch's own local agent service (velmora-devserver) and stops it with the app.
// The service listens on a port the system picks; its key is made here, at random, and
// handed over on the service's standard input, a pipe nobody else can read (never on the
// command line or in the environment, which other accounts can see). Its data stays in the
// user's XDG data folder.
class LocalServiceLauncher : public QObject
{
    Q_OBJECT

public:
    // `program` empty: findProgram().
    explicit LocalServiceLauncher(QString program = {}, QStringList extraArguments = {},
                                  QObject *parent = nullptr);
    ~LocalServiceLauncher() override;

    // Starts the service and waits until it says where it listens.
    QCoro::Task<Result<LocalServiceKey>>
    start(std::chrono::milliseconds limit = std::chrono::seconds(15));
    // The running service's address and key; the reason when there is none.
    Result<LocalServiceKey> key() const;
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 processId() const { return m_process.processId(); }
    // Ends the service (SIGTERM, then SIGKILL after a grace).
    void stop();

    // Where the API key of the service's agent model comes from (the keyring); asked before
    // each start. A key is handed over as VELMORA_LLM_KEY in the service's environment alone
    // (the service removes it at once), never on its command line. Empty: none.
    using ModelKeySource = std::function<QCoro::Task<QString>()>;
    void setModelKeySource(ModelKeySource source) { m_modelKey = std::move(source); }

    // Where to look for velmora-devserver, first match wins: `fromEnvironment`
    // ($VELMORA_DEVSERVER) as it is; else beside the app (in `appDir`); else where an install
    // puts it below the app's prefix (<prefix>/libexec/velmora); else, only for an app (or a
    // test) run inside the build folder (`buildDir`), the one this build made (`buildProgram`);
    // else the first on PATH. An installed app never looks into the build folder.
    struct ProgramSearch
    {
        QString fromEnvironment;
        QString appDir;
        QString buildDir;
        QString buildProgram;
    };
    // Empty when none is found.
    static QString findProgram(const ProgramSearch &search);
    // The same for this process (its environment, its folder, this build's paths).
    static QString findProgram();

signals:
    // The service ended while the app still used it.
    void stopped(const QString &reason);

private:
    QString m_program;
    QStringList m_extraArguments;
    ModelKeySource m_modelKey;
    QProcess m_process;
    std::optional<LocalServiceKey> m_key;
    QString m_failure;
    bool m_stopping = false;
};

} // namespace velmora
