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
        for (qsizetype i = 0; i < entries.size() && !*commandLines; ++i) {
            const ReadEntry& entry = readEntry(i);
            commandLines = entry.kind == ReadEntry::Kind::Ready && entry.mode == EntryMode::CommandLine;
        }
    }
    return *commandLines;
}

EntryAutomaton* ListIndex::commandLineAutomaton()
{
    if (!automatonTried) {
        automatonTried = true;
        automatonBuilt = buildAutomaton(automaton, EntryMode::CommandLine, EntryAutomaton::MaxStates - 1);
    }
    return automatonBuilt ? &automaton : nullptr;
}

EntryAutomaton* ListIndex::partialNameAutomaton()
{
    if (!partAutomatonTried) {
        partAutomatonTried = true;
        partAutomatonBuilt = buildAutomaton(partAutomaton, EntryMode::Contains, PartialNameChars);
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

bool ListIndex::buildAutomaton(EntryAutomaton& built, EntryMode mode, size_t maxChars)
{
    // The entries the pass asks about, under the very name it asks with.
    readAll();
    std::vector<std::pair<qsizetype, QStringView>> names;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ReadEntry& entry = read[size_t(i)];
        if (entry.kind != ReadEntry::Kind::Ready || entry.mode != mode)
            continue;
        if (const QStringView name = nameOf(entry, i); !name.isEmpty())
            names.emplace_back(i, name);
    }
    return built.build(names, entries.size(), maxChars);
}

ListIndex& listIndexFor(const QStringList& entries)
{
    if (!lastList.holds(entries)) {
        lastList = ListIndex();
        lastList.entries = entries;
    }
    return lastList;
}

void forgetListIndex()
{
    lastList = ListIndex();
}

} // namespace wardkeep::checkpass
