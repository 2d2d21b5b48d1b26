#include "engine/checkpass/FreshPages.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace wardkeep::checkpass {

void mapFreshPages(void* data, size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    // Below this, the faults cost less than the call.
    constexpr size_t Least = size_t(64) << 10;
    if (bytes < Least)
        return;
    static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = (uintptr_t(data) + page - 1) & ~(page - 1);
    const uintptr_t to = (uintptr_t(data) + bytes) & ~(page - 1);
    // A kernel before 5.14 refuses it, and the pages fault in as they are written.
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace wardkeep::checkpass
