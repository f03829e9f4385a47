/* korvaneConvertThreads.cpp: picks the threaded conversion of our PvAPI when
 * the build has it. The threads are PvAPI's own pool; the frame thread
 * converts rows too and returns when the frame is done, so the driver lock
 * it holds is held no longer than with one thread. */
#include "korvaneConvertThreads.h"

#if defined(__has_include)
#if __has_include(<PvColorThreads.h>)
#include <PvColorThreads.h>
#define KORVANE_HAVE_COLOR_THREADS 1
#endif
#endif

tPvErr kvColorInterpolate(const tPvFrame *pFrame, void *red, void *green,
                          void *blue, unsigned long pixelGap,
                          unsigned long lineGap, int convertThreads)
{
#ifdef KORVANE_HAVE_COLOR_THREADS
    const unsigned long threads =
        convertThreads < 0 ? 1ul : (unsigned long)convertThreads;
    return PvUtilityColorInterpolateThreads(pFrame, red, green, blue, pixelGap,
                                            lineGap, threads);
#else
    (void)convertThreads;
    return PvUtilityColorInterpolate(pFrame, red, green, blue, pixelGap,
                                     lineGap);
#endif
}
