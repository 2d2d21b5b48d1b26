#pragma once

#include <QByteArray>
#include <QString>

namespace wardkeep {

// Reads a whole file that must be a regular file of modest size, without ever
// blocking: a named pipe, a device or a link to one stands where a file should
// be, and opening it the ordinary way would hang or never end reading.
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
        QString reason;
    };

    static Result read(const QString& path, qint64 sizeLimit);
};

} // namespace wardkeep
