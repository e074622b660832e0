/*
 * Talks HTTP to either the cloud service or a local one and turns each answer into a Result that
 * callers check. Endpoints build a PreparedRequest through makeRequest, or by hand for anonymous
 * calls, and pass it to answer, which has vouchFor check any non-cloud origin with
 * LocalServiceTrust, sends, and waits for either the whole body or just the head. answerAuthorised
 * wraps answer with one token refresh after a 401; executeRequest and fetch turn whole answers
 * into decoded records, while streamLines hands a streamed body line by line to the chat and
 * flow-state handlers. Two token pairs are held, one per side, and they trade places whenever the
 * base address moves between cloud and local.
 */
#include "api_client.h"

#include "local_service_trust.h"
#include "log_redaction.h"
#include "records.h"
#include "settings.h"
#include "sse_line_parser.h"
#include "token_store.h"
#include "tone_preset.h"
#include "web_url.h"
#include "next_signal.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimeZone>

#include <algorithm>
#include <variant>

#ifndef VELMORA_CLOUD_URL
// Used only when the build defines no cloud address and Options gives none.
#define VELMORA_CLOUD_URL "https://api.velmora.invalid"
#endif

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

const QByteArray kAuthorization = "Authorization"_ba;

QByteArray serialise(const QJsonObject &body)
{
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

} // namespace

// The deleter behind ReplyPtr: the object is deleted from the event loop later rather than inside
// the caller's stack.
void DeleteLater::operator()(QObject *o) const
{
    if (o)
        o->deleteLater();
}

void PreparedRequest::setBearer(const QString &token)
{
    // Replaces any earlier Authorization value; the token is sent as UTF-8.
    request.setRawHeader(kAuthorization, "Bearer " + token.toUtf8());
}

void PreparedRequest::removeAuthorization()
{
    // QNetworkRequest has no header removal: setting an empty value drops the header.
    request.setRawHeader(kAuthorization, QByteArray());
    // The flag also tells vouchFor not to put a local service's credential in place of the removed
    // header.
    anonymous = true;
}

// --- creation and tokens --------------------------------------------------------------------

APIClient::APIClient(Settings &settings, TokenStore &tokenStore, QNetworkAccessManager &network,
                     QObject *parent)
    : APIClient(settings, tokenStore, network, Options{}, parent)
{
}

APIClient::APIClient(Settings &settings, TokenStore &tokenStore, QNetworkAccessManager &network,
                     Options options, QObject *parent)
    : QObject(parent), m_settings(settings), m_tokenStore(tokenStore), m_network(network),
      m_timeout(options.requestTimeout), m_localTokenStore(options.localTokenStore),
      m_maximumLineBytes(options.maximumLineBytes)
{
    // An empty Options::cloudURL means the build's default address.
    m_cloudURL =
        options.cloudURL.isEmpty() ? QUrl(QStringLiteral(VELMORA_CLOUD_URL)) : options.cloudURL;
    const QUrl defaultLocal(QStringLiteral("http://127.0.0.1:3333"));
    // A stored server address becomes the local base; without one, the fixed loopback default is
    // used.
    if (const auto stored = m_settings.serverUrl()) {
        if (auto url = parseWebURL(*stored)) {
            m_localURL = *url;
        } else {
            // A base address that cannot form request addresses would fail every call with
            // "Failed to decode response"; the cloud address at least works, and the log
            // says why local mode is not used.
            m_invalidServerURL = *stored;
            m_localURL = m_cloudURL;
            qWarning().noquote()
                << "[APIClient] velmora_server_url is not a valid http(s) address (" << *stored
                << "); using the cloud address instead";
        }
    } else {
        m_localURL = defaultLocal;
    }
    // Only the current base follows the saved mode; the other address stays ready for
    // setUseLocalMode.
    m_baseURL = m_settings.useLocalMode() ? m_localURL : m_cloudURL;
}

APIClient::~APIClient() = default;

namespace {

void registerSecrets(const StoredTokens &tokens)
{
    if (tokens.accessToken)
        logging::registerSecret(*tokens.accessToken);
    if (tokens.refreshToken)
        logging::registerSecret(*tokens.refreshToken);
}

} // namespace

// Both stores are read before either pair is used, so a later change of side has both pairs at
// hand. The cloud pair starts as the active one and the local pair as the other; when the client
// is on a local service they trade places. Without a local store, the other pair stays empty.
QCoro::Task<> APIClient::loadTokens()
{
    auto loadCloud = m_tokenStore.load();
    StoredTokens active = co_await std::move(loadCloud);
    StoredTokens other;
    if (m_localTokenStore) {
        auto loadLocal = m_localTokenStore->load();
        other = co_await std::move(loadLocal);
    }
    registerSecrets(active);
    registerSecrets(other);
    if (usesLocalService())
        std::swap(active, other);
    m_accessToken = active.accessToken;
    m_refreshToken = active.refreshToken;
    m_otherAccessToken = other.accessToken;
    m_otherRefreshToken = other.refreshToken;
}

TokenStore *APIClient::activeTokenStore()
{
    // Null when the client is on a local service and has no local store; saveTokens and
    // clearTokens then change only the pair held in memory.
    return usesLocalService() ? m_localTokenStore : &m_tokenStore;
}

void APIClient::saveTokens(const QString &access, const QString &refresh)
{
    // Registered with the logging layer before use, as loadTokens does for the stored pairs.
    logging::registerSecret(access);
    logging::registerSecret(refresh);
    m_accessToken = access;
    m_refreshToken = refresh;
    if (TokenStore *store = activeTokenStore())
        store->save(access, refresh);
}

void APIClient::clearTokens()
{
    m_accessToken.reset();
    m_refreshToken.reset();
    if (TokenStore *store = activeTokenStore())
        store->clear();
}

// The tokens in use follow the base address: the cloud's go only to the cloud, those of a
// local service only to local services.
void APIClient::switchTokens(bool toLocal)
{
    if (toLocal == usesLocalService())
        return;
    // While a side is inactive its pair waits in the "other" slots, so switching back restores it
    // without a new sign-in.
    std::swap(m_accessToken, m_otherAccessToken);
    std::swap(m_refreshToken, m_otherRefreshToken);
}

void APIClient::setUseLocalMode(bool on)
{
    const QUrl next = on ? m_localURL : m_cloudURL;
    // The setting is saved even when the base address does not move.
    m_settings.setUseLocalMode(on);
    if (next != m_baseURL) {
        // next != m_cloudURL marks the local side. When the stored server address was invalid, the
        // local address equals the cloud's, so setUseLocalMode(true) finds next equal to m_baseURL
        // and moves no tokens.
        switchTokens(next != m_cloudURL);
        m_baseURL = next;
        emit baseURLChanged();
    }
}

void APIClient::setLocalURL(const QUrl &url)
{
    const bool local = usesLocalService();
    m_localURL = url;
    // On the cloud side a new local address only takes effect at the next setUseLocalMode(true);
    // the tokens stay where they are because the side does not change.
    if (local && m_baseURL != url) {
        m_baseURL = url;
        emit baseURLChanged();
    }
}

void APIClient::setLocalServiceTrust(LocalServiceTrust *trust)
{
    m_localTrust = trust;
}

QCoro::Task<Status> APIClient::vouchFor(PreparedRequest &request,
                                        std::shared_ptr<Cancellation> cancel)
{
    const QUrl url = request.request.url();
    // Keeps scheme, user info, host and port, so two addresses that differ only in path, query or
    // fragment compare equal.
    const auto origin = [](const QUrl &u) {
        return u.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    };
    // The cloud is trusted through HTTPS; other schemes reach no service.
    const bool web = url.scheme() == u"http" || url.scheme() == u"https";
    // A request to the cloud, or one with a scheme other than http or https, goes out without a
    // check.
    if (!web || origin(url) == origin(m_cloudURL))
        co_return Status{};
    if (!m_localTrust)
        co_return std::unexpected(Error::serverError(
            QStringLiteral("Velmora has no key for the local service at %1, so nothing was sent "
                           "there.")
                .arg(url.authority())));
    // Held as a QPointer so that, if the trust object is destroyed while verify is awaited, the
    // credential step below is skipped.
    QPointer<LocalServiceTrust> trust = m_localTrust;
    auto check = trust->verify(url, std::move(cancel));
    const Status verified = co_await std::move(check);
    if (!verified)
        co_return verified;
    // A credential is added only to a request that is not anonymous and has no bearer yet, so a
    // user token takes precedence over the service's own credential.
    if (!request.anonymous && !request.request.hasRawHeader(kAuthorization) && trust)
        if (const auto credential = trust->credential(url))
            request.setBearer(*credential);
    co_return Status{};
}

// --- request plumbing -----------------------------------------------------------------------

Result<PreparedRequest> APIClient::makeRequest(QByteArrayView method, const QString &path,
                                               const std::optional<QJsonObject> &body) const
{
    // Plain concatenation: a base address ending in a slash gives a doubled slash.
    const QUrl url(m_baseURL.toString() + path, QUrl::StrictMode);
    // A base plus path that is not a valid absolute address fails before anything is sent.
    if (!url.isValid() || url.scheme().isEmpty())
        return std::unexpected(Error::invalidRequest());
    PreparedRequest prepared;
    prepared.request = QNetworkRequest(url);
    prepared.request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json"_ba);
    // The timeout limits each wait for data, not the whole transfer, so streams may last.
    prepared.request.setTransferTimeout(static_cast<int>(m_timeout.count()));
    // These requests carry a token, a password or a refresh token: a redirect may move them
    // to another path of the same service, never to another scheme, host or port.
    prepared.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                  QNetworkRequest::SameOriginRedirectPolicy);
    prepared.method = method.toByteArray();
    // The current access token goes with every request; callers that must not send it call
    // removeAuthorization afterwards.
    if (m_accessToken)
        prepared.setBearer(*m_accessToken);
    if (body)
        prepared.body = serialise(*body);
    return prepared;
}

ReplyPtr APIClient::send(const PreparedRequest &r)
{
    QNetworkReply *reply;
    // A GET without a body uses get(); every other request, including a DELETE with no body, goes
    // through sendCustomRequest, with data only when a body exists.
    if (r.method == "GET" && !r.body)
        reply = m_network.get(r.request);
    else if (r.body)
        reply = m_network.sendCustomRequest(r.request, r.method, *r.body);
    else
        reply = m_network.sendCustomRequest(r.request, r.method);
    return ReplyPtr(reply);
}

namespace {

std::optional<int> httpStatus(QNetworkReply *reply)
{
    // No status attribute means no HTTP status line has been parsed, as with a connection that
    // never opened.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? std::optional<int>(status.toInt()) : std::nullopt;
}

// A failure of the transfer itself. Qt numbers network-layer failures 1-199 and protocol
// failures 301-399; 201-299 and 401-499 only mirror HTTP statuses. Once a status line has
// arrived, Qt also reports some statuses as protocol errors (400 as
// ProtocolInvalidOperationError); those are answers, not transport failures.
bool failedInTransport(QNetworkReply *reply)
{
    const int code = reply->error();
    // Example: an error code of 5 counts whatever the status; 302 counts only while no status has
    // arrived; once a status is known, only ProtocolFailure still counts.
    if (code >= 1 && code <= 199)
        return true;
    if (!httpStatus(reply))
        return code >= 301 && code <= 399;
    return code == QNetworkReply::ProtocolFailure;
}

// A redirect that Qt follows or refuses itself, rather than an answer.
bool isRedirect(QNetworkReply *reply)
{
    // The statuses that Qt's redirect handling acts on; a redirect status with no Location header
    // is treated as an answer.
    static constexpr int kFollowed[] = {301, 302, 303, 305, 307, 308};
    const std::optional<int> status = httpStatus(reply);
    return status && std::ranges::find(kFollowed, *status) != std::end(kFollowed) &&
           reply->hasRawHeader("Location"_ba);
}

Error transportError(QNetworkReply *reply, bool cancelled)
{
    const auto code = reply->error();
    QString text = reply->errorString();
    // An abort that the caller's Cancellation did not cause is reported as a timeout.
    if (code == QNetworkReply::OperationCanceledError && !cancelled)
        text = QStringLiteral("The request timed out.");
    else if (code == QNetworkReply::InsecureRedirectError)
        text = QStringLiteral("The service redirected the request to another address; it was "
                              "not sent there.");
    // The cancelled flag travels with the error, so callers can tell a user's cancel from a
    // failure; answerAuthorised keeps the tokens on it.
    return Error::transport(code, text, cancelled);
}

QString mebibytes(qint64 bytes)
{
    // Whole mebibytes, rounded down: 3,145,728 bytes gives "3 MiB".
    return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MiB");
}

Error answerTooLarge()
{
    return Error::serverError(QStringLiteral("The service's answer is larger than %1; it was "
                                             "not read.")
                                  .arg(mebibytes(APIClient::maximumAnswerBytes)));
}

Error lineTooLong(qsizetype limit)
{
    return Error::serverError(QStringLiteral("The service sent a line longer than %1; the rest "
                                             "of its answer was not read.")
                                  .arg(mebibytes(limit)));
}

// Decoder for calls whose body is not needed; post uses it.
Result<std::monostate> ignoreBody(const QByteArray &)
{
    return std::monostate{};
}

Result<std::vector<ChatMessage>> decodeSessionMessages(const QByteArray &body)
{
    const auto messages = decodeRecordList<SessionMessage>(body);
    if (!messages)
        return std::unexpected(messages.error());
    return toChatMessages(*messages);
}

// The nodes of a graph answer; its edges are dropped.
Result<std::vector<KnowledgeNode>> decodeGraphNodes(const QByteArray &body)
{
    auto graph = decodeRecord<GraphResponse>(body);
    if (!graph)
        return std::unexpected(graph.error());
    return std::move(graph->nodes);
}

// The path of one memory node; nothing when its id cannot be escaped.
std::optional<QString> nodePath(const QString &id)
{
    const auto escaped = APIClient::escapeNodeId(id);
    return escaped ? std::optional<QString>(u"/api/graph/node/"_s + *escaped) : std::nullopt;
}

} // namespace

APIClient::Outcome APIClient::outcomeOf(QNetworkReply *reply, bool cancelled)
{
    Outcome out;
    // A transport failure wins over any status, so a reply that has both is reported as the
    // failure. Only an Http outcome reads the body, which drains what the reply holds.
    if (failedInTransport(reply)) {
        out.kind = Outcome::Kind::Transport;
        out.error = transportError(reply, cancelled);
    } else if (const auto status = httpStatus(reply)) {
        out.kind = Outcome::Kind::Http;
        out.status = *status;
        out.body = reply->readAll();
    } else {
        out.kind = Outcome::Kind::NotHttp;
    }
    return out;
}

ReplyPtr APIClient::sendCancellable(const PreparedRequest &request,
                                    const std::shared_ptr<Cancellation> &cancel)
{
    ReplyPtr reply = send(request);
    // The abort is connected first and the flag checked after, so a cancel that happened before
    // sending still stops this reply.
    if (cancel) {
        connect(cancel.get(), &Cancellation::cancelled, reply.get(), &QNetworkReply::abort);
        if (cancel->isCancelled())
            reply->abort();
    }
    return reply;
}

// The result is either a reply or an error. With Whole it waits for the finished reply; with Head
// it returns once a status line that is not a redirect is known, or the reply has finished, and
// the caller reads the rest. A reply comes back even after a transport failure; only a refused
// vouch or an oversized whole answer come back as an error instead.
QCoro::Task<APIClient::AuthorisedAnswer> APIClient::answer(PreparedRequest request, Await await,
                                                           std::shared_ptr<Cancellation> cancel)
{
    // Nothing leaves for a service that has not proved itself.
    auto vouch = vouchFor(request, cancel);
    if (const Status vouched = co_await std::move(vouch); !vouched)
        co_return AuthorisedAnswer{{}, vouched.error()};
    ReplyPtr reply = sendCancellable(request, cancel);
    if (await == Await::Whole) {
        // The whole answer is held in memory: one larger than the limit is abandoned as soon
        // as it shows, by its announced length or by what has arrived.
        bool tooLarge = false;
        const auto check = [&tooLarge, r = reply.get()] {
            // A missing Content-Length converts to 0, so only bytesAvailable can trip the guard
            // then.
            const qint64 announced = r->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (!tooLarge &&
                (announced > maximumAnswerBytes || r->bytesAvailable() > maximumAnswerBytes)) {
                tooLarge = true;
                // Not from inside the reply's own signal: Qt does not expect that.
                QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
            }
        };
        const auto onHead =
            connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), check);
        const auto onData = connect(reply.get(), &QNetworkReply::readyRead, reply.get(), check);
        // Also run immediately, to cover a head or data that was already present when the
        // connections were made.
        check();
        if (!reply->isFinished())
            co_await qCoro(reply.get()).waitForFinished();
        // Disconnected before returning, because check refers to tooLarge, a local of this
        // coroutine.
        disconnect(onHead);
        disconnect(onData);
        if (tooLarge)
            co_return AuthorisedAnswer{{}, answerTooLarge()};
    } else {
        // SignalRelay merges three reply signals into one, so the loop can await whichever comes
        // first.
        SignalRelay relay;
        connect(reply.get(), &QNetworkReply::metaDataChanged, &relay, &SignalRelay::fire);
        connect(reply.get(), &QNetworkReply::readyRead, &relay, &SignalRelay::fire);
        connect(reply.get(), &QNetworkReply::finished, &relay, &SignalRelay::fire);
        // A redirect's head is not the answer: Qt follows it (or fails it) on its own.
        while (!reply->isFinished() && (!httpStatus(reply.get()) || isRedirect(reply.get()))) {
            auto fired = nextSignal(&relay, &SignalRelay::fired);
            co_await std::move(fired);
        }
    }
    // Whoever listens there next must prove itself again.
    if (failedInTransport(reply.get()) && m_localTrust && !(cancel && cancel->isCancelled()))
        m_localTrust->forget();
    co_return AuthorisedAnswer{std::move(reply), std::nullopt};
}

// Sends once and, after a plain 401 while a refresh token is held, refreshes and resends once with
// the new bearer. RefreshRule::None never refreshes, and KeepTokens returns failures unchanged;
// under any other rule, a failed refresh or resend clears the tokens and reports notAuthenticated.
// Example: 401, then a successful refresh, then a 403 on the resend, clears the tokens and yields
// notAuthenticated.
QCoro::Task<APIClient::AuthorisedAnswer>
APIClient::answerAuthorised(PreparedRequest request, Await await, RefreshRule rule,
                            std::shared_ptr<Cancellation> cancel)
{
    const auto cancelled = [&cancel] { return cancel && cancel->isCancelled(); };
    auto sending = answer(request, await, cancel);
    AuthorisedAnswer first = co_await std::move(sending);
    if (first.error) // the service did not prove itself: nothing was sent
        co_return first;
    if (rule == RefreshRule::None || failedInTransport(first.reply.get()) ||
        httpStatus(first.reply.get()) != 401 || !m_refreshToken)
        co_return first;
    // The 401 reply is dropped before refreshing; its body is never read.
    first.reply->abort();

    auto refreshing = refreshAccessToken(cancel);
    const Status refreshed = co_await std::move(refreshing);
    if (!refreshed) {
        // A cancellation says nothing about the tokens.
        if (rule == RefreshRule::KeepTokens || refreshed.error().cancelled)
            co_return AuthorisedAnswer{{}, refreshed.error()};
        clearTokens();
        co_return AuthorisedAnswer{{}, Error::notAuthenticated()};
    }
    PreparedRequest again = request;
    // The copy keeps every original header and only the bearer is replaced; at this point a
    // successful refresh has just saved a token.
    again.setBearer(m_accessToken.value_or(QString()));
    auto resending = answer(std::move(again), await, cancel);
    AuthorisedAnswer second = co_await std::move(resending);
    if (second.error || rule == RefreshRule::KeepTokens)
        co_return second;
    // The resend is never refreshed again: whatever does not succeed signs the client out.
    const std::optional<int> status = httpStatus(second.reply.get());
    const bool transportFailure = failedInTransport(second.reply.get());
    // Any status up to 399 counts as success, as in executeRequest.
    if (!transportFailure && status && *status <= 399)
        co_return second;
    // A cancelled resend keeps the tokens, as a cancelled refresh does above.
    if (transportFailure && cancelled())
        co_return AuthorisedAnswer{{}, transportError(second.reply.get(), true)};
    clearTokens();
    co_return AuthorisedAnswer{{}, Error::notAuthenticated()};
}

// An unauthenticated GET with its own timeout and no content type: it never refreshes, sends no
// bearer, and is marked anonymous so that no local credential is added either. Failures before or
// during sending come back as Transport outcomes rather than as errors.
QCoro::Task<APIClient::Outcome> APIClient::plainGet(QString path,
                                                    std::shared_ptr<Cancellation> cancel)
{
    const QUrl url(m_baseURL.toString() + path, QUrl::StrictMode);
    // A host is required here as well, unlike in makeRequest, so an address without one fails
    // early with a readable message.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        Outcome failed;
        failed.kind = Outcome::Kind::Transport;
        failed.error = Error::transport(QNetworkReply::ProtocolInvalidOperationError,
                                        QStringLiteral("The service address is not valid."));
        co_return failed;
    }
    PreparedRequest prepared;
    prepared.request = QNetworkRequest(url);
    // The network session's default: a minute without data.
    prepared.request.setTransferTimeout(60'000);
    prepared.method = "GET"_ba;
    prepared.anonymous = true;
    auto call = answer(std::move(prepared), Await::Whole, cancel);
    const AuthorisedAnswer answered = co_await std::move(call);
    if (answered.error) {
        Outcome failed;
        failed.kind = Outcome::Kind::Transport;
        failed.error = *answered.error;
        co_return failed;
    }
    co_return outcomeOf(answered.reply.get(), cancel && cancel->isCancelled());
}

// Turns an answer into the body or an Error. Vouch and refresh errors pass through, and transport
// failures keep their own error. A reply that is not HTTP becomes networkError, and a status above
// 399 becomes serverError with apiErrorText's reading of the body; for example, 404 with a JSON
// body gives serverError(apiErrorText(body, 404)).
QCoro::Task<Result<ResponseBody>> APIClient::executeRequest(PreparedRequest request,
                                                            std::shared_ptr<Cancellation> cancel,
                                                            RefreshRule rule)
{
    const bool mayBeCancelled = bool(cancel);
    auto call = answerAuthorised(std::move(request), Await::Whole, rule, cancel);
    const AuthorisedAnswer answer = co_await std::move(call);
    if (answer.error)
        co_return std::unexpected(*answer.error);
    const Outcome outcome = outcomeOf(answer.reply.get(), mayBeCancelled && cancel->isCancelled());
    switch (outcome.kind) {
    case Outcome::Kind::Transport:
        co_return std::unexpected(outcome.error);
    case Outcome::Kind::NotHttp:
        co_return std::unexpected(Error::networkError());
    case Outcome::Kind::Http:
        break;
    }
    if (outcome.status <= 399)
        co_return ResponseBody{outcome.body};
    co_return std::unexpected(Error::serverError(apiErrorText(outcome.body, outcome.status)));
}

// Posts the refresh token and, on success, saves the returned pair both in memory and in the
// active store.
QCoro::Task<Status> APIClient::refreshAccessToken(std::shared_ptr<Cancellation> cancel)
{
    if (!m_refreshToken)
        co_return std::unexpected(Error::notAuthenticated());
    auto request =
        makeRequest("POST", u"/auth/refresh"_s, QJsonObject{{u"refreshToken"_s, *m_refreshToken}});
    if (!request)
        co_return std::unexpected(request.error());
    // The expired access token is not sent along with the refresh token.
    request->removeAuthorization();
    // Captured so that a change of service during the await can be noticed below.
    const QUrl base = m_baseURL;
    // A 401 to the refresh itself fails like any other status: no refresh of the refresh.
    const auto body =
        co_await executeRequest(std::move(*request), std::move(cancel), RefreshRule::None);
    if (!body)
        co_return std::unexpected(body.error());
    const auto tokens = decodeRecord<AuthTokens>(body->data);
    // A body without the token fields fails here, and the stored pair stays as it was.
    if (!tokens)
        co_return std::unexpected(tokens.error());
    if (m_baseURL != base) // the user switched services meanwhile: these tokens are not theirs
        co_return std::unexpected(Error::notAuthenticated());
    saveTokens(tokens->accessToken, tokens->refreshToken);
    co_return Status{};
}

// Common path for JSON endpoints. A Call with no path (an id that cannot be escaped) fails as
// invalidRequest before any network use, and a false bearer flag strips the token. The default
// refresh rule of executeRequest applies, and the decoder only ever sees bodies whose status is at
// most 399.
template <typename T>
QCoro::Task<Result<T>> APIClient::fetch(Call call, Decoder<T> decode,
                                        std::shared_ptr<Cancellation> cancel)
{
    if (!call.path)
        co_return std::unexpected(Error::invalidRequest());
    auto request = makeRequest(call.method, *call.path, call.body);
    if (!request)
        co_return std::unexpected(request.error());
    if (!call.bearer)
        request->removeAuthorization();
    auto execution = executeRequest(std::move(*request), std::move(cancel));
    const auto body = co_await std::move(execution);
    if (!body)
        co_return std::unexpected(body.error());
    co_return decode(body->data);
}

// A fetch that ignores the body, for calls where success alone matters.
QCoro::Task<Status> APIClient::post(Call call)
{
    auto execution = fetch<std::monostate>(std::move(call), ignoreBody);
    const auto done = co_await std::move(execution);
    if (!done)
        co_return std::unexpected(done.error());
    co_return Status{};
}

// --- endpoints ------------------------------------------------------------------------------

QCoro::Task<Result<UserAccount>> APIClient::authenticate(QString path, QJsonObject body)
{
    // Signing in never sends an old token.
    const QUrl base = m_baseURL;
    // The Call's fourth field is the bearer flag; false makes fetch remove the Authorization
    // header.
    auto call = fetch<AuthResponse>({"POST", path, body, false}, decodeRecord<AuthResponse>);
    auto response = co_await std::move(call);
    if (!response)
        co_return std::unexpected(response.error());
    // Tokens issued by the previous service are not stored under the new side's pair.
    if (m_baseURL != base)
        co_return std::unexpected(Error::serverError(
            QStringLiteral("The service changed while signing in; please sign in again.")));
    saveTokens(response->accessToken, response->refreshToken);
    co_return std::move(response->user);
}

QCoro::Task<Result<UserAccount>> APIClient::signup(QString email, QString password,
                                                   std::optional<QString> displayName,
                                                   QString agentName)
{
    // An absent display name is sent as an empty string rather than left out.
    return authenticate(u"/auth/signup"_s,
                        QJsonObject{{u"email"_s, email},
                                    {u"password"_s, password},
                                    {u"displayName"_s, displayName.value_or(QString())},
                                    {u"agentName"_s, agentName}});
}

QCoro::Task<Result<UserAccount>> APIClient::login(QString email, QString password)
{
    return authenticate(u"/auth/login"_s,
                        QJsonObject{{u"email"_s, email}, {u"password"_s, password}});
}

QCoro::Task<Status> APIClient::logout()
{
    // Already signed out: succeeds without a request.
    if (!m_accessToken && !m_refreshToken)
        co_return Status{};
    QJsonObject body;
    // Only a token that is present goes into the body; with an access token alone, the body is
    // empty and the token travels only in the bearer header.
    if (m_refreshToken)
        body.insert(u"refreshToken"_s, *m_refreshToken);
    auto request = makeRequest("POST", u"/auth/logout"_s, body);
    if (!request)
        co_return std::unexpected(request.error());
    // An expired access token is not refreshed just to sign out.
    auto call = executeRequest(std::move(*request), {}, RefreshRule::None);
    const auto done = co_await std::move(call);
    if (!done)
        co_return std::unexpected(done.error());
    co_return Status{};
}

QCoro::Task<Status> APIClient::sendToolResult(QString callId, QString result)
{
    // Shares its endpoint with sendToolError; the body carries either result or error, never both.
    return post(
        {"POST", u"/api/tool-result"_s, QJsonObject{{u"callId"_s, callId}, {u"result"_s, result}}});
}

QCoro::Task<Status> APIClient::sendToolError(QString callId, QString error)
{
    return post(
        {"POST", u"/api/tool-result"_s, QJsonObject{{u"callId"_s, callId}, {u"error"_s, error}}});
}

QCoro::Task<Result<std::vector<SessionInfo>>> APIClient::listSessions()
{
    return fetch<std::vector<SessionInfo>>({"GET", u"/api/sessions"_s},
                                           decodeRecordList<SessionInfo>);
}

QCoro::Task<Result<std::vector<ChatMessage>>> APIClient::getSessionMessages(QString sessionId)
{
    return fetch<std::vector<ChatMessage>>(
        {"GET", u"/api/sessions/"_s + sessionId + u"/messages"_s}, decodeSessionMessages);
}

QCoro::Task<Result<UserAccount>> APIClient::getAccount(std::shared_ptr<Cancellation> cancel)
{
    return fetch<UserAccount>({"GET", u"/api/account"_s}, decodeRecord<UserAccount>,
                              std::move(cancel));
}

QCoro::Task<Result<std::vector<Integration>>> APIClient::getIntegrations()
{
    return fetch<std::vector<Integration>>({"GET", u"/api/integrations"_s},
                                           decodeRecordList<Integration>);
}

QCoro::Task<Result<IntegrationConnectResponse>>
APIClient::connectIntegration(QString app, std::shared_ptr<Cancellation> cancel)
{
    return fetch<IntegrationConnectResponse>({"GET", u"/api/integrations/"_s + app + u"/connect"_s},
                                             decodeRecord<IntegrationConnectResponse>,
                                             std::move(cancel));
}

QCoro::Task<Result<IntegrationStatusResponse>>
APIClient::checkIntegrationStatus(QString app, std::shared_ptr<Cancellation> cancel)
{
    return fetch<IntegrationStatusResponse>({"GET", u"/api/integrations/"_s + app + u"/status"_s},
                                            decodeRecord<IntegrationStatusResponse>,
                                            std::move(cancel));
}

QCoro::Task<Status> APIClient::disconnectIntegration(QString app)
{
    return post({"DELETE", u"/api/integrations/"_s + app});
}

QCoro::Task<Result<std::vector<KnowledgeNode>>> APIClient::getGraphNodes()
{
    return fetch<std::vector<KnowledgeNode>>({"GET", u"/api/graph"_s}, decodeGraphNodes);
}

QCoro::Task<Result<NodeDetailResponse>> APIClient::getGraphNode(QString id)
{
    // nodePath gives nothing for "." or ".." or a broken surrogate pair, which fetch reports as
    // invalidRequest.
    return fetch<NodeDetailResponse>({"GET", nodePath(id)}, decodeRecord<NodeDetailResponse>);
}

QCoro::Task<Status> APIClient::deleteGraphNode(QString id)
{
    return post({"DELETE", nodePath(id)});
}

QCoro::Task<Status> APIClient::notifyFlowStateIntegrationConnected(QString app)
{
    return post({"POST", u"/api/flow-state/integration-connected"_s, QJsonObject{{u"app"_s, app}}});
}

// Overrides the client's transfer timeout for this one call; the default refresh rule applies and
// the answer body is ignored.
QCoro::Task<Status> APIClient::saveMemoryItem(QJsonObject item, std::chrono::milliseconds timeout)
{
    auto request = makeRequest("POST", u"/api/graph"_s, item);
    if (!request)
        co_return std::unexpected(request.error());
    request->request.setTransferTimeout(static_cast<int>(timeout.count()));
    auto execution = executeRequest(std::move(*request));
    const auto body = co_await std::move(execution);
    if (!body)
        co_return std::unexpected(body.error());
    co_return Status{};
}

// Only transport failures are errors. Any HTTP status is passed on in status, while a reply that
// is not HTTP leaves status unset; agentName is filled only when the body is an object whose
// current.agentName is a string.
QCoro::Task<Result<ServiceConfigAnswer>>
APIClient::getServiceConfig(std::shared_ptr<Cancellation> cancel)
{
    auto fetchConfig = plainGet(u"/api/config"_s, std::move(cancel));
    const Outcome answer = co_await std::move(fetchConfig);
    if (answer.kind == Outcome::Kind::Transport)
        co_return std::unexpected(answer.error);
    ServiceConfigAnswer config;
    if (answer.kind == Outcome::Kind::Http)
        config.status = answer.status;
    const QJsonDocument doc = QJsonDocument::fromJson(answer.body);
    // Reading through a document that is not an object yields empty objects and an undefined
    // value, so the isObject test below is what decides.
    const QJsonValue name = doc.object().value("current"_L1).toObject().value("agentName"_L1);
    if (doc.isObject() && name.isString())
        config.agentName = name.toString();
    co_return config;
}

QCoro::Task<Result<std::vector<TonePreset>>>
APIClient::getTones(std::shared_ptr<Cancellation> cancel)
{
    // Any HTTP answer, whatever its status, goes to decodeToneList, as does the empty body of a
    // reply that is not HTTP; loadTones falls back to the built-in presets on any error.
    auto fetchTones = plainGet(u"/api/tones"_s, std::move(cancel));
    const Outcome answer = co_await std::move(fetchTones);
    if (answer.kind == Outcome::Kind::Transport)
        co_return std::unexpected(answer.error);
    co_return decodeToneList(answer.body);
}

// Tells two kinds of miss apart. An error comes back for a refused vouch or a failed transfer; an
// empty ToneRewrite comes back for an invalid address, a status other than 200, or a missing or
// empty text. No Cancellation and no refresh are involved.
QCoro::Task<Result<ToneRewrite>> APIClient::rewriteInTone(QString text, QString prompt,
                                                          std::chrono::milliseconds timeout)
{
    const QUrl url(m_baseURL.toString() + u"/api/tone"_s, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        co_return ToneRewrite{};
    PreparedRequest prepared;
    prepared.request = QNetworkRequest(url);
    prepared.request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json"_ba);
    prepared.request.setTransferTimeout(static_cast<int>(timeout.count()));
    prepared.method = "POST"_ba;
    prepared.body = serialise(QJsonObject{{"text"_L1, text}, {"tone"_L1, prompt}});
    // No bearer token goes with it to the cloud. A local service, once it has proved that it
    // holds its key, gets its own credential: it rewrites through the user's model only for a
    // caller that shows one.
    prepared.anonymous = !usesLocalService();
    auto call = answer(std::move(prepared), Await::Whole, {});
    const AuthorisedAnswer answered = co_await std::move(call);
    if (answered.error)
        co_return std::unexpected(*answered.error);
    const Outcome outcome = outcomeOf(answered.reply.get(), false);
    if (outcome.kind == Outcome::Kind::Transport)
        co_return std::unexpected(outcome.error);
    if (outcome.kind != Outcome::Kind::Http || outcome.status != 200)
        co_return ToneRewrite{};
    const QJsonValue rewritten = QJsonDocument::fromJson(outcome.body).object().value("text"_L1);
    if (!rewritten.isString() || rewritten.toString().isEmpty())
        co_return ToneRewrite{};
    co_return ToneRewrite{rewritten.toString()};
}

// Percent-encodes every UTF-8 byte of each code point that is not a letter or number, and keeps
// letters and numbers of any script as they are. Example: "a b/ü" gives "a%20b%2Fü", and "x-1"
// gives "x%2D1". An unpaired surrogate gives nothing.
std::optional<QString> APIClient::escapeNodeId(const QString &id)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    // "." and ".." would be sent as dot segments (Qt writes unreserved characters literally)
    // and address another resource, such as the whole graph: they cannot be escaped.
    if (id == u"." || id == u"..")
        return std::nullopt;
    QString out;
    out.reserve(id.size() * 3);
    for (qsizetype i = 0; i < id.size();) {
        char32_t cp = id.at(i).unicode();
        qsizetype len = 1;
        if (QChar::isHighSurrogate(cp)) {
            if (i + 1 >= id.size() || !id.at(i + 1).isLowSurrogate())
                return std::nullopt;
            cp = QChar::surrogateToUcs4(id.at(i), id.at(i + 1));
            len = 2;
        } else if (QChar::isLowSurrogate(cp)) {
            return std::nullopt;
        }
        if (QChar::isLetterOrNumber(cp)) {
            out.append(QStringView(id).sliced(i, len));
        } else {
            const QByteArray utf8 = QStringView(id).sliced(i, len).toUtf8();
            for (const char c : utf8) {
                const auto b = static_cast<unsigned char>(c);
                out.append(QLatin1Char('%'));
                // High nibble first, then low, in upper-case hex digits.
                out.append(QLatin1Char(hex[b >> 4]));
                out.append(QLatin1Char(hex[b & 0xF]));
            }
        }
        i += len;
    }
    return out;
}

// --- streams --------------------------------------------------------------------------------

QCoro::Task<Status> APIClient::streamLines(PreparedRequest request, StreamHeadHandler onHead,
                                           StreamLineHandler onLine,
                                           std::shared_ptr<Cancellation> cancel)
{
    // Opens the stream under KeepTokens, so a 401 is refreshed once but a failure never signs the
    // user out. onHead sees the status and content type and may refuse the rest, which ends in
    // success with nothing read. After that, lines reach onLine in arrival order until the reply
    // finishes, a line outgrows the parser's limit, or the transfer fails.
    const auto isCancelled = [&cancel] { return cancel && cancel->isCancelled(); };

    auto opening =
        answerAuthorised(std::move(request), Await::Head, RefreshRule::KeepTokens, cancel);
    AuthorisedAnswer opened = co_await std::move(opening);
    if (opened.error)
        co_return std::unexpected(*opened.error);
    ReplyPtr reply = std::move(opened.reply);

    const std::optional<int> status = httpStatus(reply.get());
    // A failure before any status, or while a redirect was pending, is a transport error; a
    // failure after a real status still reaches onHead.
    if (failedInTransport(reply.get()) && (!status || isRedirect(reply.get())))
        co_return std::unexpected(transportError(reply.get(), isCancelled()));
    // A missing status reaches onHead as -1.
    const StreamHead head{status.value_or(-1),
                          reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()};
    if (!onHead(head)) {
        reply->abort();
        co_return Status{};
    }

    // Each line is handed over before the next one is looked at; none once cancelled.
    const auto handOver = [&onLine, &isCancelled](QByteArrayView line) {
        if (!isCancelled())
            onLine(line);
    };
    SSELineParser parser(m_maximumLineBytes);
    SignalRelay relay;
    connect(reply.get(), &QNetworkReply::readyRead, &relay, &SignalRelay::fire);
    connect(reply.get(), &QNetworkReply::finished, &relay, &SignalRelay::fire);
    while (true) {
        if (reply->bytesAvailable() > 0)
            parser.feed(reply->readAll(), handOver);
        if (parser.overflowed()) {
            reply->abort();
            co_return std::unexpected(lineTooLong(parser.maximumLineBytes()));
        }
        // Bytes that came with the final signal are fed before the loop ends.
        if (reply->isFinished()) {
            if (reply->bytesAvailable() > 0)
                parser.feed(reply->readAll(), handOver);
            if (parser.overflowed())
                co_return std::unexpected(lineTooLong(parser.maximumLineBytes()));
            break;
        }
        auto fired = nextSignal(&relay, &SignalRelay::fired);
        co_await std::move(fired);
    }
    if (failedInTransport(reply.get()))
        co_return std::unexpected(transportError(reply.get(), isCancelled()));
    // Runs only after a transfer that ended without failure, so the parser's last lines are not
    // handed over after a broken one.
    parser.finish(handOver);
    co_return Status{};
}

// Each decoded chat event reaches onEvent as soon as its line arrives. onHead accepts only status
// 200, so any other status aborts the stream at once and is reported here as "Chat failed" with
// that status, or with -1 when the reply had none.
QCoro::Task<Status> APIClient::sendMessage(QString message, std::optional<QString> sessionId,
                                           EventHandler onEvent,
                                           std::shared_ptr<Cancellation> cancel)
{
    QJsonObject body{{u"message"_s, message},
                     {u"timezone"_s, QString::fromUtf8(QTimeZone::systemTimeZoneId())}};
    // A new conversation sends no sessionId field at all.
    if (sessionId)
        body.insert(u"sessionId"_s, *sessionId);
    auto request = makeRequest("POST", u"/api/chat"_s, body);
    if (!request)
        co_return std::unexpected(request.error());

    int status = -1;
    auto call = streamLines(
        std::move(*request),
        [&status](const StreamHead &head) {
            status = head.status;
            return status == 200;
        },
        [&onEvent](QByteArrayView line) {
            if (auto event = decodeEventLine(line))
                onEvent(*event);
        },
        std::move(cancel));
    const Status streamed = co_await std::move(call);
    if (!streamed)
        co_return streamed;
    if (status != 200)
        co_return std::unexpected(
            Error::serverError(QStringLiteral("Chat failed (HTTP %1)").arg(status)));
    co_return Status{};
}

// A refusal is not an error here: a status other than 200, or a content type without
// text/event-stream, aborts the stream and yields a successful FlowStreamEnd whose refusal is
// built from the status alone. idleTimeout replaces the transfer timeout, which limits each wait
// for data.
QCoro::Task<Result<FlowStreamEnd>>
APIClient::startFlowStateResearch(FlowEventHandler onEvent, std::chrono::milliseconds idleTimeout,
                                  std::shared_ptr<Cancellation> cancel)
{
    auto request = makeRequest("POST", u"/api/flow-state/start"_s, QJsonObject{});
    if (!request)
        co_return std::unexpected(request.error());
    request->request.setTransferTimeout(int(idleTimeout.count()));
    FlowStreamEnd end;
    auto call = streamLines(
        std::move(*request),
        [&end](const StreamHead &head) {
            // An answer that is not an event stream is refused like a failed status rather
            // than leaving the caller waiting for events that never come.
            if (head.status == 200 && head.contentType.contains("text/event-stream"))
                return true;
            end.refusal = apiErrorText({}, head.status);
            return false;
        },
        [&onEvent](QByteArrayView line) {
            if (const auto event = flowstate::decodeFlowEventLine(line))
                onEvent(*event);
        },
        std::move(cancel));
    const Status streamed = co_await std::move(call);
    if (!streamed)
        co_return std::unexpected(streamed.error());
    co_return end;
}

// Reads the stream whatever its status and delivers every event that decodes. While the status
// lies outside 200–299 it also keeps the raw lines, each cut to 64 KiB. The total is checked
// before each append, so the kept text can pass 64 KiB by up to one line. If such a stream brought
// no event, refusal is built from that text and the status.
QCoro::Task<Result<FlowStreamEnd>>
APIClient::sendFlowStateMessage(QString message, FlowEventHandler onEvent,
                                std::chrono::milliseconds idleTimeout,
                                std::shared_ptr<Cancellation> cancel)
{
    auto request =
        makeRequest("POST", u"/api/flow-state/message"_s, QJsonObject{{u"message"_s, message}});
    if (!request)
        co_return std::unexpected(request.error());
    request->request.setTransferTimeout(int(idleTimeout.count()));
    int status = -1;
    bool sawEvent = false;
    QByteArray body; // kept only to explain a failed status
    const auto failed = [&status] { return status < 200 || status > 299; };
    auto call = streamLines(
        std::move(*request),
        [&status](const StreamHead &head) {
            status = head.status;
            return true; // read whatever the status or content type
        },
        [&](QByteArrayView line) {
            if (failed() && body.size() < 64 * 1024) {
                body.append(line.data(), std::min<qsizetype>(line.size(), 64 * 1024));
                body.append('\n');
            }
            if (const auto event = flowstate::decodeFlowEventLine(line)) {
                sawEvent = true;
                onEvent(*event);
            }
        },
        std::move(cancel));
    const Status streamed = co_await std::move(call);
    if (!streamed)
        co_return std::unexpected(streamed.error());
    FlowStreamEnd end;
    if (failed() && !sawEvent)
        end.refusal = apiErrorText(body, status);
    co_return end;
}

} // namespace velmora
