// The check pass: every entry of the list in order, each asking whether its
// name is among the processes, until the first whose condition holds or that
// cannot be read. The walk below is all of it; the rest lives beside it, one
// role a file, under checkpass/:
//   EntryReading   an entry's fields, condition, mode and lower-cased name
//   ListIndex      what is kept of the last list across checks: each entry
//                  as read, and lookups over its names (ExactEntryNames, an
//                  EntryAutomaton for partial names, one for Command Line)
//   ProcessNames   Exact Match and partial names: walked, then looked up in a
//                  NameSet or a SuffixIndex once walking stops paying, and at
//                  later checks of the list in what the list keeps
//   CommandLineSearch and EntryAutomaton   the same for Command Line entries
//   TextMatch      the comparisons themselves, shared with the preview
//   ProcessMatches notFoundMatches for the exit watch, processesMatching for the preview
#include "engine/CheckPass.h"

#include "engine/ProcessSnapshot.h"
#include "engine/checkpass/CommandLineSearch.h"
#include "engine/checkpass/EntryReading.h"
#include "engine/checkpass/ListIndex.h"
#include "engine/checkpass/ProcessNames.h"

#include <utility>

namespace wardkeep {

using namespace checkpass;

CheckOutcome detail::evaluateWatchList(const QStringList& entries, const ProcessTable& table,
                                       LookupSwitch lookupSwitch)
{
    // The entries are read once per list: a list checked again is only
    // looked up.
    ListIndex& index = listIndexFor(entries);
    ProcessNames processes(table.names, index, lookupSwitch);
    CommandLineSearch commandLines(table, index, lookupSwitch.commandLineAfter);
    CheckOutcome outcome;
    // Each entry's text lives in an allocation of its own, in no order the
    // list keeps: over a long list, waiting for those reads is most of the
    // pass unless they are asked for a few entries ahead.
    constexpr qsizetype PrefetchAhead = 8;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i + PrefetchAhead < entries.size()) {
            const char* ahead = reinterpret_cast<const char*>(entries[i + PrefetchAhead].constData());
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        const ReadEntry& read = index.readEntry(i);
        if (read.kind == ReadEntry::Kind::PassedOver)
            continue;
        const QString& entry = entries[i];
        const auto stop = [&](const char* missing) {
            outcome.examined = int(i);
            // The entries held before it tell the alert; the pass that stopped
            // at the first of them never came this far.
            if (!outcome.held.isEmpty())
                return outcome;
            outcome.currentEntry = entry.toLower();
            outcome.entryIndex = int(i);
            outcome.failure = missingField(outcome.currentEntry, missing);
            return outcome;
        };
        if (read.kind == ReadEntry::Kind::NoCondition)
            return stop("condition");

        bool running = false;
        if (!processes.isEmpty()) {
            if (read.kind == ReadEntry::Kind::NoMode)
                return stop("match mode");
            switch (read.mode) {
            case EntryMode::Exact:
                running = processes.hasName(read, i);
                break;
            case EntryMode::Contains:
                running = processes.occursInSomeName(read, i);
                break;
            case EntryMode::CommandLine:
                running = commandLines.occursInSomeCommandLine(read, i);
                break;
            }
        }
        if (running != read.wantFound)
            continue;

        HeldEntry held;
        held.entryIndex = int(i);
        held.entry = entry.toLower();
        held.missing = !read.wantFound;
        // The program keeps its letter case: paths here are case-sensitive.
        if (!read.wantFound) {
            const EntryFields fields = entryFields(entry);
            if (fields.count == 4)
                held.program = fields.field[3].toString();
        }
        if (outcome.held.isEmpty()) {
            outcome.alertRaised = true;
            outcome.currentEntry = held.entry;
            outcome.entryIndex = held.entryIndex;
            outcome.program = held.program;
        }
        outcome.held.append(std::move(held));
    }
    outcome.examined = int(entries.size());
    return outcome;
}

CheckOutcome detail::evaluateWatchList(const QStringList& entries, const QStringList& processList,
                                       LookupSwitch lookupSwitch)
{
    return evaluateWatchList(entries, ProcessTable{processList, {}, {}}, lookupSwitch);
}

void detail::forgetListIndex()
{
    checkpass::forgetListIndex();
}

CheckOutcome evaluateWatchList(const QStringList& entries, const QStringList& processList)
{
    return detail::evaluateWatchList(entries, ProcessTable{processList, {}, {}}, {});
}

CheckOutcome evaluateWatchList(const QStringList& entries, const ProcessTable& processes)
{
    return detail::evaluateWatchList(entries, processes, {});
}

bool readsCommandLines(const QStringList& entries)
{
    return listIndexFor(entries).usesCommandLines();
}

CheckOutcome checkRun(const QStringList& entries, ProcessSource& source, ProgramLauncher& launcher,
                      ProcessTable& processes, const StartRule& mayStart)
{
    const CommandLines commandLines = readsCommandLines(entries) ? CommandLines::Read : CommandLines::Skip;
    if (!enumerateProcesses(source, commandLines, processes)) {
        CheckOutcome outcome;
        outcome.snapshotTaken = false;
        return outcome;
    }
    CheckOutcome outcome = evaluateWatchList(entries, processes);
    for (HeldEntry& held : outcome.held) {
        if (!held.program || (mayStart && !mayStart(held)))
            continue;
        held.startTried = true;
        held.startFailure = launcher.start(*held.program, &held.pid);
    }
    if (!outcome.held.isEmpty())
        outcome.startFailure = outcome.held.first().startFailure;
    return outcome;
}

CheckOutcome checkRun(const QStringList& entries, ProcessSource& source, ProgramLauncher& launcher,
                      QStringList& processList)
{
    ProcessTable processes;
    CheckOutcome outcome = checkRun(entries, source, launcher, processes);
    processList = std::move(processes.names);
    return outcome;
}

} // namespace wardkeep
