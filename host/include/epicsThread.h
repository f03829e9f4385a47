/* Threads: creation, sleeping and identity. */
#ifndef INC_epicsThread_H
#define INC_epicsThread_H

#include <stddef.h>

typedef void (*EPICSTHREADFUNC)(void *parm);
typedef struct epicsThreadOSD *epicsThreadId;

#define epicsThreadPriorityMax 99
#define epicsThreadPriorityMin 0
#define epicsThreadPriorityLow 10
#define epicsThreadPriorityMedium 50
#define epicsThreadPriorityHigh 90
#define epicsThreadPriorityCAServerLow 20
#define epicsThreadPriorityCAServerHigh 40
#define epicsThreadPriorityScanLow 60
#define epicsThreadPriorityScanHigh 70
#define epicsThreadPriorityIocsh 91
#define epicsThreadPriorityBaseMax 91

typedef enum { epicsThreadStackSmall, epicsThreadStackMedium, epicsThreadStackBig } epicsThreadStackSizeClass;

/* Options for epicsThreadCreateOpt; a joinable thread must be passed to epicsThreadMustJoin. */
typedef struct epicsThreadOpts {
    unsigned int priority;
    unsigned int stackSize;
    unsigned int joinable;
} epicsThreadOpts;
#define EPICS_THREAD_OPTS_INIT { epicsThreadPriorityLow, epicsThreadStackMedium, 0 }

#ifdef __cplusplus
extern "C" {
#endif

unsigned int epicsThreadGetStackSize(epicsThreadStackSizeClass size);

/* The priority is recorded but not applied (Linux needs privileges for real-time
 * priorities). Returns null when the thread cannot be started. */
epicsThreadId epicsThreadCreate(const char *name, unsigned int priority, unsigned int stackSize,
                                EPICSTHREADFUNC funptr, void *parm);
epicsThreadId epicsThreadMustCreate(const char *name, unsigned int priority, unsigned int stackSize,
                                    EPICSTHREADFUNC funptr, void *parm);
/* stackSize may be a size in bytes or an epicsThreadStackSizeClass value. */
epicsThreadId epicsThreadCreateOpt(const char *name, EPICSTHREADFUNC funptr, void *parm,
                                   const epicsThreadOpts *opts);
/* Waits for a joinable thread to return and frees its record. */
void epicsThreadMustJoin(epicsThreadId id);

void epicsThreadSleep(double seconds);
double epicsThreadSleepQuantum(void);

/* Threads not started by epicsThreadCreate get a record on first call. */
epicsThreadId epicsThreadGetIdSelf(void);
const char *epicsThreadGetNameSelf(void);
void epicsThreadGetName(epicsThreadId id, char *name, size_t size);
unsigned int epicsThreadGetPriority(epicsThreadId id);

#ifdef __cplusplus
}
#endif

#endif
