// The question a Command Line entry asks: does its name occur in some
// process's command line. Walking the command lines answers the first few
// entries; once walking has spent what one scan with the list's automaton
// costs, the scan answers the rest.
#pragma once

#include "engine/ProcessSnapshot.h"
#include "engine/checkpass/EntryAutomaton.h"
#include "engine/checkpass/EntryReading.h"
#include "engine/checkpass/ListIndex.h"
#include "engine/checkpass/TextMatch.h"
#include "engine/checkpass/WalkSwitch.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace wardkeep::checkpass {

class CommandLineSearch
{
public:
    CommandLineSearch(const ProcessTable& processes, ListIndex& index, int afterEntries)
        : m_processes(processes), m_index(index), m_switch(afterEntries)
    {
    }

    // For the entry at that place in the list, as read.
    bool occursInSomeCommandLine(const ReadEntry& read, qsizetype entry);

private:
    // Relative to looking at one character while walking, as in ProcessNames;
    // BM_CheckPassCommandLines* in engine_bench show where the scan pays.
    static constexpr qint64 WalkPerText = 2;
    static constexpr qint64 ScanPerChar = 4;

    bool scanIsDue();
    void makeTexts();

    const ProcessTable& m_processes;
    ListIndex& m_index;
    WalkSwitch m_switch;
    bool m_textsMade = false;
    std::vector<FoldedText> m_texts;
    std::vector<QString> m_lowered;
    // The entry's name when lowering changes it.
    QString m_loweredName;
    qint64 m_scanCost = -1;
    EntryAutomaton* m_automaton = nullptr;
};

} // namespace wardkeep::checkpass
