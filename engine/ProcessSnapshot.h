#pragma once

#include "ProcessSource.h"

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

} // namespace wardkeep
