// What the check pass keeps of the last list it checked, from one check to
// the next: each entry as read, whether the list needs command lines, and
// the lookups over its entries' names (a table of the Exact Match names, an
// automaton over the partial names, one over the Command Line names). Holding a copy of the
// list keeps its data shared with the caller's: any change there detaches
// the caller's copy first, so the same data means the same list.
#pragma once

#include "engine/checkpass/EntryAutomaton.h"
#include "engine/checkpass/EntryReading.h"
#include "engine/checkpass/ExactEntryNames.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

namespace wardkeep::checkpass {

struct ListIndex
{
    // Read through at() and const iterators only: anything else would
    // detach it from the caller's list.
    QStringList entries;
    std::optional<bool> commandLines;
    // What the checks of this list have spent walking command lines.
    qint64 commandLinesWalked = 0;
    bool automatonTried = false;
    bool automatonBuilt = false;
    EntryAutomaton automaton;

    // Set once a pass over this list found walking the names no longer paid
    // for Exact Match or partial entries: the checks after it look the
    // entries' names up in what the list keeps for them.
    // The same once the walks of this list's checks add up to what one
    // lookup costs.
    bool exactLookupWanted = false;
    bool partLookupWanted = false;
    qint64 exactWalked = 0;
    qint64 partWalked = 0;
    bool exactNamesBuilt = false;
    ExactEntryNames exactNames;
    bool partAutomatonTried = false;
    bool partAutomatonBuilt = false;
    EntryAutomaton partAutomaton;

    // Each entry read once per list, as far as passes have come.
    std::vector<ReadEntry> read;
    std::vector<QString> loweredNames;

    // Room for the whole list is taken at once, so an entry handed out stays
    // where it is while lookups built in the middle of a pass read the rest.
    const ReadEntry& readEntry(qsizetype i)
    {
        if (read.empty())
            read.reserve(size_t(entries.size()));
        while (qsizetype(read.size()) <= i)
            read.push_back(checkpass::readEntry(entries.at(qsizetype(read.size())), loweredNames));
        return read[size_t(i)];
    }

    QStringView nameOf(const ReadEntry& entry, qsizetype i) const
    {
        if (entry.lowered >= 0)
            return loweredNames[size_t(entry.lowered)];
        return QStringView(entries.at(i)).sliced(entry.nameFrom, entry.nameLength);
    }

    bool holds(const QStringList& list) const
    {
        return entries.size() == list.size() && entries.constData() == list.constData();
    }

    bool usesCommandLines();

    // Null when no automaton can hold the names.
    EntryAutomaton* commandLineAutomaton();
    EntryAutomaton* partialNameAutomaton();

    ExactEntryNames& exactEntryNames();

private:
    // Over the names of every entry of that mode, read as the pass reads them.
    bool buildAutomaton(EntryAutomaton& built, EntryMode mode);
};

// The index of this list, kept per thread: a list other than the last one
// checked replaces it.
ListIndex& listIndexFor(const QStringList& entries);

void forgetListIndex();

} // namespace wardkeep::checkpass
