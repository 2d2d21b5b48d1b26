// One process snapshot beside the floor (a bare /proc scan that reads only
// each exe link) and beside the command-line tools people use for the same.
// The snapshot and the floor run twice: on whatever the machine happens to
// run, and with a crowd of idle processes started to bring it to about 2,000
// under a few hundred names, the load of a busy desktop. The snapshot also
// reports its time over the floor's, taken in turns so both see the same load.
//
// The crowd runs with command lines as scripts and services have them
// (ServiceCommandLine.h: interpreter, script path, a few arguments, 50 to
// 300 bytes, in mixed case). A snapshot
// that reads them has its own floor: the bare scan that also opens, reads
// and closes each command line.
#include "engine/CheckPass.h"
#include "engine/ProcessSnapshot.h"
#include "bench/common/ServiceCommandLine.h"
#include "engine/WatchEntry.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <limits.h>
#include <random>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

int bareScan()
{
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr)
        return -1;
    const int fd = ::dirfd(dir);
    char link[NAME_MAX + 16];
    char target[PATH_MAX];
    int found = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::snprintf(link, sizeof link, "%s/exe", entry->d_name);
        if (::readlinkat(fd, link, target, sizeof target) > 0)
            ++found;
    }
    ::closedir(dir);
    return found;
}

// The exe link and the first 4 KiB of the command line of every process.
int bareScanWithCommandLines()
{
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr)
        return -1;
    const int fd = ::dirfd(dir);
    char path[NAME_MAX + 16];
    char target[PATH_MAX];
    char arguments[4096];
    int found = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::snprintf(path, sizeof path, "%s/exe", entry->d_name);
        if (::readlinkat(fd, path, target, sizeof target) <= 0)
            continue;
        std::snprintf(path, sizeof path, "%s/cmdline", entry->d_name);
        const int file = ::openat(fd, path, O_RDONLY | O_CLOEXEC);
        if (file < 0)
            continue;
        if (::read(file, arguments, sizeof arguments) > 0)
            ++found;
        ::close(file);
    }
    ::closedir(dir);
    return found;
}

// Idle processes under a few hundred names: hard links to one copy of the
// idle program, so that each process's exe link carries its own name. Every
// process is killed and reaped when the crowd shrinks and when the program
// ends; one the program leaves behind by dying ends itself.
class Crowd
{
public:
    ~Crowd()
    {
        resize(0);
        if (!m_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
        }
    }

    size_t size() const { return m_pids.size(); }

    // False when not all of them could be started; those that were stay.
    bool resize(size_t count)
    {
        while (m_pids.size() > count) {
            ::kill(m_pids.back(), SIGKILL);
            ::waitpid(m_pids.back(), nullptr, 0);
            m_pids.pop_back();
        }
        if (m_pids.size() == count)
            return true;
        if (m_programs.empty() && !prepare())
            return false;
        const std::string parent = "WK_IDLE_PARENT=" + std::to_string(::getpid());
        std::vector<char*> environment;
        environment.push_back(const_cast<char*>(parent.c_str()));
        for (char** variable = environ; *variable != nullptr; ++variable)
            environment.push_back(*variable);
        environment.push_back(nullptr);
        while (m_pids.size() < count) {
            const size_t at = m_pids.size();
            const std::string& program = m_programs[at % m_programs.size()];
            const std::vector<std::string>& line = m_commandLines[at % m_commandLines.size()];
            std::vector<char*> argv;
            for (const std::string& argument : line)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            pid_t pid = 0;
            if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environment.data()) != 0)
                return false;
            m_pids.push_back(pid);
        }
        return true;
    }

private:
    bool prepare()
    {
        char dir[] = "/tmp/wk-crowd-XXXXXX";
        if (::mkdtemp(dir) == nullptr)
            return false;
        m_dir = dir;
        const std::filesystem::path idle = m_dir / std::filesystem::path("idle");
        std::error_code error;
        if (!std::filesystem::copy_file(WK_IDLE, idle, error))
            return false;

        static const char* const Suffixes[] = {"", "", "d", "-bin", ".sh", "-helper", "2"};
        std::mt19937 random(20261217);
        std::set<std::string> names;
        while (names.size() < 300) {
            const std::string name = wardkeep::bench::madeUpWord(random, 2 + int(random() % 3));
            names.insert(name + Suffixes[random() % std::size(Suffixes)]);
        }
        for (const std::string& name : names) {
            const std::string path = m_dir + "/" + name;
            if (::link(idle.c_str(), path.c_str()) != 0)
                return false;
            m_programs.push_back(path);
        }

        for (int i = 0; i < 1500; ++i) {
            const std::string interpreter = wardkeep::bench::interpreterName(random);
            m_commandLines.push_back(wardkeep::bench::serviceCommandLine(
                random, interpreter, wardkeep::bench::scriptName(random)));
        }
        return true;
    }

    std::string m_dir;
    std::vector<std::string> m_programs;
    std::vector<std::vector<std::string>> m_commandLines;
    std::vector<pid_t> m_pids;
};

Crowd& crowd()
{
    static Crowd crowd;
    return crowd;
}

// Zero runs on the machine as it is; otherwise the crowd makes up the
// difference to that many processes, counted each time the total changes.
bool runWith(benchmark::State& state, int total)
{
    static int current = 0;
    if (total == 0) {
        crowd().resize(0);
        current = 0;
        return true;
    }
    if (current == total)
        return true;
    current = total;
    const int others = bareScan() - int(crowd().size());
    if (!crowd().resize(size_t(std::max(0, total - others)))) {
        current = 0;
        crowd().resize(0);
        state.SkipWithError("could not start the idle processes");
        return false;
    }
    return true;
}

void runQuietly(const char* const* argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_Snapshot(benchmark::State& state, int processes)
{
    if (!runWith(state, processes))
        return;
    using Clock = std::chrono::steady_clock;
    QStringList list;
    Clock::duration snapshot{};
    Clock::duration bare{};
    for (auto _ : state) {
        const auto start = Clock::now();
        wardkeep::enumerateProcesses(wardkeep::systemProcessSource(), list);
        benchmark::DoNotOptimize(list.data());
        const auto end = Clock::now();
        snapshot += end - start;

        state.PauseTiming();
        const auto bareStart = Clock::now();
        benchmark::DoNotOptimize(bareScan());
        bare += Clock::now() - bareStart;
        state.ResumeTiming();
    }
    state.counters["processes"] = double(list.size());
    state.counters["x_bare_scan"] = bare.count() > 0 ? double(snapshot.count()) / double(bare.count()) : 0.0;
}

// Command lines read, against both floors, each taken in turns with it.
void BM_SnapshotCommandLines(benchmark::State& state, int processes)
{
    if (!runWith(state, processes))
        return;
    using Clock = std::chrono::steady_clock;
    wardkeep::ProcessTable table;
    Clock::duration snapshot{};
    Clock::duration floor{};
    Clock::duration bare{};
    for (auto _ : state) {
        const auto start = Clock::now();
        wardkeep::enumerateProcesses(wardkeep::systemProcessSource(), wardkeep::CommandLines::Read, table);
        benchmark::DoNotOptimize(table.commandLines.data());
        snapshot += Clock::now() - start;

        state.PauseTiming();
        const auto floorStart = Clock::now();
        benchmark::DoNotOptimize(bareScanWithCommandLines());
        const auto bareStart = Clock::now();
        benchmark::DoNotOptimize(bareScan());
        bare += Clock::now() - bareStart;
        floor += bareStart - floorStart;
        state.ResumeTiming();
    }
    qint64 bytes = 0;
    for (const QString& line : table.commandLines)
        bytes += line.toLocal8Bit().size();
    state.counters["processes"] = double(table.names.size());
    state.counters["bytes_per_line"] =
        table.names.isEmpty() ? 0.0 : double(bytes) / double(table.names.size());
    state.counters["x_floor"] = floor.count() > 0 ? double(snapshot.count()) / double(floor.count()) : 0.0;
    state.counters["x_bare_scan"] = bare.count() > 0 ? double(snapshot.count()) / double(bare.count()) : 0.0;
    state.counters["floor_x_bare_scan"] =
        bare.count() > 0 ? double(floor.count()) / double(bare.count()) : 0.0;
}

// The snapshot a check takes for a list without Command Line entries,
// asking the list first, as checkRun does.
void BM_SnapshotForPlainList(benchmark::State& state, int processes)
{
    if (!runWith(state, processes))
        return;
    using Clock = std::chrono::steady_clock;
    QStringList entries;
    for (int i = 0; i < 100; ++i) {
        entries.append(wardkeep::composeWatchEntry(
            QStringLiteral("tool%1").arg(i), wardkeep::Condition::NotFound,
            i % 2 ? wardkeep::MatchMode::Exact : wardkeep::MatchMode::Contains, QString()));
    }
    wardkeep::ProcessTable table;
    Clock::duration snapshot{};
    Clock::duration bare{};
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto commandLines = wardkeep::readsCommandLines(entries) ? wardkeep::CommandLines::Read
                                                                       : wardkeep::CommandLines::Skip;
        wardkeep::enumerateProcesses(wardkeep::systemProcessSource(), commandLines, table);
        benchmark::DoNotOptimize(table.names.data());
        snapshot += Clock::now() - start;

        state.PauseTiming();
        const auto bareStart = Clock::now();
        benchmark::DoNotOptimize(bareScan());
        bare += Clock::now() - bareStart;
        state.ResumeTiming();
    }
    state.counters["processes"] = double(table.names.size());
    state.counters["x_bare_scan"] = bare.count() > 0 ? double(snapshot.count()) / double(bare.count()) : 0.0;
}

void BM_BareProcScanWithCommandLines(benchmark::State& state, int processes)
{
    if (!runWith(state, processes))
        return;
    int found = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(found = bareScanWithCommandLines());
    state.counters["processes"] = found;
}

void BM_BareProcScan(benchmark::State& state, int processes)
{
    if (!runWith(state, processes))
        return;
    int found = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(found = bareScan());
    state.counters["processes"] = found;
}

void BM_PgrepExact(benchmark::State& state)
{
    crowd().resize(0);
    static const char* const argv[] = {"pgrep", "-x", "init", nullptr};
    for (auto _ : state)
        runQuietly(argv);
}

void BM_PsComm(benchmark::State& state)
{
    crowd().resize(0);
    static const char* const argv[] = {"ps", "-e", "-o", "comm=", nullptr};
    for (auto _ : state)
        runQuietly(argv);
}

} // namespace

BENCHMARK_CAPTURE(BM_Snapshot, machine, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BareProcScan, machine, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Snapshot, 2000_processes, 2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BareProcScan, 2000_processes, 2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SnapshotForPlainList, 2000_processes, 2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SnapshotCommandLines, 2000_processes, 2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BareProcScanWithCommandLines, 2000_processes, 2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Snapshot, 10000_processes, 10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SnapshotCommandLines, 10000_processes, 10000)->Unit(benchmark::kMicrosecond);
// The crowd is gone again from here on. The work is done in a child, so
// only the time on the wall says what it costs.
BENCHMARK(BM_PgrepExact)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PsComm)->UseRealTime()->Unit(benchmark::kMicrosecond);
