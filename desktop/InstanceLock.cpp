#include "desktop/InstanceLock.h"

#include "desktop/DataDirectory.h"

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

// Only we may enter it, and nobody could have put it there for us: a folder,
// not a link to one, of ours, with no rights for anyone else.
bool isPrivateFolder(const QByteArray& path)
{
    struct stat info
    {
    };
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0;
}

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
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateFolder(runtime))
        return {shown(runtime + '/' + LockName), std::nullopt};

    const QByteArray folder = stateDirectory();
    if (folder.isEmpty())
        return {QString(), QStringLiteral("there is no home folder ($HOME) for the lock")};
    // Something other than a folder in its place is told below, by what it is.
    if (const int error = makePrivatePath(folder); error != 0 && error != ENOTDIR)
        return {QString(),
                QStringLiteral("cannot make the folder %1: %2").arg(shown(folder), errnoText(error))};
    struct stat info
    {
    };
    if (::lstat(folder.constData(), &info) != 0)
        return {QString(), QStringLiteral("cannot look at %1: %2").arg(shown(folder), errnoText(errno))};
    if (!S_ISDIR(info.st_mode))
        return {QString(), QStringLiteral("%1 is not a folder").arg(shown(folder))};
    if (info.st_uid != ::geteuid())
        return {QString(), QStringLiteral("%1 belongs to another user").arg(shown(folder))};
    // Whoever may write in the folder may swap the lock for one of their own.
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return {QString(), QStringLiteral("other users may write in %1").arg(shown(folder))};
    return {shown(folder + '/' + LockName), std::nullopt};
}

InstanceLock::State InstanceLock::unavailable(const QString& problem)
{
    m_problem = problem;
    return State::Unavailable;
}

InstanceLock::State InstanceLock::take()
{
    if (m_fd >= 0)
        return State::Ours;
    const Place where = place();
    m_path = where.path;
    if (m_path.isEmpty())
        return unavailable(*where.problem);

    // O_NOFOLLOW and the checks below: only a regular file of ours is locked,
    // never whatever a link, a folder or a FIFO put there leads to.
    const QByteArray path = QFile::encodeName(m_path);
    const int fd =
        ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            return unavailable(QStringLiteral("%1 is a link").arg(m_path));
        if (error == EISDIR)
            return unavailable(QStringLiteral("%1 is a folder").arg(m_path));
        return unavailable(QStringLiteral("cannot open %1: %2").arg(m_path, errnoText(error)));
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return unavailable(QStringLiteral("%1 is not a regular file of ours").arg(m_path));
    }

    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
        m_fd = fd;
        return State::Ours;
    }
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
    const bool known = ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0;
    ::close(fd);
    m_holder = known ? qint64(holder.l_pid) : 0;
    return State::HeldByOther;
}

} // namespace wardkeep
