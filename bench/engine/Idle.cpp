// A program that only waits. The snapshot benchmark runs a crowd of copies
// under many names; each copy ends with the benchmark that started it, even
// when that one is killed, so no crowd outlives a run.
#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

// The parent's id comes as the first argument, or in WK_IDLE_PARENT when
// the arguments are there to look like a service's.
int main(int argc, char** argv)
{
    const char* parent = std::getenv("WK_IDLE_PARENT");
    if (parent == nullptr && argc > 1)
        parent = argv[1];
    if (parent != nullptr) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have gone before the request above was made.
        if (::getppid() != pid_t(std::atol(parent)))
            return 0;
    }
    for (;;)
        ::pause();
}
