// Writes Data.txt in DIR the way the program does.
//
//   wk_listwriter DIR [FIRST]      rewrites it over and over, generation after
//                                  generation from FIRST (default 1), until
//                                  killed. The list of generation g is a
//                                  function of g, so a reader can tell from the
//                                  file alone whether it holds one whole list.
//   wk_listwriter --once DIR ENTRY...
//                                  writes that list once; on failure prints
//                                  "step N" and exits 1.
//   wk_listwriter --add DIR PREFIX COUNT
//                                  as the window's Add does, with no pause:
//                                  loads the list, prints "ready", waits for a
//                                  line on its input, then adds the entries
//                                  PREFIX0 .. PREFIX<COUNT-1> one by one, each
//                                  written at once through the merge.
#include "engine/WatchListFile.h"
#include "engine/WatchListSync.h"
#include "tests/engine/ListGenerations.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int addEntries(const QString& directory, const QString& prefix, int count)
{
    wardkeep::WatchListSync list(directory, {});
    // Adds back to back, without the window's pause, hold the folder's lock
    // nearly all the time; on a busy machine the other writer can miss every
    // free moment for longer than the window's few seconds. What is tested
    // here is that no add is lost, not how long a turn takes.
    list.writer().setLockTimeout(std::chrono::seconds(60));
    if (const auto problem = list.load().problem) {
        std::fprintf(stderr, "%s\n", qPrintable(*problem));
        return 1;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 2;
    for (int i = 0; i < count; ++i) {
        const auto edit =
            list.add(prefix + QString::number(i), wardkeep::Condition::Found, wardkeep::MatchMode::Exact, {});
        if (edit.refusal) {
            std::fprintf(stderr, "%s\n", qPrintable(*edit.refusal));
            return 1;
        }
        const auto outcome = list.save();
        if (outcome.failure || outcome.problem) {
            std::fprintf(stderr, "%s\n",
                         qPrintable(outcome.failure ? outcome.failure->description : *outcome.problem));
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--add") == 0)
        return addEntries(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                          std::atoi(argv[4]));
    if (argc >= 3 && std::strcmp(argv[1], "--once") == 0) {
        QStringList entries;
        for (int i = 3; i < argc; ++i)
            entries << QString::fromLocal8Bit(argv[i]);
        wardkeep::WatchListWriter writer(QString::fromLocal8Bit(argv[2]), {});
        if (auto failure = writer.write(entries)) {
            std::printf("step %d\n", failure->step);
            std::fprintf(stderr, "%s\n", qPrintable(failure->description));
            return 1;
        }
        return 0;
    }
    if (argc != 2 && argc != 3)
        return 2;
    wardkeep::WatchListWriter writer(QString::fromLocal8Bit(argv[1]), {});
    const int first = argc == 3 ? std::atoi(argv[2]) : 1;
    for (int generation = first;; ++generation) {
        if (auto failure = writer.write(listOfGeneration(generation))) {
            std::fprintf(stderr, "%s\n", qPrintable(failure->description));
            return 1;
        }
        // Tell the test the loop is running, so its kill lands inside it.
        if (generation == first) {
            std::fputs("writing\n", stdout);
            std::fflush(stdout);
        }
    }
}
