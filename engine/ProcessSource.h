#pragma once

#include "engine/RawProcessList.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace wardkeep {

// One running process as the system shows it.
struct ProcessRecord
{
    // The executable file name, or a path to it.
    QString name;
    // The arguments joined by single blanks, at most the first 4 KiB of them;
    // empty when none could be read (a kernel thread, a hidden process) or
    // none were asked for.
    QString commandLine;
    // The process ID; -1 when the source cannot tell it.
    qint64 pid = -1;
};

// Whether a snapshot also reads every process's command line. Reading them
// costs more than the rest of the snapshot together, so only lists that match
// in command lines ask for it.
enum class CommandLines { Skip, Read };

// Where the running processes come from. Each operating system has one
// implementation in a file of its own; tests may hand in their own.
class ProcessSource
{
public:
    virtual ~ProcessSource() = default;

    // Fills names with the executable file name, or a path to it, of every
    // running process that can be read, one per process, in any order.
    // Returns false only when no snapshot could be taken at all.
    virtual bool snapshot(QStringList& names) = 0;

    // The same processes, each with its process ID and, when asked, its
    // command line. A source that cannot read command lines leaves them
    // empty, which the check takes as "none readable", and one that cannot
    // tell process IDs leaves them at -1; this default does both.
    virtual bool snapshotRecords(QList<ProcessRecord>& processes, CommandLines commandLines);

    // What snapshotRecords gives, as the bytes read, for a source that reads
    // bytes: the snapshot then makes far fewer strings. A source that does
    // not offers none, and the snapshot asks snapshot() or snapshotRecords().
    enum class RawSnapshot { Taken, Failed, NotOffered };
    virtual RawSnapshot snapshotRaw(RawProcessList& processes, CommandLines commandLines);

    // One process, read as a snapshot reads each; a source that cannot read
    // one process alone offers none (this default).
    enum class ProcessRead { Read, Gone, NotOffered };
    virtual ProcessRead readProcess(qint64 pid, ProcessRecord& process, CommandLines commandLines);
};

// The implementation for the system this program was built for.
ProcessSource& systemProcessSource();

} // namespace wardkeep
