/*
 * Lets a source get by with snapshot() alone: its names become records, and NotOffered from
 * snapshotRaw sends enumerateProcesses on to those slower calls.
 */
#include "engine/ProcessSource.h"

namespace wardkeep {

bool ProcessSource::snapshotRecords(QList<ProcessRecord>& processes, CommandLines)
{
    QStringList names;
    if (!snapshot(names))
        return false;
    // Appends after records already in the list, which a failed snapshot leaves untouched.
    processes.reserve(processes.size() + names.size());
    for (QString& name : names)
        processes.append({std::move(name), QString(), -1});
    return true;
}

ProcessSource::RawSnapshot ProcessSource::snapshotRaw(RawProcessList&, CommandLines)
{
    return RawSnapshot::NotOffered;
}

ProcessSource::ProcessRead ProcessSource::readProcess(qint64, ProcessRecord&, CommandLines)
{
    return ProcessRead::NotOffered;
}

} // namespace wardkeep
