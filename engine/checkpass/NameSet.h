// Every process name, exactly, in an open-addressing table of indexes into
// the list: what an Exact Match entry asks once walking the names stops paying.
// A repeated name simply takes a second slot.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace wardkeep::checkpass {

class NameSet
{
public:
    // The table lives in memory each thread reuses: one set per thread at a time.
    void build(const QStringList& processes);

    bool contains(QStringView name) const;

    struct Slot
    {
        quint32 hash;
        qint32 process;
    };

private:
    const QString* m_processes = nullptr;
    Slot* m_slots = nullptr;
    size_t m_mask = 0;
};

} // namespace wardkeep::checkpass
