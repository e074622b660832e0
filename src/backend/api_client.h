#pragma once

#include "cancellable_wait.h"
#include "cancellation.h"
#include "error.h"
#include "flow_state_event.h"
#include "records.h"
#include "sse_event.h"
#include "tone_preset.h"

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
namespace testing {
struct APIClientInternals;
}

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

// What the service's configuration endpoint answered, as far as the client reads it.
struct ServiceConfigAnswer
{
    int status = -1;                  // -1: the answer was not HTTP
    std::optional<QString> agentName; // "current"."agentName" when the body has it as text
};

// The answer of the tone rewrite: the rewritten text, or nothing when the service gave none.
// (A struct: GCC 12 cannot compile a coroutine task of std::expected<std::optional<...>>.)
struct ToneRewrite
{
    std::optional<QString> text;
};

// How a Flow State stream ended when the call itself did not fail.
struct FlowStreamEnd
{
    // Set when the service turned the request down: its error text, or "HTTP n".
    std::optional<QString> refusal;
};

// The one HTTP client of the app for the agent service: chooses the base address, holds the
// bearer tokens, builds every request the same way (JSON, bearer, idle timeout), refreshes
// the access token once on 401, and offers one typed operation per endpoint, the streamed
// ones included; nothing outside builds a request. All of it runs on the thread that owns it
// (the main thread); requests are asynchronous.
class APIClient : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QUrl cloudURL; // empty: the build setting
        std::chrono::milliseconds requestTimeout = std::chrono::seconds(15); // idle timeout
        // Where tokens issued by a local service are kept, apart from the cloud's (which go
        // to the token store given to the constructor); null: in memory only.
        TokenStore *localTokenStore = nullptr;
        // The longest line a streamed answer may send; a longer one ends the stream with an
        // error instead of being held.
        qsizetype maximumLineBytes = 4 * 1024 * 1024;
    };
    // The largest answer read whole (every call but the streams); a larger one fails with an
    // error and is not held.
    static constexpr qint64 maximumAnswerBytes = 32 * 1024 * 1024;
    using EventHandler = std::function<void(const SSEEvent &)>;
    using FlowEventHandler = std::function<void(const flowstate::FlowSSEEvent &)>;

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
    QCoro::Task<Status> refreshAccessToken(std::shared_ptr<Cancellation> cancel = {});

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
    const std::optional<QString> &invalidServerURL() const { return m_invalidServerURL; }

    // Endpoints.
    QCoro::Task<Result<UserAccount>> signup(QString email, QString password,
                                            std::optional<QString> displayName, QString agentName);
    QCoro::Task<Result<UserAccount>> login(QString email, QString password);
    // The chat turn: POST /api/chat, every decoded event handed to `onEvent` in order.
    QCoro::Task<Status> sendMessage(QString message, std::optional<QString> sessionId,
                                    EventHandler onEvent,
                                    std::shared_ptr<Cancellation> cancel = {});
    // POST /auth/logout: the service revokes the current tokens (the refresh token's whole
    // family). Built at once with the tokens held now, so they may be cleared right after.
    QCoro::Task<Status> logout();
    QCoro::Task<Status> sendToolResult(QString callId, QString result);
    QCoro::Task<Status> sendToolError(QString callId, QString error);
    QCoro::Task<Result<std::vector<SessionInfo>>> listSessions();
    QCoro::Task<Result<std::vector<ChatMessage>>> getSessionMessages(QString sessionId);
    QCoro::Task<Result<UserAccount>> getAccount(std::shared_ptr<Cancellation> cancel = {});
    QCoro::Task<Result<std::vector<Integration>>> getIntegrations();
    QCoro::Task<Result<IntegrationConnectResponse>>
    connectIntegration(QString app, std::shared_ptr<Cancellation> cancel = {});
    QCoro::Task<Result<IntegrationStatusResponse>>
    checkIntegrationStatus(QString app, std::shared_ptr<Cancellation> cancel = {});
    QCoro::Task<Status> disconnectIntegration(QString app);
    QCoro::Task<Result<std::vector<KnowledgeNode>>> getGraphNodes();
    QCoro::Task<Result<NodeDetailResponse>> getGraphNode(QString id);
    QCoro::Task<Status> deleteGraphNode(QString id);
    QCoro::Task<Status> notifyFlowStateIntegrationConnected(QString app);
    // POST /api/graph: one memory item (a meeting's summary), with the bearer token, waiting
    // at most `timeout` for data.
    QCoro::Task<Status> saveMemoryItem(QJsonObject item, std::chrono::milliseconds timeout);
    // The Flow State deep research: POST /api/flow-state/start, streamed. Its events are read
    // only from a 200 answer that is an event stream; any other answer is a refusal.
    // `idleTimeout` is the longest wait for the next piece of data.
    QCoro::Task<Result<FlowStreamEnd>>
    startFlowStateResearch(FlowEventHandler onEvent, std::chrono::milliseconds idleTimeout,
                           std::shared_ptr<Cancellation> cancel = {});
    // The reply to one Flow State answer: POST /api/flow-state/message, streamed. Events are
    // read whatever the answer; a failed status that carried no event is a refusal.
    QCoro::Task<Result<FlowStreamEnd>>
    sendFlowStateMessage(QString message, FlowEventHandler onEvent,
                         std::chrono::milliseconds idleTimeout,
                         std::shared_ptr<Cancellation> cancel = {});

    // The start-up checks, which must work before anyone signs in: plain GETs without bearer
    // token, content type or refresh. Both fail only when the service cannot be reached (or
    // the cancellation aborted them).
    // GET /api/config.
    QCoro::Task<Result<ServiceConfigAnswer>>
    getServiceConfig(std::shared_ptr<Cancellation> cancel = {});
    // GET /api/tones: the body read as the preset list whatever the status.
    QCoro::Task<Result<std::vector<TonePreset>>>
    getTones(std::shared_ptr<Cancellation> cancel = {});
    // POST /api/tone: `text` rewritten as `prompt` asks, without bearer token, within
    // `timeout`. The rewritten text when the answer is 200 with a non-empty "text"; nothing
    // for any other answer; the transport failure as an error.
    QCoro::Task<Result<ToneRewrite>>
    rewriteInTone(QString text, QString prompt,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Percent-escapes a memory node id so that only Unicode letters and digits stay literal;
    // nothing when the id is not valid text (an unpaired surrogate).
    static std::optional<QString> escapeNodeId(const QString &id);

signals:
    void baseURLChanged();

private:
    friend struct testing::APIClientInternals;

    // What a 401 answer leads to when a refresh token is stored.
    enum class RefreshRule {
        // None: the refresh request itself.
        None,
        // Plain calls: one refresh and one resend; a failed refresh or a resend that does not
        // succeed clears the tokens and fails with "Not authenticated".
        SignOutOnFailure,
        // Streams: one refresh and one resend; a failed refresh is reported as it is and the
        // resent answer is taken whatever it is; the tokens stay.
        KeepTokens,
    };
    // How long `answer` waits: for the whole answer, or for its head only (streams).
    enum class Await { Whole, Head };

    // A finished reply: transport failure, not HTTP, or an HTTP status with its body.
    struct Outcome
    {
        enum class Kind { Transport, NotHttp, Http } kind = Kind::NotHttp;
        int status = -1;
        QByteArray body;
        Error error;
    };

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

    // An endpoint call: its method, its path (nothing when the path could not be formed) and
    // its JSON body; `bearer` false sends no Authorization header.
    struct Call
    {
        QByteArray method;
        std::optional<QString> path;
        std::optional<QJsonObject> body = std::nullopt;
        bool bearer = true;
    };
    template <typename T> using Decoder = Result<T> (*)(const QByteArray &);

    // The two shapes of every plain endpoint: a call whose body decodes into T, and a call
    // whose body is ignored.
    template <typename T>
    QCoro::Task<Result<T>> fetch(Call call, Decoder<T> decode,
                                 std::shared_ptr<Cancellation> cancel = {});
    QCoro::Task<Status> post(Call call);

    Result<PreparedRequest>
    makeRequest(QByteArrayView method, const QString &path,
                const std::optional<QJsonObject> &body = std::nullopt) const;
    ReplyPtr send(const PreparedRequest &request);
    // Starts a request that a cancellation aborts, at once when it is already cancelled.
    ReplyPtr sendCancellable(const PreparedRequest &request,
                             const std::shared_ptr<Cancellation> &cancel);
    static Outcome outcomeOf(QNetworkReply *reply, bool cancelled);
    // The reply, or the error that stopped the request: a local service that did not prove
    // itself (nothing was sent) or a failed refresh. (A struct: GCC 12 cannot compile a
    // coroutine task of std::expected<ReplyPtr, ...>.)
    struct AuthorisedAnswer
    {
        ReplyPtr reply;
        std::optional<Error> error;
    };
    // Sends a request and waits as `await` says. The one place where a request leaves: a
    // local service must first prove that it holds the local key.
    QCoro::Task<AuthorisedAnswer> answer(PreparedRequest request, Await await,
                                         std::shared_ptr<Cancellation> cancel);
    // Sends a request and waits as `await` says; a 401 with a refresh token stored leads to
    // one refresh and one resend with the new token, and `rule` decides what failures on that
    // path mean. The one place where a request is refreshed.
    QCoro::Task<AuthorisedAnswer> answerAuthorised(PreparedRequest request, Await await,
                                                   RefreshRule rule,
                                                   std::shared_ptr<Cancellation> cancel);
    QCoro::Task<Result<ResponseBody>>
    executeRequest(PreparedRequest request, std::shared_ptr<Cancellation> cancel = {},
                   RefreshRule rule = RefreshRule::SignOutOnFailure);
    // Sends a prepared request and reads its answer as text lines while they arrive (breaks:
    // LF, CR or CR LF). `onHead` sees the head of the (last) answer; when it answers true,
    // every line of the body is handed to `onLine`, in order, before the next one is read,
    // until the cancellation (if any) is cancelled. Fails with the refresh's error when the
    // refresh fails and with the transport failure when the request fails before or while
    // the body arrives; a body that the server ends normally, or that `onHead` declined, is a
    // success.
    QCoro::Task<Status> streamLines(PreparedRequest request, StreamHeadHandler onHead,
                                    StreamLineHandler onLine,
                                    std::shared_ptr<Cancellation> cancel = {});
    // A plain GET of the base address followed by `path`: no bearer token, no refresh, no
    // content type.
    QCoro::Task<Outcome> plainGet(QString path, std::shared_ptr<Cancellation> cancel = {});
    QCoro::Task<Result<UserAccount>> authenticate(QString path, QJsonObject body);
    // Before anything goes to an address other than the cloud's: that service's proof that it
    // holds the local key; then, on a request with no token, the local account's credential.
    QCoro::Task<Status> vouchFor(PreparedRequest &request, std::shared_ptr<Cancellation> cancel);
    TokenStore *activeTokenStore();
    void switchTokens(bool toLocal);

    // Cancelled or aborted by the caller's cancellation, or by the close of `m_requests`.
    bool stopped(const std::shared_ptr<Cancellation> &cancel) const
    {
        return (cancel && cancel->isCancelled()) || m_requests.isClosed();
    }

    Settings &m_settings;
    TokenStore &m_tokenStore;
    QNetworkAccessManager &m_network;
    // Every request in flight: closed by the destructor, which aborts them all and ends their
    // coroutines (and those awaiting them, with a cancelled failure) before the client goes.
    CoroutineScope m_requests;
    std::chrono::milliseconds m_timeout;
    QUrl m_cloudURL;
    QUrl m_localURL;
    QUrl m_baseURL;
    std::optional<QString> m_invalidServerURL;
    std::optional<QString> m_accessToken; // of the current base address
    std::optional<QString> m_refreshToken;
    std::optional<QString> m_otherAccessToken; // of the other one (cloud or local)
    std::optional<QString> m_otherRefreshToken;
    TokenStore *m_localTokenStore = nullptr;
    QPointer<LocalServiceTrust> m_localTrust;
    qsizetype m_maximumLineBytes;
};

} // namespace velmora
