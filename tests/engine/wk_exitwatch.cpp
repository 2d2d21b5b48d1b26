// Makes the system's exit watch in a process whose pidfd_open fails the way
// an old kernel (ENOSYS) or a sandbox (EPERM) makes it fail, and says what
// the watch can do:
//   wk_exitwatch ENOSYS|EPERM|none
// prints "can watch: yes|no, watched: N" for a group holding its own process.
#include "engine/ProcessExitWatch.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// pidfd_open has the same number on every architecture, so the filter need
// not look at which one it runs on.
bool failPidfdOpen(int error)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const int error = std::strcmp(argv[1], "ENOSYS") == 0  ? ENOSYS
                      : std::strcmp(argv[1], "EPERM") == 0 ? EPERM
                                                           : 0;
    if (error != 0 && !failPidfdOpen(error)) {
        std::perror("seccomp");
        return 3;
    }
    QCoreApplication app(argc, argv);
    const auto watch = wardkeep::createProcessExitWatch();
    const qint64 seenAfter = watch->mark();
    const int watched = watch->watch({{qint64(::getpid())}}, seenAfter + 1);
    std::printf("can watch: %s, watched: %d\n", watch->canWatch() ? "yes" : "no", watched);
    return 0;
}
