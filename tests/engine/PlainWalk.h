#pragma once

// Only for the outcome it fills in: the walk below reads the entries with
// nothing of the engine's own, so a fault in the pass's splitting, trimming
// or lowering cannot hide by being made here too.
#include "engine/CheckPass.h"
#include "engine/ProcessSnapshot.h"

#include <QString>
#include <QStringList>

namespace wardkeep {

namespace plain {

// Blanks are the space character and nothing else: a tab stays.
inline QString withoutBlanks(const QString& text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text[from] == u' ')
        ++from;
    while (to > from && text[to - 1] == u' ')
        --to;
    return text.mid(from, to - from);
}

} // namespace plain

// The walk as users know it: every entry in order, every process for each,
// reading the fields as it goes. The fast pass must agree with it everywhere.
//
// The rules: an entry is read in lower case (Qt's full case mapping, as
// process names are lowered, so "\u0130" becomes two code units) and split
// at every " - ", left to right, keeping empty fields. Field 1 is the name,
// compared as it stands; fields 2 and 3, without blanks at either end, say
// "found" or "not found" (anything else passes the entry over) and "exact
// match" or "command line" (anything else matches a part of a name). A
// command line entry matches a part of a process's command line in lower
// case, or of its name where the command line is empty. Field 4 is the program, in
// the letter case it was typed in, started only by a "not found" entry of
// exactly four fields. Every entry whose condition holds is held, the first
// one telling the alert. An entry without a condition field ends the pass,
// and so does one without a match field as soon as there is a process to
// compare: the pass fails there unless an entry held before it.
inline CheckOutcome plainWalk(const QStringList& entries, const ProcessTable& table)
{
    const QStringList& processes = table.names;
    const QString separator = QStringLiteral(" - ");
    CheckOutcome out;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i].isEmpty())
            continue;
        const QString text = entries[i].toLower();
        const QStringList f = text.split(separator);
        const auto stop = [&](bool alert) {
            if (!alert)
                out.examined = i;
            if (!alert && !out.held.isEmpty())
                return out;
            out.alertRaised = alert;
            out.entryIndex = i;
            out.currentEntry = text;
            if (!alert)
                out.failure = QStringLiteral("subscript");
            return out;
        };
        if (f.size() < 2)
            return stop(false);
        const QString condition = plain::withoutBlanks(f[1]);
        if (condition != u"found" && condition != u"not found")
            continue;

        bool present = false;
        for (qsizetype p = 0; p < processes.size(); ++p) {
            const QString& process = processes[p];
            if (f.size() < 3)
                return stop(false);
            const QString mode = plain::withoutBlanks(f[2]);
            QString text = process;
            if (mode == u"command line" && p < table.commandLines.size() && !table.commandLines[p].isEmpty())
                text = table.commandLines[p].toLower();
            const bool hit =
                mode == u"exact match" ? process == f[0] : !text.isEmpty() && text.contains(f[0]);
            if (hit) {
                present = true;
                break;
            }
        }
        if (present != (condition == u"found"))
            continue;
        HeldEntry held;
        held.entryIndex = i;
        held.entry = text;
        held.missing = !present;
        if (!present && f.size() == 4)
            held.program = entries[i].split(separator).at(3);
        if (out.held.isEmpty()) {
            out.program = held.program;
            stop(true);
        }
        out.held.append(held);
    }
    out.examined = int(entries.size());
    return out;
}

inline CheckOutcome plainWalk(const QStringList& entries, const QStringList& processes)
{
    return plainWalk(entries, ProcessTable{processes, {}, {}});
}

} // namespace wardkeep
