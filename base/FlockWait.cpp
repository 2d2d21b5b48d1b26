/*
 * Waits for a file lock by non-blocking tries with sleeps between them.
 */
#include "base/FlockWait.h"

#include <cerrno>
#include <poll.h>
#include <sys/file.h>

namespace wardkeep {

int flockBefore(int fd, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds retry)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        const int error = errno;
        if (error == EINTR)
            continue;
        // Checked only after a try, so a deadline already past still gets one attempt.
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            return error;
        ::poll(nullptr, 0, int(retry.count()));
    }
}

} // namespace wardkeep
