#include "engine/DirectoryLock.h"

#include "base/PrivateFolder.h"
#include "base/SystemError.h"

#include <QCryptographicHash>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace wardkeep {

QByteArray DirectoryLock::lockPath(const QByteArray& directory)
{
    const PrivatePlace place = privateRuntimeOrStateFolder();
    if (place.folder.isEmpty())
        return {};
    // Two copies that reach the folder through different links share one lock.
    char real[PATH_MAX];
    const QByteArray name = ::realpath(directory.constData(), real) ? QByteArray(real) : directory;
    const QByteArray hash = QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(32);
    return place.folder + "/wardkeep-list-" + hash + ".lock";
}

DirectoryLock::DirectoryLock(const QByteArray& directory)
{
    const QByteArray path = lockPath(directory);
    if (path.isEmpty()) {
        m_unsupported = true;
        return;
    }
    QString problem;
    m_fd = openPrivateFile(path, O_RDWR, problem);
    if (m_fd < 0) {
        // Something of someone else's in our own folder: the list is still
        // written, as it is where no lock can be had, and the rename keeps
        // the file whole either way.
        m_unsupported = true;
        return;
    }
    attempt();
}

void DirectoryLock::attempt()
{
    m_busy = false;
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_held = true;
            m_failure.clear();
            return;
        }
        if (errno != EINTR)
            break;
    }
    const int error = errno;
    if (error == EWOULDBLOCK) {
        m_busy = true;
        m_failure = errnoText(error);
        return;
    }
    // A file system without locks: the writers go on unlocked.
    if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL)
        m_unsupported = true;
    else
        m_failure = errnoText(error);
}

bool DirectoryLock::tryAgain()
{
    if (m_busy)
        attempt();
    return held();
}

DirectoryLock::~DirectoryLock()
{
    // Closing the only descriptor of the lock file releases the lock.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace wardkeep
