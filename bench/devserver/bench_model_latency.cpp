// How long the local service holds a model's text delta before the app sees it as a "text"
// event. A scripted model streams one token every 10 ms (100 tokens/s); the same stream is
// read once straight from the model (the baseline: loopback HTTP and parsing only) and once
// through the service's /api/chat. The service's overhead is the difference of the two
// latencies, token by token. Prints figures only.
//
//   build/bench/devserver/bench_model_latency [--tokens N]
#include "fake_model.h"
#include "options.h"
#include "server.h"

#include <httplib.h>
#include <sodium.h>

#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>

using namespace devtest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char *kKey = "bench-key-00112233445566778899aabbccddeeff";

// Reads an event stream, handing each complete "data: " line's payload to `onData` as soon
// as its line ends.
httplib::ContentReceiverWithProgress
lineReader(std::string &pending, const std::function<void(const std::string &)> &onData)
{
    return [&pending, onData](const char *data, std::size_t n, uint64_t, uint64_t) {
        pending.append(data, n);
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1)
            if (pending.compare(start, 6, "data: ") == 0)
                onData(pending.substr(start + 6, end - start - 6));
        pending.erase(0, start);
        return true;
    };
}

// Receive time of each token ("w<k> "), by k.
std::map<int, Clock::time_point> readTokens(int port, const std::string &path,
                                            const std::string &body, const std::string &token,
                                            bool throughService)
{
    std::map<int, Clock::time_point> seen;
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    std::string pending;
    httplib::Request req;
    req.method = "POST";
    req.path = path;
    req.body = body;
    req.set_header("Content-Type", "application/json");
    if (!token.empty())
        req.set_header("Authorization", "Bearer " + token);
    req.content_receiver = lineReader(pending, [&](const std::string &payload) {
        const auto now = Clock::now();
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
        const QString text =
            throughService ? (o.value("type") == "text" ? o.value("text").toString() : QString())
                           : o.value("choices")
                                 .toArray()
                                 .first()
                                 .toObject()
                                 .value("delta")
                                 .toObject()
                                 .value("content")
                                 .toString();
        if (text.startsWith('w'))
            seen.emplace(text.mid(1).trimmed().toInt(), now);
    });
    httplib::Response res;
    httplib::Error error{};
    client.send(req, res, error);
    return seen;
}

struct Figures
{
    double median = 0, p99 = 0, max = 0;
};

Figures figures(std::vector<double> v)
{
    std::ranges::sort(v);
    if (v.empty())
        return {};
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

} // namespace

int main(int argc, char **argv)
{
    int tokens = 300;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--tokens")
            tokens = std::max(10, std::atoi(argv[i + 1]));
    if (sodium_init() < 0)
        return 1;

    // One event per token, one write per event, 10 ms apart: 100 tokens/s.
    FakeAnswer answer;
    answer.pieces.push_back(FakeAnswer::chunkLine(QJsonObject{{"role", "assistant"}}));
    for (int k = 0; k < tokens; ++k)
        answer.pieces.push_back(
            FakeAnswer::chunkLine(QJsonObject{{"content", QString("w%1 ").arg(k)}}));
    answer.pieces.push_back(FakeAnswer::chunkLine(QJsonObject{}, "stop"));
    answer.pieces.push_back("data: [DONE]\n\n");
    answer.pieceDelayMs = 10;

    FakeModel model;
    devserver::Options options =
        *devserver::parseOptions({"--port", "0", "--db", ":memory:", "--quiet", "--no-config"})
             .options;
    options.key = kKey;
    options.model.url = model.url();
    options.model.model = "fake-model";
    devserver::DevServer server(options);
    const int port = server.bind();
    if (port <= 0)
        return 1;
    std::thread serving([&server] { server.run(); });

    // Latency of token k: its arrival at the reader minus when the model wrote it (the write
    // of piece k + 1).
    const auto latencies = [&](const std::map<int, Clock::time_point> &seen) {
        const auto writes = model.writeTimes();
        std::vector<double> ms;
        for (const auto &[k, at] : seen)
            if (std::size_t(k + 1) < writes.size())
                ms.push_back(
                    std::chrono::duration<double, std::milli>(at - writes[std::size_t(k + 1)])
                        .count());
        return ms;
    };

    model.script({answer});
    const std::string request = R"({"model":"fake-model","stream":true,"messages":[]})";
    const auto direct =
        latencies(readTokens(model.port(), "/v1/chat/completions", request, {}, false));
    model.script({answer});
    const auto viaService =
        latencies(readTokens(port, "/api/chat", R"({"message":"count"})", kKey, true));

    server.stop();
    serving.join();

    std::vector<double> overhead;
    for (std::size_t i = 0; i < std::min(direct.size(), viaService.size()); ++i)
        overhead.push_back(viaService[i] - direct[i]);
    const Figures d = figures(direct), s = figures(viaService), o = figures(overhead);
    std::printf("tokens: %d at 100 tokens/s (direct %zu, through the service %zu received)\n",
                tokens, direct.size(), viaService.size());
    std::printf("baseline, model -> reader directly:   median %.3f ms  p99 %.3f ms  max %.3f ms\n",
                d.median, d.p99, d.max);
    std::printf(
        "model -> service -> \"text\" event:     median %.3f ms  p99 %.3f ms  max %.3f ms\n",
        s.median, s.p99, s.max);
    std::printf(
        "service overhead (difference):         median %.3f ms  p99 %.3f ms  (limits 1 / 5 ms)\n",
        o.median, o.p99);
    std::printf("ratio through the service / baseline:  median %.2f  p99 %.2f\n",
                d.median > 0 ? s.median / d.median : 0.0, d.p99 > 0 ? s.p99 / d.p99 : 0.0);
    return direct.size() == std::size_t(tokens) && viaService.size() == std::size_t(tokens) ? 0 : 1;
}
