/* PvUtilityColorInterpolate with the frame's rows split over threads: an
 * addition of this PvAPI, not part of the camera maker's interface (code
 * that must also build against the maker's PvAPI checks for this header).
 *
 * Arguments, values written and results are those of
 * PvUtilityColorInterpolate, which is this call with Threads = 1; any thread
 * count gives the same bytes. The calling thread converts rows itself and
 * returns when the whole frame is written. Helper threads are created the
 * first time they are needed and kept for later frames.
 *
 * Threads: PV_COLOR_THREADS_AUTO (0) for the automatic choice (one thread
 * below one megapixel; otherwise the cores the process may run on, shared
 * among the frames being converted at the same moment, one thread when that
 * leaves fewer than two, at most eight); 1 for the calling thread alone; N for
 * up to N threads (at most 64). */
#ifndef PV_COLOR_THREADS_H
#define PV_COLOR_THREADS_H

#include "PvApi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PV_COLOR_THREADS_AUTO 0

tPvErr PvUtilityColorInterpolateThreads(const tPvFrame *pFrame, void *BufferRed,
                                        void *BufferGreen, void *BufferBlue,
                                        unsigned long PixelPadding,
                                        unsigned long LinePadding,
                                        unsigned long Threads);

/* The threads such a call would use for a frame of pFrame's Width and
 * Height at this moment. */
unsigned long PvUtilityColorThreadsFor(const tPvFrame *pFrame, unsigned long Threads);

#ifdef __cplusplus
}
#endif

#endif
