/*
 * Implements the shell's built-in commands: help, exit, environment variable handling, sleeping
 * and echoing. Each command pairs a constant definition, which names its arguments and their
 * types, with a function that reads the parsed arguments by position. registerBuiltins hands these
 * pairs to the command registry, and help reads the registry back, so it covers commands
 * registered elsewhere too. Bad arguments produce a message on stderr and leave the state
 * unchanged.
 */
#include <fnmatch.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "epicsThread.h"
#include "iocsh.h"
#include "iocshRegistry.h"

// POSIX leaves it to the program to declare this variable.
extern char **environ;

namespace iocshImpl {

namespace {

void printCommandHelp(const iocshFuncDef *def)
{
    std::printf("%s\n", def->name);
    // A missing argument description prints as an indented empty line, so the positions of the
    // others stay visible.
    for (int i = 0; i < def->nargs; i++)
        std::printf("    %s\n", def->arg[i] && def->arg[i]->name ? def->arg[i]->name : "");
    // The empty test protects the index of the last character. A newline is added only when the
    // usage text lacks one.
    if (def->usage && *def->usage)
        std::printf("\n%s%s", def->usage, def->usage[std::strlen(def->usage) - 1] == '\n' ? "" : "\n");
}

void printCommandNames(const std::vector<Command> &commands)
{
    std::printf("Type 'help <command>' to see the arguments of <command>; wildcards (* ?) match names.\n");
    size_t width = 0;
    for (const auto &c : commands)
        width = std::max(width, std::strlen(c.def->name));
    width += 2;
    // If the longest name has 16 characters, width is 18 and 78 / 18 gives 4 names per line. A
    // name over 76 characters would give 0, so at least one is kept. The 2 added above also
    // prevents a division by zero when the list is empty.
    const size_t perLine = std::max<size_t>(1, 78 / width);
    size_t column = 0;
    for (const auto &c : commands) {
        // The last name of a row is printed without padding and ends the line, so only an
        // unfinished row needs the newline after the loop.
        if (++column == perLine) {
            std::printf("%s\n", c.def->name);
            column = 0;
        } else {
            std::printf("%-*s", static_cast<int>(width), c.def->name);
        }
    }
    if (column)
        std::printf("\n");
}

const iocshArg helpArg0 = {"[command ...]", iocshArgArgv};
const iocshArg *const helpArgs[] = {&helpArg0};
const iocshFuncDef helpDef = {"help", 1, helpArgs,
                              "Lists the commands, or shows the arguments of each command named.\n"};
void helpCall(const iocshArgBuf *args)
{
    const int ac = args[0].aval.ac;
    char **av = args[0].aval.av;
    std::vector<Command> commands = allCommands();
    // Element 0 of the argument vector is the command's own name, so a count of 1 means that
    // nothing was asked for and the patterns start at 1.
    if (ac <= 1) {
        printCommandNames(commands);
        return;
    }
    for (int i = 1; i < ac; i++) {
        bool matched = false;
        for (const auto &c : commands) {
            // fnmatch returns 0 on a match. One pattern may match several commands: epicsEnv*
            // shows epicsEnvSet, epicsEnvUnset and epicsEnvShow. A command matched by two patterns
            // is shown twice.
            if (fnmatch(av[i], c.def->name, 0) == 0) {
                printCommandHelp(c.def);
                matched = true;
            }
        }
        if (!matched)
            std::fprintf(stderr, "help: no command matches '%s'\n", av[i]);
    }
}

const iocshFuncDef exitDef = {"exit", 0, nullptr, "Ends the shell: every script being read, then the console.\n"};
void exitCall(const iocshArgBuf *)
{
    // Only raises the flag and returns normally to the shell; nothing is closed here.
    exitRequested = true;
}

const iocshArg envSetArg0 = {"name", iocshArgString};
const iocshArg envSetArg1 = {"value", iocshArgString};
const iocshArg *const envSetArgs[] = {&envSetArg0, &envSetArg1};
const iocshFuncDef envSetDef = {"epicsEnvSet", 2, envSetArgs,
                                "Sets an environment variable, used by $(name) in later lines.\n"};
void envSetCall(const iocshArgBuf *args)
{
    const char *name = args[0].sval;
    const char *value = args[1].sval;
    // setenv refuses an empty name or one containing '=', so typing A=B as the name is caught here
    // with a clearer message.
    if (!name || !*name || std::strchr(name, '=')) {
        std::fprintf(stderr, "epicsEnvSet: a variable name (without '=') is needed; nothing set.\n");
        return;
    }
    // A missing value sets the variable to an empty string rather than removing it. The final 1
    // replaces an existing value, and setenv copies both strings, so the argument buffer may be
    // reused.
    if (setenv(name, value ? value : "", 1) != 0)
        std::fprintf(stderr, "epicsEnvSet: cannot set %s: %s\n", name, std::strerror(errno));
}

const iocshArg envUnsetArg0 = {"name", iocshArgString};
const iocshArg *const envUnsetArgs[] = {&envUnsetArg0};
const iocshFuncDef envUnsetDef = {"epicsEnvUnset", 1, envUnsetArgs, "Removes an environment variable.\n"};
void envUnsetCall(const iocshArgBuf *args)
{
    const char *name = args[0].sval;
    if (!name || !*name || std::strchr(name, '=')) {
        std::fprintf(stderr, "epicsEnvUnset: a variable name (without '=') is needed.\n");
        return;
    }
    // Removing a variable that does not exist is not an error, so nothing is reported.
    unsetenv(name);
}

const iocshArg envShowArg0 = {"[name]", iocshArgString};
const iocshArg *const envShowArgs[] = {&envShowArg0};
const iocshFuncDef envShowDef = {"epicsEnvShow", 1, envShowArgs,
                                 "Shows one environment variable, or all of them.\n"};
void envShowCall(const iocshArgBuf *args)
{
    const char *name = args[0].sval;
    // Only an absent name lists everything; an empty one is looked up like other names and
    // reported as not found.
    if (name) {
        const char *value = std::getenv(name);
        if (value)
            std::printf("%s=%s\n", name, value);
        else
            std::printf("%s is not an environment variable.\n", name);
        return;
    }
    // Sorts copies, so the order of the process's own environ array is not disturbed.
    std::vector<std::string> all;
    for (char **e = environ; e && *e; e++)
        all.emplace_back(*e);
    std::sort(all.begin(), all.end());
    for (const auto &entry : all)
        std::printf("%s\n", entry.c_str());
}

const iocshArg sleepArg0 = {"seconds", iocshArgDouble};
const iocshArg *const sleepArgs[] = {&sleepArg0};
const iocshFuncDef sleepDef = {"epicsThreadSleep", 1, sleepArgs, "Waits the given number of seconds.\n"};
void sleepCall(const iocshArgBuf *args)
{
    double seconds = args[0].dval;
    // The isfinite test is needed for NaN, which compares false with 0 and would otherwise pass,
    // and for infinity. Zero is accepted.
    if (!std::isfinite(seconds) || seconds < 0) {
        std::fprintf(stderr, "epicsThreadSleep: %g is not a number of seconds.\n", seconds);
        return;
    }
    // Shows buffered output before the pause instead of after it.
    std::fflush(stdout);
    epicsThreadSleep(seconds);
}

const iocshArg echoArg0 = {"text ...", iocshArgArgv};
const iocshArg *const echoArgs[] = {&echoArg0};
const iocshFuncDef echoDef = {"echo", 1, echoArgs, "Prints its arguments, separated by blanks.\n"};
void echoCall(const iocshArgBuf *args)
{
    // The blank goes before each word except the first, so there is none at the end. With no
    // arguments just an empty line is printed.
    for (int i = 1; i < args[0].aval.ac; i++)
        std::printf("%s%s", i > 1 ? " " : "", args[0].aval.av[i]);
    std::printf("\n");
}

} // namespace

// A new built-in needs a line here. Its argument count must match its argument array and the
// positions its function reads.
void registerBuiltins()
{
    registerBuiltin(&helpDef, helpCall);
    registerBuiltin(&exitDef, exitCall);
    registerBuiltin(&envSetDef, envSetCall);
    registerBuiltin(&envUnsetDef, envUnsetCall);
    registerBuiltin(&envShowDef, envShowCall);
    registerBuiltin(&sleepDef, sleepCall);
    registerBuiltin(&echoDef, echoCall);
}

} // namespace iocshImpl
