// One check pass over E entries against a busy desktop's process list
// (about 2,000 processes, 1,500 distinct names around ten characters).
// Half the entries are exact, half partial, and only the last one is met,
// so the whole list is examined. The plain walk is the reference the fast
// pass is tested against; it shows what indexing the names saves.
#include "CheckPass.h"
#include "PlainWalk.h"
#include "WatchEntry.h"
#include "WatchList.h"

#include <QRandomGenerator>

#include <climits>

#include <benchmark/benchmark.h>

using namespace wardkeep;

namespace {

QString word(QRandomGenerator& random, int syllables)
{
    static const char* const Parts[] = {"ka", "lo",  "re", "mi",  "tu", "sen", "dar", "vo", "pix", "gle",
                                        "nu", "zor", "ba", "qui", "fe", "wy",  "do",  "ha", "cel", "tri"};
    QString text;
    for (int i = 0; i < syllables; ++i)
        text += QLatin1String(Parts[random.bounded(int(std::size(Parts)))]);
    return text;
}

struct Fixture
{
    QStringList processes;
    QStringList entries;
};

Fixture makeFixture(int entryCount)
{
    QRandomGenerator random(20261217);
    static const char* const Suffixes[] = {"", "", "d", "-bin", ".sh", "-helper", "2"};
    QStringList distinct;
    while (distinct.size() < 1500) {
        const QString name = word(random, 3 + random.bounded(2)) +
                             QLatin1String(Suffixes[random.bounded(int(std::size(Suffixes)))]);
        if (!distinct.contains(name))
            distinct.append(name);
    }
    Fixture f;
    f.processes = distinct;
    for (int i = 0; i < 500; ++i)
        f.processes.append(distinct[random.bounded(int(distinct.size()))]);
    std::sort(f.processes.begin(), f.processes.end());

    // None of these is met: "not found" entries name running programs, whole
    // or in part, and "found" entries name programs that do not run.
    for (int i = 0; i + 1 < entryCount; ++i) {
        const QString running = distinct[random.bounded(int(distinct.size()))];
        const bool exact = i % 2 == 0;
        QString entry;
        if (i % 4 < 2) {
            const QString name = exact ? running : running.mid(1, 5);
            entry = composeWatchEntry(name, Condition::NotFound,
                                      exact ? MatchMode::Exact : MatchMode::Contains, "");
        } else {
            entry = composeWatchEntry(word(random, 3) + "x", Condition::Found,
                                      exact ? MatchMode::Exact : MatchMode::Contains, "");
        }
        f.entries.append(entry);
    }
    f.entries.append(
        composeWatchEntry("zzzz-gone", Condition::NotFound, MatchMode::Exact, "/opt/Restart it"));
    WatchList list;
    list.assign(f.entries);
    f.entries = list.entries();
    return f;
}

template <typename Evaluate> void runPass(benchmark::State& state, Evaluate evaluate)
{
    const Fixture f = makeFixture(int(state.range(0)));
    for (auto _ : state) {
        CheckOutcome outcome = evaluate(f.entries, f.processes);
        if (outcome.entryIndex != f.entries.size() - 1)
            state.SkipWithError("the last entry should win");
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["processes"] = double(f.processes.size());
}

void BM_CheckPass(benchmark::State& state)
{
    runPass(state, [](const QStringList& e, const QStringList& p) { return evaluateWatchList(e, p); });
}

void BM_PlainWalk(benchmark::State& state)
{
    runPass(state, plainWalk);
}

// The two ends the pass chooses between: walking the names for every entry,
// and building both lookups before the first. Where they cross is where the
// pass should change over.
void BM_CheckPassWalkOnly(benchmark::State& state)
{
    runPass(state, [](const QStringList& e, const QStringList& p) {
        return detail::evaluateWatchList(e, p, {INT_MAX, INT_MAX});
    });
}

void BM_CheckPassLookupOnly(benchmark::State& state)
{
    runPass(state, [](const QStringList& e, const QStringList& p) {
        return detail::evaluateWatchList(e, p, {0, 0});
    });
}

void entryCounts(benchmark::internal::Benchmark* b)
{
    for (int entries : {1, 10, 100, 1000, 30000})
        b->Arg(entries);
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_CheckPass)->Apply(entryCounts);
BENCHMARK(BM_PlainWalk)->Apply(entryCounts);
BENCHMARK(BM_CheckPassWalkOnly)->Apply(entryCounts);
BENCHMARK(BM_CheckPassLookupOnly)->Apply(entryCounts);
