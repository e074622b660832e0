// A 10,000-word reply streamed as 2,000 "text" events through the chat controller and its
// typewriter, as the chat screen receives it. In the same run and on the same lines, the
// baseline is decoding each event line alone. Prints, per event, the mean and worst cost of
// decoding and of the controller's handling, their ratio (of the means without the slowest
// 1%, which on a shared machine are preemptions), and the mean, 99th percentile and
// worst cost of a reveal tick (one tick every fourth event, then ticks until the reveal ends).
// Five rounds; the figures of each round and the median ratio are printed.

#include "backend/api_client.h"
#include "backend/settings.h"
#include "conversation/app_state.h"
#include "conversation/chat_controller.h"
#include "conversation/local_tool_executor.h"
#include "platform/desktop/clipboard.h"
#include "platform/desktop/desktop_launcher.h"
#include "platform/desktop/key_injector.h"
#include "platform/desktop/posix_process_launcher.h"
#include "platform/desktop/screen_capture.h"
#include "platform/token_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

struct NoTokens final : TokenStore
{
    QCoro::Task<StoredTokens> load() override { co_return StoredTokens{}; }
    void save(const QString &, const QString &) override {}
    void clear() override {}
    QCoro::Task<> flush() override { co_return; }
};
struct NoClipboard final : Clipboard
{
    std::optional<QString> text() const override { return std::nullopt; }
    void setText(const QString &) override {}
};
struct NoDesktop final : DesktopLauncher
{
    void openUrl(const QUrl &) override {}
    bool openApplication(const QString &) override { return false; }
};
struct NoScreen final : ScreenCapture
{
    QCoro::Task<std::expected<void, QString>> captureToPng(QString) override
    {
        co_return std::unexpected(u"none"_s);
    }
};
struct NoKeys final : KeyInjector
{
    QCoro::Task<std::expected<void, TypingFailure>> typeText(QString) override { co_return {}; }
};

struct Stats
{
    std::vector<qint64> ns;
    double mean() const
    {
        double total = 0;
        for (qint64 v : ns)
            total += double(v);
        return ns.empty() ? 0 : total / double(ns.size()) / 1000.0;
    }
    double percentile(double p) const
    {
        if (ns.empty())
            return 0;
        std::vector<qint64> sorted = ns;
        std::sort(sorted.begin(), sorted.end());
        return double(sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))]) / 1000.0;
    }
    // The mean without the slowest 1%: on a shared machine a few samples carry a preemption of
    // several milliseconds, which would otherwise decide the mean of 2,000 one-microsecond
    // samples.
    double trimmedMean() const
    {
        if (ns.empty())
            return 0;
        std::vector<qint64> sorted = ns;
        std::sort(sorted.begin(), sorted.end());
        sorted.resize(sorted.size() - sorted.size() / 100);
        double total = 0;
        for (qint64 v : sorted)
            total += double(v);
        return total / double(sorted.size()) / 1000.0;
    }
    double worst() const
    {
        return ns.empty() ? 0 : double(*std::max_element(ns.begin(), ns.end())) / 1000.0;
    }
};

QList<QByteArray> makeEventLines()
{
    constexpr int wordCount = 10000;
    constexpr int eventCount = 2000;
    QRandomGenerator random(42);
    const QStringList vocabulary{u"the"_s,    u"agent"_s, u"**bold**"_s,     u"reply"_s,
                                 u"`code`"_s, u"with"_s,  u"emoji 👍🏽"_s, u"and"_s,
                                 u"_some_"_s, u"longer-words"_s, u"naïve"_s, u"text"_s};
    QList<QByteArray> lines;
    int word = 0;
    for (int e = 0; e < eventCount; ++e) {
        QString text;
        for (int w = 0; w < wordCount / eventCount; ++w, ++word) {
            text += vocabulary.at(random.bounded(int(vocabulary.size())));
            text += (word % 37 == 36) ? u"\n"_s : u" "_s;
        }
        const QJsonObject event{{u"type"_s, u"text"_s}, {u"text"_s, text}};
        lines << "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact);
    }
    return lines;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QList<QByteArray> lines = makeEventLines();

    QTemporaryDir dir;
    Settings settings(dir.path() + u"/settings.ini"_s);
    NoTokens tokens;
    QNetworkAccessManager network;
    APIClient api(settings, tokens, network);
    PosixProcessLauncher processes;
    NoClipboard clipboard;
    NoDesktop desktop;
    NoScreen screen;
    NoKeys keys;
    LocalToolExecutor tools(LocalToolPorts{processes, clipboard, desktop, screen, keys});

    std::printf("10,000 words in %lld text events; times in microseconds\n",
                static_cast<long long>(lines.size()));
    std::vector<double> ratios;
    for (int round = 1; round <= 5; ++round) {
        AppState state(settings, api);
        ChatController chat(state, api, tools, desktop);
        TypewriterManager &typewriter = *state.chatTypewriter();
        Stats decodeCost, handleCost, tickCost;
        QString reply;
        QElapsedTimer timer;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            timer.start();
            const auto event = decodeEventLine(lines.at(i));
            decodeCost.ns.push_back(timer.nsecsElapsed());
            timer.start();
            chat.handleEvent(*event, reply);
            handleCost.ns.push_back(timer.nsecsElapsed());
            if (i % 4 == 3 && typewriter.isRevealing()) {
                timer.start();
                typewriter.tick();
                tickCost.ns.push_back(timer.nsecsElapsed());
            }
        }
        while (typewriter.isRevealing()) {
            timer.start();
            typewriter.tick();
            tickCost.ns.push_back(timer.nsecsElapsed());
        }
        if (typewriter.displayedText() != reply)
            std::printf("ERROR: the reveal did not end on the whole reply\n");
        const double ratio = handleCost.trimmedMean() / decodeCost.trimmedMean();
        ratios.push_back(ratio);
        std::printf("round %d: decode median %.2f mean99 %.2f worst %.1f | controller median %.2f "
                    "mean99 %.2f worst %.1f | ratio %.2f | tick n=%zu mean %.2f p99 %.1f worst %.1f\n",
                    round, decodeCost.percentile(0.5), decodeCost.trimmedMean(), decodeCost.worst(),
                    handleCost.percentile(0.5), handleCost.trimmedMean(), handleCost.worst(), ratio,
                    tickCost.ns.size(), tickCost.mean(), tickCost.percentile(0.99), tickCost.worst());
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("median over rounds of the ratio controller/decode per event (means without the "
                "slowest 1%%): %.2f (goal <= 2)\n",
                ratios[2]);
    return 0;
}
