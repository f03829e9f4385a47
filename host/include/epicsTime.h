/* Wall-clock time stamps counted from the EPICS epoch, 1990-01-01 00:00:00 UTC. */
#ifndef INC_epicsTime_H
#define INC_epicsTime_H

#include <stddef.h>
#include <time.h>

#include "epicsTypes.h"

/* Seconds from the POSIX epoch (1970) to the EPICS epoch (1990). */
#define POSIX_TIME_AT_EPICS_EPOCH 631152000u

#define epicsTimeOK 0
#define epicsTimeERROR (-1)

typedef struct epicsTimeStamp {
    epicsUInt32 secPastEpoch; /* seconds since 1990-01-01 00:00:00 UTC */
    epicsUInt32 nsec;         /* 0 .. 999999999 */
} epicsTimeStamp;

#ifdef __cplusplus
extern "C" {
#endif

int epicsTimeGetCurrent(epicsTimeStamp *pDest);

/* Adds (or, when negative, subtracts) seconds; nsec stays in 0..999999999. */
int epicsTimeAddSeconds(epicsTimeStamp *pDest, double seconds);

/* *pLeft - *pRight in seconds. */
double epicsTimeDiffInSeconds(const epicsTimeStamp *pLeft, const epicsTimeStamp *pRight);

int epicsTimeToTimespec(struct timespec *pDest, const epicsTimeStamp *pSrc);
int epicsTimeFromTimespec(epicsTimeStamp *pDest, const struct timespec *pSrc);

/* strftime in local time, plus %0nf (n = 1..9): the fraction of the second with n digits,
 * truncated, without the leading "0."; %f alone means %06f. Returns the length written,
 * 0 when it does not fit. */
size_t epicsTimeToStrftime(char *pBuff, size_t bufLength, const char *pFormat, const epicsTimeStamp *pTS);

#ifdef __cplusplus
}
#endif

#endif
