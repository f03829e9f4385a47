/* korvaneConvertThreads.h: the Bayer conversion call of the frame path, with
 * the threads the KV_CONVERT_THREADS setting asks for. */
#ifndef KORVANE_CONVERT_THREADS_H
#define KORVANE_CONVERT_THREADS_H

#include <PvApi.h>

/* PvUtilityColorInterpolate's arguments, plus the setting: 0 automatic, 1 the
 * calling thread only, N up to N threads (at most 64), below 0 as 1. With a
 * PvAPI that cannot split a frame (the camera maker's), always one call on
 * the calling thread. Returns PvUtilityColorInterpolate's status. */
tPvErr kvColorInterpolate(const tPvFrame *pFrame, void *red, void *green,
                          void *blue, unsigned long pixelGap,
                          unsigned long lineGap, int convertThreads);

#endif /* KORVANE_CONVERT_THREADS_H */
