#include "desktop/HistoryFileWriter.h"

#include "base/FileDescriptor.h"
#include "base/FlockWait.h"
#include "base/PrivateFolder.h"
#include "base/SystemError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace wardkeep {

namespace {

// Read as well as written: a torn last line is looked for before each write.
// Only a regular file of our own is written: a link could lead anywhere, a
// FIFO without a reader would take the line and keep none of it, and a file
// of someone else's would take our records (and theirs in our window).
int openForAppend(const QByteArray& path, QString& problem)
{
    return openPrivateFile(path, O_RDWR | O_APPEND, problem);
}

qint64 sizeOf(int fd)
{
    struct stat info
    {
    };
    return ::fstat(fd, &info) == 0 ? qint64(info.st_size) : 0;
}

// Where the last whole line ends, for a file whose last byte is not an LF;
// 0 when it holds no LF at all.
qint64 endOfLastLine(int fd, qint64 size)
{
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    qint64 end = size;
    while (end > 0) {
        const qint64 start = qMax<qint64>(0, end - chunk.size());
        const ssize_t got = ::pread(fd, chunk.data(), size_t(end - start), start);
        if (got <= 0)
            return size;
        const qsizetype at = QByteArrayView(chunk.constData(), got).lastIndexOf('\n');
        if (at >= 0)
            return start + at + 1;
        end = start;
    }
    return 0;
}

// A last line without its LF is a record cut short: the next line would be
// glued to it. Only this program writes the file (one sentrel per user), and
// the reader never showed such a tail, so nothing anyone saw is taken away.
void dropTornTail(int fd)
{
    const qint64 size = sizeOf(fd);
    char last = '\n';
    if (size == 0 || ::pread(fd, &last, 1, size - 1) != 1 || last == '\n')
        return;
    if (::ftruncate(fd, endOfLastLine(fd, size)) != 0) {
        // Better a cut record kept whole on a line of its own than the next
        // one glued to it.
        while (::write(fd, "\n", 1) < 0 && errno == EINTR) {
        }
    }
}

} // namespace

HistoryFileWriter::HistoryFileWriter(QString path, qint64 bound) : m_path(std::move(path)), m_bound(bound) {}

QString HistoryFileWriter::defaultPath()
{
    const QByteArray folder = stateDirectory();
    return folder.isEmpty() ? QString() : QFile::decodeName(folder + "/history.log");
}

std::optional<QString> HistoryFileWriter::append(QByteArrayView line)
{
    if (m_path.isEmpty())
        return QStringLiteral("there is no home folder ($HOME) for the history");
    const QByteArray path = QFile::encodeName(m_path);
    const QByteArray folder = path.left(qMax<qsizetype>(0, path.lastIndexOf('/')));
    if (!folder.isEmpty()) {
        if (const int error = makePrivatePath(folder))
            return QStringLiteral("the folder %1 cannot be made: %2")
                .arg(QFile::decodeName(folder), errnoText(error));
        // Whoever may write in the folder may swap the file for one of theirs.
        if (const std::optional<QString> problem = foreignFolderProblem(folder))
            return problem;
    }
    QString problem;
    auto fd = std::make_unique<FileDescriptor>(openForAppend(path, problem));
    if (fd->get() < 0)
        return problem;
    dropTornTail(fd->get());

    std::optional<QString> boundProblem;
    if (sizeOf(fd->get()) + line.size() > m_bound) {
        // Writers take turns at turnover, and the one that comes second finds
        // the fresh file the first one made: renaming that over the full one
        // would throw the older records away.
        const QByteArray lockPath = path + ".lock";
        QString lockProblem;
        const FileDescriptor lock(openPrivateFile(lockPath, O_RDWR, lockProblem));
        // Short: the holder only renames a file and opens another.
        if (lock.get() >= 0 &&
            flockBefore(lock.get(), std::chrono::steady_clock::now() + std::chrono::seconds(1),
                        std::chrono::milliseconds(1)) != 0)
            lockProblem = QStringLiteral("%1 stayed locked").arg(QFile::decodeName(lockPath));
        if (!lockProblem.isEmpty()) {
            boundProblem = QStringLiteral("%1 cannot be turned over: %2").arg(m_path, lockProblem);
        } else {
            fd = std::make_unique<FileDescriptor>(openForAppend(path, problem));
            if (fd->get() < 0)
                return problem;
            const qint64 size = sizeOf(fd->get());
            if (size > 0 && size + line.size() > m_bound) {
                const QByteArray rotated = QFile::encodeName(rotatedPath(m_path));
                if (::rename(path.constData(), rotated.constData()) == 0) {
                    fd = std::make_unique<FileDescriptor>(openForAppend(path, problem));
                    if (fd->get() < 0)
                        return problem;
                } else {
                    boundProblem = QStringLiteral("%1 cannot be turned over to %2: %3")
                                       .arg(m_path, QFile::decodeName(rotated), errnoText(errno));
                }
            }
        }
    }

    // One write: the kernel appends it as a whole, after whatever another
    // writer appended, and a kill can cut it short but never split it.
    for (;;) {
        const ssize_t written = ::write(fd->get(), line.data(), size_t(line.size()));
        if (written == line.size())
            return boundProblem;
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return QStringLiteral("%1 cannot be written: %2").arg(m_path, errnoText(errno));
        // What did go out stays as a torn tail, left out when read and taken
        // away before the next write.
        return QStringLiteral("%1 took only %2 of a record's %3 bytes (is the disk full?)")
            .arg(m_path)
            .arg(written)
            .arg(line.size());
    }
}

} // namespace wardkeep
