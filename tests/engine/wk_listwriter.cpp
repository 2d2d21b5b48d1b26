// Rewrites Data.txt in DIR over and over, generation after generation, until
// killed. The list of generation g is wk_listwriter's own function of g, so a
// reader can tell from the file alone whether it holds one whole list.
#include "ListGenerations.h"
#include "WatchListFile.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    wardkeep::WatchListWriter writer(QString::fromLocal8Bit(argv[1]), {});
    for (int generation = 1;; ++generation) {
        if (auto failure = writer.write(listOfGeneration(generation))) {
            std::fprintf(stderr, "%s\n", qPrintable(failure->description));
            return 1;
        }
        // Tell the test the loop is running, so its kill lands inside it.
        if (generation == 1) {
            std::fputs("writing\n", stdout);
            std::fflush(stdout);
        }
    }
}
