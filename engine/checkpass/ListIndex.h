// What the check pass keeps of the last list it checked, from one check to
// the next: each entry as read, whether the list needs command lines, and
// the automaton over its Command Line entries' names. Holding a copy of the
// list keeps its data shared with the caller's: any change there detaches
// the caller's copy first, so the same data means the same list.
#pragma once

#include "EntryAutomaton.h"
#include "EntryReading.h"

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

    // Each entry read once per list, as far as passes have come.
    std::vector<ReadEntry> read;
    std::vector<QString> loweredNames;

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
};

// The index of this list, kept per thread: a list other than the last one
// checked replaces it.
ListIndex& listIndexFor(const QStringList& entries);

void forgetListIndex();

} // namespace wardkeep::checkpass
