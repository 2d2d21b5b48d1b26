#include "DirectoryLock.h"

#include "SystemError.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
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
    // flock() itself never gives up: asking without blocking, with a pause
    // between tries, is what puts an end to the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return;
        }
        const int error = errno;
        // A file system without locks (some network and FUSE mounts; NFS
        // wants a folder opened for writing, which no folder can be): the
        // writers go on unlocked, as they always did, rather than never save.
        if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EBADF || error == EINVAL) {
            m_unsupported = true;
            break;
        }
        if (error != EWOULDBLOCK && error != EINTR) {
            m_failure = errnoText(error);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            m_failure = errnoText(EWOULDBLOCK);
            break;
        }
        const timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
    ::close(fd);
}

DirectoryLock::~DirectoryLock()
{
    // Closing the only descriptor of the open folder releases the lock.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace wardkeep
