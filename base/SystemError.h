#pragma once

#include <QString>

#include <cstring>

#include <sys/stat.h>

namespace wardkeep {

// The system's own words for an errno value, in the user's language: what a
// message names as the reason a file or a call failed.
inline QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What stands at a path that is no regular file, for a message: "a folder,
// not a file", "a named pipe, not a regular file", ...
inline QString notRegularFileText(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder, not a file");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe, not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket, not a regular file");
    return QStringLiteral("not a regular file");
}

} // namespace wardkeep
