// The distinct names of a list's Exact Match entries, kept with the list, so
// that a check asks once per process whether its name is one of them rather
// than once per entry whether it is among the processes. The names stay
// where they stand in the entries (capitals read as small letters), found by
// the entry's place: the table holds only numbers.
#pragma once

#include "engine/checkpass/EntryReading.h"

#include <QStringList>
#include <QStringView>

#include <vector>

namespace wardkeep::checkpass {

struct ListIndex;

class ExactEntryNames
{
public:
    // Every Exact Match entry of the list, read as the pass reads it; each
    // gets the number of its name as its lookup.
    void build(ListIndex& index);

    // Marks the names some process has.
    void scan(const QStringList& processes, const ListIndex& index);

    bool hasScanned() const { return m_scanned; }

    // After a scan: whether some process has the name of this Exact Match entry.
    bool occurred(const ReadEntry& entry) const { return m_seen[size_t(entry.lookup)] != 0; }

    // The names are numbered from 1, below names(); an entry's number is its
    // lookup. A process name's number, or 0 when no entry has it.
    qint32 names() const { return qint32(m_entryOf.size()); }
    qint32 idOf(const QString& process, const ListIndex& index);

private:
    // Open addressing; name 0 marks a free slot.
    struct Slot
    {
        quint32 hash = 0;
        qint32 name = 0;
    };

    // The slot holding this name, or the free one where it would go.
    Slot& slotOf(EntryName name, quint32 hash, const ListIndex& index);

    std::vector<Slot> m_slots;
    // By name number: an entry that has it.
    std::vector<qint32> m_entryOf;
    std::vector<quint8> m_seen;
    bool m_scanned = false;
};

} // namespace wardkeep::checkpass
