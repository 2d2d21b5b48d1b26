// One check pass over E entries against a busy desktop's process list
// (about 2,000 processes, 1,500 distinct names around ten characters).
// Half the entries are exact, half partial, and only the last one is met,
// so the whole list is examined. The plain walk is the reference the fast
// pass is tested against; it shows what indexing the names saves.
//
// The *CommandLines benchmarks give each process a command line as a script
// or service has one (interpreter, script path, a few arguments: 50 to 300
// characters), and make a third of the entries Command Line entries.
#include "bench/common/ServiceCommandLine.h"
#include "engine/CheckPass.h"
#include "engine/WatchEntry.h"
#include "engine/WatchList.h"
#include "engine/WatchListFile.h"
#include "tests/engine/PlainWalk.h"

#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <climits>
#include <random>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

using namespace wardkeep;

namespace {

QString word(QRandomGenerator& random, int syllables)
{
    QString text;
    for (int i = 0; i < syllables; ++i)
        text += QLatin1String(bench::Syllables[random.bounded(int(std::size(bench::Syllables)))]);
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
    runPass(state, [](const QStringList& e, const QStringList& p) { return plainWalk(e, p); });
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

// Interpreter, script and arguments, as ps shows a service.
QString commandLine(std::mt19937& random, const QString& script)
{
    const std::vector<std::string> arguments =
        bench::serviceCommandLine(random, bench::interpreterName(random), script.toStdString());
    QStringList line;
    for (const std::string& argument : arguments)
        line.append(QString::fromStdString(argument));
    return line.join(u' ');
}

struct CommandLineFixture
{
    ProcessTable processes;
    QStringList entries;
};

// 2,000 processes, 1,500 distinct scripts; entries in thirds: exact names,
// partial names, command line pieces. None is met but the last.
CommandLineFixture makeCommandLineFixture(int entryCount)
{
    QRandomGenerator random(20261218);
    static const char* const Kinds[] = {".py", ".js", ".jar", ".sh", "_server.py", "-worker.rb"};
    QStringList scripts;
    while (scripts.size() < 1500) {
        const QString script = word(random, 2 + random.bounded(3)) + QLatin1String(Kinds[random.bounded(6)]);
        if (!scripts.contains(script))
            scripts.append(script);
    }
    const Fixture names = makeFixture(1);
    std::mt19937 lineRandom(20261218);
    std::vector<std::pair<QString, QString>> rows;
    for (int i = 0; i < 2000; ++i) {
        const QString& script = scripts[i < scripts.size() ? i : random.bounded(int(scripts.size()))];
        rows.emplace_back(names.processes[i % names.processes.size()], commandLine(lineRandom, script));
    }
    std::sort(rows.begin(), rows.end());
    CommandLineFixture f;
    for (auto& [name, line] : rows) {
        f.processes.names.append(name);
        f.processes.commandLines.append(line);
    }

    const Fixture others = makeFixture(entryCount);
    for (int i = 0; i + 1 < entryCount; ++i) {
        if (i % 3 != 2) {
            f.entries.append(others.entries[i]);
            continue;
        }
        // Half name a running script (and its "not found" holds), half one
        // that does not run (and its "found" does not).
        if (i % 2 == 0)
            f.entries.append(composeWatchEntry(scripts[random.bounded(int(scripts.size()))],
                                               Condition::NotFound, MatchMode::CommandLine, ""));
        else
            f.entries.append(
                composeWatchEntry(word(random, 3) + "x.py", Condition::Found, MatchMode::CommandLine, ""));
    }
    f.entries.append(composeWatchEntry("zzzz_gone_server.py", Condition::NotFound, MatchMode::CommandLine,
                                       "/opt/Restart it"));
    WatchList list;
    list.assign(f.entries);
    f.entries = list.entries();
    return f;
}

template <typename Evaluate> void runCommandLinePass(benchmark::State& state, Evaluate evaluate)
{
    const CommandLineFixture f = makeCommandLineFixture(int(state.range(0)));
    detail::forgetListIndex();
    for (auto _ : state) {
        CheckOutcome outcome = evaluate(f.entries, f.processes);
        if (outcome.entryIndex != f.entries.size() - 1)
            state.SkipWithError("the last entry should win");
        benchmark::DoNotOptimize(outcome);
    }
    qint64 chars = 0;
    for (const QString& line : f.processes.commandLines)
        chars += line.size();
    state.counters["processes"] = double(f.processes.names.size());
    state.counters["chars"] = double(chars);
}

// Every check of an unchanged list while the same processes run. Paid once
// per list, and kept: each entry read, the automaton over the Command Line
// entries' names. Paid at every check: looking up each command line by its
// text (the names it holds were found when it was first seen; only a new
// process's command line is scanned), the lookups of the other modes, and
// the walks a short list makes before its automaton pays.
void BM_CheckPassCommandLines(benchmark::State& state)
{
    runCommandLinePass(state,
                       [](const QStringList& e, const ProcessTable& p) { return evaluateWatchList(e, p); });
}

// The first check after the list changed: it also reads every entry, builds
// the automaton and scans every command line. The difference to the one
// above is the cost paid once per list.
void BM_CheckPassCommandLinesNewList(benchmark::State& state)
{
    runCommandLinePass(state, [](const QStringList& e, const ProcessTable& p) {
        detail::forgetListIndex();
        return evaluateWatchList(e, p);
    });
}

// The figure above at its longest list, beside a floor timed in the same
// iterations, in turn with it: a walk of the same list that reads each
// entry's length and first character and nothing else, the least any pass
// over the list could do. The time is the pass's; floor_ms and ratio are
// medians over the iterations.
void BM_CheckPassCommandLinesBesideFloor(benchmark::State& state)
{
    const CommandLineFixture f = makeCommandLineFixture(int(state.range(0)));
    detail::forgetListIndex();
    using Clock = std::chrono::steady_clock;
    std::vector<double> passes;
    std::vector<double> floors;
    for (auto _ : state) {
        const auto start = Clock::now();
        CheckOutcome outcome = evaluateWatchList(f.entries, f.processes);
        const auto passed = Clock::now();
        qsizetype seen = 0;
        for (const QString& entry : f.entries)
            seen += entry.size() + (entry.isEmpty() ? 0 : entry.front().unicode());
        benchmark::DoNotOptimize(seen);
        const auto walked = Clock::now();
        if (outcome.entryIndex != f.entries.size() - 1)
            state.SkipWithError("the last entry should win");
        benchmark::DoNotOptimize(outcome);
        const double pass = std::chrono::duration<double>(passed - start).count();
        passes.push_back(pass);
        floors.push_back(std::chrono::duration<double>(walked - passed).count());
        state.SetIterationTime(pass);
    }
    const auto median = [](std::vector<double> values) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    if (passes.empty())
        return;
    state.counters["pass_ms"] = median(passes) * 1e3;
    state.counters["floor_ms"] = median(floors) * 1e3;
    state.counters["ratio"] = median(passes) / median(floors);
}

void BM_PlainWalkCommandLines(benchmark::State& state)
{
    runCommandLinePass(state, [](const QStringList& e, const ProcessTable& p) { return plainWalk(e, p); });
}

// The two ends the pass chooses between for Command Line entries: walking
// the command lines for each, and scanning them with the automaton from the
// first (the automaton kept, as at every check).
void BM_CheckPassCommandLinesWalkOnly(benchmark::State& state)
{
    runCommandLinePass(state, [](const QStringList& e, const ProcessTable& p) {
        return detail::evaluateWatchList(e, p, {-1, -1, INT_MAX});
    });
}

void BM_CheckPassCommandLinesScanOnly(benchmark::State& state)
{
    runCommandLinePass(state, [](const QStringList& e, const ProcessTable& p) {
        return detail::evaluateWatchList(e, p, {-1, -1, 0});
    });
}

// A list as users keep one: names typed as the program calls itself, in mixed
// case ("Firefox-ESR", "Webhook_Server.py"), in thirds Exact Match, Contains
// and Command Line; half name something that runs ("Not Found", so not met),
// half something that does not ("Found", not met either); only the last entry
// is met, so a check examines the whole list.
QString mixedCase(std::mt19937& random, QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool wordStart = i == 0 || !text[i - 1].isLetter();
        if (text[i].isLetter() && (wordStart ? random() % 2 == 0 : random() % 8 == 0))
            text[i] = text[i].toUpper();
    }
    return text;
}

CommandLineFixture makeRealisticFixture(int entryCount)
{
    CommandLineFixture f;
    f.processes = makeCommandLineFixture(1).processes;
    std::mt19937 random(20261219);
    const qsizetype processCount = f.processes.names.size();
    const auto running = [&] { return qsizetype(random() % quint32(processCount)); };
    // What a user would pick from a command line: the script, sometimes with its folder.
    const auto scriptOf = [&](qsizetype row) {
        const QStringList arguments = f.processes.commandLines[row].split(u' ');
        const QString path = arguments.value(1);
        const qsizetype slash = path.lastIndexOf(u'/');
        if (random() % 3 == 0) {
            const qsizetype folder = path.lastIndexOf(u'/', slash - 1);
            return path.mid(folder + 1);
        }
        return path.mid(slash + 1);
    };
    for (int i = 0; i + 1 < entryCount; ++i) {
        const bool met = random() % 2 == 0;
        QString name;
        MatchMode mode = MatchMode::Exact;
        switch (i % 3) {
        case 0:
            name = met ? f.processes.names[running()]
                       : QString::fromStdString(bench::madeUpWord(random, 3)) + QStringLiteral("-gone");
            break;
        case 1: {
            mode = MatchMode::Contains;
            // No process name holds a j.
            if (!met) {
                name = QString::fromStdString(bench::madeUpWord(random, 1)) + u'j';
                break;
            }
            const QString whole = f.processes.names[running()];
            const qsizetype length = std::min<qsizetype>(whole.size(), 4 + qsizetype(random() % 6));
            name = whole.mid(qsizetype(random() % quint32(whole.size() - length + 1)), length);
            break;
        }
        default:
            mode = MatchMode::CommandLine;
            name = met ? scriptOf(running())
                       : QString::fromStdString(bench::madeUpWord(random, 3)) + QStringLiteral("_gone.py");
            break;
        }
        // "Not Found" of something running holds no alert, nor "Found" of
        // something that is not.
        f.entries.append(composeWatchEntry(mixedCase(random, name),
                                           met ? Condition::NotFound : Condition::Found, mode,
                                           random() % 10 == 0 ? QStringLiteral("/opt/Tools/Restart") : ""));
    }
    f.entries.append(composeWatchEntry("Zzzz_Gone_Server.py", Condition::NotFound, MatchMode::CommandLine,
                                       "/opt/Restart it"));
    WatchList list;
    list.assign(f.entries);
    // Held as the program holds a list it read from Data.txt: each entry made
    // in list order, as the file is read, not in the order they were drawn.
    f.entries = parseWatchListBytes(watchListFileBytes(list.entries()));
    return f;
}

// The first check of a list: at start-up, or after the list changed (an Add,
// a Remove, an edit on disk). Everything the pass keeps per list is made
// here: each entry read, and whatever lookups the list's length calls for.
// Before each, what the last one kept is dropped and the C library hands
// every free page back to the system, so that the check's memory is new to
// the process, as at a real first check: a page the kernel hands out for the
// first time costs microseconds (tens of them on a virtual machine), and a
// pass that fills megabytes of new tables pays more for them than for its
// work. The list is then checked again (later_ms: what every check after the
// first costs).
//
// Beside it, in the same iterations, two floors: a walk of the list that
// reads each entry's length and first character (the least any pass over
// the list could do), and one lower-casing of every command line into new
// strings (the least a check with a Command Line entry that is not met early
// does). The time is the first check's; the counters are medians over the
// iterations, and ratio is the first check over the two floors together.
long minorFaults()
{
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// What made a first check slow once: a long list of partial names that share
// little (each of a dozen to two dozen characters drawn from forty), none met
// but the last entry, an Exact Match one.
CommandLineFixture makeScatteredNamesFixture(int entryCount)
{
    CommandLineFixture f;
    f.processes = makeCommandLineFixture(1).processes;
    std::mt19937 random(20261220);
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789-_.:");
    for (int i = 0; i + 1 < entryCount; ++i) {
        QString name;
        const int length = 12 + int(random() % 13);
        for (int k = 0; k < length; ++k)
            name += alphabet[int(random() % alphabet.size())];
        // No process name holds a tilde.
        name += u'~';
        f.entries.append(composeWatchEntry(name, Condition::Found, MatchMode::Contains, ""));
    }
    f.entries.append(composeWatchEntry("Zzzz_Gone_Server.py", Condition::NotFound, MatchMode::Exact, ""));
    WatchList list;
    list.assign(f.entries);
    f.entries = parseWatchListBytes(watchListFileBytes(list.entries()));
    return f;
}

// The list bench/ui/bench_startup.py writes when it checks at start-up: names
// of about ten characters (entries of about fifty bytes), four in five Exact
// Match and the rest Contains; a third name running programs and are "Not
// Found", the others name none and are "Found", so none is met but the last.
CommandLineFixture makeStartUpFixture(int entryCount)
{
    CommandLineFixture f;
    f.processes = makeCommandLineFixture(1).processes;
    std::mt19937 random(20261221);
    for (int i = 0; i + 1 < entryCount; ++i) {
        const bool running = i % 3 == 0;
        const QString name = running
                                 ? f.processes.names[qsizetype(random() % quint32(f.processes.names.size()))]
                                 : QStringLiteral("proc%1.bin").arg(i);
        const bool contains = running && random() % 5 == 0;
        f.entries.append(composeWatchEntry(name, running ? Condition::NotFound : Condition::Found,
                                           contains ? MatchMode::Contains : MatchMode::Exact, ""));
    }
    f.entries.append(composeWatchEntry("zzzz-gone", Condition::NotFound, MatchMode::Exact, ""));
    WatchList list;
    list.assign(f.entries);
    f.entries = parseWatchListBytes(watchListFileBytes(list.entries()));
    return f;
}

CommandLineFixture makeFirstCheckFixture(int entryCount, int kind)
{
    switch (kind) {
    case 1:
        return makeScatteredNamesFixture(entryCount);
    case 2:
        return makeStartUpFixture(entryCount);
    default:
        return makeRealisticFixture(entryCount);
    }
}

void BM_FirstCheckBesideFloor(benchmark::State& state)
{
    const CommandLineFixture f = makeFirstCheckFixture(int(state.range(0)), int(state.range(1)));
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    std::vector<double> passes;
    std::vector<double> laters;
    std::vector<double> floors;
    std::vector<double> lines;
    std::vector<double> faults;
    std::string failure;
    for (auto _ : state) {
        detail::forgetListIndex();
        ::malloc_trim(0);
        const long faultsBefore = minorFaults();
        const auto start = Clock::now();
        CheckOutcome outcome = evaluateWatchList(f.entries, f.processes);
        const auto passed = Clock::now();
        faults.push_back(double(minorFaults() - faultsBefore));
        qsizetype seen = 0;
        for (const QString& entry : f.entries)
            seen += entry.size() + (entry.isEmpty() ? 0 : entry.front().unicode());
        benchmark::DoNotOptimize(seen);
        const auto walked = Clock::now();
        for (const QString& line : f.processes.commandLines) {
            const QString lowered = line.toLower();
            benchmark::DoNotOptimize(lowered.constData());
        }
        const auto lowered = Clock::now();
        const CheckOutcome again = evaluateWatchList(f.entries, f.processes);
        const auto checkedAgain = Clock::now();
        if (outcome.entryIndex != f.entries.size() - 1 || again.entryIndex != outcome.entryIndex) {
            failure = "the last entry should win, not " + outcome.currentEntry.toStdString();
            state.SkipWithError(failure.c_str());
            break;
        }
        benchmark::DoNotOptimize(outcome);
        passes.push_back(since(start, passed));
        floors.push_back(since(passed, walked));
        lines.push_back(since(walked, lowered));
        laters.push_back(since(lowered, checkedAgain));
        state.SetIterationTime(passes.back());
    }
    const auto median = [](std::vector<double> values) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    if (passes.empty())
        return;
    state.counters["pass_ms"] = median(passes) * 1e3;
    state.counters["later_ms"] = median(laters) * 1e3;
    state.counters["floor_ms"] = median(floors) * 1e3;
    state.counters["lines_ms"] = median(lines) * 1e3;
    state.counters["ratio"] = median(passes) / (median(floors) + median(lines));
    // Pages the first check touched for the first time.
    state.counters["new_pages"] = median(faults);
}

// What the exit watch asks of the same list and processes between checks:
// which processes each "Not Found" entry finds (half the entries find some).
// It must cost no more than the pass beside it (BM_CheckPass).
void BM_NotFoundMatches(benchmark::State& state)
{
    const Fixture f = makeFixture(int(state.range(0)));
    ProcessTable table{f.processes, {}, {}};
    for (qsizetype i = 0; i < f.processes.size(); ++i)
        table.pids.append(1000 + i);
    // The list as checks have left it: its index is built.
    evaluateWatchList(f.entries, f.processes);
    qsizetype groups = 0;
    for (auto _ : state) {
        const QList<EntryMatches> found = notFoundMatches(f.entries, table, int(state.range(1)));
        groups = found.size();
        benchmark::DoNotOptimize(found.constData());
    }
    state.counters["groups"] = double(groups);
}

void BM_NotFoundMatchesCommandLines(benchmark::State& state)
{
    const CommandLineFixture f = makeCommandLineFixture(int(state.range(0)));
    evaluateWatchList(f.entries, f.processes);
    qsizetype groups = 0;
    for (auto _ : state) {
        const QList<EntryMatches> found = notFoundMatches(f.entries, f.processes, int(state.range(1)));
        groups = found.size();
        benchmark::DoNotOptimize(found.constData());
    }
    state.counters["groups"] = double(groups);
}

void matchCounts(benchmark::internal::Benchmark* b)
{
    // Every group, and as many as the watch's cap of 512 handles takes.
    for (int entries : {1000, 30000}) {
        b->Args({entries, INT_MAX});
        b->Args({entries, 512});
    }
    b->Unit(benchmark::kMillisecond);
}

// What the window's preview asks after each keystroke, at 2,000 processes.
void BM_PreviewMarking(benchmark::State& state)
{
    const CommandLineFixture f = makeCommandLineFixture(1);
    const MatchMode mode = MatchMode(state.range(0));
    qsizetype marked = 0;
    for (auto _ : state) {
        const QList<int> rows = processesMatching(QStringLiteral("server.py"), mode, f.processes);
        marked = rows.size();
        benchmark::DoNotOptimize(rows.constData());
    }
    state.counters["marked"] = double(marked);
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
BENCHMARK(BM_CheckPassCommandLines)->Apply(entryCounts);
BENCHMARK(BM_CheckPassCommandLinesNewList)->Apply(entryCounts);
BENCHMARK(BM_CheckPassCommandLinesWalkOnly)->Apply(entryCounts);
BENCHMARK(BM_CheckPassCommandLinesScanOnly)->Apply(entryCounts);
// Second argument: 0 a list as users keep one, 1 scattered partial names,
// 2 the start-up benchmark's list.
BENCHMARK(BM_FirstCheckBesideFloor)
    ->ArgsProduct({{100, 1000, 3000, 10000, 20000, 30000, WatchList::MaxEntries}, {0}})
    ->ArgsProduct({{3000, 10000, 30000}, {1}})
    ->ArgsProduct({{1000, 10000, 30000, WatchList::MaxEntries}, {2}})
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckPassCommandLinesBesideFloor)->Arg(30000)->UseManualTime()->Unit(benchmark::kMillisecond);
// Seconds a pass at the longest lists: one pass is enough to tell.
BENCHMARK(BM_PlainWalkCommandLines)->Apply(entryCounts)->Iterations(1);
BENCHMARK(BM_NotFoundMatches)->Apply(matchCounts);
BENCHMARK(BM_NotFoundMatchesCommandLines)->Apply(matchCounts);
BENCHMARK(BM_PreviewMarking)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
