#include "api_client.h"

#include "local_service_trust.h"
#include "log_redaction.h"
#include "records.h"
#include "settings.h"
#include "sse_line_parser.h"
#include "token_store.h"
#include "web_url.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimeZone>

#ifndef VELMORA_CLOUD_URL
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

void DeleteLater::operator()(QObject *o) const
{
    if (o)
        o->deleteLater();
}

void PreparedRequest::setBearer(const QString &token)
{
    request.setRawHeader(kAuthorization, "Bearer " + token.toUtf8());
}

void PreparedRequest::removeAuthorization()
{
    // QNetworkRequest has no header removal: setting an empty value drops the header.
    request.setRawHeader(kAuthorization, QByteArray());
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
      m_timeout(options.requestTimeout), m_localTokenStore(options.localTokenStore)
{
    m_cloudURL = options.cloudURL.isEmpty() ? QUrl(QStringLiteral(VELMORA_CLOUD_URL))
                                            : options.cloudURL;
    const QUrl defaultLocal(QStringLiteral("http://127.0.0.1:3333"));
    if (const auto stored = m_settings.serverUrl()) {
        if (auto url = parseWebUrl(*stored)) {
            m_localURL = *url;
        } else {
            // A base address that cannot form request addresses would fail every call with
            // "Failed to decode response"; the cloud address at least works, and the log
            // says why local mode is not used.
            m_invalidServerUrl = *stored;
            m_localURL = m_cloudURL;
            qWarning().noquote() << "[APIClient] velmora_server_url is not a valid http(s) address ("
                                 << *stored << "); using the cloud address instead";
        }
    } else {
        m_localURL = defaultLocal;
    }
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
    return usesLocalService() ? m_localTokenStore : &m_tokenStore;
}

void APIClient::saveTokens(const QString &access, const QString &refresh)
{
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
    std::swap(m_accessToken, m_otherAccessToken);
    std::swap(m_refreshToken, m_otherRefreshToken);
}

void APIClient::setUseLocalMode(bool on)
{
    const QUrl next = on ? m_localURL : m_cloudURL;
    m_settings.setUseLocalMode(on);
    if (next != m_baseURL) {
        switchTokens(next != m_cloudURL);
        m_baseURL = next;
        emit baseURLChanged();
    }
}

void APIClient::setLocalURL(const QUrl &url)
{
    const bool local = usesLocalService();
    m_localURL = url;
    if (local && m_baseURL != url) {
        m_baseURL = url;
        emit baseURLChanged();
    }
}

void APIClient::setLocalServiceTrust(LocalServiceTrust *trust)
{
    m_localTrust = trust;
}

QCoro::Task<Status> APIClient::vouchFor(PreparedRequest &request)
{
    const QUrl url = request.request.url();
    const auto origin = [](const QUrl &u) {
        return u.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    };
    // The cloud is trusted through HTTPS; other schemes reach no service.
    const bool web = url.scheme() == u"http" || url.scheme() == u"https";
    if (!web || origin(url) == origin(m_cloudURL))
        co_return Status{};
    if (!m_localTrust)
        co_return std::unexpected(Error::serverError(
            QStringLiteral("Velmora has no key for the local service at %1, so nothing was sent "
                           "there.")
                .arg(url.authority())));
    QPointer<LocalServiceTrust> trust = m_localTrust;
    auto check = trust->verify(url);
    const Status verified = co_await std::move(check);
    if (!verified)
        co_return verified;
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
    if (!url.isValid() || url.scheme().isEmpty())
        return std::unexpected(Error::decodingError());
    PreparedRequest prepared;
    prepared.request = QNetworkRequest(url);
    prepared.request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json"_ba);
    // The timeout limits each wait for data, not the whole transfer, so streams may last.
    prepared.request.setTransferTimeout(static_cast<int>(m_timeout.count()));
    prepared.method = method.toByteArray();
    if (m_accessToken)
        prepared.setBearer(*m_accessToken);
    if (body)
        prepared.body = serialise(*body);
    return prepared;
}

ReplyPtr APIClient::send(const PreparedRequest &r)
{
    QNetworkReply *reply;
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
    if (code >= 1 && code <= 199)
        return true;
    if (!httpStatus(reply))
        return code >= 301 && code <= 399;
    return code == QNetworkReply::ProtocolFailure;
}

Error transportError(QNetworkReply *reply, bool cancelled)
{
    const auto code = reply->error();
    QString text = reply->errorString();
    if (code == QNetworkReply::OperationCanceledError && !cancelled)
        text = QStringLiteral("The request timed out.");
    return Error::transport(code, text, cancelled);
}

} // namespace

ReplyPtr APIClient::sendCancellable(const PreparedRequest &request,
                                    const std::shared_ptr<Cancellation> &cancel)
{
    ReplyPtr reply = send(request);
    if (cancel) {
        connect(cancel.get(), &Cancellation::cancelled, reply.get(), &QNetworkReply::abort);
        if (cancel->isCancelled())
            reply->abort();
    }
    return reply;
}

QCoro::Task<APIClient::Outcome> APIClient::perform(PreparedRequest request,
                                                   std::shared_ptr<Cancellation> cancel)
{
    Outcome out;
    auto vouch = vouchFor(request);
    if (const Status vouched = co_await std::move(vouch); !vouched) {
        out.kind = Outcome::Kind::Transport;
        out.error = vouched.error();
        co_return out;
    }
    ReplyPtr reply = sendCancellable(request, cancel);
    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    if (failedInTransport(reply.get())) {
        // Whoever listens there next must prove itself again.
        if (m_localTrust && !(cancel && cancel->isCancelled()))
            m_localTrust->forget();
        out.kind = Outcome::Kind::Transport;
        out.error = transportError(reply.get(), cancel && cancel->isCancelled());
    } else if (const auto status = httpStatus(reply.get())) {
        out.kind = Outcome::Kind::Http;
        out.status = *status;
        out.body = reply->readAll();
    } else {
        out.kind = Outcome::Kind::NotHttp;
    }
    co_return out;
}

QCoro::Task<APIClient::Outcome> APIClient::plainGet(QString path)
{
    const QUrl url(m_baseURL.toString() + path, QUrl::StrictMode);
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
    auto call = perform(std::move(prepared), {});
    co_return co_await std::move(call);
}

QCoro::Task<Result<ResponseBody>> APIClient::executeRequest(PreparedRequest request,
                                                          std::shared_ptr<Cancellation> cancel)
{
    co_return co_await execute(std::move(request), std::move(cancel), true);
}

QCoro::Task<Result<ResponseBody>> APIClient::execute(PreparedRequest request,
                                                   std::shared_ptr<Cancellation> cancel,
                                                   bool mayRefresh)
{
    const Outcome first = co_await perform(request, cancel);
    if (first.kind == Outcome::Kind::Transport)
        co_return std::unexpected(first.error);
    if (first.kind == Outcome::Kind::NotHttp)
        co_return std::unexpected(Error::networkError());

    if (first.status == 401 && mayRefresh && m_refreshToken) {
        // One refresh and one resend; whatever fails on this path signs the client out,
        // except a cancellation, which says nothing about the tokens.
        const Status refreshed = co_await refreshAccessToken(cancel);
        if (!refreshed && refreshed.error().cancelled)
            co_return std::unexpected(refreshed.error());
        if (refreshed) {
            PreparedRequest again = request;
            again.setBearer(m_accessToken.value_or(QString()));
            const Outcome second = co_await perform(again, cancel);
            if (second.kind == Outcome::Kind::Http && second.status <= 399)
                co_return ResponseBody{second.body};
            if (second.kind == Outcome::Kind::Transport && second.error.cancelled)
                co_return std::unexpected(second.error);
        }
        clearTokens();
        co_return std::unexpected(Error::notAuthenticated());
    }

    if (first.status <= 399)
        co_return ResponseBody{first.body};
    co_return std::unexpected(Error::serverError(apiErrorText(first.body, first.status)));
}

QCoro::Task<Status> APIClient::refreshAccessToken(std::shared_ptr<Cancellation> cancel)
{
    if (!m_refreshToken)
        co_return std::unexpected(Error::notAuthenticated());
    auto request = makeRequest("POST", u"/auth/refresh"_s,
                               QJsonObject{{u"refreshToken"_s, *m_refreshToken}});
    if (!request)
        co_return std::unexpected(request.error());
    request->removeAuthorization();
    const QUrl base = m_baseURL;
    // A 401 to the refresh itself fails like any other status: no refresh of the refresh.
    const auto body = co_await execute(std::move(*request), std::move(cancel), false);
    if (!body)
        co_return std::unexpected(body.error());
    const auto tokens = decodeRecord<AuthTokens>(body->data);
    if (!tokens)
        co_return std::unexpected(tokens.error());
    if (m_baseURL != base) // the user switched services meanwhile: these tokens are not theirs
        co_return std::unexpected(Error::notAuthenticated());
    saveTokens(tokens->accessToken, tokens->refreshToken);
    co_return Status{};
}

QCoro::Task<Result<ResponseBody>> APIClient::simpleCall(QByteArray method, QString path,
                                                      std::optional<QJsonObject> body,
                                                      std::shared_ptr<Cancellation> cancel)
{
    auto request = makeRequest(method, path, body);
    if (!request)
        co_return std::unexpected(request.error());
    co_return co_await execute(std::move(*request), std::move(cancel), true);
}

// --- endpoints ------------------------------------------------------------------------------

QCoro::Task<Result<UserAccount>> APIClient::authenticate(QString path, QJsonObject body)
{
    auto request = makeRequest("POST", path, body);
    if (!request)
        co_return std::unexpected(request.error());
    // Signing in never sends an old token.
    request->removeAuthorization();
    const QUrl base = m_baseURL;
    const auto bytes = co_await execute(std::move(*request), {}, true);
    if (!bytes)
        co_return std::unexpected(bytes.error());
    auto response = decodeRecord<AuthResponse>(bytes->data);
    if (!response)
        co_return std::unexpected(response.error());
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
    auto call = authenticate(u"/auth/signup"_s,
                                    QJsonObject{{u"email"_s, email},
                                                {u"password"_s, password},
                                                {u"displayName"_s, displayName.value_or(QString())},
                                                {u"agentName"_s, agentName}});
    co_return co_await std::move(call);
}

QCoro::Task<Result<UserAccount>> APIClient::login(QString email, QString password)
{
    auto call = authenticate(u"/auth/login"_s,
                                    QJsonObject{{u"email"_s, email}, {u"password"_s, password}});
    co_return co_await std::move(call);
}

QCoro::Task<Status> APIClient::sendToolResult(QString callId, QString result)
{
    auto call = simpleCall("POST", u"/api/tool-result"_s,
                                       QJsonObject{{u"callId"_s, callId}, {u"result"_s, result}});
    const auto r = co_await std::move(call);
    if (!r)
        co_return std::unexpected(r.error());
    co_return Status{};
}

QCoro::Task<Status> APIClient::sendToolError(QString callId, QString error)
{
    auto call = simpleCall("POST", u"/api/tool-result"_s,
                                       QJsonObject{{u"callId"_s, callId}, {u"error"_s, error}});
    const auto r = co_await std::move(call);
    if (!r)
        co_return std::unexpected(r.error());
    co_return Status{};
}

QCoro::Task<Result<std::vector<SessionInfo>>> APIClient::listSessions()
{
    auto call = simpleCall("GET", u"/api/sessions"_s);
    const auto body = co_await std::move(call);
    if (!body)
        co_return std::unexpected(body.error());
    co_return decodeRecordList<SessionInfo>(body->data);
}

QCoro::Task<Result<std::vector<ChatMessage>>> APIClient::getSessionMessages(QString sessionId)
{
    auto call = simpleCall("GET", u"/api/sessions/"_s + sessionId + u"/messages"_s);
    const auto body = co_await std::move(call);
    if (!body)
        co_return std::unexpected(body.error());
    const auto messages = decodeRecordList<SessionMessage>(body->data);
    if (!messages)
        co_return std::unexpected(messages.error());
    co_return toChatMessages(*messages);
}

QCoro::Task<Result<UserAccount>> APIClient::getAccount(std::shared_ptr<Cancellation> cancel)
{
    auto call = simpleCall("GET", u"/api/account"_s, std::nullopt, std::move(cancel));
    const auto body = co_await std::move(call);
    if (!body)
        co_return std::unexpected(body.error());
    co_return decodeRecord<UserAccount>(body->data);
}

QCoro::Task<Result<std::vector<Integration>>> APIClient::getIntegrations()
{
    auto call = simpleCall("GET", u"/api/integrations"_s);
    const auto body = co_await std::move(call);
    if (!body)
        co_return std::unexpected(body.error());
    co_return decodeRecordList<Integration>(body->data);
}

QCoro::Task<Result<IntegrationConnectResponse>> APIClient::connectIntegration(QString app)
{
    auto call = simpleCall("GET", u"/api/integrations/"_s + app + u"/connect"_s);
    const auto body = co_await std::move(call);
    if (!body)
        co_return std::unexpected(body.error());
    co_return decodeRecord<IntegrationConnectResponse>(body->data);
}

QCoro::Task<Result<IntegrationStatusResponse>> APIClient::checkIntegrationStatus(QString app)
{
    auto call = simpleCall("GET", u"/api/integrations/"_s + app + u"/status"_s);
    const auto body = co_await std::move(call);
    if (!body)
        co_return std::unexpected(body.error());
    co_return decodeRecord<IntegrationStatusResponse>(body->data);
}

QCoro::Task<Status> APIClient::disconnectIntegration(QString app)
{
    auto call = simpleCall("DELETE", u"/api/integrations/"_s + app);
    const auto body = co_await std::move(call);
    if (!body)
        co_return std::unexpected(body.error());
    co_return Status{};
}

QCoro::Task<Result<std::vector<KnowledgeNode>>> APIClient::getGraphNodes()
{
    auto call = simpleCall("GET", u"/api/graph"_s);
    const auto body = co_await std::move(call);
    if (!body)
        co_return std::unexpected(body.error());
    auto graph = decodeRecord<GraphResponse>(body->data);
    if (!graph)
        co_return std::unexpected(graph.error());
    co_return std::move(graph->nodes);
}

QCoro::Task<Result<NodeDetailResponse>> APIClient::getGraphNode(QString id)
{
    const auto escaped = escapeNodeId(id);
    if (!escaped)
        co_return std::unexpected(Error::decodingError());
    auto call = simpleCall("GET", u"/api/graph/node/"_s + *escaped);
    const auto body = co_await std::move(call);
    if (!body)
        co_return std::unexpected(body.error());
    co_return decodeRecord<NodeDetailResponse>(body->data);
}

QCoro::Task<Status> APIClient::deleteGraphNode(QString id)
{
    const auto escaped = escapeNodeId(id);
    if (!escaped)
        co_return std::unexpected(Error::decodingError());
    auto call = simpleCall("DELETE", u"/api/graph/node/"_s + *escaped);
    const auto body = co_await std::move(call);
    if (!body)
        co_return std::unexpected(body.error());
    co_return Status{};
}

QCoro::Task<Status> APIClient::notifyFlowStateIntegrationConnected(QString app)
{
    auto call = simpleCall("POST", u"/api/flow-state/integration-connected"_s,
                                          QJsonObject{{u"app"_s, app}});
    const auto body = co_await std::move(call);
    if (!body)
        co_return std::unexpected(body.error());
    co_return Status{};
}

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
                out.append(QLatin1Char(hex[b >> 4]));
                out.append(QLatin1Char(hex[b & 0xF]));
            }
        }
        i += len;
    }
    return out;
}

// --- chat stream ----------------------------------------------------------------------------

QCoro::Task<ReplyPtr> APIClient::openStream(PreparedRequest request,
                                            std::shared_ptr<Cancellation> cancel)
{
    ReplyPtr reply = sendCancellable(request, cancel);
    SignalRelay relay;
    connect(reply.get(), &QNetworkReply::metaDataChanged, &relay, &SignalRelay::fire);
    connect(reply.get(), &QNetworkReply::readyRead, &relay, &SignalRelay::fire);
    connect(reply.get(), &QNetworkReply::finished, &relay, &SignalRelay::fire);
    while (!reply->isFinished() && !httpStatus(reply.get()))
        co_await qCoro(&relay, &SignalRelay::fired);
    co_return reply;
}

QCoro::Task<Status> APIClient::streamLines(PreparedRequest request, StreamHeadHandler onHead,
                                           StreamLineHandler onLine,
                                           std::shared_ptr<Cancellation> cancel)
{
    const auto isCancelled = [&cancel] { return cancel && cancel->isCancelled(); };

    auto vouch = vouchFor(request);
    if (const Status vouched = co_await std::move(vouch); !vouched)
        co_return vouched;
    ReplyPtr reply = co_await openStream(request, cancel);
    if (httpStatus(reply.get()) == 401 && m_refreshToken) {
        reply->abort();
        // A failed refresh is reported as it is; the tokens stay as they are here.
        const Status refreshed = co_await refreshAccessToken(cancel);
        if (!refreshed)
            co_return std::unexpected(refreshed.error());
        PreparedRequest again = request;
        again.setBearer(m_accessToken.value_or(QString()));
        auto vouchAgain = vouchFor(again);
        if (const Status vouched = co_await std::move(vouchAgain); !vouched)
            co_return vouched;
        reply = co_await openStream(again, cancel);
    }

    const std::optional<int> status = httpStatus(reply.get());
    if (!status && failedInTransport(reply.get()))
        co_return std::unexpected(transportError(reply.get(), isCancelled()));
    const StreamHead head{status.value_or(-1),
                          reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()};
    if (!onHead(head)) {
        reply->abort();
        co_return Status{};
    }

    // Each line is handed over before the next one is looked at.
    SseLineParser parser;
    SignalRelay relay;
    connect(reply.get(), &QNetworkReply::readyRead, &relay, &SignalRelay::fire);
    connect(reply.get(), &QNetworkReply::finished, &relay, &SignalRelay::fire);
    while (true) {
        if (reply->bytesAvailable() > 0)
            parser.feed(reply->readAll(), onLine);
        if (reply->isFinished()) {
            if (reply->bytesAvailable() > 0)
                parser.feed(reply->readAll(), onLine);
            break;
        }
        co_await qCoro(&relay, &SignalRelay::fired);
    }
    if (failedInTransport(reply.get()))
        co_return std::unexpected(transportError(reply.get(), isCancelled()));
    parser.finish(onLine);
    co_return Status{};
}

QCoro::Task<Status> APIClient::sendMessage(QString message, std::optional<QString> sessionId,
                                           EventHandler onEvent,
                                           std::shared_ptr<Cancellation> cancel)
{
    QJsonObject body{{u"message"_s, message},
                     {u"timezone"_s, QString::fromUtf8(QTimeZone::systemTimeZoneId())}};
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

} // namespace velmora
