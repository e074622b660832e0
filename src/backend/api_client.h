#pragma once

#include "cancellation.h"
#include "error.h"
#include "records.h"
#include "sse_event.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace velmora {

class LocalServiceTrust;
class Settings;
class TokenStore;

// A request built by the client, ready to send: the Qt request with its headers and timeout,
// the method, and the JSON body when there is one.
struct PreparedRequest
{
    QNetworkRequest request;
    QByteArray method;
    std::optional<QByteArray> body;
    bool anonymous = false; // sent without any token or credential

    void setBearer(const QString &token);
    void removeAuthorization();
};

// A response body. Wrapped rather than a bare QByteArray: GCC 12 cannot compile a coroutine
// task of std::expected<QByteArray, ...> (its comparison operators recurse).
struct ResponseBody
{
    QByteArray data;
};

struct DeleteLater
{
    void operator()(QObject *o) const;
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

// The one HTTP client of the app for the agent service: chooses the base address, holds the
// bearer tokens, builds every request the same way (JSON, bearer, idle timeout), refreshes
// the access token once on 401, and offers one operation per endpoint. All of it runs on the
// thread that owns it (the main thread); requests are asynchronous.
class APIClient : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QUrl cloudURL;                                           // empty: the build setting
        std::chrono::milliseconds requestTimeout = std::chrono::seconds(15); // idle timeout
        // Where tokens issued by a local service are kept, apart from the cloud's (which go
        // to the token store given to the constructor); null: in memory only.
        TokenStore *localTokenStore = nullptr;
    };
    using EventHandler = std::function<void(const SSEEvent &)>;

    APIClient(Settings &settings, TokenStore &tokenStore, QNetworkAccessManager &network,
              Options options, QObject *parent = nullptr);
    APIClient(Settings &settings, TokenStore &tokenStore, QNetworkAccessManager &network,
              QObject *parent = nullptr);
    ~APIClient() override;

    // Tokens. The client keeps two sets: the cloud's and the local service's. Only the set of
    // the current base address is used, saved and cleared; neither is ever sent to the other.
    QCoro::Task<> loadTokens();
    void saveTokens(const QString &access, const QString &refresh);
    void clearTokens();
    const std::optional<QString> &accessToken() const { return m_accessToken; }
    const std::optional<QString> &refreshToken() const { return m_refreshToken; }

    // Base address.
    QUrl baseURL() const { return m_baseURL; }
    QUrl cloudURL() const { return m_cloudURL; }
    QUrl localURL() const { return m_localURL; }
    // Switches between the local and the cloud address and writes the setting in one step.
    void setUseLocalMode(bool on);
    // Points local mode at another address (the service the app started on a free port).
    void setLocalURL(const QUrl &url);
    // Whether requests go to a local service rather than the cloud.
    bool usesLocalService() const { return m_baseURL != m_cloudURL; }
    // Vouches for local services. Without it nothing is sent to a local address.
    void setLocalServiceTrust(LocalServiceTrust *trust);
    // Set when "velmora_server_url" held something that is not an http(s) address.
    const std::optional<QString> &invalidServerUrl() const { return m_invalidServerUrl; }

    // Request plumbing.
    Result<PreparedRequest> makeRequest(QByteArrayView method, const QString &path,
                                        const std::optional<QJsonObject> &body = std::nullopt) const;
    Result<PreparedRequest> makeFlowStateRequest(QByteArrayView method, const QString &path,
                                                 const std::optional<QJsonObject> &body = std::nullopt) const
    {
        return makeRequest(method, path, body);
    }
    // Starts a prepared request; the caller owns the reply (used for streamed answers).
    ReplyPtr send(const PreparedRequest &request);

    // The head of a streamed answer: its HTTP status (-1 when the answer is not HTTP) and its
    // Content-Type header.
    struct StreamHead
    {
        int status = -1;
        QByteArray contentType;
    };
    // Answers whether the body is to be read.
    using StreamHeadHandler = std::function<bool(const StreamHead &)>;
    using StreamLineHandler = std::function<void(QByteArrayView line)>;
    // Sends a prepared request and reads its answer as text lines while they arrive (breaks:
    // LF, CR or CR LF). A 401 with a refresh token stored leads to one refresh and one resend
    // with the new token. `onHead` sees the head of the (last) answer; when it answers true,
    // every line of the body is handed to `onLine`, in order, before the next one is read.
    // Fails with the refresh's error when the refresh fails and with the transport failure
    // when the request fails before or while the body arrives; a body that the server ends
    // normally, or that `onHead` declined, is a success.
    QCoro::Task<Status> streamLines(PreparedRequest request, StreamHeadHandler onHead,
                                    StreamLineHandler onLine,
                                    std::shared_ptr<Cancellation> cancel = {});
    QCoro::Task<Result<ResponseBody>> executeRequest(PreparedRequest request,
                                                   std::shared_ptr<Cancellation> cancel = {});
    QCoro::Task<Status> refreshAccessToken(std::shared_ptr<Cancellation> cancel = {});

    // Endpoints.
    QCoro::Task<Result<UserAccount>> signup(QString email, QString password,
                                            std::optional<QString> displayName, QString agentName);
    QCoro::Task<Result<UserAccount>> login(QString email, QString password);
    QCoro::Task<Status> sendMessage(QString message, std::optional<QString> sessionId,
                                    EventHandler onEvent, std::shared_ptr<Cancellation> cancel = {});
    QCoro::Task<Status> sendToolResult(QString callId, QString result);
    QCoro::Task<Status> sendToolError(QString callId, QString error);
    QCoro::Task<Result<std::vector<SessionInfo>>> listSessions();
    QCoro::Task<Result<std::vector<ChatMessage>>> getSessionMessages(QString sessionId);
    QCoro::Task<Result<UserAccount>> getAccount(std::shared_ptr<Cancellation> cancel = {});
    QCoro::Task<Result<std::vector<Integration>>> getIntegrations();
    QCoro::Task<Result<IntegrationConnectResponse>> connectIntegration(QString app);
    QCoro::Task<Result<IntegrationStatusResponse>> checkIntegrationStatus(QString app);
    QCoro::Task<Status> disconnectIntegration(QString app);
    QCoro::Task<Result<std::vector<KnowledgeNode>>> getGraphNodes();
    QCoro::Task<Result<NodeDetailResponse>> getGraphNode(QString id);
    QCoro::Task<Status> deleteGraphNode(QString id);
    QCoro::Task<Status> notifyFlowStateIntegrationConnected(QString app);

    // A finished reply: transport failure, not HTTP, or an HTTP status with its body.
    struct Outcome
    {
        enum class Kind { Transport, NotHttp, Http } kind = Kind::NotHttp;
        int status = -1;
        QByteArray body;
        Error error;
    };
    // A plain GET of the base address followed by `path`: no bearer token, no refresh, no
    // content type. Used by the start-up checks, which must work before anyone signs in.
    QCoro::Task<Outcome> plainGet(QString path);

    // Percent-escapes a memory node id so that only Unicode letters and digits stay literal;
    // nothing when the id is not valid text (an unpaired surrogate).
    static std::optional<QString> escapeNodeId(const QString &id);

signals:
    void baseURLChanged();

private:
    // Starts a request that a cancellation aborts, at once when it is already cancelled.
    ReplyPtr sendCancellable(const PreparedRequest &request,
                             const std::shared_ptr<Cancellation> &cancel);
    QCoro::Task<Outcome> perform(PreparedRequest request, std::shared_ptr<Cancellation> cancel);
    QCoro::Task<Result<ResponseBody>> execute(PreparedRequest request,
                                            std::shared_ptr<Cancellation> cancel, bool mayRefresh);
    QCoro::Task<Result<ResponseBody>> simpleCall(QByteArray method, QString path,
                                               std::optional<QJsonObject> body = std::nullopt,
                                               std::shared_ptr<Cancellation> cancel = {});
    QCoro::Task<Result<UserAccount>> authenticate(QString path, QJsonObject body);
    // Opens a streamed request and waits for its response head (or its end).
    QCoro::Task<ReplyPtr> openStream(PreparedRequest request, std::shared_ptr<Cancellation> cancel);
    // Before anything goes to an address other than the cloud's: that service's proof that it
    // holds the local key; then, on a request with no token, the local account's credential.
    QCoro::Task<Status> vouchFor(PreparedRequest &request);
    TokenStore *activeTokenStore();
    void switchTokens(bool toLocal);

    Settings &m_settings;
    TokenStore &m_tokenStore;
    QNetworkAccessManager &m_network;
    std::chrono::milliseconds m_timeout;
    QUrl m_cloudURL;
    QUrl m_localURL;
    QUrl m_baseURL;
    std::optional<QString> m_invalidServerUrl;
    std::optional<QString> m_accessToken;  // of the current base address
    std::optional<QString> m_refreshToken;
    std::optional<QString> m_otherAccessToken; // of the other one (cloud or local)
    std::optional<QString> m_otherRefreshToken;
    TokenStore *m_localTokenStore = nullptr;
    QPointer<LocalServiceTrust> m_localTrust;
};

} // namespace velmora
