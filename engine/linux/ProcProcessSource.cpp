#include "linux/ProcProcessSource.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace wardkeep {

namespace {

bool isPid(const char* name)
{
    if (*name == '\0')
        return false;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9')
            return false;
    }
    return true;
}

// The kernel marks the link of an executable that was replaced or removed
// while it runs; the name is still the one the user knows.
void dropDeletedSuffix(char* path, ssize_t& length)
{
    static constexpr char Suffix[] = " (deleted)";
    constexpr ssize_t SuffixLength = sizeof(Suffix) - 1;
    if (length > SuffixLength && std::memcmp(path + length - SuffixLength, Suffix, SuffixLength) == 0)
        length -= SuffixLength;
}

QString baseName(const char* path, ssize_t length)
{
    const char* start = path;
    for (ssize_t i = length; i-- > 0;) {
        if (path[i] == '/') {
            start = path + i + 1;
            break;
        }
    }
    return QString::fromLocal8Bit(start, path + length - start);
}

// The first argument of /proc/PID/cmdline; empty for kernel threads and zombies.
QString firstArgument(int procFd, const char* pid)
{
    char path[NAME_MAX + 16];
    std::snprintf(path, sizeof path, "%s/cmdline", pid);
    const int fd = ::openat(procFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[PATH_MAX];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0)
        return {};
    const auto length = ssize_t(::strnlen(buffer, size_t(got)));
    return baseName(buffer, length);
}

// What ps shows of a command line, and no more: its first 4 KiB.
constexpr size_t CommandLineBytes = 4096;

// Reads the command line into buffer; 0 when there is none to read.
size_t readCommandLine(int procFd, const char* pid, char* buffer)
{
    char path[NAME_MAX + 16];
    std::snprintf(path, sizeof path, "%s/cmdline", pid);
    const int fd = ::openat(procFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // One read: the kernel hands out a command line a page at a time, so a
    // second call would only ever confirm the end, for every process.
    const ssize_t got = ::read(fd, buffer, CommandLineBytes);
    ::close(fd);
    return got > 0 ? size_t(got) : 0;
}

// The arguments joined by single blanks. A program that rewrites its own
// command line may leave a tail of NULs, and an argument may hold a line
// break: neither may reach a list box line or a watch entry copied from it,
// so every control character becomes a blank, as ps shows them as one mark.
QString joinedArguments(char* buffer, size_t length)
{
    while (length > 0 && buffer[length - 1] == '\0')
        --length;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(buffer[i]);
        if (c < 0x20 || c == 0x7f)
            buffer[i] = ' ';
    }
    return QString::fromLocal8Bit(buffer, qsizetype(length));
}

} // namespace

ProcProcessSource::ProcProcessSource(QString procRoot) : m_procRoot(std::move(procRoot)) {}

bool ProcProcessSource::snapshot(QStringList& names)
{
    DIR* dir = ::opendir(QFile::encodeName(m_procRoot).constData());
    if (dir == nullptr)
        return false;
    const int procFd = ::dirfd(dir);

    // One readlinkat relative to /proc per process is all a readable process
    // costs; only an unreadable link sends us on to the command line.
    char link[NAME_MAX + 16];
    char target[PATH_MAX];
    while (const dirent* entry = ::readdir(dir)) {
        if (!isPid(entry->d_name))
            continue;
        std::snprintf(link, sizeof link, "%s/exe", entry->d_name);
        ssize_t length = ::readlinkat(procFd, link, target, sizeof target);
        if (length > 0) {
            dropDeletedSuffix(target, length);
            names.append(baseName(target, length));
            continue;
        }
        // ENOENT: a kernel thread, a zombie, or a process gone since readdir;
        // none of them has a program to name.
        if (errno == EACCES || errno == EPERM) {
            QString name = firstArgument(procFd, entry->d_name);
            if (!name.isEmpty())
                names.append(std::move(name));
        }
    }
    ::closedir(dir);
    return true;
}

bool ProcProcessSource::snapshotRecords(QList<ProcessRecord>& processes, CommandLines commandLines)
{
    DIR* dir = ::opendir(QFile::encodeName(m_procRoot).constData());
    if (dir == nullptr)
        return false;
    const int procFd = ::dirfd(dir);
    const bool readCommandLines = commandLines == CommandLines::Read;

    // Per process one readlinkat, and with command lines one open, read and
    // close of the command line, all relative to /proc: the least that names
    // it and reads it. The process ID is the directory's own name.
    char link[NAME_MAX + 16];
    char target[PATH_MAX];
    char arguments[CommandLineBytes];
    while (const dirent* entry = ::readdir(dir)) {
        if (!isPid(entry->d_name))
            continue;
        std::snprintf(link, sizeof link, "%s/exe", entry->d_name);
        ssize_t length = ::readlinkat(procFd, link, target, sizeof target);
        const bool linkRead = length > 0;
        // As in snapshot(): a process without a program to name is left out.
        if (!linkRead && errno != EACCES && errno != EPERM)
            continue;
        ProcessRecord record;
        record.pid = std::strtoll(entry->d_name, nullptr, 10);
        if (!readCommandLines) {
            if (linkRead) {
                dropDeletedSuffix(target, length);
                record.name = baseName(target, length);
            } else {
                record.name = firstArgument(procFd, entry->d_name);
                if (record.name.isEmpty())
                    continue;
            }
            processes.append(std::move(record));
            continue;
        }
        const size_t read = readCommandLine(procFd, entry->d_name, arguments);
        if (linkRead) {
            dropDeletedSuffix(target, length);
            record.name = baseName(target, length);
        } else {
            record.name = baseName(arguments, ssize_t(::strnlen(arguments, read)));
            if (record.name.isEmpty())
                continue;
        }
        record.commandLine = joinedArguments(arguments, read);
        processes.append(std::move(record));
    }
    ::closedir(dir);
    return true;
}

ProcessSource::RawSnapshot ProcProcessSource::snapshotRaw(RawProcessList& processes,
                                                          CommandLines commandLines)
{
    DIR* dir = ::opendir(QFile::encodeName(m_procRoot).constData());
    if (dir == nullptr)
        return RawSnapshot::Failed;
    const int procFd = ::dirfd(dir);
    const bool readCommandLines = commandLines == CommandLines::Read;

    // The same reads as snapshotRecords(), but a name goes into the list as
    // the bytes read: no string is made for it here.
    char link[NAME_MAX + 16];
    char target[PATH_MAX];
    char arguments[CommandLineBytes];
    while (const dirent* entry = ::readdir(dir)) {
        if (!isPid(entry->d_name))
            continue;
        std::snprintf(link, sizeof link, "%s/exe", entry->d_name);
        ssize_t length = ::readlinkat(procFd, link, target, sizeof target);
        const bool linkRead = length > 0;
        if (!linkRead && errno != EACCES && errno != EPERM)
            continue;
        const qint64 pid = std::strtoll(entry->d_name, nullptr, 10);
        if (linkRead)
            dropDeletedSuffix(target, length);
        if (!readCommandLines) {
            if (linkRead) {
                processes.append(target, size_t(length), pid);
            } else {
                const size_t read = readCommandLine(procFd, entry->d_name, arguments);
                processes.append(arguments, ::strnlen(arguments, read), pid);
            }
            continue;
        }
        const size_t read = readCommandLine(procFd, entry->d_name, arguments);
        const bool named = linkRead ? processes.append(target, size_t(length), pid)
                                    : processes.append(arguments, ::strnlen(arguments, read), pid);
        if (named)
            processes.appendCommandLine(joinedArguments(arguments, read));
    }
    ::closedir(dir);
    return RawSnapshot::Taken;
}

ProcessSource& systemProcessSource()
{
    static ProcProcessSource source;
    return source;
}

} // namespace wardkeep
