/* Exit hooks: run once, last registered first. */
#ifndef INC_epicsExit_H
#define INC_epicsExit_H

typedef void (*epicsExitFunc)(void *arg);

#ifdef __cplusplus
extern "C" {
#endif

/* Returns 0, or non-zero when func is null. */
int epicsAtExit3(epicsExitFunc func, void *arg, const char *name);
#define epicsAtExit(F, A) epicsAtExit3(F, A, #F)

/* Runs the hooks registered so far; later calls run only hooks registered since. */
void epicsExitCallAtExits(void);
/* Runs the hooks, then ends the process with status. */
void epicsExit(int status);

#ifdef __cplusplus
}
#endif

#endif
