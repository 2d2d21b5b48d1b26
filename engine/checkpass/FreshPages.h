// The first check of a long list fills a few megabytes of tables that are new
// to the process. Each page the system hands out costs a fault when it is
// first written: microseconds on bare hardware, over ten on a virtual machine,
// where that came to a third of the first check of 30,000 entries. A table
// whose size is known before it is filled has all its pages mapped at once,
// in one system call, which costs the system half as much per page.
#pragma once

#include <cstddef>
#include <vector>

namespace wardkeep::checkpass {

// Maps the pages wholly inside the range for writing, where the system can;
// a range of a few pages, or one mapped already, costs next to nothing.
void mapFreshPages(void* data, size_t bytes);

// Room for count elements, its pages mapped.
template <typename T> void reserveMapped(std::vector<T>& table, size_t count)
{
    table.reserve(count);
    mapFreshPages(table.data(), table.capacity() * sizeof(T));
}

// count copies of value, written into pages mapped at once.
template <typename T> void assignMapped(std::vector<T>& table, size_t count, const T& value)
{
    if (table.capacity() < count) {
        table.clear();
        reserveMapped(table, count);
    }
    table.assign(count, value);
}

} // namespace wardkeep::checkpass
