#include "engine/AllClearWatch.h"

#include <QHash>

#include <algorithm>
#include <utility>
#include <vector>

namespace wardkeep {

void AllClearWatch::alertTold(const QStringList& entries)
{
    for (const QString& entry : entries)
        m_owed.insert(entry);
}

QStringList AllClearWatch::afterPass(const CheckOutcome& outcome, const QStringList& entries)
{
    // Without a snapshot, or stopped by a failure, the pass did not look at
    // the entries: they may hold still.
    if (m_owed.isEmpty() || !outcome.snapshotTaken || outcome.failure)
        return {};
    // Where each owed entry stands in the list now, lower-cased as the pass
    // keeps the entries it alerted for. Only entries as long as one owed are
    // lowered: a long list is not copied for a handful of entries.
    QSet<qsizetype> lengths;
    for (const QString& owed : std::as_const(m_owed))
        lengths.insert(owed.size());
    QHash<QString, qsizetype> places;
    for (qsizetype i = 0; i < entries.size() && places.size() < m_owed.size(); ++i) {
        if (!lengths.contains(entries[i].size()))
            continue;
        const QString lowered = entries[i].toLower();
        if (m_owed.contains(lowered) && !places.contains(lowered))
            places.insert(lowered, i);
    }
    QSet<QString> held;
    for (const HeldEntry& entry : outcome.held)
        held.insert(entry.entry);
    std::vector<std::pair<qsizetype, QString>> due;
    for (auto owed = m_owed.begin(); owed != m_owed.end();) {
        const qsizetype place = places.value(*owed, -1);
        // Removed from the list: nothing watches it, so nothing is told.
        if (place < 0) {
            owed = m_owed.erase(owed);
            continue;
        }
        // Not looked at (the pass stopped before it), or holding still.
        if (place >= outcome.examined || held.contains(*owed)) {
            ++owed;
            continue;
        }
        due.emplace_back(place, *owed);
        owed = m_owed.erase(owed);
    }
    std::sort(due.begin(), due.end());
    QStringList told;
    for (auto& [place, entry] : due)
        told.append(std::move(entry));
    return told;
}

} // namespace wardkeep
