// The inline Markdown renderer on texts that are hard for it (unclosed link destinations,
// backtick runs of many lengths, nested parentheses) against plain prose of the same length,
// in the same run, at two sizes. Prints the time of each and its ratio to the plain text; a
// renderer that stays linear keeps the ratios flat when the size grows tenfold.

#include "conversation/inline_markdown.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

using namespace Qt::StringLiterals;

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// The best of `runs` timings of rendering `text`, in milliseconds.
double renderMs(const QString &text, int runs = 5)
{
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        const QString html = velmora::renderInlineMarkdown(text);
        best = std::min(best, clock.nsecsElapsed() / 1e6);
        if (html.isEmpty())
            std::abort();
    }
    return best;
}

QString repeatedTo(const QString &piece, qsizetype length)
{
    return piece.repeated(length / piece.size() + 1).left(length);
}

QString backtickRuns(qsizetype length)
{
    QString text;
    // Every length once: no run closes another, so each is looked for to the end.
    for (int run = 1; text.size() < length; ++run)
        text += QString(run, u'`') + u'x';
    return text.left(length);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const struct
    {
        const char *name;
        std::function<QString(qsizetype)> make;
    } cases[] = {
        {"unclosed destinations [a](b", [](qsizetype n) { return repeatedTo(u"[a](b"_s, n); }},
        {"backtick runs of every length", backtickRuns},
        {"nested open parentheses [a](", [](qsizetype n) { return repeatedTo(u"[a]("_s, n); }},
        {"many emphasis runs *a **b", [](qsizetype n) { return repeatedTo(u"*a **b "_s, n); }},
    };
    for (const qsizetype length : {25'000, 250'000}) {
        const double plain = renderMs(repeatedTo(u"plain words of an agent reply. "_s, length));
        std::printf("%lld characters: plain text %.2f ms\n", static_cast<long long>(length), plain);
        for (const auto &c : cases) {
            const double ms = renderMs(c.make(length));
            std::printf("  %-32s %9.2f ms  ratio to plain %6.2f\n", c.name, ms, ms / plain);
        }
    }
    return 0;
}
