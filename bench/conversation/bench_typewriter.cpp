// A 10,000-word reply arrives as 2,000 "text" events; each event's whole text so far is
// appended to the typewriter, and the reveal ticks between events and after the last one.
// Prints mean and worst time per append and per tick, the rendering of the shown text as rich
// text per tick, and as a baseline from the same run, decoding the 2,000 event lines alone.

#include "conversation/inline_markdown.h"
#include "appstate/typewriter_manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Figures
{
    std::vector<qint64> samples; // nanoseconds

    void add(qint64 ns) { samples.push_back(ns); }
    void print(const char *name) const
    {
        if (samples.empty())
            return;
        qint64 total = 0;
        for (qint64 s : samples)
            total += s;
        const qint64 worst = *std::max_element(samples.begin(), samples.end());
        std::printf("%-34s n=%6zu  mean %9.2f us  worst %9.2f us  total %9.2f ms\n", name,
                    samples.size(), double(total) / samples.size() / 1000.0, worst / 1000.0,
                    total / 1e6);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    constexpr int wordCount = 10000;
    constexpr int chunkCount = 2000;

    // The reply: words of varied length, some formatting, line breaks now and then.
    QRandomGenerator random(42);
    const QStringList vocabulary{"the",    "agent",        "**bold**",       "reply",
                                 "`code`", "with",         "emoji 👍🏽", "and",
                                 "_some_", "longer-words", "naïve",          "text"};
    QStringList words;
    for (int i = 0; i < wordCount; ++i)
        words << vocabulary.at(random.bounded(int(vocabulary.size())));
    QStringList chunks;
    for (int c = 0; c < chunkCount; ++c) {
        QString chunk;
        for (int w = c * (wordCount / chunkCount); w < (c + 1) * (wordCount / chunkCount); ++w)
            chunk += words.at(w) + (w % 23 == 22 ? QStringLiteral("\n") : QStringLiteral(" "));
        chunks << chunk;
    }

    // The event lines as they arrive on the wire.
    QList<QByteArray> lines;
    for (const QString &chunk : chunks)
        lines << QJsonDocument(QJsonObject{{"type", "text"}, {"text", chunk}})
                     .toJson(QJsonDocument::Compact);

    Figures decode;
    QStringList decoded;
    for (const QByteArray &line : lines) {
        QElapsedTimer timer;
        timer.start();
        const QJsonDocument document = QJsonDocument::fromJson(line);
        const QString text = document.object().value(QStringLiteral("text")).toString();
        decode.add(timer.nsecsElapsed());
        decoded << text;
    }

    velmora::TypewriterManager typewriter;
    Figures append;
    Figures tick;
    Figures render;
    QString reply;
    auto timedTick = [&] {
        QElapsedTimer timer;
        timer.start();
        typewriter.tick();
        tick.add(timer.nsecsElapsed());
        timer.restart();
        const QString html = velmora::renderInlineMarkdown(typewriter.displayedText());
        render.add(timer.nsecsElapsed());
        return html.size();
    };
    qsizetype sink = 0;
    for (int c = 0; c < chunkCount; ++c) {
        reply += decoded.at(c);
        QElapsedTimer timer;
        timer.start();
        if (c == 0)
            typewriter.startRevealing(reply);
        else
            typewriter.appendText(reply);
        append.add(timer.nsecsElapsed());
        // Events arrive faster than the 50 ms ticks: one tick every fourth event.
        if (c % 4 == 3 && typewriter.isRevealing())
            sink += timedTick();
    }
    while (typewriter.isRevealing())
        sink += timedTick();
    if (typewriter.displayedText() != reply) {
        std::fprintf(stderr, "reveal did not end at the whole reply\n");
        return 1;
    }

    std::printf("reply: %d words, %lld characters, %d events (sink %lld)\n", wordCount,
                static_cast<long long>(reply.size()), chunkCount, static_cast<long long>(sink));
    decode.print("baseline: decode event line");
    append.print("typewriter appendText");
    tick.print("typewriter tick");
    render.print("renderInlineMarkdown per tick");
    return 0;
}
