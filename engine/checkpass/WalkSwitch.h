// When a question the pass asks stops being answered by walking and starts
// being answered by a lookup: counts what walking has spent against what the
// lookup would cost.
#pragma once

#include <QtGlobal>

#include <limits>

namespace wardkeep::checkpass {

struct WalkSwitch
{
    // A count of entries when afterEntries is not negative (pinned by tests
    // and benchmarks); else the pass decides from the cost it is given.
    explicit WalkSwitch(int afterEntries) : pinned(afterEntries >= 0), limit(afterEntries) {}

    // Whether the walking so far would have paid for building the lookup.
    template <typename Cost> bool due(Cost cost)
    {
        if (pinned)
            return spent >= limit;
        if (limit < 0)
            limit = cost();
        return spent >= limit;
    }

    void spend(qint64 work) { spent += pinned ? 1 : work; }

    void never()
    {
        pinned = true;
        limit = std::numeric_limits<qint64>::max();
    }

    bool pinned;
    bool built = false;
    qint64 limit;
    qint64 spent = 0;
};

} // namespace wardkeep::checkpass
