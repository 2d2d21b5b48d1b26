// The names of a list's entries of one mode (Command Line, or partial) in one
// automaton (Aho-Corasick), so that a single walk through a command line or a
// process name tells which names occur in it. The names change only with the
// list and are built into the automaton once; the texts change with the
// processes, and most processes outlive many checks: what each text holds is
// kept from one check to the next, so a check walks through only the texts
// it has not seen.
//
// The first check of a list builds it, and what that check costs is mostly
// the memory it fills: a page the system hands out for the first time costs
// microseconds, tens of them on a virtual machine. A table with a row per
// state and a column per character the names use took 32 MiB for ten thousand
// names (a tenth of a second to touch), so here the tree of names is numbered
// level by level, the children of a state lie next to each other, and a state
// keeps only where its children begin, the rank on its edge, its fallback and
// the name it ends: 14 bytes. Only the first states, the shallow ones a walk
// through a text passes most often, keep a whole row, within a small budget.
#pragma once

#include "engine/ProcessSnapshot.h"
#include "engine/checkpass/EntryReading.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <utility>
#include <vector>

namespace wardkeep::checkpass {

struct ListIndex;

class EntryAutomaton
{
public:
    // Characters of names at most: a list of thousands of names of hundreds
    // of characters each walks instead.
    static constexpr size_t MaxStates = size_t(1) << 22;

    // The names of the list's entries of this mode, as the pass reads them;
    // each such entry gets the number of its name as its lookup, the same
    // for names equal in lower case (0 for an empty one). False when the
    // names hold more than maxChars characters, more than an automaton is
    // kept for, more distinct characters than it can rank, or make a tree of
    // more than maxStates states (told before any of it is made).
    bool build(ListIndex& index, EntryMode mode, size_t maxChars = MaxStates - 1,
               size_t maxStates = MaxStates);

    // Marks every name that occurs in one of the texts (each text on its
    // own: no name spans two processes).
    void scan(const ProcessTable& processes);

    bool hasScanned() const { return m_check > 0; }

    // After a scan: whether the name of that number occurred, or -1 for 0,
    // no name in the automaton.
    int occurred(qint32 name) const { return name == 0 ? -1 : m_seen[size_t(name)]; }

    // The names are numbered from 1, below names(); an entry's number is its
    // lookup.
    size_t names() const { return m_stamp.size(); }

    // The names that occur in one process's text (its command line, or its
    // name where it has none), each once; what scan() kept of the text
    // answers when it has it.
    const std::vector<qint32>& namesIn(const ProcessTable& processes, qsizetype row);

private:
    // Cells of the rows: the root's and those of most states one below it.
    static constexpr size_t RowCells = size_t(1) << 12;
    // Children looked for one by one up to this many, by halving beyond.
    static constexpr qint32 LinearChildren = 8;

    // Where a walk goes from state on a character of that rank.
    qint32 next(qint32 state, quint16 rank) const;
    // For a state without a row: the one its edge of that rank leads to, or
    // 0 for none (no edge leads back to the root).
    qint32 child(qint32 state, quint16 rank) const;
    // ASCII capitals are matched as their small letters when foldCase is
    // set; false when the text holds a character beyond ASCII, which only
    // Qt's full case mapping lowers as the pass does.
    bool namesIn(QStringView text, bool foldCase, std::vector<qint32>& names);
    // What the text of a process holds, kept by the text as read.
    struct Known;
    Known& known(const ProcessTable& processes, qsizetype row);

    // Each character's rank among those the names use, in code order; 0 for
    // any other, which no name continues through.
    std::vector<quint16> m_rankOf;
    size_t m_width = 1;
    // The next state by rank from each of the first m_rowStates states, a
    // row of m_width each.
    std::vector<qint32> m_rows;
    qint32 m_rowStates = 0;
    // Level by level: the children of a state are the states from
    // m_firstChild[state] up to m_firstChild[state + 1], in order of the
    // rank on their edge, m_edgeRank.
    std::vector<qint32> m_firstChild;
    std::vector<quint16> m_edgeRank;
    std::vector<qint32> m_fallback;
    // The longest name ending at each state, or at a suffix of it, from 1 in
    // the order the tree numbers them; 0 for none.
    std::vector<qint32> m_nameAt;
    // By name: the next shorter name that is a suffix of it.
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
