#include "base/RegularFileReader.h"

#include "base/FileDescriptor.h"
#include "base/SystemError.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wardkeep {

namespace {

// How often a file changing as we read it is read again before we give up.
constexpr int ReadRetries = 5;

// A long file's buffer is fresh memory. Its pages asked for in one call cost
// a fraction of what they cost faulted in one at a time as the read fills
// them (a 64 MiB watch list: about a third of its read). Kernels before 5.14
// know no such call, and the read faults them in as ever.
void prefault(char* data, size_t size)
{
    const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (uintptr_t(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(data) + size) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

RegularFileReader::Result refused(QString reason, FileIdentity identity = {})
{
    return {RegularFileReader::Status::Refused, {}, std::move(reason), identity};
}

// One attempt; changed is set when the file was not the same at the end of
// the read as at its start.
RegularFileReader::Result readOnce(const QByteArray& name, qint64 sizeLimit, bool& changed)
{
    changed = false;
    // Without O_NONBLOCK, opening a pipe waits for a writer that never comes.
    const FileDescriptor fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        // A folder on the way that is missing, or is a file, leaves no file here
        // either: writing it is what fails, and is told then.
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return refused(errnoText(errno));
    }
    struct stat info
    {
    };
    if (::fstat(fd.get(), &info) != 0)
        return refused(errnoText(errno));
    const FileIdentity identity = FileIdentity::of(info);
    if (!S_ISREG(info.st_mode))
        return refused(QStringLiteral("it is ") + notRegularFileText(info.st_mode), identity);
    if (info.st_size > sizeLimit)
        return refused(QStringLiteral("it holds %1 bytes, more than the %2 it may have")
                           .arg(info.st_size)
                           .arg(sizeLimit),
                       identity);

    // Read straight into the result, with one byte more than the file had: a
    // read that fills it tells that the file grew.
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    prefault(bytes.data(), size_t(bytes.size()));
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return refused(errnoText(errno), identity);
        }
        if (got == 0)
            break;
        filled += got;
    }
    // Written to in place while we read it: what we hold may be half of each
    // version.
    struct stat after
    {
    };
    if (filled != info.st_size || ::fstat(fd.get(), &after) != 0 || FileIdentity::of(after) != identity) {
        changed = true;
        return refused(QStringLiteral("it kept changing while it was read"), identity);
    }
    bytes.truncate(filled);
    return {RegularFileReader::Status::Read, std::move(bytes), QString(), identity};
}

} // namespace

RegularFileReader::Result RegularFileReader::read(const QString& path, qint64 sizeLimit)
{
    const QByteArray name = QFile::encodeName(path);
    bool changed = false;
    Result result = readOnce(name, sizeLimit, changed);
    // The next try most likely sees the editor's finished file.
    for (int retry = 0; retry < ReadRetries && changed; ++retry)
        result = readOnce(name, sizeLimit, changed);
    return result;
}

} // namespace wardkeep
