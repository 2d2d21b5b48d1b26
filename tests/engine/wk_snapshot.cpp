// Prints the process snapshot, one name a line; with the argument "lines", the
// names of the snapshot that reads command lines too, as a list with a Command
// Line entry takes it. Started as another user, it shows what that user's
// snapshot holds of processes it may not look into.
#include "engine/ProcessSnapshot.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    QStringList names;
    if (argc > 1 && std::strcmp(argv[1], "lines") == 0) {
        wardkeep::ProcessTable table;
        if (!wardkeep::enumerateProcesses(wardkeep::systemProcessSource(), wardkeep::CommandLines::Read,
                                          table))
            return 1;
        names = table.names;
    } else if (!wardkeep::enumerateProcesses(wardkeep::systemProcessSource(), names)) {
        return 1;
    }
    for (const QString& name : names) {
        std::fputs(name.toLocal8Bit().constData(), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}
