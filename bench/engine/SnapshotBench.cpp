// One process snapshot beside the floor (a bare /proc scan that reads only
// each exe link) and beside the command-line tools people use for the same.
#include "ProcessSnapshot.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

void BM_Snapshot(benchmark::State& state)
{
    QStringList list;
    for (auto _ : state) {
        wardkeep::enumerateProcesses(wardkeep::systemProcessSource(), list);
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["processes"] = double(list.size());
}

void BM_BareProcScan(benchmark::State& state)
{
    int found = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(found = bareScan());
    state.counters["processes"] = found;
}

void BM_PgrepExact(benchmark::State& state)
{
    static const char* const argv[] = {"pgrep", "-x", "init", nullptr};
    for (auto _ : state)
        runQuietly(argv);
}

void BM_PsComm(benchmark::State& state)
{
    static const char* const argv[] = {"ps", "-e", "-o", "comm=", nullptr};
    for (auto _ : state)
        runQuietly(argv);
}

} // namespace

BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareProcScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PgrepExact)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PsComm)->Unit(benchmark::kMicrosecond);
