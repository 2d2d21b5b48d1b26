// Loaded with LD_PRELOAD into a writer: the file system offers no locks, as
// some network and FUSE mounts do not.
#include <cerrno>

extern "C" int flock(int, int)
{
    errno = ENOLCK;
    return -1;
}
