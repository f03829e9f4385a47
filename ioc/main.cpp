// korvane-ioc [script]: runs the script, then the console, then the exit hooks.
#include <cstdio>
#include <cstring>

#include "epicsExit.h"
#include "iocRegistrars.h"
#include "iocsh.h"

void registerAtExitCommand();

int main(int argc, char *argv[])
{
    // Line buffering keeps the console's output in order with its error messages when piped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        std::fprintf(argc > 2 ? stderr : stdout,
                     "Usage: %s [script]\n"
                     "Runs the script's commands, then reads commands from standard input until its end\n"
                     "or 'exit'; 'help' lists the commands.\n",
                     argv[0]);
        return argc > 2 ? 2 : 0;
    }

    registerAtExitCommand();
    korvaneIoc::runRegistrars();

    if (argc == 2 && iocsh(argv[1]) < 0) {
        std::fprintf(stderr, "%s: cannot read the script %s; stopping.\n", argv[0], argv[1]);
        epicsExitCallAtExits();
        return 1;
    }
    if (!iocshExitRequested())
        iocsh(nullptr);
    epicsExitCallAtExits();
    return 0;
}
