#include "engine/checkpass/ProcessNames.h"

#include "engine/checkpass/TextMatch.h"

#include <algorithm>
#include <utility>

namespace wardkeep::checkpass {

bool ProcessNames::listLookupDue(const WalkSwitch& walk, bool wanted)
{
    // Pinned, the list's lookup stands where the pin puts the change; left
    // to itself, it answers from the first entry.
    return !walk.built && wanted && (!walk.pinned || walk.spent >= walk.limit);
}

void ProcessNames::noteWalk(const WalkSwitch& walk, qint64& listWalked, bool& wanted, qint64 work)
{
    // A short list walks the same names at every check: once its checks
    // have walked what one lookup would cost, the list keeps one of its own.
    if (walk.pinned)
        return;
    listWalked += work;
    if (listWalked >= walk.limit)
        wanted = true;
}

void ProcessNames::weigh(const WalkSwitch& walk, EntryMode mode, qint64 walkCost, qint64 lookupCost,
                         bool& wanted)
{
    // A name walks half the names on average before it is found, all of them
    // when it is not: a list whose entries of this mode would walk more than
    // the lookup costs looks up from the first.
    if (!walk.pinned && !wanted && qint64(m_index.askingIn(mode)) * walkCost / 2 >= lookupCost)
        wanted = true;
}

bool ProcessNames::hasName(const ReadEntry& read, qsizetype entry)
{
    if (!std::exchange(m_exactWeighed, true)) {
        weigh(m_exact, EntryMode::Exact, ExactWalkPerName * m_processes.size(),
              ExactBuildPerName * m_processes.size(), m_index.exactLookupWanted);
    }
    if (listLookupDue(m_exact, m_index.exactLookupWanted)) {
        m_listExact = &m_index.exactEntryNames();
        m_listExact->scan(m_processes, m_index);
        m_exact.built = true;
    }
    if (m_listExact)
        return m_listExact->occurred(read);
    const QStringView name = m_index.nameOf(read, entry, m_lowered);
    if (m_exact.built)
        return m_names.contains(name);
    if (m_exact.due([&] { return ExactBuildPerName * m_processes.size(); })) {
        m_names.build(m_processes);
        m_exact.built = true;
        m_index.exactLookupWanted = true;
        return m_names.contains(name);
    }
    qsizetype walked = 0;
    bool found = false;
    for (const QString& process : m_processes) {
        ++walked;
        if (exactHit(process, name)) {
            found = true;
            break;
        }
    }
    m_exact.spend(walked * ExactWalkPerName);
    noteWalk(m_exact, m_index.exactWalked, m_index.exactLookupWanted, walked * ExactWalkPerName);
    return found;
}

bool ProcessNames::occursInSomeName(const ReadEntry& read, qsizetype entry)
{
    if (!std::exchange(m_partialWeighed, true)) {
        qint64 chars = 0;
        for (const QString& process : m_processes)
            chars += process.size();
        weigh(m_partial, EntryMode::Contains, chars + PartialWalkPerName * m_processes.size(),
              IndexBuildPerChar * chars, m_index.partLookupWanted);
    }
    if (!m_listPartialTried && listLookupDue(m_partial, m_index.partLookupWanted)) {
        m_listPartialTried = true;
        m_listPartial = m_index.partialNameAutomaton();
        if (m_listPartial) {
            m_listPartial->scan(ProcessTable{m_processes, {}, {}});
            m_partial.built = true;
        }
    }
    if (m_listPartial) {
        if (const int occurred = m_listPartial->occurred(read.lookup); occurred >= 0)
            return occurred == 1;
        // The automaton holds no empty name: that one occurs in every name
        // that is not empty.
        return std::any_of(m_processes.cbegin(), m_processes.cend(),
                           [](const QString& process) { return !process.isEmpty(); });
    }
    const QStringView part = m_index.nameOf(read, entry, m_lowered);
    if (m_partial.built)
        return partInIndex(part);
    if (m_partial.due([&] {
            qint64 chars = 0;
            for (const QString& process : m_processes)
                chars += process.size();
            return IndexBuildPerChar * chars;
        })) {
        if (m_suffixes.build(m_processes)) {
            m_partial.built = true;
            m_index.partLookupWanted = true;
            return partInIndex(part);
        }
        // Names no index can hold are walked for the rest of the pass.
        m_partial.never();
    }
    qint64 walked = 0;
    const bool found = partInSomeText(m_processes, part, PartialWalkPerName, walked);
    m_partial.spend(walked);
    noteWalk(m_partial, m_index.partWalked, m_index.partLookupWanted, walked);
    return found;
}

bool ProcessNames::partInIndex(QStringView part) const
{
    // An empty text occurs in every name that is not empty.
    if (part.isEmpty())
        return !m_suffixes.isEmpty();
    return m_suffixes.occursInSomeName(part);
}

} // namespace wardkeep::checkpass
