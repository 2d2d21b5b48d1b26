#pragma once

#include "engine/ProcessSnapshot.h"
#include "engine/ProcessSource.h"
#include "engine/ProgramLauncher.h"
#include "engine/WatchEntry.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <optional>

namespace wardkeep {

// One entry whose condition holds at a pass.
struct HeldEntry
{
    // Its place in the list.
    int entryIndex = -1;
    // The entry, lower-cased, as the alert tells it.
    QString entry;
    // A "Not Found" entry: its process is missing.
    bool missing = false;
    // The program of a "Not Found" entry of four fields, exactly as stored.
    std::optional<QString> program;
    // Whether the program was started, or tried, at this pass.
    bool startTried = false;
    // The system's reason when it could not be started.
    std::optional<QString> startFailure;
    // The started program's process, where the launcher tells it; -1 else.
    qint64 pid = -1;
};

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
    // The system's reason when that program could not be started. The alert
    // stands all the same: the program is the entry's remedy, and its failure
    // must not silence the report of the problem.
    std::optional<QString> startFailure;
    // Why the pass ended early; alertRaised is false then.
    std::optional<QString> failure;
    // Every entry whose condition holds, in list order: the first is the one
    // the fields above tell of. A pass that meets an entry it cannot read
    // after some held stops there without a failure, as a pass that stopped
    // at the first would never have come to it.
    QList<HeldEntry> held;
    // How many entries, from the first, the pass looked at.
    int examined = 0;
};

// Evaluates the entries, in their order, against a process list of lower-cased
// names. Every entry whose condition holds is held, the first one telling
// the alert; an entry whose fields cannot be read ends the pass where it
// stands, failing it when none held before it. Starts nothing.
// Command Line entries look at the names here, as at unreadable command lines.
CheckOutcome evaluateWatchList(const QStringList& entries, const QStringList& processList);

// The same against a table that may hold command lines.
CheckOutcome evaluateWatchList(const QStringList& entries, const ProcessTable& processes);

// Whether some entry matches in command lines, so that the snapshot for the
// list must read them. What it takes to check a list is worked out when the
// list is first seen and kept while the caller holds that list unchanged, so
// asking again at every check costs nothing.
bool readsCommandLines(const QStringList& entries);

// Whether a held entry's program is started at this pass; all are when
// none is given.
using StartRule = std::function<bool(const HeldEntry& held)>;

// One whole pass: a fresh snapshot into processes (with command lines only
// when the list needs them), the evaluation, and the start of each held
// "Not Found" entry's program, in list order, as the rule allows. A program
// that cannot be started leaves the alert raised, with the reason in its
// entry's startFailure (and in startFailure for the first).
CheckOutcome checkRun(const QStringList& entries, ProcessSource& source, ProgramLauncher& launcher,
                      ProcessTable& processes, const StartRule& mayStart = {});

// The same, handing back only the names.
CheckOutcome checkRun(const QStringList& entries, ProcessSource& source, ProgramLauncher& launcher,
                      QStringList& processList);

// The places in processes.names of every process that an entry of this name
// and match mode would find now, read and compared exactly as the pass does.
// A name that would not make an entry the pass can read finds none.
QList<int> processesMatching(const QString& name, MatchMode mode, const ProcessTable& processes);

// The places in processes.names of every process that this entry, read and
// compared exactly as the pass does, finds. Leaves the list's own index
// alone: for one entry, against a few processes.
QList<int> processesFoundBy(const QString& entry, const ProcessTable& processes);

// A "Not Found" entry that finds processes now: its place in the list and
// the places in processes.names of the processes it finds.
struct EntryMatches
{
    int entryIndex = -1;
    QList<int> rows;
};

// Every "Not Found" entry of the list that finds some process in the table,
// in list order, read and compared exactly as the pass does, those after the
// entry where a pass stops included. An entry the pass cannot read finds none.
// Stops after the entry that brings the processes found past mostRows: a
// watch that holds no more would leave the rest out.
QList<EntryMatches> notFoundMatches(const QStringList& entries, const ProcessTable& processes,
                                    int mostRows = std::numeric_limits<int>::max());

namespace detail {

// When a pass stops comparing names one by one and builds a lookup instead,
// counted in entries answered by comparing. Left negative, the pass decides
// from what it has spent so far. Tests pin it to put the change anywhere in a
// short list, benchmarks to time either side of it.
struct LookupSwitch
{
    int exactAfter = -1;
    int partialAfter = -1;
    int commandLineAfter = -1;
};

CheckOutcome evaluateWatchList(const QStringList& entries, const ProcessTable& processes,
                               LookupSwitch lookupSwitch);
CheckOutcome evaluateWatchList(const QStringList& entries, const QStringList& processList,
                               LookupSwitch lookupSwitch);

// Drops what was worked out for the last list seen, so that the next pass
// pays again for what it needs of its list (benchmarks time that part).
void forgetListIndex();

} // namespace detail

} // namespace wardkeep
