#include "engine/checkpass/ExactEntryNames.h"

#include "engine/checkpass/ListIndex.h"

namespace wardkeep::checkpass {

void ExactEntryNames::build(ListIndex& index)
{
    const qsizetype count = index.entries.size();
    index.readAll();
    m_idOfEntry.assign(size_t(count), -1);
    for (qsizetype i = 0; i < count; ++i) {
        const ReadEntry& read = index.read[size_t(i)];
        if (read.kind != ReadEntry::Kind::Ready || read.mode != EntryMode::Exact)
            continue;
        // The text stays in the list's index as long as this table does.
        const QStringView name = index.nameOf(read, i);
        auto id = m_ids.find(name);
        if (id == m_ids.end())
            id = m_ids.insert(name, qint32(m_ids.size()));
        m_idOfEntry[size_t(i)] = id.value();
    }
}

void ExactEntryNames::scan(const QStringList& processes)
{
    m_seen.assign(size_t(m_ids.size()) + 1, 0);
    for (const QString& process : processes) {
        const auto found = m_ids.constFind(QStringView(process));
        if (found != m_ids.cend())
            m_seen[size_t(found.value())] = 1;
    }
    m_scanned = true;
}

} // namespace wardkeep::checkpass
