// How long the scripted agent takes to recognise what a message asks, for messages of 10,000
// to 160,000 characters of the shapes that make a backtracking matcher slow, next to a plain
// lower-casing of the same text. The fitted complexity ("BigO") and the ratio to the baseline
// show whether recognition stays linear in the message length.
//
//   build/bench/devserver/bench_agent
#include "agent.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

QString shaped(int shape, qsizetype length)
{
    static const QString units[] = {
        QStringLiteral("run ` "),
        QStringLiteral("\" "),
        QStringLiteral(" 'a"),
        QStringLiteral("test "),
        QStringLiteral("Why open .,;: "),
        QStringLiteral("Can you run faster "),
    };
    const QString &unit = units[shape];
    QString text = unit.repeated(length / unit.size() + 1);
    text.truncate(length);
    return text;
}

const char *const kShapeNames[] = {"run-backticks", "quotes",      "single-quotes",
                                   "test-words",    "punctuation", "polite-question"};

void recognise(benchmark::State &state, int shape)
{
    const QString message = shaped(shape, qsizetype(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(devserver::recognise(message));
    state.SetComplexityN(state.range(0));
}

void lowerCaseBaseline(benchmark::State &state)
{
    const QString message = shaped(0, qsizetype(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(message.toLower());
    state.SetComplexityN(state.range(0));
}

} // namespace

int main(int argc, char **argv)
{
    for (int shape = 0; shape < 6; ++shape)
        benchmark::RegisterBenchmark((std::string("recognise/") + kShapeNames[shape]).c_str(),
                                     recognise, shape)
            ->RangeMultiplier(4)
            ->Range(10'000, 160'000)
            ->Complexity(benchmark::oN)
            ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("toLower-baseline", lowerCaseBaseline)
        ->RangeMultiplier(4)
        ->Range(10'000, 160'000)
        ->Complexity(benchmark::oN)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
