/*
 * Tells a second process of the same user that a first one is running, through a write lock on one
 * file. take() gets the path from place(), opens the file and tries the lock; the descriptor kept
 * in m_fd holds the lock until the destructor closes it. Failures to find, open or lock the file
 * go through unavailable(), which keeps the reason for problem().
 */
#include "desktop/InstanceLock.h"

#include "base/PrivateFolder.h"
#include "base/SystemError.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wardkeep {

namespace {

const QByteArray LockName = "wardkeep-sentrel.lock";

QString shown(const QByteArray& path)
{
    return QFile::decodeName(path);
}

} // namespace

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

InstanceLock::Place InstanceLock::place()
{
    const PrivatePlace where = privateRuntimeOrStateFolder();
    if (where.folder.isEmpty())
        return {QString(), where.problem};
    return {shown(where.folder + '/' + LockName), std::nullopt};
}

InstanceLock::State InstanceLock::unavailable(const QString& problem)
{
    m_problem = problem;
    return State::Unavailable;
}

InstanceLock::State InstanceLock::take()
{
    // The lock belongs to the process: closing a second descriptor of the file would drop it.
    if (m_fd >= 0)
        return State::Ours;
    const Place where = place();
    m_path = where.path;
    if (m_path.isEmpty())
        return unavailable(*where.problem);

    // Only a regular file of ours is locked, never whatever a link, a folder
    // or a FIFO put there leads to.
    QString problem;
    const int fd = openPrivateFile(QFile::encodeName(m_path), O_RDWR, problem);
    if (fd < 0)
        return unavailable(problem);

    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
        m_fd = fd;
        return State::Ours;
    }
    // Saved before close() can change it; POSIX allows either code for a conflicting lock.
    const int error = errno;
    if (error != EACCES && error != EAGAIN) {
        ::close(fd);
        return unavailable(QStringLiteral("cannot lock %1: %2").arg(m_path, errnoText(error)));
    }
    struct flock holder
    {
    };
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    // The holder may have let go since F_SETLK failed: l_type is then F_UNLCK and the pid stays 0.
    const bool known = ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0;
    ::close(fd);
    m_holder = known ? qint64(holder.l_pid) : 0;
    return State::HeldByOther;
}

} // namespace wardkeep
