/*
 * Prints error messages directly to stderr and flushes after each one.
 */
#include "errlog.h"

#include <cstdarg>
#include <cstdio>

extern "C" {

int errlogPrintf(const char *pformat, ...)
{
    va_list args;
    va_start(args, pformat);
    int n = std::vfprintf(stderr, pformat, args);
    va_end(args);
    std::fflush(stderr);
    return n;
}

int errlogMessage(const char *message)
{
    // The fixed format makes percent signs in the message print literally.
    return errlogPrintf("%s", message ? message : "");
}

void errlogFlush(void)
{
    std::fflush(stderr);
}

} // extern "C"
