#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <vector>

namespace velmora {

class APIClient;
class Cancellation;
class DesktopLauncher;

// Connecting one outside account: asks the service for the app's authorisation page, opens
// it in the browser and checks the app's status at a fixed interval until the service reports
// it connected or the checks run out. The chat's connect prompts, the Flow State setup and the
// integrations screen each run it with their own policy.
//
// For views: `state`, `isConnecting`, `isConnected`, `waitingMessage` and `connectApp()`.
// Destroying the connector (or `cancel()`) aborts its request and wakes its wait at once; the
// run then ends as Cancelled and touches nothing.
class IntegrationConnector : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screen that connects the account")
    Q_PROPERTY(QString app READ app CONSTANT)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY stateChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY stateChanged)
    Q_PROPERTY(QString waitingMessage READ waitingMessage NOTIFY waitingMessageChanged)

public:
    // Idle, asking for the page, waiting for the browser, or connected (until the next run).
    enum class State { Idle, Requesting, Waiting, Connected };
    Q_ENUM(State)

    // A message shown while waiting: from the given check on (0: as soon as the page opens).
    struct WaitingMessage
    {
        int fromCheck = 0;
        QString text;
    };

    struct Policy
    {
        int maximumChecks = 30;
        std::chrono::milliseconds checkInterval = std::chrono::seconds(2);
        // A status check that fails ends the run (true) or counts as "not connected yet".
        bool failedCheckEnds = false;
        // An `error` in the service's answer ends the run even when it carries a page too.
        bool serviceErrorWins = false;
        // Only an http or https page is opened (otherwise a mailto: address is opened too).
        bool webPageOnly = false;
        std::vector<WaitingMessage> waitingMessages;

        // A connect prompt in the chat: 30 checks 2 s apart; a failed check ends the run.
        static Policy chatPrompt();
        // The Flow State setup: 40 checks 3 s apart; a failed check counts as not yet.
        static Policy flowStateSetup();
        // The integrations screen: 10 checks 3 s apart, "Waiting for connection..." and, from
        // the second check, "Complete setup in your browser, then come back here"; the
        // service's error wins over its page, which must be an http or https address.
        static Policy integrationsScreen();
    };

    // How a run ended.
    struct Result
    {
        enum class Outcome {
            Connected,
            RequestFailed, // the connect request failed: `detail` is its description
            ServiceError,  // the service answered with an error: `detail` is its text
            NoPage,        // no authorisation page, or one that is not a web address
            CheckFailed,   // a status check failed (only when the policy says so)
            TimedOut,      // every check answered "not connected"
            Cancelled,     // cancelled, or the connector went away
            AlreadyRunning,
        };
        Outcome outcome = Outcome::Cancelled;
        QString detail;
    };

    IntegrationConnector(QString app, APIClient &api, DesktopLauncher &desktop, Policy policy,
                         QObject *parent = nullptr);
    ~IntegrationConnector() override;

    QString app() const { return m_app; }
    State state() const { return m_state; }
    bool isConnecting() const { return m_state == State::Requesting || m_state == State::Waiting; }
    bool isConnected() const { return m_state == State::Connected; }
    QString waitingMessage() const { return m_waitingMessage; }

    // Starts a run unless one is under way; for views.
    Q_INVOKABLE void connectApp();
    // A whole run, for callers that wait for it; answers AlreadyRunning while one is under way.
    QCoro::Task<Result> run();
    // Ends the run under way, if any.
    Q_INVOKABLE void cancel();

signals:
    void stateChanged();
    void waitingMessageChanged();

private:
    void setState(State state);
    void setWaitingMessage(const QString &text);
    void showMessageFor(int check);

    QString m_app;
    APIClient &m_api;
    DesktopLauncher &m_desktop;
    Policy m_policy;
    State m_state = State::Idle;
    QString m_waitingMessage;
    // The run under way; cancelled by `cancel()` and by the destructor.
    std::shared_ptr<Cancellation> m_run;
    // Cleared by the destructor: a run that resumes afterwards touches nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velmora
