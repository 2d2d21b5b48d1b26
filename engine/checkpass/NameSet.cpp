/*
 * Answers exact name lookups from a hash table with linear probing. The build records only
 * pointers, to the list's strings and to the thread's slots, so it must come before any lookup,
 * and the list must stay alive and unchanged while lookups run.
 */
#include "engine/checkpass/NameSet.h"

#include "engine/checkpass/TextMatch.h"

#include <QHashFunctions>

#include <vector>

namespace wardkeep::checkpass {

namespace {

// Thread-local so that a pass every second reuses the memory of the last one.
thread_local std::vector<NameSet::Slot> scratchSlots;

} // namespace

void NameSet::build(const QStringList& processes)
{
    m_processes = processes.constData();
    size_t capacity = 16;
    // At most half the slots fill, so every probe reaches an empty one and stops: 9 names double
    // 16 to 32.
    while (capacity < size_t(processes.size()) * 2)
        capacity *= 2;
    m_mask = capacity - 1;
    auto& slots = scratchSlots;
    slots.assign(capacity, {0, -1});
    m_slots = slots.data();
    for (qsizetype i = 0; i < processes.size(); ++i) {
        const size_t hash = qHash(QStringView(processes[i]));
        size_t at = hash & m_mask;
        while (m_slots[at].process >= 0)
            at = (at + 1) & m_mask;
        m_slots[at] = {quint32(quint64(hash) >> 32), qint32(i)};
    }
}

bool NameSet::contains(QStringView name) const
{
    const size_t hash = qHash(name);
    for (size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
        const Slot slot = m_slots[at];
        if (slot.process < 0)
            return false;
        if (slot.hash == quint32(quint64(hash) >> 32) && sameText(m_processes[slot.process], name))
            return true;
    }
}

} // namespace wardkeep::checkpass
