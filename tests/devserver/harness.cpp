/*
 * Runs the dev server as a child process and talks to it over loopback. ServerProcess::start fills
 * in defaults for port, database, config and secret hand-over, and passes the local key on stdin
 * unless --publish is given. It then reads the port from the first stdout line, while stderr goes
 * to server.log, which log() reads. Each Http method opens a fresh httplib client on m_port;
 * stream() splits a server-sent event body into lines and JSON events as bytes arrive. The raw
 * socket helpers send hand-made bytes and watch how the server answers or closes.
 */
#include "harness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace devtest {

// The environment variable wins, then the compile-time path, then a bare name, which QProcess
// looks up on PATH.
QString serverBinary()
{
    const QByteArray env = qgetenv("VELMORA_DEVSERVER");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
#ifdef VELMORA_DEVSERVER_PATH
    return QStringLiteral(VELMORA_DEVSERVER_PATH);
#else
    return QStringLiteral("velmora-devserver");
#endif
}

ServerProcess::~ServerProcess()
{
    stop();
}

bool ServerProcess::start(const QStringList &extra, int timeoutMs)
{
    QStringList args = extra;
    // Port 0 lets the server choose a free port, which it reports in its first line.
    if (!args.contains(QStringLiteral("--port")))
        args << QStringLiteral("--port") << QStringLiteral("0");
    if (!args.contains(QStringLiteral("--db")))
        args << QStringLiteral("--db") << QStringLiteral(":memory:");
    // The tests never read the user's own config file; "--user-config" lets the server read
    // the one of its environment's XDG_CONFIG_HOME.
    if (!args.removeAll(QStringLiteral("--user-config")) &&
        !args.contains(QStringLiteral("--config")) && !args.contains(QStringLiteral("--no-config")))
        args << QStringLiteral("--no-config");
    // Unless --publish was passed, the server gets --secret-fd 0 and receives the local key on
    // stdin.
    const bool handOver = !args.removeAll(QStringLiteral("--publish"));
    if (handOver)
        args << QStringLiteral("--secret-fd") << QStringLiteral("0");
    m_process = std::make_unique<QProcess>();
    // The log is opened for append, so output from repeated starts builds up in one server.log.
    m_process->setStandardErrorFile(m_dir.filePath(QStringLiteral("server.log")),
                                    QIODevice::Append);
    // Should the test process die, the server goes with it: a test leaves nothing running.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process->start(serverBinary(), args);
    if (!m_process->waitForStarted(timeoutMs)) {
        m_error =
            QStringLiteral("cannot start %1: %2").arg(serverBinary(), m_process->errorString());
        return false;
    }
    if (handOver)
        m_process->write(QByteArray(kLocalKey) + '\n');
    // Closing stdin right after the key gives the server end-of-file after that single line.
    m_process->closeWriteChannel();
    QElapsedTimer timer;
    timer.start();
    // Polls in 100 ms steps for a complete line, giving up if the process exits or timeoutMs
    // passes.
    while (!m_process->canReadLine()) {
        if (m_process->state() == QProcess::NotRunning || timer.elapsed() > timeoutMs) {
            m_error = QStringLiteral("no listening line; log: ") + log();
            return false;
        }
        m_process->waitForReadyRead(100);
    }
    m_firstLine = QString::fromUtf8(m_process->readLine()).chopped(1);
    const qsizetype colon = m_firstLine.lastIndexOf(u':');
    m_port = m_firstLine.mid(colon + 1).toInt();
    if (!m_firstLine.startsWith(QStringLiteral("listening http://127.0.0.1:")) || m_port <= 0) {
        m_error = QStringLiteral("unexpected first line: ") + m_firstLine;
        return false;
    }
    return true;
}

// A server never started returns 0, and one already exited returns its last exit code. Otherwise
// it sends SIGTERM and waits timeoutMs. If the server is still running, it sends SIGKILL, waits up
// to 3 s and returns -1. An abnormal exit also returns -1.
int ServerProcess::stop(int timeoutMs)
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return m_process ? m_process->exitCode() : 0;
    ::kill(pid_t(m_process->processId()), SIGTERM);
    if (!m_process->waitForFinished(timeoutMs)) {
        m_process->kill();
        m_process->waitForFinished(3000);
        return -1;
    }
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

bool ServerProcess::running() const
{
    return m_process && m_process->state() == QProcess::Running;
}

// Reads the whole log; empty when the file cannot be opened.
QString ServerProcess::log() const
{
    QFile f(m_dir.filePath(QStringLiteral("server.log")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

namespace {

httplib::Client client(int port)
{
    httplib::Client c("127.0.0.1", port);
    // URL encoding is off so paths go out byte for byte. Read and write time out at 30 s,
    // connecting at 5 s.
    c.set_url_encode(false);
    c.set_read_timeout(30, 0);
    c.set_write_timeout(30, 0);
    c.set_connection_timeout(5, 0);
    return c;
}

httplib::Headers headersFor(const std::string &token)
{
    httplib::Headers h;
    // An empty token means no Authorization header at all.
    if (!token.empty())
        h.emplace("Authorization", "Bearer " + token);
    return h;
}

Reply toReply(const httplib::Result &r)
{
    Reply out;
    // On a transport failure the Reply stays default-constructed.
    if (r) {
        out.status = r->status;
        out.body = r->body;
        out.headers = r->headers;
    }
    return out;
}

} // namespace

Reply Http::get(const std::string &path, const std::string &token) const
{
    auto c = client(m_port);
    return toReply(c.Get(path, headersFor(token)));
}

Reply Http::del(const std::string &path, const std::string &token) const
{
    auto c = client(m_port);
    return toReply(c.Delete(path, headersFor(token)));
}

Reply Http::post(const std::string &path, const std::string &body, const std::string &token) const
{
    auto c = client(m_port);
    return toReply(c.Post(path, headersFor(token), body, "application/json"));
}

Reply Http::post(const std::string &path, const QJsonObject &body, const std::string &token) const
{
    return post(path, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), token);
}

Reply Http::send(const std::string &method, const std::string &path, const std::string &body,
                 const std::string &token) const
{
    auto c = client(m_port);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = headersFor(token);
    // Content-Type is set only when there is a body.
    if (!body.empty()) {
        req.body = body;
        req.set_header("Content-Type", "application/json");
    }
    return toReply(c.send(req));
}

Http::Stream Http::stream(const std::string &path, const QJsonObject &body,
                          const std::string &token,
                          const std::function<void(const QJsonObject &)> &onEvent) const
{
    Stream out;
    auto c = client(m_port);
    httplib::Request req;
    req.method = "POST";
    req.path = path;
    req.headers = headersFor(token);
    req.body = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    req.set_header("Content-Type", "application/json");
    std::string pending;
    // httplib calls this for each received chunk. Bytes are kept both in raw and in pending;
    // complete lines are cut at '\n' with any trailing '\r' removed, and every line is recorded. A
    // "data: " line becomes an event only if it parses as a JSON object whose "type" is a string,
    // and onEvent runs synchronously on this thread.
    req.content_receiver = [&](const char *data, size_t len, uint64_t, uint64_t) {
        out.raw.append(data, len);
        pending.append(data, len);
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            out.lines.push_back(line);
            if (line.rfind("data: ", 0) == 0) {
                const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(line.substr(6)));
                if (doc.isObject() && doc.object().value("type").isString()) {
                    out.events.push_back(doc.object());
                    if (onEvent)
                        onEvent(doc.object());
                }
            }
        }
        return true;
    };
    auto result = c.send(req);
    // A trailing line without a newline is still recorded.
    if (!pending.empty())
        out.lines.push_back(pending);
    // On a transport error, the lines and events gathered so far are kept.
    if (!result) {
        out.transportError = true;
        return out;
    }
    out.status = result->status;
    out.contentType = result->get_header_value("Content-Type");
    // When no bytes passed through the receiver, raw falls back to the response body.
    if (out.raw.empty())
        out.raw = result->body;
    return out;
}

QJsonObject Http::signup(const QString &email, const QString &password, const QString &agentName,
                         const QString &displayName) const
{
    const Reply r = post("/auth/signup", QJsonObject{{"email", email},
                                                     {"password", password},
                                                     {"displayName", displayName},
                                                     {"agentName", agentName}});
    // A non-200 answer gives an empty object, so tokenOf on it yields an empty string.
    return r.status == 200 ? r.object() : QJsonObject{};
}

std::string rawExchange(int port, const std::string &bytes, int timeoutMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            // A short or failed send stops sending but still reads.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        // Read one answer: until the peer closes, or the head and Content-Length bytes of body
        // have arrived (the server may keep the connection open).
        QElapsedTimer timer;
        timer.start();
        char buf[4096];
        while (timer.elapsed() < timeoutMs) {
            const auto head = out.find("\r\n\r\n");
            if (head != std::string::npos) {
                std::size_t length = 0;
                // The match is case-sensitive, and only a header before the end of the head
                // counts; 16 is the length of "Content-Length: ". For example, with the head
                // ending at 100 and a length of 5, reading stops at 109 bytes. Without the header,
                // it stops as soon as the head is complete.
                const auto at = out.find("Content-Length: ");
                if (at != std::string::npos && at < head)
                    length = std::stoul(out.substr(at + 16));
                if (out.size() >= head + 4 + length)
                    break;
            }
            pollfd p{fd, POLLIN, 0};
            // The 100 ms poll lets the deadline be checked again while the peer is silent.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // A close by the peer or a receive error ends the read with what has arrived.
            if (n <= 0)
                break;
            out.append(buf, std::size_t(n));
        }
    }
    ::close(fd);
    return out;
}

std::string tokenOf(const QJsonObject &auth, const char *key)
{
    // A missing or non-string value gives an empty string.
    return auth.value(QLatin1String(key)).toString().toStdString();
}

QStringList typesOf(const std::vector<QJsonObject> &events)
{
    QStringList out;
    for (const auto &e : events)
        out << e.value("type").toString();
    return out;
}

QString replyOf(const std::vector<QJsonObject> &events)
{
    QString text;
    for (const auto &e : events) {
        const QString type = e.value("type").toString();
        // text_reset discards what came before, so the result is the text after the last reset.
        // For example, "a", "b", reset, "c" gives "c".
        if (type == QLatin1String("text"))
            text += e.value("text").toString();
        else if (type == QLatin1String("text_reset"))
            text.clear();
    }
    return text;
}

int openPartialConnection(int port, const std::string &bytes)
{
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs started later. The caller
    // owns the returned fd and must close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A short send counts as failure; the bytes are sent once, and the connection is left open
    // with nothing more written.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool closedByServer(int fd, int waitMs)
{
    pollfd p{fd, POLLIN, 0};
    // A timeout or poll error counts as not closed.
    if (::poll(&p, 1, waitMs) <= 0)
        return false;
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    // It is closed on an orderly shutdown (0) or a real error. If data arrived instead, it returns
    // false after consuming one byte.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

} // namespace devtest
