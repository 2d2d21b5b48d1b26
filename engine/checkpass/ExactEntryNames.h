// The distinct names of a list's Exact Match entries, kept with the list, so
// that a check asks once per process whether its name is one of them rather
// than once per entry whether it is among the processes.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace wardkeep::checkpass {

struct ListIndex;

class ExactEntryNames
{
public:
    // Every Exact Match entry of the list, read as the pass reads it.
    void build(ListIndex& index);

    // Marks the names some process has.
    void scan(const QStringList& processes);

    bool hasScanned() const { return m_scanned; }

    // After a scan: whether some process has the name of the Exact Match
    // entry at that place.
    bool occurred(qsizetype entry) const { return m_seen[size_t(m_idOfEntry[size_t(entry)])] != 0; }

private:
    // Views of the names in the list's index, which holds this table.
    QHash<QStringView, qint32> m_ids;
    std::vector<qint32> m_idOfEntry;
    std::vector<quint8> m_seen;
    bool m_scanned = false;
};

} // namespace wardkeep::checkpass
