// How the simCamera* commands read the arguments they have in common.
#ifndef PVSIM_ARGS_H
#define PVSIM_ARGS_H

#include <iocsh.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace pvsimargs {

// A camera unique ID: decimal digits only, 0 to 4294967295.
inline bool parseUniqueId(const char *text, unsigned long *id)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (*end || errno || v > 0xffffffffULL)
        return false;
    *id = static_cast<unsigned long>(v);
    return true;
}

// The camera options of an iocshArgArgv argument, blank-separated; its
// av[0] is the word before them (the address).
inline std::string joinOptions(const iocshArgBuf &arg)
{
    std::string options;
    for (int i = 1; i < arg.aval.ac; i++) {
        if (!options.empty())
            options += ' ';
        options += arg.aval.av[i];
    }
    return options;
}

} // namespace pvsimargs

#endif
