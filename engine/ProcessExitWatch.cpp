#include "engine/ProcessExitWatch.h"

#include "engine/CheckPass.h"
#include "engine/ProcessSnapshot.h"

namespace wardkeep {

int watchNotFoundEntries(ProcessExitWatch& watch, const QStringList& entries, const ProcessTable& processes,
                         qint64 seenAfter)
{
    QList<QList<qint64>> groups;
    for (const EntryMatches& matches : notFoundMatches(entries, processes)) {
        QList<qint64> pids;
        pids.reserve(matches.rows.size());
        // A table without process IDs gives -1, which the watch leaves out.
        for (int row : matches.rows)
            pids.append(processes.pids.value(row, -1));
        groups.append(std::move(pids));
    }
    return watch.watch(groups, seenAfter);
}

} // namespace wardkeep
