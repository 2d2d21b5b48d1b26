#pragma once

#include "engine/ProcessSnapshot.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace wardkeep {

// How many processes of a snapshot each entry of a list matches, every entry
// read and compared exactly as the check pass does: what the metrics tell
// beside whether an entry holds. A long list takes tens of milliseconds the
// first time, so it is counted off the window's thread: a counter keeps
// nothing shared with any other, and what it learnt of the last list (each
// entry as read, the automaton of its Command Line names) serves the next
// count of the same list. One count at a time.
class EntryMatchCounter
{
public:
    // The count of an entry the pass passes over or cannot read.
    static constexpr qint64 Unread = -1;

    EntryMatchCounter();
    ~EntryMatchCounter();
    EntryMatchCounter(const EntryMatchCounter&) = delete;
    EntryMatchCounter& operator=(const EntryMatchCounter&) = delete;

    // One count for each entry, in list order; valid until the next call.
    const std::vector<qint64>& count(const QStringList& entries, const ProcessTable& processes);

private:
    struct Kept;
    std::unique_ptr<Kept> m_kept;
};

} // namespace wardkeep
