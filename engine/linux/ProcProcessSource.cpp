#include "engine/linux/ProcProcessSource.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace wardkeep {

namespace {

// More than any process ID has, and few enough that none overflows.
constexpr size_t MaxPidDigits = 18;

// A process's directory is named by its ID alone; -1 for any other entry.
// digits gets the length of the name.
qint64 pidOf(const char* name, size_t& digits)
{
    qint64 pid = 0;
    for (digits = 0; name[digits] != '\0'; ++digits) {
        if (name[digits] < '0' || name[digits] > '9' || digits == MaxPidDigits)
            return -1;
        pid = pid * 10 + (name[digits] - '0');
    }
    return digits > 0 ? pid : -1;
}

// Paths below a process's directory, made without snprintf's parsing: it
// would cost more than the rest of the walk's own work, twice per process.
class ProcessPath
{
public:
    void enter(const char* pid, size_t digits)
    {
        std::memcpy(m_path, pid, digits);
        m_digits = digits;
    }
    template <size_t N> const char* file(const char (&name)[N])
    {
        std::memcpy(m_path + m_digits, name, N);
        return m_path;
    }

private:
    // A pid's digits, "/" and the longest name below it, "cmdline".
    char m_path[MaxPidDigits + sizeof "/cmdline"];
    size_t m_digits = 0;
};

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

// What ps shows of a command line, and no more: its first 4 KiB.
constexpr size_t CommandLineBytes = 4096;

// Reads the command line into buffer; 0 when there is none to read.
size_t readCommandLine(int procFd, ProcessPath& path, char* buffer)
{
    const int fd = ::openat(procFd, path.file("/cmdline"), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // One read: the kernel hands out a command line a page at a time, so a
    // second call would only ever confirm the end, for every process.
    const ssize_t got = ::read(fd, buffer, CommandLineBytes);
    ::close(fd);
    return got > 0 ? size_t(got) : 0;
}

// The arguments joined by single blanks, as a list box line shows them.
QString joinedArguments(char* buffer, size_t length)
{
    bool outsideAscii = false;
    const size_t shown = showableCommandLine(buffer, length, buffer, outsideAscii);
    return outsideAscii ? showableCommandLineText(buffer, shown)
                        : QString::fromLatin1(buffer, qsizetype(shown));
}

// One process's program and, when wanted or needed, its command line, as
// the walk below reads them: visit gets what walkProcesses' visit gets.
// False for a kernel thread, a zombie or a process gone.
template <typename Visit>
bool readOne(int procFd, ProcessPath& path, char* target, char* arguments, bool readCommandLines, qint64 pid,
             Visit visit)
{
    ssize_t length = ::readlinkat(procFd, path.file("/exe"), target, PATH_MAX);
    const bool linkRead = length > 0;
    if (!linkRead && errno != EACCES && errno != EPERM)
        return false;
    if (linkRead)
        dropDeletedSuffix(target, length);
    const size_t read = readCommandLines || !linkRead ? readCommandLine(procFd, path, arguments) : 0;
    const char* name = linkRead ? target : arguments;
    const size_t nameLength = linkRead ? size_t(length) : ::strnlen(arguments, read);
    visit(pid, linkRead, name, nameLength, arguments, read);
    return true;
}

// One pass over /proc, the only one the snapshots make: per process one
// readlinkat relative to /proc for its program, and one open, read and close
// of its command line when the caller wants command lines or when the link
// cannot be read (another user's process), whose first argument then names it.
// ENOENT on the link means a kernel thread, a zombie, or a process gone since
// readdir: none of them has a program to name, and it is left out.
//
// visit(pid, linkRead, name, nameLength, arguments, argumentsLength) gets the
// name as the bytes read, before the base name is taken; arguments are there
// only when read.
template <typename Visit> bool walkProcesses(const QString& procRoot, bool readCommandLines, Visit visit)
{
    DIR* dir = ::opendir(QFile::encodeName(procRoot).constData());
    if (dir == nullptr)
        return false;
    const int procFd = ::dirfd(dir);
    ProcessPath path;
    char target[PATH_MAX];
    char arguments[CommandLineBytes];
    while (const dirent* entry = ::readdir(dir)) {
        size_t digits = 0;
        const qint64 pid = pidOf(entry->d_name, digits);
        if (pid < 0)
            continue;
        path.enter(entry->d_name, digits);
        readOne(procFd, path, target, arguments, readCommandLines, pid, visit);
    }
    ::closedir(dir);
    return true;
}

} // namespace

ProcProcessSource::ProcProcessSource(QString procRoot) : m_procRoot(std::move(procRoot)) {}

bool ProcProcessSource::snapshot(QStringList& names)
{
    return walkProcesses(m_procRoot, false,
                         [&](qint64, bool linkRead, const char* name, size_t length, char*, size_t) {
                             QString shown = baseName(name, ssize_t(length));
                             if (linkRead || !shown.isEmpty())
                                 names.append(std::move(shown));
                         });
}

bool ProcProcessSource::snapshotRecords(QList<ProcessRecord>& processes, CommandLines commandLines)
{
    const bool readCommandLines = commandLines == CommandLines::Read;
    return walkProcesses(
        m_procRoot, readCommandLines,
        [&](qint64 pid, bool linkRead, const char* name, size_t length, char* arguments, size_t read) {
            ProcessRecord record;
            record.pid = pid;
            record.name = baseName(name, ssize_t(length));
            if (!linkRead && record.name.isEmpty())
                return;
            if (readCommandLines)
                record.commandLine = joinedArguments(arguments, read);
            processes.append(std::move(record));
        });
}

ProcessSource::RawSnapshot ProcProcessSource::snapshotRaw(RawProcessList& processes,
                                                          CommandLines commandLines)
{
    // The same reads as snapshotRecords(), but a name goes into the list as
    // the bytes read: no string is made for it here.
    const bool readCommandLines = commandLines == CommandLines::Read;
    const bool taken =
        walkProcesses(m_procRoot, readCommandLines,
                      [&](qint64 pid, bool, const char* name, size_t length, char* arguments, size_t read) {
                          if (processes.append(name, length, pid) && readCommandLines)
                              processes.appendCommandLine(arguments, read);
                      });
    return taken ? RawSnapshot::Taken : RawSnapshot::Failed;
}

ProcessSource::ProcessRead ProcProcessSource::readProcess(qint64 pid, ProcessRecord& process,
                                                          CommandLines commandLines)
{
    if (pid <= 0)
        return ProcessRead::Gone;
    const int procFd = ::open(QFile::encodeName(m_procRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return ProcessRead::NotOffered;
    const QByteArray digits = QByteArray::number(pid);
    ProcessPath path;
    path.enter(digits.constData(), size_t(digits.size()));
    char target[PATH_MAX];
    char arguments[CommandLineBytes];
    const bool readCommandLines = commandLines == CommandLines::Read;
    bool named = false;
    readOne(procFd, path, target, arguments, readCommandLines, pid,
            [&](qint64, bool linkRead, const char* name, size_t length, char* read, size_t readLength) {
                process.pid = pid;
                process.name = baseName(name, ssize_t(length));
                named = linkRead || !process.name.isEmpty();
                process.commandLine = readCommandLines ? joinedArguments(read, readLength) : QString();
            });
    ::close(procFd);
    return named ? ProcessRead::Read : ProcessRead::Gone;
}

ProcessSource& systemProcessSource()
{
    static ProcProcessSource source;
    return source;
}

} // namespace wardkeep
