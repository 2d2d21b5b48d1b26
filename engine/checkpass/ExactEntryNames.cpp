#include "engine/checkpass/ExactEntryNames.h"

#include "engine/checkpass/FreshPages.h"
#include "engine/checkpass/ListIndex.h"

namespace wardkeep::checkpass {

namespace {

char16_t folded(char16_t u, bool foldCase)
{
    return foldCase && u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u;
}

// The same for a name and the text it equals in lower case, which is what a
// process's name is compared with.
quint64 hashOf(EntryName name)
{
    quint64 hash = 0xcbf29ce484222325;
    for (QChar c : name.text)
        hash = (hash ^ folded(c.unicode(), name.foldCase)) * 0x100000001b3;
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccd;
    return hash ^ hash >> 33;
}

// Whether a and b are the same text, each read in its own case.
bool same(EntryName a, EntryName b)
{
    if (a.text.size() != b.text.size())
        return false;
    for (qsizetype i = 0; i < a.text.size(); ++i) {
        if (folded(a.text[i].unicode(), a.foldCase) != folded(b.text[i].unicode(), b.foldCase))
            return false;
    }
    return true;
}

} // namespace

ExactEntryNames::Slot& ExactEntryNames::slotOf(EntryName name, quint32 hash, const ListIndex& index)
{
    // The hash scaled to the table, which keeps it to its size rather than
    // to the next power of two.
    for (size_t at = size_t((quint64(hash) * m_slots.size()) >> 32);;
         at = at + 1 == m_slots.size() ? 0 : at + 1) {
        Slot& slot = m_slots[at];
        if (slot.name == 0)
            return slot;
        if (slot.hash == hash) {
            const qsizetype entry = m_entryOf[size_t(slot.name)];
            if (same(index.nameAsTyped(index.read[size_t(entry)], entry), name))
                return slot;
        }
    }
}

void ExactEntryNames::build(ListIndex& index)
{
    const qsizetype count = index.entries.size();
    index.readAll();
    qsizetype exact = 0;
    for (const ReadEntry& read : index.read)
        exact += read.kind == ReadEntry::Kind::Ready && read.mode == EntryMode::Exact ? 1 : 0;
    // Three quarters full at most.
    assignMapped(m_slots, size_t(exact + exact / 3 + 2), Slot());
    m_entryOf.assign(1, -1);
    for (qsizetype i = 0; i < count; ++i) {
        ReadEntry& read = index.read[size_t(i)];
        if (read.kind != ReadEntry::Kind::Ready || read.mode != EntryMode::Exact)
            continue;
        const EntryName name = index.nameAsTyped(read, i);
        const quint64 hash = hashOf(name);
        Slot& slot = slotOf(name, quint32(hash), index);
        if (slot.name == 0) {
            slot = {quint32(hash), qint32(m_entryOf.size())};
            m_entryOf.push_back(qint32(i));
        }
        read.lookup = slot.name;
    }
}

qint32 ExactEntryNames::idOf(const QString& process, const ListIndex& index)
{
    // A lookup that finds nothing leaves the table as it was.
    const EntryName name{process, false};
    return slotOf(name, quint32(hashOf(name)), index).name;
}

void ExactEntryNames::scan(const QStringList& processes, const ListIndex& index)
{
    m_seen.assign(m_entryOf.size(), 0);
    for (const QString& process : processes) {
        if (const qint32 found = idOf(process, index); found != 0)
            m_seen[size_t(found)] = 1;
    }
    m_scanned = true;
}

} // namespace wardkeep::checkpass
