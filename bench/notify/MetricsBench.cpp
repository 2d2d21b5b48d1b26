// The metrics file for the longest list (32,766 entries): what formatting it
// costs (into fresh memory and into the memory of the last text), what the
// whole write costs (format, temporary file, fsync, rename,
// on the writer's pool thread), what the caller's thread pays for an update,
// what counting each entry's processes in a busy machine's snapshot costs
// (after a change of the list, and at later checks of the same list), the
// whole job of a check (count, state, format, write), and beside them the
// floor: the same number of bytes put in place by one write, fsync and
// rename. Prints the figures; asserts none.
//
// Run by hand: build/bench/notify/bench_metrics [--benchmark_repetitions=5]
// The file goes to $TMPDIR (or /tmp); point TMPDIR elsewhere to time another disk.

#include "bench/common/ServiceCommandLine.h"
#include "engine/EntryMatchCount.h"
#include "engine/ProcessSnapshot.h"
#include "engine/WatchEntry.h"
#include "monitor/MetricsReporter.h"
#include "notify/MetricsTextfile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fcntl.h>
#include <random>
#include <unistd.h>

using namespace wardkeep;

namespace {

constexpr int LongestList = 32766;

// Entries as a busy list has them: thirds of exact process names, parts of
// names and script names matched in command lines; a third of the "not found"
// entries start a program. With whole command lines as names, the worst a
// user can make by picking lines from the process column unshortened.
MetricsState longestList(bool wholeCommandLines)
{
    std::mt19937 random(20261218);
    MetricsState state;
    state.monitoring = true;
    state.lastCheckMsecs = 1'766'000'000'250;
    state.intervalMinutes = 5;
    state.entries.reserve(LongestList);
    for (int i = 0; i < LongestList; ++i) {
        MetricsEntry e;
        e.match = MatchMode(i % 3);
        std::string name;
        if (e.match == MatchMode::CommandLine) {
            name = bench::scriptName(random);
            if (wholeCommandLines) {
                std::string line;
                for (const std::string& argument :
                     bench::serviceCommandLine(random, bench::interpreterName(random), name))
                    line += (line.empty() ? "" : " ") + argument;
                name = line;
            }
        } else {
            name = bench::madeUpWord(random, 2 + int(random() % 3));
            if (e.match == MatchMode::Exact && random() % 2)
                name[0] = char(name[0] - 'a' + 'A');
        }
        e.name = QString::fromStdString(name);
        e.condition = random() % 2 ? Condition::Found : Condition::NotFound;
        e.startsProgram = e.condition == Condition::NotFound && random() % 3 == 0;
        e.processes = random() % 4;
        e.alerts = random() % 3;
        e.programStarts = e.startsProgram ? random() % 3 : 0;
        state.entries.append(e);
    }
    return state;
}

const MetricsState& list(const benchmark::State& state)
{
    static const MetricsState typical = longestList(false);
    static const MetricsState whole = longestList(true);
    return state.range(0) ? whole : typical;
}

// A busy machine's snapshot, as the check pass's benchmark has it: 2,000
// processes with names like the list's and services' command lines, sorted by
// name as a snapshot is.
ProcessTable busyDesktop()
{
    std::mt19937 random(20261219);
    std::vector<std::pair<QString, QString>> rows;
    for (int i = 0; i < 2000; ++i) {
        const std::string name = bench::madeUpWord(random, 2 + int(random() % 3));
        std::string line;
        for (const std::string& argument :
             bench::serviceCommandLine(random, bench::interpreterName(random), bench::scriptName(random)))
            line += (line.empty() ? "" : " ") + argument;
        rows.emplace_back(QString::fromStdString(name).toLower(), QString::fromStdString(line));
    }
    std::sort(rows.begin(), rows.end());
    ProcessTable table;
    for (const auto& [name, line] : rows) {
        table.names.append(name);
        table.commandLines.append(line);
        table.pids.append(table.pids.size() + 100);
    }
    return table;
}

// The same list as the window holds it, with the busy machine's processes as
// the last check saw them: what the reporter hands the writer after a check.
// The second of each pair saw one process more: a check after something
// started, whose names are no longer the last check's.
const std::pair<MetricsInput, MetricsInput>& checkedList(const benchmark::State& state)
{
    const auto make = [](bool whole) {
        MetricsInput input;
        input.monitoring = true;
        input.intervalMinutes = 5;
        input.lastCheckMsecs = 1'766'000'000'250;
        for (const MetricsEntry& e : longestList(whole).entries) {
            input.entries.append(composeWatchEntry(
                e.name, e.condition, e.match, e.startsProgram ? QStringLiteral("/usr/bin/true") : QString()));
            input.counts.append({e.alerts, e.programStarts, true});
        }
        input.processes = busyDesktop();
        MetricsInput after = input;
        after.processes.names.append(QStringLiteral("zz-newcomer"));
        after.processes.commandLines.append(QStringLiteral("/usr/bin/python3 /srv/zz-newcomer.py --serve"));
        after.processes.pids.append(99999);
        return std::pair(input, after);
    };
    static const auto typical = make(false);
    static const auto whole = make(true);
    return state.range(0) ? whole : typical;
}

// Each entry's processes counted in a check's snapshot, by a counter that has
// not seen the list (the first check after a change of it: 0), one that has
// and finds a process more than at the last check (1), and one that finds
// the same processes (2).
void BM_CountMatches(benchmark::State& state)
{
    const auto& [input, after] = checkedList(state);
    const int kind = int(state.range(1));
    auto counter = std::make_unique<EntryMatchCounter>();
    counter->count(input.entries, input.processes);
    bool flip = false;
    for (auto _ : state) {
        if (kind == 0) {
            state.PauseTiming();
            counter = std::make_unique<EntryMatchCounter>();
            state.ResumeTiming();
        }
        const ProcessTable& processes = kind == 1 && (flip = !flip) ? after.processes : input.processes;
        benchmark::DoNotOptimize(counter->count(input.entries, processes).data());
    }
    state.counters["processes"] = double(input.processes.names.size());
}

// Counting and reading every entry into the state the file tells, at checks
// of a list already read, a process coming and going between them.
void BM_MakeState(benchmark::State& state)
{
    const auto& [input, after] = checkedList(state);
    MetricsStateMaker maker;
    bool flip = false;
    for (auto _ : state) {
        const MetricsState& made = maker.make((flip = !flip) ? after : input);
        benchmark::DoNotOptimize(made.entries.constData());
    }
}

// The whole job of a check on the writer's thread, timed on the caller from the
// update until the writer says it is done: count, state, format, write; a
// process comes and goes between checks.
void BM_CheckToFile(benchmark::State& state)
{
    const auto& [input, after] = checkedList(state);
    QTemporaryDir dir;
    MetricsTextfile writer(dir.path());
    QEventLoop loop;
    QObject::connect(&writer, &MetricsTextfile::settled, &loop, &QEventLoop::quit);
    QObject::connect(&writer, &MetricsTextfile::failed,
                     [&](const QString& why) { state.SkipWithError(why.toStdString().c_str()); });
    const auto maker = std::make_shared<MetricsStateMaker>();
    const auto update = [&](const MetricsInput& checked) {
        writer.update([&checked, maker]() -> const MetricsState& { return maker->make(checked); });
        loop.exec();
    };
    // The first check of the list reads and counts it afresh, into fresh memory.
    QElapsedTimer clock;
    clock.start();
    update(input);
    state.counters["first_ms"] = double(clock.nsecsElapsed()) / 1e6;
    bool flip = false;
    for (auto _ : state)
        update((flip = !flip) ? after : input);
    state.counters["MiB"] = double(QFile(writer.filePath()).size()) / (1 << 20);
}

// Into fresh memory each time, as formatMetrics does: every 4 KiB of the text
// is a page fault.
void BM_Format(benchmark::State& state)
{
    const MetricsState& metrics = list(state);
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray text = formatMetrics(metrics);
        bytes = text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.counters["MiB"] = double(bytes) / (1 << 20);
}

// Into the memory of the previous text, as the writer does.
void BM_FormatReused(benchmark::State& state)
{
    const MetricsState& metrics = list(state);
    MetricsFormatter formatter;
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArrayView text = formatter.format(metrics);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["MiB"] = double(bytes) / (1 << 20);
}

// One update to the file in place, timed on the caller until the writer says
// it is done; the caller's own part (the update call) and the first write
// (into fresh memory) are reported apart.
void BM_UpdateAndWrite(benchmark::State& state)
{
    const MetricsState& metrics = list(state);
    QTemporaryDir dir;
    MetricsTextfile writer(dir.path());
    QEventLoop loop;
    QObject::connect(&writer, &MetricsTextfile::settled, &loop, &QEventLoop::quit);
    QObject::connect(&writer, &MetricsTextfile::failed,
                     [&](const QString& why) { state.SkipWithError(why.toStdString().c_str()); });
    qint64 callerNs = 0;
    qint64 worstCallerNs = 0;
    QElapsedTimer clock;
    // The first write after start finds the formatter's memory fresh; the
    // iterations time the writes after it.
    clock.start();
    writer.update(metrics);
    loop.exec();
    state.counters["first_ms"] = double(clock.nsecsElapsed()) / 1e6;
    for (auto _ : state) {
        clock.start();
        writer.update(metrics);
        const qint64 spent = clock.nsecsElapsed();
        callerNs += spent;
        worstCallerNs = std::max(worstCallerNs, spent);
        loop.exec();
    }
    state.counters["caller_ms"] =
        benchmark::Counter(double(callerNs) / 1e6, benchmark::Counter::kAvgIterations);
    state.counters["caller_worst_ms"] = double(worstCallerNs) / 1e6;
    state.counters["MiB"] = double(QFile(writer.filePath()).size()) / (1 << 20);
}

// The same number of bytes, made beforehand, put in place as simply as it
// can be done safely: one write, fsync, rename, fsync of the folder.
void BM_FloorOneWriteAndRename(benchmark::State& state)
{
    const QByteArray bytes = formatMetrics(list(state));
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray target = folder + "/floor.prom";
    const QByteArray temporary = folder + "/floor.prom.tmp";
    for (auto _ : state) {
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() ||
            ::fsync(fd) != 0 || ::close(fd) != 0 ||
            ::rename(temporary.constData(), target.constData()) != 0) {
            state.SkipWithError("cannot write the floor's file");
            break;
        }
        const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(dirFd);
        ::close(dirFd);
    }
    state.counters["MiB"] = double(bytes.size()) / (1 << 20);
}

// Arguments: 0 the typical list, 1 names that are whole command lines.
BENCHMARK(BM_Format)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatReused)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateAndWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Second argument: 0 a list new to the counter, 1 a process more, 2 the same processes.
BENCHMARK(BM_CountMatches)->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeState)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckToFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorOneWriteAndRename)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
