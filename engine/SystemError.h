#pragma once

#include <QString>

#include <cstring>

namespace wardkeep {

// The system's own words for an errno value, in the user's language: what a
// message names as the reason a file or a call failed.
inline QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace wardkeep
