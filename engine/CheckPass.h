#pragma once

#include "ProcessSource.h"
#include "ProgramLauncher.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace wardkeep {

// What one check pass leaves behind for the tick.
struct CheckOutcome
{
    // False when no process snapshot could be taken: no entry was examined,
    // and the caller keeps its previous current entry.
    bool snapshotTaken = true;
    bool alertRaised = false;
    // The lower-cased entry examined last: the winner after an alert, the
    // failing entry after a failure, empty after a pass without either.
    QString currentEntry;
    // Index of the winning or failing entry; -1 when there is none.
    int entryIndex = -1;
    // The program the winning "not found" entry starts, exactly as stored.
    std::optional<QString> program;
    // Why the pass ended early; alertRaised is false then.
    std::optional<QString> failure;
};

// Evaluates the entries, in their order, against a process list of lower-cased
// names. The first entry whose condition holds wins; an entry whose fields
// cannot be read fails the pass where it stands. Starts nothing.
CheckOutcome evaluateWatchList(const QStringList& entries, const QStringList& processList);

// One whole pass: a fresh snapshot into processList, the evaluation, and the
// start of the winning entry's program. A program that cannot be started ends
// the pass with that failure instead of an alert.
CheckOutcome checkRun(const QStringList& entries, ProcessSource& source, ProgramLauncher& launcher,
                      QStringList& processList);

namespace detail {

// When a pass stops comparing names one by one and builds a lookup instead,
// counted in entries answered by comparing. Left negative, the pass decides
// from what it has spent so far. Tests pin it to put the change anywhere in a
// short list, benchmarks to time either side of it.
struct LookupSwitch
{
    int exactAfter = -1;
    int partialAfter = -1;
};

CheckOutcome evaluateWatchList(const QStringList& entries, const QStringList& processList,
                               LookupSwitch lookupSwitch);

} // namespace detail

} // namespace wardkeep
