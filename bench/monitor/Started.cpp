// The program a benchmark's watch entry starts: it writes down, as its very
// first work, the monotonic clock in nanoseconds, so that the benchmark can
// tell how long after a death the entry's program ran.
//   wk_started FILE
#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (argc != 2)
        return 2;
    // Written beside and renamed, so that a reader never sees half a number.
    const std::string part = std::string(argv[1]) + ".part";
    FILE* file = std::fopen(part.c_str(), "w");
    if (file == nullptr)
        return 1;
    std::fprintf(file, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    if (std::fclose(file) != 0)
        return 1;
    return std::rename(part.c_str(), argv[1]) == 0 ? 0 : 1;
}
