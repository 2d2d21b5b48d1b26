#pragma once

#include "base/FileIdentity.h"

#include <QByteArray>
#include <QString>

namespace wardkeep {

// The one reader of a whole file that must be a regular file of modest size:
// the watch list, the settings, the history and the autostart entry all come
// in through it, and its refusals are worded here, once.
//
// It never blocks: a named pipe, a device or a link to one may stand where a
// file should be, and opening it the ordinary way would hang or never end
// reading. A file that changes while it is read (an editor saving in place)
// is read again, a few times, rather than handed over half old, half new.
class RegularFileReader
{
public:
    enum class Status {
        Read,    // bytes holds the whole file
        Absent,  // nothing at the path, nor can there be a file there as it stands
        Refused, // something is there but could not be read; reason says why
    };

    struct Result
    {
        Status status = Status::Absent;
        QByteArray bytes;
        // For the user: "it is a named pipe, not a regular file".
        QString reason;
        // Of the file read, or of what stood there when it was refused; all
        // zero when it could not be examined at all.
        FileIdentity identity;
    };

    // Exactly sizeLimit bytes are read; one byte more is refused.
    static Result read(const QString& path, qint64 sizeLimit);
};

} // namespace wardkeep
