/*
 * Runs the real API client, chat controller and local tool executor against a loopback HTTP server
 * whose answers are oversized or never end. The test checks that each answer is refused or cut
 * with a fixed message and that peak resident memory stays under a bound. HostileService accepts
 * connections on one thread and serves each on its own thread, generating replies as it writes
 * them. Tool results posted back are stored under a mutex for the test thread to read. The test
 * fetches the config, sends one message, then pumps an event loop until all tool results arrive
 * before comparing them and reading VmHWM.
 */
#include "test_hostile_service.h"

#include "backend/api_client.h"
#include "backend/settings.h"
#include "conversation/app_state.h"
#include "conversation/chat_controller.h"
#include "conversation/chat_message_model.h"
#include "conversation/local_tool_executor.h"
#include "fakes/fake_desktop_launcher.h"
#include "fakes/fake_desktop_ports.h"
#include "fakes/memory_token_store.h"
#include "platform/desktop/posix_process_launcher.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The test waits for kQuickCalls + 2 results, the two extra being the "out" and "zero" calls.
constexpr int kQuickCalls = 100;

// A service that answers every request with as much as it can send, made up as it is written
// so that it holds almost nothing itself. Each connection answers one request and closes.
// GET /api/config: a 700 MiB body without a length; POST /api/chat: a stream of tool calls
// (one command printing 800 MB, a read of /dev/zero, 100 quick commands) followed by a line
// that never ends; POST /api/tool-result: the results, recorded.
class HostileService
{
public:
    // The address is zero-initialised, so sin_port is 0 and the kernel picks a free port, which
    // getsockname reads back into m_port. Any failure aborts the whole test run through qFatal.
    HostileService()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(m_listener, 128) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            qFatal("hostile service: cannot listen");
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    // m_stopping first makes sendAll give up. Shutting down the listener makes accept4 fail so
    // acceptLoop returns. The acceptor is joined before m_connections is walked, since it is the
    // only thread that appends to it.
    ~HostileService()
    {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_acceptor.join();
        for (std::thread &t : m_connections)
            t.join();
    }

    QUrl url() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(m_port)); }

    // Returns a copy taken under the lock, so the caller can iterate while connection threads keep
    // inserting.
    std::map<QString, QString> results() const
    {
        std::lock_guard lock(m_mutex);
        return m_results;
    }

private:
    void acceptLoop()
    {
        while (!m_stopping) {
            // Returns a negative value once the destructor has shut down the listener, which ends
            // the loop.
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            m_connections.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
            });
        }
    }

    // Loops because send may write only part of the buffer. MSG_NOSIGNAL turns a vanished client
    // into an error return instead of SIGPIPE. Returns false on a send error or on shutdown.
    bool sendAll(int fd, const std::string &bytes)
    {
        for (size_t sent = 0; sent < bytes.size() && !m_stopping;) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return !m_stopping;
    }

    // Sends `total` bytes of `fill` (without end when negative) until the client goes away.
    void flood(int fd, char fill, qint64 total)
    {
        // A single 64 KiB block is reused, and total is met in whole blocks. For example, 700 MiB
        // is exactly 11200 blocks.
        const std::string block(64 * 1024, fill);
        for (qint64 sent = 0; total < 0 || sent < total; sent += qint64(block.size()))
            if (!sendAll(fd, block))
                return;
    }

    // Reads until the blank line that ends the headers. The head is lowercased so that the method,
    // path and content-length match regardless of case.
    void serve(int fd)
    {
        std::string request;
        char buffer[4096];
        size_t headEnd;
        while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, size_t(n));
        }
        const QByteArray head = QByteArray::fromStdString(request.substr(0, headEnd)).toLower();
        qsizetype bodyLength = 0;
        for (const QByteArray &line : head.split('\n'))
            if (line.startsWith("content-length:"))
                bodyLength = line.mid(15).trimmed().toLongLong();
        // The +4 skips the "\r\n\r\n" separator found above.
        while (request.size() < headEnd + 4 + size_t(bodyLength)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, size_t(n));
        }
        const std::string body = request.substr(headEnd + 4);
        const std::string closing = "Connection: close\r\n\r\n";
        // There is no Content-Length, so the body ends only when the connection closes, and the
        // client has to cap how much it reads.
        if (head.startsWith("get /api/config ")) {
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + closing);
            flood(fd, ' ', 700LL * 1024 * 1024);
        } else if (head.startsWith("post /api/chat ")) {
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n" + closing);
            // Each event is a "data:" line ended by a blank line. Here there are two tool calls,
            // and after the loop 100 echo commands follow.
            std::string events =
                toolCall("out", "run_command", R"({"command":"head -c 800000000 /dev/zero"})") +
                toolCall("zero", "read_project_file", R"({"path":"/dev/zero"})");
            for (int i = 0; i < kQuickCalls; ++i)
                events += toolCall("quick-" + std::to_string(i), "run_command",
                                   R"({"command":"echo )" + std::to_string(i) + "\"}");
            // This opens a text event's JSON string that is never closed. The endless run of 'a'
            // with no newline then forms one line that never ends.
            sendAll(fd, events + "data: {\"type\":\"text\",\"text\":\"");
            flood(fd, 'a', -1);
        } else if (head.startsWith("post /api/tool-result ")) {
            const QJsonObject posted =
                QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
            {
                std::lock_guard lock(m_mutex);
                // Results are keyed by callId. An error is stored with an "error: " prefix so the
                // test can tell it apart from output.
                m_results[posted.value("callId"_L1).toString()] =
                    posted.contains("error"_L1) ? u"error: "_s + posted.value("error"_L1).toString()
                                                : posted.value("result"_L1).toString();
            }
            // 11 is the length of {"ok":true}.
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                        "11\r\n" +
                            closing + R"({"ok":true})");
        } else {
            sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" + closing);
        }
    }

    // Builds one event, inserting the arguments as raw JSON, so they must already be a valid
    // object.
    static std::string toolCall(const std::string &id, const std::string &tool,
                                const std::string &arguments)
    {
        return R"(data: {"type":"tool_call","callId":")" + id + R"(","tool":")" + tool +
               R"(","arguments":)" + arguments + "}\n\n";
    }

    int m_listener = -1;
    quint16 m_port = 0;
    // Atomic because the destructor writes it while the acceptor and connection threads read it.
    std::atomic<bool> m_stopping = false;
    std::thread m_acceptor;
    std::vector<std::thread> m_connections; // touched by the acceptor only, then joined
    // Mutable so that the const results() can lock it.
    mutable std::mutex m_mutex;
    std::map<QString, QString> m_results;
};

// A figure of /proc/self/status in MiB ("VmHWM": the peak resident size).
double statusMiB(const char *field)
{
    // The status values are in kB. For example, "VmHWM:  123456 kB" gives 123456 / 1024 ≈ 120.6
    // MiB. It returns -1 when the file or the field is missing.
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

} // namespace

void TestHostileService::memoryStaysBounded()
{
    HostileService service;
    QTemporaryDir dir;
    Settings settings(dir.filePath(u"settings.ini"_s));
    settings.setUseLocalMode(false);
    testing::MemoryTokenStore tokens;
    QNetworkAccessManager network;
    // The service stands in for the cloud: trusted by its address, so no handshake.
    APIClient api(settings, tokens, network,
                  APIClient::Options{service.url(), std::chrono::seconds(30), nullptr});
    AppState state(settings, api);
    PosixProcessLauncher processes;
    FakeClipboard clipboard;
    FakeDesktopLauncher desktop;
    FakeScreenCapture screen;
    FakeKeyInjector keys;
    LocalToolExecutor tools(LocalToolPorts{processes, clipboard, desktop, screen, keys});
    ChatController chat(state, api, tools, desktop);
    // This is the baseline peak before any hostile answer has been read.
    const double before = statusMiB("VmHWM:");

    const auto config = QCoro::waitFor(api.getServiceConfig());
    QVERIFY(!config);
    QCOMPARE(config.error().description(),
             u"The service's answer is larger than 32 MiB; it was not read."_s);

    chat.setInputText(u"go"_s);
    // The stream fails on the unending line, but the tool calls that came before it are posted
    // back asynchronously, so their results arrive later.
    QCoro::waitFor(chat.sendMessageAndWait());
    const ChatMessage last = state.messages()->messages().back();
    QCOMPARE(last.content, u"Error: The service sent a line longer than 4 MiB; the rest of its "
                           "answer was not read."_s);

    // An event loop that runs without pauses, as the application's does (QTest::qWaitFor
    // sleeps between passes, which would throttle reading the command's output).
    {
        QEventLoop loop;
        QTimer check;
        // Polls every 20 ms and stops once every result is recorded. The single-shot timer caps
        // the wait at 120 s.
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (service.results().size() == kQuickCalls + 2)
                loop.quit();
        });
        check.start(20);
        QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // This is checked again because the loop may have ended on the timeout instead of on
    // completion.
    QCOMPARE(int(service.results().size()), kQuickCalls + 2);
    const auto results = service.results();
    // 800000000 − 798951424 = 1048576, so exactly 1 MiB of the command's output is expected to
    // have been kept.
    QVERIFY2(results.at(u"out"_s).endsWith(u"\n[output cut: 798951424 more bytes were not read]"_s),
             qPrintable(results.at(u"out"_s).right(80)));
    QCOMPARE(results.at(u"zero"_s), u"error: Cannot read file: It is not a regular file"_s);
    for (int i = 0; i < kQuickCalls; ++i)
        QCOMPARE(results.at(u"quick-%1"_s.arg(i)), QString::number(i) + u'\n');

    const double peak = statusMiB("VmHWM:");
    qInfo("peak resident memory: %.1f MiB (%.1f MiB before the hostile answers), now %.1f MiB",
          peak, before, statusMiB("VmRSS:"));
    // This fails if statusMiB returned -1 because the figure could not be read.
    QVERIFY(peak > 0);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory in quarantine and adds shadow memory, so the resident
    // figure says nothing about the app here; the answers above still had to be refused.
    qInfo("resident-size bound not checked under AddressSanitizer");
#else
    // The bound is far below the 700 MiB config body and the 800 MB command output, so either one
    // held whole would fail it.
    QVERIFY2(peak < 300, qPrintable(u"peak %1 MiB"_s.arg(peak)));
#endif
}
