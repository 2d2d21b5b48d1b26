// What the check pass keeps of the last list it checked, from one check to
// the next: each entry as read, whether the list needs command lines, and
// the lookups over its entries' names (a table of the Exact Match names, an
// automaton over the partial names, one over the Command Line names). Holding
// a copy of the list keeps its data shared with the caller's: any change there
// detaches the caller's copy first, so the same data means the same list.
#pragma once

#include "engine/checkpass/EntryAutomaton.h"
#include "engine/checkpass/EntryReading.h"
#include "engine/checkpass/ExactEntryNames.h"
#include "engine/checkpass/FreshPages.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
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
    std::vector<QString> ownNames;
    // By mode, once counted.
    std::optional<std::array<qsizetype, 3>> asking;

    // Room for the whole list is taken at once, so an entry handed out stays
    // where it is while lookups built in the middle of a pass read the rest.
    const ReadEntry& readEntry(qsizetype i)
    {
        if (read.empty())
            reserveMapped(read, size_t(entries.size()));
        while (qsizetype(read.size()) <= i) {
            // Each entry's text lives in an allocation of its own: over a
            // long list, waiting for those reads is most of reading it unless
            // they are asked for a few entries ahead.
            constexpr qsizetype Ahead = 8;
            const qsizetype next = qsizetype(read.size());
            if (next + Ahead < entries.size()) {
                const char* ahead = reinterpret_cast<const char*>(entries.at(next + Ahead).constData());
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + 64);
            }
            read.push_back(checkpass::readEntry(entries.at(next), ownNames));
        }
        return read[size_t(i)];
    }

    void readAll()
    {
        if (!entries.isEmpty())
            readEntry(entries.size() - 1);
    }

    EntryName nameAsTyped(const ReadEntry& entry, qsizetype i) const
    {
        return entryName(entry, entries.at(i), ownNames);
    }

    // In lower case, in buffer where lowering changes it.
    QStringView nameOf(const ReadEntry& entry, qsizetype i, QString& buffer) const
    {
        return loweredName(nameAsTyped(entry, i), buffer);
    }

    bool holds(const QStringList& list) const
    {
        return entries.size() == list.size() && entries.constData() == list.constData();
    }

    bool usesCommandLines();

    // How many entries the pass reads as asking in this mode; reads the
    // whole list the first time. A list's first check weighs walking against
    // a lookup by it: a long list walks far more than its lookup costs, and
    // walking first only to find that out was a tenth of its first check.
    qsizetype askingIn(EntryMode mode);

    // Null when no automaton can hold the names.
    EntryAutomaton* commandLineAutomaton();
    EntryAutomaton* partialNameAutomaton();

    ExactEntryNames& exactEntryNames();

private:
    // Partial names are looked for in process names, a few tens of thousands
    // of characters, which a suffix index of them answers at every check in
    // a millisecond or two, whatever the list. An automaton of the list's
    // names answers in less once built, but building one costs up to a few
    // hundred nanoseconds a state where the names share little (over 100 ms
    // for 30,000 names of twenty characters): beyond this many characters of
    // partial names, or states of their tree, the pass keeps to the suffix
    // index.
    static constexpr size_t PartialNameChars = size_t(1) << 16;
    static constexpr size_t PartialStates = size_t(1) << 15;
};

// The index of this list, kept per thread: a list other than the last one
// checked replaces it.
ListIndex& listIndexFor(const QStringList& entries);

void forgetListIndex();

} // namespace wardkeep::checkpass
