// Streams a large recorded chat reply through the line parser and the event decoder, next to
// a baseline that only parses the same JSON payloads with QJsonDocument::fromJson, and prints
// events per second for both and their ratio (median of several rounds).
#include "sse_event.h"
#include "sse_line_parser.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velmora;

namespace {

// rng.bounded(10) gives 0 to 9, and 5 to 9 all fall to the text case, so about half the events are
// text and each other kind about a tenth. Tool calls and text carry i, so those payloads differ
// from event to event.
QByteArray makeEvent(QRandomGenerator &rng, int i)
{
    switch (rng.bounded(10)) {
    case 0:
        return R"({"type":"tool_call","callId":"call-)" + QByteArray::number(i) +
               R"(","tool":"run_command","arguments":{"command":"ls -la ~/Documents","timeout":30,"verbose":true}})";
    case 1:
        return R"({"type":"tool_status","tool":"gmail_search","status":"Searching your inbox for \"invoice\"..."})";
    case 2:
        return R"({"type":"tool_summary","tools":[{"tool":"gmail_search","service":"gmail","summary":"3 mails","status":"done"},{"tool":"calendar_list","status":"done"}]})";
    case 3:
        return R"({"type":"plan","ack":"I'll look through your calendar first."})";
    case 4:
        return R"({"type":"step_done","description":"Read the file","status":"done"})";
    default:
        return R"({"type":"text","text":"word )" + QByteArray::number(i) + R"( and some more text, \u00e9t\u00e9 \ud83d\ude00 "})";
    }
}

// Sorts a copy; for an even count it returns the upper middle value (four values give index 2).
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int events = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    // A fixed seed makes the mix of events and the chunk cuts the same every run, so figures from
    // different builds compare.
    QRandomGenerator rng(42);
    std::vector<QByteArray> payloads;
    QByteArray stream;
    for (int i = 0; i < events; ++i) {
        payloads.push_back(makeEvent(rng, i));
        // Every third line ends in CR LF and the rest in LF, so the parser meets both endings.
        stream += "data: " + payloads.back() + (i % 3 == 0 ? "\r\n" : "\n");
        // Every 50th event is followed by a comment line and a blank line; the check below
        // requires that these yield no counted event.
        if (i % 50 == 0)
            stream += ": keep-alive\n\n";
    }
    // Network-sized pieces: 1 to 16 KiB, cut anywhere (inside lines and CR LF pairs too).
    std::vector<QByteArray> chunks;
    for (qsizetype pos = 0; pos < stream.size();) {
        // 1 to 16384 bytes, capped at what remains, so the last chunk ends exactly at the stream's
        // end.
        const qsizetype n = std::min<qsizetype>(1 + rng.bounded(16384), stream.size() - pos);
        chunks.push_back(stream.mid(pos, n));
        pos += n;
    }

    std::vector<double> pathTimes, baseTimes;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        // Counts payloads that parse as a JSON object, so the baseline is checked against the
        // event count too.
        qsizetype baseOk = 0;
        for (const QByteArray &p : payloads)
            baseOk += QJsonDocument::fromJson(p).isObject();
        baseTimes.push_back(t.nsecsElapsed() / 1e9);

        t.restart();
        qsizetype decoded = 0;
        // A fresh parser each round, so nothing carries over between rounds.
        SSELineParser parser;
        const auto onLine = [&](QByteArrayView line) {
            if (auto e = decodeEventLine(line))
                decoded += !e->type.isEmpty();
        };
        for (const QByteArray &c : chunks)
            parser.feed(c, onLine);
        // Given the same callback after the last chunk, so whatever the parser still holds is
        // counted.
        parser.finish(onLine);
        pathTimes.push_back(t.nsecsElapsed() / 1e9);
        // A round that loses or gains events stops the run with exit code 1, so no ratio is
        // printed from a wrong decode.
        if (decoded != events || baseOk != events) {
            std::fprintf(stderr, "decoded %lld of %d events (baseline %lld)\n",
                         static_cast<long long>(decoded), events, static_cast<long long>(baseOk));
            return 1;
        }
    }
    const double base = median(baseTimes);
    const double path = median(pathTimes);
    std::printf("events: %d in %zu chunks (%lld bytes), median of %d rounds\n", events, chunks.size(),
                static_cast<long long>(stream.size()), rounds);
    std::printf("baseline QJsonDocument::fromJson: %.0f events/s\n", events / base);
    std::printf("stream path (lines + decode):     %.0f events/s\n", events / path);
    // Above 1 means the stream path is slower: a baseline of 0.10 s and a path of 0.14 s give
    // 1.40.
    std::printf("cost ratio stream path / baseline: %.2f (goal <= 1.5)\n", path / base);
    return 0;
}
