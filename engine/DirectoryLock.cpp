#include "engine/DirectoryLock.h"

#include "base/FlockWait.h"
#include "base/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace wardkeep {

DirectoryLock::DirectoryLock(const QByteArray& directory, std::chrono::milliseconds timeout)
{
    const int fd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // A folder we may write but not read cannot be opened to lock; the
        // write itself may still go through, as it always did.
        if (errno == EACCES)
            m_unsupported = true;
        else
            m_failure = errnoText(errno);
        return;
    }
    const int error =
        flockBefore(fd, std::chrono::steady_clock::now() + timeout, std::chrono::milliseconds(2));
    if (error == 0) {
        m_fd = fd;
        return;
    }
    // A file system without locks (some network and FUSE mounts; NFS
    // wants a folder opened for writing, which no folder can be): the
    // writers go on unlocked, as they always did, rather than never save.
    if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EBADF || error == EINVAL)
        m_unsupported = true;
    else
        m_failure = errnoText(error);
    ::close(fd);
}

DirectoryLock::~DirectoryLock()
{
    // Closing the only descriptor of the open folder releases the lock.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace wardkeep
