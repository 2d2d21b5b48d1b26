#pragma once

#include <QString>

namespace wardkeep {

// A failure the caller reports to the user: what went wrong, on which file
// (when there is one), and the number of the step that failed, so a message
// box can show all three.
struct Failure
{
    QString description;
    QString path;
    int step = 0;
};

} // namespace wardkeep
