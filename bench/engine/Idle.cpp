// A program that only waits. The snapshot benchmark runs a crowd of copies
// under many names; each copy ends with the benchmark that started it, even
// when that one is killed, so no crowd outlives a run.
#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc > 1) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have gone before the request above was made.
        if (::getppid() != pid_t(std::atol(argv[1])))
            return 0;
    }
    for (;;)
        ::pause();
}
