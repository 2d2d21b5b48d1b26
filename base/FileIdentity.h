#pragma once

#include <QtGlobal>

#include <sys/stat.h>

namespace wardkeep {

// Which file a path names, and which version of it: an atomic rename gives a
// new inode, an edit in place a new size or modification time. A file we
// could not examine has the all-zero identity, which no real file has.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;

    static FileIdentity of(const struct stat& info)
    {
        return {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size), qint64(info.st_mtim.tv_sec),
                qint64(info.st_mtim.tv_nsec)};
    }
};

} // namespace wardkeep
