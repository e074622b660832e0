/*
 * Fetches a JSON release feed and compares its version with the running one, exposing the outcome
 * as properties. check clears the previous outcome, sets Checking, validates the feed address and
 * the running version, then awaits the reply as a coroutine. Every exit goes through finish, which
 * stores the state and failure text and emits the one stateChanged signal that all properties
 * share. statusText is built on each read from the state and the stored versions or failure.
 */
#include "update_checker.h"

#include "backend/cancellable_wait.h"
#include "backend/settings.h"
#include "backend/web_url.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QVersionNumber>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

std::optional<QVersionNumber> parseVersion(QString text)
{
    text = text.trimmed();
    if (text.startsWith(u'v') || text.startsWith(u'V'))
        text.remove(0, 1);
    // suffix receives the index where the numbers stop: "1.2.0-beta" parses as 1.2.0 with suffix
    // 5, which points at '-'.
    qsizetype suffix = 0;
    const QVersionNumber version = QVersionNumber::fromString(text, &suffix);
    // Text with no leading number, such as "beta" or "", gives a null version.
    if (version.isNull())
        return std::nullopt;
    // What follows the numbers must be a suffix, not more text glued to them ("1.2x").
    if (suffix < text.size() && text.at(suffix) != u'-' && text.at(suffix) != u'+')
        return std::nullopt;
    // 1.2 and 1.2.0 are the same release.
    return version.normalized();
}

} // namespace

UpdateChecker::UpdateChecker(QNetworkAccessManager &network, Settings &settings,
                             QString currentVersion, std::chrono::milliseconds timeout,
                             QObject *parent)
    : QObject(parent), m_network(network), m_settings(settings),
      m_currentVersion(std::move(currentVersion)), m_timeout(timeout)
{
}

std::optional<int> UpdateChecker::compareVersions(const QString &a, const QString &b)
{
    const auto left = parseVersion(a);
    const auto right = parseVersion(b);
    if (!left || !right)
        return std::nullopt;
    return QVersionNumber::compare(*left, *right);
}

QUrl UpdateChecker::feedUrl() const
{
    const QString stored = m_settings.value(QLatin1StringView(kFeedUrlKey)).toString();
    // StrictMode turns malformed stored text into an invalid QUrl instead of a loosely repaired
    // one.
    return QUrl(stored.isEmpty() ? QString::fromLatin1(kDefaultFeedUrl) : stored, QUrl::StrictMode);
}

QString UpdateChecker::statusText() const
{
    switch (m_state) {
    case State::Idle:
        return {};
    case State::Checking:
        return u"Checking for updates…"_s;
    case State::UpToDate:
        return u"Velmora %1 is up to date."_s.arg(m_currentVersion);
    case State::UpdateAvailable:
        return u"Velmora %1 is available."_s.arg(m_latestVersion);
    case State::Failed:
        return u"Could not check for updates: "_s + m_failure;
    }
    return {};
}

void UpdateChecker::checkForUpdates()
{
    // The returned task is not awaited; its outcome arrives through stateChanged.
    if (!isChecking())
        check();
}

void UpdateChecker::finish(State state, QString failure)
{
    m_state = state;
    m_failure = std::move(failure);
    emit stateChanged();
}

QCoro::Task<> UpdateChecker::check()
{
    if (isChecking())
        co_return;
    // Cleared before Checking is announced, so results from an earlier check never show during a
    // new one or after a failure.
    m_latestVersion.clear();
    m_downloadUrl.clear();
    m_releaseNotes.clear();
    finish(State::Checking);

    const QUrl url = feedUrl();
    if (!isWebURL(url)) {
        finish(State::Failed, u"the feed address is not an http or https address"_s);
        co_return;
    }
    if (!parseVersion(m_currentVersion)) {
        finish(State::Failed, u"the running version is unknown"_s);
        co_return;
    }

    QNetworkRequest request(url);
    // The timeout counts time without data moving; when it expires the reply ends with an error.
    request.setTransferTimeout(int(m_timeout.count()));
    request.setRawHeader("Accept", "application/json");
    // Tells whether this checker was deleted while the coroutine was suspended.
    QPointer<UpdateChecker> self(this);
    // Guarded: the network manager deletes its replies when it goes first.
    QPointer<QNetworkReply> reply(m_network.get(request));
    // Runs on every exit path and deletes the reply if it still exists, so early returns leave no
    // reply behind.
    const auto release = qScopeGuard([&reply] {
        if (reply)
            reply->deleteLater();
    });
    // Ends as soon as the reply or this checker goes, so neither leaves the check suspended.
    if (!reply->isFinished()) {
        auto finishing = waitFor(reply.data(), &QNetworkReply::finished, nullptr, this);
        co_await std::move(finishing);
    }
    if (!self || !reply)
        co_return;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An HTTP error response still carries its status code, so only transport failures, which have
    // status 0, report Qt's error text; a 404 falls through to the next test.
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        finish(State::Failed, reply->errorString());
        co_return;
    }
    if (status != 200) {
        finish(State::Failed, u"the feed answered HTTP %1"_s.arg(status));
        co_return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    // When the body is not a JSON object, doc.object() is empty, so version is undefined and order
    // stays empty.
    const QJsonValue version = doc.object().value("version"_L1);
    const auto order =
        version.isString() ? compareVersions(m_currentVersion, version.toString()) : std::nullopt;
    if (!doc.isObject() || !order) {
        finish(State::Failed, u"the feed holds no valid version"_s);
        co_return;
    }
    m_latestVersion = version.toString().trimmed();
    // A missing "url" gives an empty address, which fails the web check, so downloadUrl stays
    // cleared.
    const QUrl download(doc.object().value("url"_L1).toString(), QUrl::StrictMode);
    // The address is shown to the user to open; only web addresses are taken from the feed.
    if (isWebURL(download))
        m_downloadUrl = download;
    m_releaseNotes = doc.object().value("notes"_L1).toString();
    // Only an older running version means an update; a running 1.5 against a feed at 1.4 counts as
    // up to date.
    finish(*order < 0 ? State::UpdateAvailable : State::UpToDate);
}

} // namespace velmora
