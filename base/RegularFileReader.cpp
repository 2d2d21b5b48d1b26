#include "base/RegularFileReader.h"

#include "base/FileDescriptor.h"
#include "base/SystemError.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wardkeep {

namespace {

QString notRegularReason(mode_t mode)
{
    return QStringLiteral("it is ") + notRegularFileText(mode);
}

} // namespace

RegularFileReader::Result RegularFileReader::read(const QString& path, qint64 sizeLimit)
{
    Result result;
    const QByteArray name = QFile::encodeName(path);
    // Without O_NONBLOCK, opening a pipe waits for a writer that never comes.
    const FileDescriptor fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        // A folder on the way that is missing, or is a file, leaves no file here
        // either: writing it is what fails, and is told then.
        if (errno == ENOENT || errno == ENOTDIR) {
            result.status = Status::Absent;
            return result;
        }
        result.status = Status::Refused;
        result.reason = errnoText(errno);
        return result;
    }
    struct stat info
    {
    };
    if (::fstat(fd.get(), &info) != 0) {
        result.status = Status::Refused;
        result.reason = errnoText(errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.status = Status::Refused;
        result.reason = notRegularReason(info.st_mode);
        return result;
    }
    if (info.st_size > sizeLimit) {
        result.status = Status::Refused;
        result.reason = QStringLiteral("it holds %1 bytes, more than the %2 it may have")
                            .arg(info.st_size)
                            .arg(sizeLimit);
        return result;
    }

    // The file may grow while it is read: one byte more than it had, or than
    // the limit, is enough to know it did.
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled <= sizeLimit) {
        if (filled == bytes.size())
            bytes.resize(qMin(bytes.size() * 2, qsizetype(sizeLimit) + 1));
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            result.status = Status::Refused;
            result.reason = errnoText(errno);
            return result;
        }
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > sizeLimit) {
        result.status = Status::Refused;
        result.reason = QStringLiteral("it grew beyond %1 bytes while it was read").arg(sizeLimit);
        return result;
    }
    bytes.truncate(filled);
    result.status = Status::Read;
    result.bytes = std::move(bytes);
    return result;
}

} // namespace wardkeep
