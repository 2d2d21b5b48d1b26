#include "engine/AllClearWatch.h"

#include <algorithm>
#include <utility>

namespace wardkeep {

std::optional<QString> AllClearWatch::afterPass(const CheckOutcome& outcome, const QStringList& entries)
{
    if (!m_entry)
        return std::nullopt;
    // Without a snapshot, or stopped by a failure, the pass did not look at
    // the entry: it may hold still.
    if (!outcome.snapshotTaken || outcome.failure)
        return std::nullopt;
    if (outcome.alertRaised) {
        if (outcome.currentEntry != *m_entry)
            m_entry.reset();
        return std::nullopt;
    }
    std::optional<QString> due = std::exchange(m_entry, std::nullopt);
    // Lower-cased as the pass keeps the entry it alerted for.
    const bool listed = std::any_of(entries.cbegin(), entries.cend(),
                                    [&](const QString& entry) { return entry.toLower() == *due; });
    return listed ? due : std::nullopt;
}

} // namespace wardkeep
