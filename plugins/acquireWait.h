/* acquireWait: follows a running acquisition until it ends. */
#ifndef KORVANE_ACQUIRE_WAIT_H
#define KORVANE_ACQUIRE_WAIT_H

#include <stdio.h>

namespace kplugins {

enum AcquireWaitResult { acquireEnded = 0, acquireTimedOut = 1, acquireWaitError = -1 };

/* While the port's ACQUIRE is 1, shows images done of those requested when it was called
 * (a later change of NIMAGES or IMAGE_MODE is for the next acquisition) and the frame rate: one
 * line rewritten in place when terminal is true, otherwise a plain line at most twice a
 * second, when the count has changed. Returns when ACQUIRE is 0 (with a
 * summary line) or after timeout seconds (timeout <= 0: no limit). pollPeriod is how
 * often the parameters are read. */
AcquireWaitResult acquireWait(const char *port, double timeout, FILE *out, bool terminal,
                              double pollPeriod = 0.1);

} // namespace kplugins

#endif
