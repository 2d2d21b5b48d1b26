#include "engine/ProcessExitWatch.h"

#include "engine/CheckPass.h"
#include "engine/ProcessSnapshot.h"

namespace wardkeep {

int watchNotFoundEntries(ProcessExitWatch& watch, const QStringList& entries, const ProcessTable& processes,
                         qint64 seenAfter, ProcessExitWatch::Renewal renewal,
                         const QList<ProcessExitWatch::Group>& more)
{
    // The processes started just now come first: they are what was missing.
    QList<ProcessExitWatch::Group> groups = more;
    for (const EntryMatches& matches : notFoundMatches(entries, processes, watch.cap())) {
        ProcessExitWatch::Group group;
        group.seenAfter = seenAfter;
        group.pids.reserve(matches.rows.size());
        // A table without process IDs gives -1, which the watch leaves out.
        for (int row : matches.rows)
            group.pids.append(processes.pids.value(row, -1));
        groups.append(std::move(group));
    }
    return watch.watch(groups, renewal);
}

} // namespace wardkeep
