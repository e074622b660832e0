#include "integration_connector.h"

#include "backend/api_client.h"
#include "backend/cancellation.h"
#include "backend/web_url.h"
#include "platform/desktop/desktop_launcher.h"
#include "next_signal.h"

#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora {

namespace {

// Sleeps for `duration`; a cancellation ends the sleep at once.
QCoro::Task<> sleepUnlessCancelled(std::chrono::milliseconds duration,
                                   std::shared_ptr<Cancellation> cancel)
{
    if (cancel->isCancelled())
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    SignalRelay relay;
    QObject::connect(&timer, &QTimer::timeout, &relay, &SignalRelay::fire);
    QObject::connect(cancel.get(), &Cancellation::cancelled, &relay, &SignalRelay::fire);
    timer.start(duration);
    auto fired = nextSignal(&relay, &SignalRelay::fired);
    co_await std::move(fired);
}

} // namespace

IntegrationConnector::Policy IntegrationConnector::Policy::chatPrompt()
{
    Policy p;
    p.maximumChecks = 30;
    p.checkInterval = 2s;
    p.failedCheckEnds = true;
    return p;
}

IntegrationConnector::Policy IntegrationConnector::Policy::flowStateSetup()
{
    Policy p;
    p.maximumChecks = 40;
    p.checkInterval = 3s;
    return p;
}

IntegrationConnector::Policy IntegrationConnector::Policy::integrationsScreen()
{
    Policy p;
    p.maximumChecks = 10;
    p.checkInterval = 3s;
    p.serviceErrorWins = true;
    p.webPageOnly = true;
    p.waitingMessages = {{0, u"Waiting for connection..."_s},
                         {2, u"Complete setup in your browser, then come back here"_s}};
    return p;
}

IntegrationConnector::IntegrationConnector(QString app, APIClient &api, DesktopLauncher &desktop,
                                           Policy policy, QObject *parent)
    : QObject(parent), m_app(std::move(app)), m_api(api), m_desktop(desktop),
      m_policy(std::move(policy))
{
}

IntegrationConnector::~IntegrationConnector()
{
    // A run suspended in a request or a wait resumes now (or later), sees that the connector
    // is gone and touches nothing.
    *m_alive = false;
    cancel();
}

void IntegrationConnector::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

void IntegrationConnector::setWaitingMessage(const QString &text)
{
    if (text == m_waitingMessage)
        return;
    m_waitingMessage = text;
    emit waitingMessageChanged();
}

void IntegrationConnector::showMessageFor(int check)
{
    for (const WaitingMessage &message : m_policy.waitingMessages)
        if (message.fromCheck == check)
            setWaitingMessage(message.text);
}

void IntegrationConnector::connectApp()
{
    run(); // returns at once while the run goes on
}

void IntegrationConnector::cancel()
{
    if (m_run)
        m_run->cancel();
}

QCoro::Task<IntegrationConnector::Result> IntegrationConnector::run()
{
    using Outcome = Result::Outcome;
    if (isConnecting())
        co_return Result{Outcome::AlreadyRunning, {}};
    const auto alive = m_alive;
    const auto cancelled = std::make_shared<Cancellation>();
    m_run = cancelled;
    setWaitingMessage(QString());
    setState(State::Requesting);
    // Every step below may be the last one: the run ends in `finish` with the state it leaves.
    const auto finish = [this](State state, Outcome outcome, QString detail = {}) {
        setWaitingMessage(QString());
        setState(state);
        return Result{outcome, std::move(detail)};
    };
    // After each wait: a cancelled run ends, and resets the connector while it still exists.
    const auto stopped = [alive, cancelled] { return !*alive || cancelled->isCancelled(); };
    const auto stop = [&] {
        return *alive ? finish(State::Idle, Outcome::Cancelled) : Result{Outcome::Cancelled, {}};
    };

    auto request = m_api.connectIntegration(m_app, cancelled);
    const auto response = co_await std::move(request);
    if (stopped())
        co_return stop();
    if (!response)
        co_return finish(State::Idle, Outcome::RequestFailed, response.error().description());
    if (m_policy.serviceErrorWins && response->error)
        co_return finish(State::Idle, Outcome::ServiceError, *response->error);
    // Only web (and, unless the policy says otherwise, mail) addresses are handed to the
    // desktop: the address comes from the network.
    std::optional<QUrl> page;
    if (response->url)
        page = m_policy.webPageOnly ? parseWebURL(*response->url)
                                    : parseOpenableURL(*response->url);
    if (!page)
        co_return finish(State::Idle, Outcome::NoPage);
    m_desktop.openUrl(*page);
    setState(State::Waiting);
    showMessageFor(0);

    for (int check = 1; check <= m_policy.maximumChecks; ++check) {
        auto wait = sleepUnlessCancelled(m_policy.checkInterval, cancelled);
        co_await std::move(wait);
        if (stopped())
            co_return stop();
        showMessageFor(check);
        auto statusCall = m_api.checkIntegrationStatus(m_app, cancelled);
        const auto status = co_await std::move(statusCall);
        if (stopped())
            co_return stop();
        if (!status && m_policy.failedCheckEnds)
            co_return finish(State::Idle, Outcome::CheckFailed, status.error().description());
        // Otherwise a failed check counts as "not connected yet".
        if (status && status->connected)
            co_return finish(State::Connected, Outcome::Connected);
    }
    co_return finish(State::Idle, Outcome::TimedOut);
}

} // namespace velmora
