/*
 * Makes each fact and lookup about a list when it is first asked for and keeps it for later
 * checks. One index per thread holds them all, so switching to another list discards them
 * together.
 */
#include "engine/checkpass/ListIndex.h"

#include <algorithm>
#include <utility>

namespace wardkeep::checkpass {

namespace {

thread_local ListIndex lastList;

} // namespace

bool ListIndex::usesCommandLines()
{
    if (!commandLines) {
        commandLines = false;
        // Stops at the first Command Line entry; a later call to readEntry goes on from there. An
        // empty list gives false.
        for (qsizetype i = 0; i < entries.size() && !*commandLines; ++i) {
            const ReadEntry& entry = readEntry(i);
            commandLines = entry.kind == ReadEntry::Kind::Ready && entry.mode == EntryMode::CommandLine;
        }
    }
    return *commandLines;
}

qsizetype ListIndex::askingIn(EntryMode mode)
{
    if (!asking) {
        readAll();
        asking.emplace();
        asking->fill(0);
        for (const ReadEntry& entry : read) {
            if (entry.kind == ReadEntry::Kind::Ready)
                ++(*asking)[size_t(entry.mode)];
        }
    }
    return (*asking)[size_t(mode)];
}

EntryAutomaton* ListIndex::commandLineAutomaton()
{
    if (!automatonTried) {
        // Set apart from the result, so names the automaton refuses are not tried again at every
        // check.
        automatonTried = true;
        automatonBuilt = automaton.build(*this, EntryMode::CommandLine);
    }
    return automatonBuilt ? &automaton : nullptr;
}

EntryAutomaton* ListIndex::partialNameAutomaton()
{
    if (!partAutomatonTried) {
        partAutomatonTried = true;
        partAutomatonBuilt = partAutomaton.build(*this, EntryMode::Contains, PartialNameChars, PartialStates);
    }
    return partAutomatonBuilt ? &partAutomaton : nullptr;
}

ExactEntryNames& ListIndex::exactEntryNames()
{
    if (!exactNamesBuilt) {
        exactNamesBuilt = true;
        exactNames.build(*this);
    }
    return exactNames;
}

ListIndex& listIndexFor(const QStringList& entries)
{
    if (!lastList.holds(entries)) {
        // readEntry continues from read.size(), so entries left from the old list would pass for
        // the new one's.
        lastList = ListIndex();
        // The shared copy also keeps the data allocated, so no other list can turn up at the same
        // address and pass holds().
        lastList.entries = entries;
    }
    return lastList;
}

void forgetListIndex()
{
    lastList = ListIndex();
}

} // namespace wardkeep::checkpass
