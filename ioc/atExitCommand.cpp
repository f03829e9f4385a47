// atExit "LINE": runs a shell line when the IOC exits, e.g. a last report or a file close.
#include <cstdio>
#include <list>
#include <mutex>
#include <string>

#include "epicsExit.h"
#include "iocsh.h"

namespace {

// Lines live here until the process ends; each exit hook gets one of them.
std::mutex linesLock;
std::list<std::string> lines;

void runLine(void *arg)
{
    iocshCmd(static_cast<const std::string *>(arg)->c_str());
    std::fflush(stdout);
}

const iocshArg atExitArg0 = {"command line", iocshArgString};
const iocshArg *const atExitArgs[] = {&atExitArg0};
const iocshFuncDef atExitDef = {"atExit", 1, atExitArgs,
                                "Runs the command line when the IOC exits; the last registered runs first.\n"};

void atExitCall(const iocshArgBuf *args)
{
    const char *line = args[0].sval;
    if (!line || !*line) {
        std::fprintf(stderr, "atExit: a command line is needed, e.g. atExit \"asynReport 1\"\n");
        return;
    }
    const std::string *stored;
    {
        std::lock_guard<std::mutex> guard(linesLock);
        lines.emplace_back(line);
        stored = &lines.back();
    }
    epicsAtExit3(runLine, const_cast<std::string *>(stored), "atExit");
}

} // namespace

void registerAtExitCommand()
{
    iocshRegister(&atExitDef, atExitCall);
}
