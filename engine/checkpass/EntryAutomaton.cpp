#include "engine/checkpass/EntryAutomaton.h"

#include "engine/checkpass/TextMatch.h"

#include <algorithm>

namespace wardkeep::checkpass {

bool EntryAutomaton::build(const std::vector<std::pair<qsizetype, QString>>& names, qsizetype entryCount)
{
    char16_t widest = 0;
    size_t chars = 0;
    for (const auto& [entry, name] : names) {
        for (QChar c : name)
            widest = std::max(widest, c.unicode());
        chars += size_t(name.size());
    }
    m_rankOf.assign(size_t(widest) + 1, 0);
    for (const auto& [entry, name] : names) {
        for (QChar c : name)
            m_rankOf[c.unicode()] = 1;
    }
    size_t ranks = 0;
    for (quint32& rank : m_rankOf) {
        if (rank != 0)
            rank = quint32(++ranks);
    }
    m_width = ranks + 1;
    const size_t maxStates = chars + 1;
    if (maxStates > MaxCells / m_width)
        return false;

    // The tree of names: a missing edge is -1 until the links below fill it.
    m_next.assign(maxStates * m_width, -1);
    std::vector<bool> ends(1, false);
    m_stateOfEntry.assign(size_t(entryCount), -1);
    qint32 states = 1;
    for (const auto& [entry, name] : names) {
        qint32 state = 0;
        for (QChar c : name) {
            qint32& next = m_next[size_t(state) * m_width + m_rankOf[c.unicode()]];
            if (next < 0) {
                next = states++;
                ends.push_back(false);
            }
            state = next;
        }
        ends[size_t(state)] = true;
        m_stateOfEntry[size_t(entry)] = state;
    }
    m_next.resize(size_t(states) * m_width);
    m_next.shrink_to_fit();

    // Breadth first, each state's missing edges lead where its longest
    // proper suffix in the tree would go: its fallback's edges, complete
    // by then because the fallback is shallower. The same order gives
    // each state the longest name ending there, or at a suffix of it.
    std::vector<qint32> fallback(size_t(states), 0);
    std::vector<qint32> order;
    order.reserve(size_t(states));
    m_nameAt.assign(size_t(states), 0);
    for (size_t rank = 0; rank < m_width; ++rank) {
        qint32& next = m_next[rank];
        if (next > 0)
            order.push_back(next);
        else
            next = 0;
    }
    for (size_t k = 0; k < order.size(); ++k) {
        const qint32 state = order[k];
        const qint32 back = fallback[size_t(state)];
        m_nameAt[size_t(state)] = ends[size_t(state)] ? state : m_nameAt[size_t(back)];
        const qint32* fallbackRow = m_next.data() + size_t(back) * m_width;
        qint32* row = m_next.data() + size_t(state) * m_width;
        // Until now the row holds only the tree's edges, never back to the root.
        for (size_t rank = 0; rank < m_width; ++rank) {
            if (row[rank] > 0) {
                fallback[size_t(row[rank])] = fallbackRow[rank];
                order.push_back(row[rank]);
            } else {
                row[rank] = fallbackRow[rank];
            }
        }
    }
    // Only names are ever looked for again: from a name's state, the
    // next shorter name that is a suffix of it.
    m_shorterName.assign(size_t(states), 0);
    for (qint32 state : order) {
        if (ends[size_t(state)])
            m_shorterName[size_t(state)] = m_nameAt[size_t(fallback[size_t(state)])];
    }
    m_stamp.assign(size_t(states), 0);
    m_known.clear();
    return true;
}

void EntryAutomaton::scan(const ProcessTable& processes)
{
    m_seen.assign(m_nameAt.size(), 0);
    ++m_check;
    for (qsizetype i = 0; i < processes.names.size(); ++i) {
        // Kept by the text as read, so that a known one is not even
        // lowered again; a name stands for an unreadable command line.
        const QString& read = i < processes.commandLines.size() && !processes.commandLines[i].isEmpty()
                                  ? processes.commandLines[i]
                                  : processes.names[i];
        auto known = m_known.find(read);
        if (known == m_known.end())
            known = m_known.insert(read, {namesIn(commandLineText(processes, i)), m_check});
        known->check = m_check;
        for (qint32 name : known->names)
            m_seen[size_t(name)] = 1;
    }
    // Command lines of processes gone since are forgotten.
    m_known.removeIf([this](const auto& known) { return known.value().check != m_check; });
}

const std::vector<qint32>& EntryAutomaton::namesIn(const ProcessTable& processes, qsizetype row)
{
    const QString& read = row < processes.commandLines.size() && !processes.commandLines[row].isEmpty()
                              ? processes.commandLines[row]
                              : processes.names[row];
    auto known = m_known.find(read);
    if (known == m_known.end())
        known = m_known.insert(read, {namesIn(commandLineText(processes, row)), m_check});
    return known->names;
}

std::vector<qint32> EntryAutomaton::namesIn(const QString& text)
{
    std::vector<qint32> names;
    ++m_currentStamp;
    const qint32* next = m_next.data();
    const quint32* rankOf = m_rankOf.data();
    const size_t rankCount = m_rankOf.size();
    size_t state = 0;
    for (QChar c : text) {
        const size_t u = c.unicode();
        state = size_t(next[state * m_width + (u < rankCount ? rankOf[u] : 0)]);
        // Once a name is counted, so are the shorter ones it ends with.
        for (qint32 name = m_nameAt[state]; name > 0 && m_stamp[size_t(name)] != m_currentStamp;
             name = m_shorterName[size_t(name)]) {
            m_stamp[size_t(name)] = m_currentStamp;
            names.push_back(name);
        }
    }
    return names;
}

} // namespace wardkeep::checkpass
