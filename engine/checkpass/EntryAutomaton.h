// The names of a list's entries of one mode (Command Line, or partial) in one
// automaton (Aho-Corasick), so that a single walk through a command line or a
// process name tells which names occur in it. The names change only with the
// list and are built into the automaton once; the texts change with the
// processes, and most processes outlive many checks: what each text holds is
// kept from one check to the next, so a check walks through only the texts
// it has not seen.
//
// Each character is replaced by its rank among those the names use (0 for
// any other, which no name can continue through), and every state keeps its
// next state for every rank, so the walk takes one look-up per character.
#pragma once

#include "engine/ProcessSnapshot.h"

#include <QHash>
#include <QString>

#include <utility>
#include <vector>

namespace wardkeep::checkpass {

class EntryAutomaton
{
public:
    // The names of the list's entries of one mode, by place in the list.
    // False when the names would need a table too large to keep; the pass
    // then walks the command lines for each entry.
    bool build(const std::vector<std::pair<qsizetype, QString>>& names, qsizetype entryCount);

    // Marks every name that occurs in one of the texts (each text on its
    // own: no name spans two processes).
    void scan(const ProcessTable& processes);

    bool hasScanned() const { return m_check > 0; }

    // After a scan: whether the name of the entry at that place occurred, or
    // -1 when that entry has no name in the automaton.
    int occurred(qsizetype entry) const
    {
        const qint32 state = m_stateOfEntry[size_t(entry)];
        return state < 0 ? -1 : m_seen[size_t(state)];
    }

    // The name of the entry at that place, as the lists below give it; -1
    // when that entry has no name in the automaton. Names are below names().
    qint32 nameOf(qsizetype entry) const { return m_stateOfEntry[size_t(entry)]; }
    size_t names() const { return m_nameAt.size(); }

    // The names that occur in one process's text (its command line, or its
    // name where it has none), each once; what scan() kept of the text
    // answers when it has it.
    const std::vector<qint32>& namesIn(const ProcessTable& processes, qsizetype row);

    // The names that occur in a text, each once.
    std::vector<qint32> namesIn(const QString& text);

private:
    // 32 MiB of table at most; a list needing more (tens of thousands of
    // long names over a wide alphabet) walks.
    static constexpr size_t MaxCells = size_t(1) << 23;

    std::vector<quint32> m_rankOf;
    size_t m_width = 1;
    std::vector<qint32> m_next;
    std::vector<qint32> m_stateOfEntry;
    std::vector<qint32> m_nameAt;
    std::vector<qint32> m_shorterName;
    std::vector<quint32> m_stamp;
    quint32 m_currentStamp = 0;
    std::vector<quint8> m_seen;
    // The names each command line of the last check holds, by its text.
    struct Known
    {
        std::vector<qint32> names;
        quint32 check = 0;
    };
    QHash<QString, Known> m_known;
    quint32 m_check = 0;
};

} // namespace wardkeep::checkpass
