/* Console output of the IOC. */
#ifndef INC_epicsStdio_H
#define INC_epicsStdio_H

#include <stdarg.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Prints on the IOC console (standard output), flushed at once. */
int epicsStdoutPrintf(const char *pformat, ...) __attribute__((format(printf, 1, 2)));
int epicsStdoutPuts(const char *str);
int epicsVsnprintf(char *str, size_t size, const char *format, va_list ap);
int epicsSnprintf(char *str, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
