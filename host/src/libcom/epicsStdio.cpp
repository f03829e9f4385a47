/*
 * Thin wrappers over the C print functions; the two that write to stdout flush it after each call,
 * so the text appears at once even when stdout is a pipe.
 */
#include "epicsStdio.h"

#include <cstdio>

extern "C" {

int epicsStdoutPrintf(const char *pformat, ...)
{
    va_list args;
    va_start(args, pformat);
    int n = std::vprintf(pformat, args);
    va_end(args);
    std::fflush(stdout);
    return n;
}

int epicsStdoutPuts(const char *str)
{
    // A null string prints an empty line.
    int n = std::puts(str ? str : "");
    std::fflush(stdout);
    return n;
}

int epicsVsnprintf(char *str, size_t size, const char *format, va_list ap)
{
    return std::vsnprintf(str, size, format, ap);
}

int epicsSnprintf(char *str, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(str, size, format, args);
    va_end(args);
    return n;
}

} // extern "C"
