// The two questions an Exact Match or partial entry asks of the process
// names. Building a lookup costs more than a few entries' worth of walking the
// names, and most lists hold a handful of entries: each kind of question is
// answered by walking until the walking done so far would have paid for its
// lookup, then by the lookup. Walking up to that point at most doubles the
// best a pass knowing its list in advance could do. Once a pass over a list
// has come to a lookup, the checks of that list after it look up the other
// way round: each process name in what the list keeps of its entries' names,
// which costs the same however long the list.
#pragma once

#include "engine/CheckPass.h"
#include "engine/checkpass/EntryAutomaton.h"
#include "engine/checkpass/ExactEntryNames.h"
#include "engine/checkpass/ListIndex.h"
#include "engine/checkpass/NameSet.h"
#include "engine/checkpass/SuffixIndex.h"
#include "engine/checkpass/WalkSwitch.h"

#include <QStringList>
#include <QStringView>

namespace wardkeep::checkpass {

class ProcessNames
{
public:
    ProcessNames(const QStringList& processes, ListIndex& index, detail::LookupSwitch lookupSwitch)
        : m_processes(processes), m_index(index), m_exact(lookupSwitch.exactAfter),
          m_partial(lookupSwitch.partialAfter)
    {
    }

    bool isEmpty() const { return m_processes.isEmpty(); }

    // For the entry at that place in the list, as read.
    bool hasName(const ReadEntry& read, qsizetype entry);
    bool occursInSomeName(const ReadEntry& read, qsizetype entry);

private:
    // Rough relative costs, in the time it takes to look at one character of
    // a name while walking for a partial match, taken from timing each part
    // on a busy desktop's list. BM_CheckPassWalkOnly and BM_CheckPassLookupOnly
    // in engine_bench show whether the pass still changes over about where
    // walking stops paying.
    static constexpr qint64 PartialWalkPerName = 2;
    static constexpr qint64 ExactWalkPerName = 2;
    static constexpr qint64 ExactBuildPerName = 40;
    static constexpr qint64 IndexBuildPerChar = 40;

    bool partInIndex(QStringView part) const;
    // Whether the list's own lookup answers from now on.
    bool listLookupDue(const WalkSwitch& walk, bool wanted);
    void noteWalk(const WalkSwitch& walk, qint64& listWalked, bool& wanted, qint64 work);
    void weigh(const WalkSwitch& walk, EntryMode mode, qint64 walkCost, qint64 lookupCost, bool& wanted);

    const QStringList& m_processes;
    ListIndex& m_index;
    ExactEntryNames* m_listExact = nullptr;
    EntryAutomaton* m_listPartial = nullptr;
    bool m_listPartialTried = false;
    bool m_exactWeighed = false;
    bool m_partialWeighed = false;
    WalkSwitch m_exact;
    WalkSwitch m_partial;
    NameSet m_names;
    // The entry's name when lowering changes it.
    QString m_lowered;
    SuffixIndex m_suffixes;
};

} // namespace wardkeep::checkpass
