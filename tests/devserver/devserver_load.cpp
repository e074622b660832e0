// Load test of velmora-devserver on loopback: 50 concurrent streamed chat turns (half of them
// with a tool-call round trip) and 200 concurrent small requests, started together. Prints
// p50/p99 latencies and fails unless every request succeeded and every turn delivered exactly
// the events of a reference turn. Bounded in time: a watchdog ends the run.
//
// usage: devserver_load [--server PATH] [--turns N] [--requests N] [--deadline SECONDS] [--pace F]
#include "harness.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <latch>
#include <mutex>
#include <signal.h>
#include <thread>

using namespace devtest;
using Clock = std::chrono::steady_clock;

namespace {

// Converts a steady-clock duration to fractional milliseconds, the unit of every latency figure
// this program prints.
double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Percentiles
{
    double p50 = 0, p99 = 0, max = 0;
};

// Computes nearest-rank percentiles on a sorted copy; the vector is taken by value, so the
// caller's order is kept. The rank is ceil(q·n), counted from 1 and clamped to the last element.
// For example, with 200 latencies p50 is index 99 and p99 is index 197; with a single value, all
// three figures equal it. Empty input gives zeros.
Percentiles percentiles(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        const std::size_t i = std::size_t(std::ceil(q * double(v.size())));
        return v[std::min(v.size() - 1, i == 0 ? 0 : i - 1)];
    };
    return {at(0.50), at(0.99), v.back()};
}

// The events of a turn without the values that differ from turn to turn.
std::string signature(const std::vector<QJsonObject> &events)
{
    std::string out;
    // Each event is copied so that removing fields leaves the caller's vector intact.
    for (QJsonObject e : events) {
        e.remove("id");
        e.remove("callId");
        // QJsonObject keeps its keys sorted, so the compact text is deterministic. Two turns match
        // only with the same events, in the same order, with the same remaining fields.
        out += QJsonDocument(e).toJson(QJsonDocument::Compact).toStdString() + "\n";
    }
    return out;
}

// ok is set only when error stays empty. firstEventMs stays 0 when no event arrived.
struct TurnResult
{
    bool ok = false;
    std::string signature;
    std::size_t events = 0;
    double firstEventMs = 0;
    double totalMs = 0;
    std::string error;
};

// Streams one chat turn. Inside the event callback, every tool_call event is answered by posting a
// fixed result under the same callId, so the server can go on with the turn. Failures are checked
// in a fixed order (transport, then HTTP status, then a failed tool-result post, then a missing
// final done), and only the first one found is reported.
TurnResult runTurn(const Http &http, const std::string &token, const QString &message)
{
    TurnResult r;
    const auto start = Clock::now();
    bool first = true;
    std::string toolError;
    // The callback runs on this thread while the response is read, so r, first and toolError are
    // captured by reference without a lock.
    const auto stream = http.stream(
        "/api/chat", QJsonObject{{"message", message}}, token, [&](const QJsonObject &e) {
            if (first) {
                r.firstEventMs = ms(Clock::now() - start);
                first = false;
            }
            if (e.value("type") == QLatin1String("tool_call")) {
                const Reply posted = http.post(
                    "/api/tool-result",
                    QJsonObject{{"callId", e.value("callId")}, {"result", "load-output\n"}}, token);
                // Only the latest failed tool-result status is kept; a later success does not
                // clear it.
                if (posted.status != 200)
                    toolError = "tool-result answered " + std::to_string(posted.status);
            }
        });
    // The total includes the tool-result round trips made inside the callback.
    r.totalMs = ms(Clock::now() - start);
    r.events = stream.events.size();
    r.signature = signature(stream.events);
    if (stream.transportError)
        r.error = "transport error";
    else if (stream.status != 200)
        r.error = "status " + std::to_string(stream.status);
    else if (!toolError.empty())
        r.error = toolError;
    else if (stream.events.empty() || stream.events.back().value("type") != QLatin1String("done"))
        r.error = "turn did not end with done";
    r.ok = r.error.empty();
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int turns = 50, requests = 200, deadline = 120;
    QString pace = QStringLiteral("1");
    const QStringList args = app.arguments();
    // Options are read in pairs. A last option without a value is ignored, an unknown option skips
    // its value, and non-numeric numbers become 0 through toInt.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--server"))
            qputenv("VELMORA_DEVSERVER", args[i + 1].toLocal8Bit());
        else if (args[i] == QLatin1String("--turns"))
            turns = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--requests"))
            requests = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--deadline"))
            deadline = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--pace"))
            pace = args[i + 1];
    }

    ServerProcess server;
    if (!server.start({"--pace", pace, "--tool-timeout", "30"})) {
        std::fprintf(stderr, "devserver_load: %s\n", qPrintable(server.error()));
        return 1;
    }
    // Watchdog: the whole run is bounded.
    std::atomic<bool> finished{false};
    const int serverPort = server.port();
    // The watchdog polls every 100 ms. On expiry it stops the server with a 2 s grace period and
    // calls _Exit(1), which ends the process at once without joining the worker threads or running
    // destructors.
    std::thread watchdog([&] {
        const auto end = Clock::now() + std::chrono::seconds(deadline);
        while (!finished && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished) {
            std::fprintf(stderr, "devserver_load: FAILED, not finished within %d s\n", deadline);
            std::fflush(stderr);
            server.stop(2000);
            std::_Exit(1);
        }
    });

    // Each Http call builds its own client from the port, so the worker threads share no
    // connection.
    const Http http(serverPort);
    const QJsonObject auth =
        http.signup(QStringLiteral("load@example.com"), QStringLiteral("load test password"));
    // If signup fails, auth is empty and so is the token. Requests made with it then carry no
    // Authorization header.
    const std::string token = tokenOf(auth);
    const QStringList messages{QStringLiteral("hello"), QStringLiteral("run `echo load`")};

    const std::vector<std::string> tokens{token, kLocalKey}; // a signed-up and the local account
    // Turns 0, 3, 6 and so on use the local key (index 1) and all others use the signed-up token.
    // Even turns send "hello" and odd turns send the second message. For example, turn 3 is the
    // local key with the second message.
    const auto tokenOfTurn = [](int i) { return i % 3 == 0 ? 1 : 0; };
    const auto messageOfTurn = [](int i) { return i % 2; };

    // Reference turns, one at a time, for every account and message.
    std::vector<std::vector<std::string>> reference(tokens.size());
    // Reference turns run one after another before any load, giving 2×2 signatures indexed
    // [account][message]. A failure ends the run before any worker thread exists.
    for (std::size_t t = 0; t < tokens.size(); ++t)
        for (const QString &m : messages) {
            const TurnResult r = runTurn(http, tokens[t], m);
            if (!r.ok) {
                std::fprintf(stderr, "devserver_load: reference turn \"%s\" failed: %s\n",
                             qPrintable(m), r.error.c_str());
                finished = true;
                // The watchdog must be joined before returning: destroying a joinable std::thread
                // calls std::terminate.
                watchdog.join();
                return 1;
            }
            reference[t].push_back(r.signature);
        }

    // Each worker writes only its own slot, so the vectors are sized up front and need no lock.
    std::vector<TurnResult> turnResults(static_cast<std::size_t>(turns));
    std::vector<double> smallLatency(static_cast<std::size_t>(requests), 0.0);
    std::vector<std::string> smallErrors(static_cast<std::size_t>(requests));
    // The count covers every worker plus the main thread. No request begins until all threads
    // exist and main arrives, and then all of them start together.
    std::latch go(turns + requests + 1);
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(turns + requests));
    for (int i = 0; i < turns; ++i)
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            turnResults[std::size_t(i)] =
                runTurn(http, tokens[std::size_t(tokenOfTurn(i))], messages[messageOfTurn(i)]);
        });
    for (int i = 0; i < requests; ++i)
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            const auto start = Clock::now();
            Reply r;
            // The requests are spread over six endpoints. With 200 requests, cases 0 and 1 get 34
            // each and the other cases get 33.
            switch (i % 6) {
            case 0:
                r = http.get("/api/config");
                break;
            case 1:
                r = http.get("/api/tones");
                break;
            case 2:
                r = http.get("/api/sessions", token);
                break;
            case 3:
                r = http.post("/api/tone", QJsonObject{{"text", "um so this is, like, a test"},
                                                       {"tone", "Flow"}});
                break;
            case 4:
                r = http.get("/api/graph", token);
                break;
            default:
                r = http.get("/api/integrations/gmail/status", kLocalKey);
                break;
            }
            smallLatency[std::size_t(i)] = ms(Clock::now() - start);
            // A request fails on a non-200 status or a body that is neither a JSON object nor a
            // JSON array. The message shows only the status, so a bad body is reported as "status
            // 200".
            if (r.status != 200 || !r.json().isObject() == !r.json().isArray())
                smallErrors[std::size_t(i)] = "status " + std::to_string(r.status);
        });
    // Wall time runs from the release of the latch until the last worker is joined.
    const auto wallStart = Clock::now();
    go.arrive_and_wait();
    for (auto &t : threads)
        t.join();
    const double wallMs = ms(Clock::now() - wallStart);

    int turnErrors = 0, mismatched = 0, smallFailures = 0;
    std::size_t events = 0;
    std::vector<double> firstEvent, turnTotal;
    // Failed turns still count toward the latency figures, but only successful turns are compared
    // with their reference signature.
    for (int i = 0; i < turns; ++i) {
        const TurnResult &r = turnResults[std::size_t(i)];
        events += r.events;
        if (!r.ok) {
            ++turnErrors;
            std::fprintf(stderr, "turn %d failed: %s\n", i, r.error.c_str());
        } else if (r.signature !=
                   reference[std::size_t(tokenOfTurn(i))][std::size_t(messageOfTurn(i))]) {
            ++mismatched;
            std::fprintf(stderr, "turn %d delivered other events than the reference (%zu events)\n",
                         i, r.events);
        }
        firstEvent.push_back(r.firstEventMs);
        turnTotal.push_back(r.totalMs);
    }
    for (int i = 0; i < requests; ++i)
        if (!smallErrors[std::size_t(i)].empty()) {
            ++smallFailures;
            std::fprintf(stderr, "request %d failed: %s\n", i, smallErrors[std::size_t(i)].c_str());
        }

    const Percentiles fe = percentiles(firstEvent), tt = percentiles(turnTotal),
                      sl = percentiles(smallLatency);
    std::printf("devserver load: %d streamed chat turns + %d small requests, all started together "
                "(pace %s)\n",
                turns, requests, qPrintable(pace));
    std::printf("  chat turns:     %d ok, %d errors, %d with dropped or changed events, %zu events "
                "in all\n",
                turns - turnErrors - mismatched, turnErrors, mismatched, events);
    std::printf("    first event:  p50 %.1f ms  p99 %.1f ms  max %.1f ms\n", fe.p50, fe.p99,
                fe.max);
    std::printf("    whole turn:   p50 %.1f ms  p99 %.1f ms  max %.1f ms\n", tt.p50, tt.p99,
                tt.max);
    std::printf("  small requests: %d ok, %d errors\n", requests - smallFailures, smallFailures);
    std::printf("    latency:      p50 %.1f ms  p99 %.1f ms  max %.1f ms\n", sl.p50, sl.p99,
                sl.max);
    std::printf("  wall time %.0f ms; server still serving: %s\n", wallMs,
                http.get("/api/config").status == 200 ? "yes" : "NO");
    const bool pass = turnErrors == 0 && mismatched == 0 && smallFailures == 0 && server.running();
    // stop() sends SIGTERM and returns -1 when the server had to be killed or did not exit
    // normally. A pass also needs exit code 0.
    const int exitCode = server.stop();
    if (!pass) {
        // On failure, the last 60 lines of the server's stderr log are shown.
        const QStringList log = server.log().split(u'\n');
        std::fprintf(stderr, "server log (last 60 lines):\n%s\n",
                     qPrintable(log.mid(std::max<qsizetype>(0, log.size() - 60)).join(u'\n')));
    }
    // The watchdog is released only after the server has stopped, so a hanging shutdown is still
    // bounded by the deadline.
    finished = true;
    watchdog.join();
    std::printf("%s: %d errors, %d dropped, server exit %d\n", pass ? "PASS" : "FAIL",
                turnErrors + smallFailures, mismatched, exitCode);
    return pass && exitCode == 0 ? 0 : 1;
}
