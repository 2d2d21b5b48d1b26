#include "ListIndex.h"

#include <algorithm>
#include <utility>

namespace wardkeep::checkpass {

namespace {

thread_local ListIndex lastList;

} // namespace

bool ListIndex::usesCommandLines()
{
    if (!commandLines) {
        commandLines = std::any_of(entries.cbegin(), entries.cend(), [](const QString& entry) {
            const EntryFields fields = entryFields(entry);
            return fields.count >= 3 && entryMode(fields.field[2]) == EntryMode::CommandLine;
        });
    }
    return *commandLines;
}

EntryAutomaton* ListIndex::commandLineAutomaton()
{
    if (!automatonTried) {
        automatonTried = true;
        automatonBuilt = buildAutomaton(automaton, EntryMode::CommandLine);
    }
    return automatonBuilt ? &automaton : nullptr;
}

EntryAutomaton* ListIndex::partialNameAutomaton()
{
    if (!partAutomatonTried) {
        partAutomatonTried = true;
        partAutomatonBuilt = buildAutomaton(partAutomaton, EntryMode::Contains);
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

bool ListIndex::buildAutomaton(EntryAutomaton& built, EntryMode mode)
{
    std::vector<std::pair<qsizetype, QString>> names;
    QString buffer;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // Read as the pass reads it, so each entry's name is the one the
        // pass would look for.
        const EntryFields fields = entryFields(entries.at(i));
        if (fields.count >= 3 && entryMode(fields.field[2]) == mode) {
            const QStringView name = lowerCased(fields.field[0], buffer);
            if (!name.isEmpty())
                names.emplace_back(i, name.toString());
        }
    }
    return built.build(names, entries.size());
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
