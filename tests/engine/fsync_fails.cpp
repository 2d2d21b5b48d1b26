// Loaded with LD_PRELOAD into a writer: the disk never confirms a write, as
// when it fails or fills up underneath us.
#include <cerrno>

extern "C" int fsync(int)
{
    errno = EIO;
    return -1;
}

extern "C" int fdatasync(int)
{
    errno = EIO;
    return -1;
}
