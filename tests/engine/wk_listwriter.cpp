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
#include "ListGenerations.h"
#include "WatchListFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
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
