// A tiny stand-in for a watched program. Tests copy it under names of their
// own choosing and run it, so the process table shows exactly those names.
//   wk_probe              stay alive until killed
//   wk_probe mark FILE    write FILE and exit (a program a watch entry starts)
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "mark") == 0) {
        FILE* file = std::fopen(argv[2], "w");
        if (file == nullptr)
            return 1;
        std::fputs("started\n", file);
        return std::fclose(file) == 0 ? 0 : 1;
    }
    for (;;)
        pause();
}
