#pragma once

#include "engine/CheckPass.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace wardkeep {

// Remembers the entry that raised the last alert told while monitoring goes
// on, so that the first check which finds it no longer holding can say so,
// once. A check finds that when it examined every entry without an alert or a
// failure. An entry removed from the list meanwhile gets no all-clear: nothing
// was checked for it, so nothing can be told.
class AllClearWatch
{
public:
    // The alert of this lower-cased entry was told, and monitoring goes on.
    void alertTold(const QString& entry) { m_entry = entry; }
    // Monitoring stopped: nothing is owed any more.
    void forget() { m_entry.reset(); }
    bool owes() const { return m_entry.has_value(); }

    // After a check pass over entries: the lower-cased entry whose all-clear
    // is due now, or nothing. An alert of another entry starts a new cycle
    // and drops the one owed.
    std::optional<QString> afterPass(const CheckOutcome& outcome, const QStringList& entries);

private:
    std::optional<QString> m_entry;
};

} // namespace wardkeep
