#pragma once

#include "engine/ProcessSource.h"

#include <QString>
#include <QStringList>

namespace wardkeep {

// The last component of a path, "/" and "\" both counting as separators, in
// lower case: "c:/tools/Run.Exe" gives "run.exe".
QString exeNameFromPath(const QString& path);

// A fresh ProcessList: one lower-cased executable name per readable process,
// sorted as the process list box shows them, equal names next to each other.
// Returns false, with an empty list, only when no snapshot could be taken.
bool enumerateProcesses(ProcessSource& source, QStringList& processList);

// The running processes as the check looks at them.
struct ProcessTable
{
    // As enumerateProcesses gives them: lower-cased, sorted, one per process.
    QStringList names;
    // When command lines were read, one for each name at the same place, as
    // read (letter case kept); an empty one could not be read, and the check
    // looks at that process's name instead. Empty when none were read.
    QStringList commandLines;
    // One process ID for each name at the same place, -1 where the source
    // could not tell it; empty in a table made from names alone. The exit
    // watch follows processes by these.
    QList<qint64> pids;

    bool hasCommandLines() const { return !commandLines.isEmpty(); }
};

// A fresh table, with the process IDs; command lines are read only when
// asked for, and without them the names are exactly those of
// enumerateProcesses. Processes of the same name are ordered by command line.
// Returns false, with an empty table, only when no snapshot could be taken.
bool enumerateProcesses(ProcessSource& source, CommandLines commandLines, ProcessTable& table);

} // namespace wardkeep
