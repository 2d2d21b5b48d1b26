#include "engine/checkpass/CommandLineSearch.h"

#include "engine/checkpass/TextMatch.h"

namespace wardkeep::checkpass {

bool CommandLineSearch::occursInSomeCommandLine(const ReadEntry& read, qsizetype entry)
{
    if (!m_switch.built && scanIsDue()) {
        m_automaton = m_index.commandLineAutomaton();
        if (m_automaton) {
            m_automaton->scan(m_processes);
            m_switch.built = true;
        } else {
            m_switch.never();
        }
    }
    if (m_switch.built) {
        if (const int occurred = m_automaton->occurred(read.lookup); occurred >= 0)
            return occurred == 1;
    }
    const QStringView part = m_index.nameOf(read, entry, m_loweredName);
    if (!m_textsMade)
        makeTexts();
    qint64 walked = 0;
    const bool found = partInSomeText(m_texts, part, WalkPerText, walked);
    m_switch.spend(walked);
    if (!m_switch.pinned)
        m_index.commandLinesWalked += walked;
    return found;
}

bool CommandLineSearch::scanIsDue()
{
    if (m_switch.pinned)
        return m_switch.due([] { return 0; });
    // A list checked before has its automaton, which knows most command
    // lines from the last check: looking them up costs less than a walk.
    const ListIndex& index = m_index;
    if (index.automatonBuilt && index.automaton.hasScanned())
        return true;
    // The walks of earlier checks of the same list count too: a short
    // list walks the same command lines at every check, while a scan
    // pays for most of them once.
    if (m_scanCost < 0) {
        qint64 chars = 0;
        for (qsizetype i = 0; i < m_processes.names.size(); ++i) {
            chars += i < m_processes.commandLines.size() && !m_processes.commandLines[i].isEmpty()
                         ? m_processes.commandLines[i].size()
                         : m_processes.names[i].size();
        }
        m_scanCost = ScanPerChar * chars;
        // A name walks half the texts on average before it is found, all of
        // them when it is not: a list whose Command Line entries would walk
        // more than the scan costs scans from the first.
        const qint64 walk = chars + WalkPerText * m_processes.names.size();
        if (qint64(m_index.askingIn(EntryMode::CommandLine)) * walk / 2 >= m_scanCost)
            return true;
    }
    return index.commandLinesWalked >= m_scanCost;
}

void CommandLineSearch::makeTexts()
{
    m_textsMade = true;
    m_texts.reserve(size_t(m_processes.names.size()));
    for (qsizetype i = 0; i < m_processes.names.size(); ++i)
        m_texts.push_back(foldedCommandLineText(m_processes, i, m_lowered));
}

} // namespace wardkeep::checkpass
