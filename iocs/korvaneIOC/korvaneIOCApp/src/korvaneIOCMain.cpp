// Example IOC for Korvane cameras: runs the start-up script given as the
// argument, then the interactive shell, then exits through EPICS.
#include <epicsExit.h>
#include <epicsThread.h>
#include <iocsh.h>

int main(int argc, char *argv[])
{
    if (argc >= 2) {
        iocsh(argv[1]);
        // Let start-up messages of other threads print before the prompt.
        epicsThreadSleep(0.2);
    }
    iocsh(NULL);
    epicsExit(0);
    return 0;
}
