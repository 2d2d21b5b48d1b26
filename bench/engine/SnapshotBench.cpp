// One process snapshot beside the floor (a bare /proc scan that reads only
// each exe link) and beside the command-line tools people use for the same.
// The snapshot and the floor run twice: on whatever the machine happens to
// run, and with a crowd of idle processes started to bring it to about 2,000
// under a few hundred names, the load of a busy desktop. The snapshot also
// reports its time over the floor's, taken in turns so both see the same load.
#include "ProcessSnapshot.h"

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
        const std::string parent = std::to_string(::getpid());
        while (m_pids.size() < count) {
            const std::string& program = m_programs[m_pids.size() % m_programs.size()];
            const char* const argv[] = {program.c_str(), parent.c_str(), nullptr};
            pid_t pid = 0;
            if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char* const*>(argv),
                              environ) != 0)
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

        static const char* const Parts[] = {"ka", "lo",  "re", "mi",  "tu", "sen", "dar", "vo", "pix", "gle",
                                            "nu", "zor", "ba", "qui", "fe", "wy",  "do",  "ha", "cel", "tri"};
        static const char* const Suffixes[] = {"", "", "d", "-bin", ".sh", "-helper", "2"};
        std::mt19937 random(20261217);
        std::set<std::string> names;
        while (names.size() < 300) {
            std::string name;
            for (int i = 2 + int(random() % 3); i > 0; --i)
                name += Parts[random() % std::size(Parts)];
            names.insert(name + Suffixes[random() % std::size(Suffixes)]);
        }
        for (const std::string& name : names) {
            const std::string path = m_dir + "/" + name;
            if (::link(idle.c_str(), path.c_str()) != 0)
                return false;
            m_programs.push_back(path);
        }
        return true;
    }

    std::string m_dir;
    std::vector<std::string> m_programs;
    std::vector<pid_t> m_pids;
};

Crowd& crowd()
{
    static Crowd crowd;
    return crowd;
}

// Zero runs on the machine as it is; otherwise the crowd makes up the
// difference to that many processes, counted once when it first starts.
bool runWith(benchmark::State& state, int total)
{
    if (total == 0) {
        crowd().resize(0);
        return true;
    }
    if (crowd().size() > 0)
        return true;
    if (!crowd().resize(size_t(std::max(0, total - bareScan())))) {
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
// The crowd is gone again from here on. The work is done in a child, so
// only the time on the wall says what it costs.
BENCHMARK(BM_PgrepExact)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PsComm)->UseRealTime()->Unit(benchmark::kMicrosecond);
