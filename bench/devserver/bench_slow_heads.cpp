// Requests the local service serves while many clients hold connections open by trickling
// their request heads, against the same client alone, in the same run. Prints both rates and
// their ratio, and how the slow connections fared. A figure, not a test.
//
// usage: bench_slow_heads [--server PATH] [--slow N] [--seconds S] [--waiting N]
#include "harness.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace devtest;
using Clock = std::chrono::steady_clock;

namespace {

// Sequential GET /api/config for `seconds`; while `trickle` is set it is called between
// requests to keep the slow connections going. Answers requests served per second.
double serve(int port, double seconds, const std::function<void()> &trickle = {})
{
    Http http(port);
    int served = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (http.get("/api/config").status == 200)
            ++served;
        if (trickle)
            trickle();
    }
    return served / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int slowCount = 1000;
    double seconds = 5;
    QString waiting;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--server")
            qputenv("VELMORA_DEVSERVER", args[i + 1].toLocal8Bit());
        else if (args[i] == u"--slow")
            slowCount = args[i + 1].toInt();
        else if (args[i] == u"--seconds")
            seconds = args[i + 1].toDouble();
        else if (args[i] == u"--waiting") // the service's bound on waiting heads
            waiting = args[i + 1];
    }
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    struct Run
    {
        double alone = 0, attacked = 0;
        long reopened = 0;
        int open = 0;
    };
    const auto measure = [&](const QStringList &serverArgs) -> std::optional<Run> {
        ServerProcess server;
        if (!server.start(QStringList{"--quiet"} + serverArgs)) {
            std::fprintf(stderr, "bench_slow_heads: %s\n", qPrintable(server.error()));
            return std::nullopt;
        }
        Run run;
        run.alone = serve(server.port(), seconds);
        // Each slow client sends the start of a head, then one more header byte now and then;
        // one the service has closed opens again, so that the count stays at `slowCount`.
        const std::string start = "GET /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        std::vector<int> slow;
        for (int i = 0; i < slowCount; ++i)
            slow.push_back(openPartialConnection(server.port(), start));
        auto lastTrickle = Clock::now();
        const auto trickle = [&] {
            if (Clock::now() - lastTrickle < std::chrono::milliseconds(200))
                return;
            lastTrickle = Clock::now();
            for (int &fd : slow) {
                if (fd >= 0 && !closedByServer(fd, 0) &&
                    ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                    continue;
                if (fd >= 0)
                    ::close(fd);
                fd = openPartialConnection(server.port(), start);
                ++run.reopened;
            }
        };
        run.attacked = serve(server.port(), seconds, trickle);
        for (const int fd : slow)
            if (fd >= 0 && !closedByServer(fd, 0))
                ++run.open;
        for (const int fd : slow)
            if (fd >= 0)
                ::close(fd);
        server.stop();
        return run;
    };
    const auto print = [&](const char *name, const Run &run) {
        std::printf("%s\n", name);
        std::printf("  requests/s alone:                       %.0f\n", run.alone);
        std::printf("  requests/s with %d slow connections:  %.0f\n", slowCount, run.attacked);
        std::printf("  ratio (with slow / alone):              %.2f\n",
                    run.alone > 0 ? run.attacked / run.alone : 0);
        std::printf("  slow connections closed and reopened:   %ld; open at the end: %d\n",
                    run.reopened, run.open);
    };
    // The service as it runs, then with its limits out of reach (as without them).
    const auto guarded =
        measure(waiting.isEmpty() ? QStringList{} : QStringList{"--max-waiting-heads", waiting});
    const auto unguarded = measure({"--head-timeout", "3600000", "--max-waiting-heads", "100000"});
    if (!guarded || !unguarded)
        return 1;
    print("with the head deadline and the bound on waiting heads (defaults)", *guarded);
    print("with both out of reach", *unguarded);
    return 0;
}
