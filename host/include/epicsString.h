/* String helpers. */
#ifndef INC_epicsString_H
#define INC_epicsString_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A malloc'ed copy (free it with free()); null for a null argument or when out of memory. */
char *epicsStrDup(const char *s);
char *epicsStrnDup(const char *s, size_t len);
int epicsStrCaseCmp(const char *s1, const char *s2);
int epicsStrnCaseCmp(const char *s1, const char *s2, size_t len);

#ifdef __cplusplus
}
#endif

#endif
