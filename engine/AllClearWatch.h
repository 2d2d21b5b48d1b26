#pragma once

#include "engine/CheckPass.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace wardkeep {

// Remembers the entries whose alert was told while monitoring goes on, so
// that the first check which finds one of them no longer holding can say so,
// once, for that entry. A check finds that when it examined the entry and did
// not hold it. An entry removed from the list meanwhile gets no all-clear:
// nothing was checked for it, so nothing can be told.
class AllClearWatch
{
public:
    // The alert of these lower-cased entries was told, and monitoring goes on.
    void alertTold(const QStringList& entries);
    // Monitoring stopped: nothing is owed any more.
    void forget() { m_owed.clear(); }
    bool owes() const { return !m_owed.isEmpty(); }
    bool owes(const QString& entry) const { return m_owed.contains(entry); }

    // After a check pass over entries: the lower-cased entries whose
    // all-clear is due now, in list order.
    QStringList afterPass(const CheckOutcome& outcome, const QStringList& entries);

private:
    QSet<QString> m_owed;
};

} // namespace wardkeep
