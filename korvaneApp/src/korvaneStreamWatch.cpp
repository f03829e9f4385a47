/* korvaneStreamWatch.cpp: one thread per driver that keeps the stream going
 * when nothing else would: it queues parked frame slots again, and it counts
 * the frames the camera dropped (no buffer queued in time), which the frame
 * callback never sees, so that a counted acquisition ends.
 *
 * Locks: the watch holds the driver lock while it works and releases it only
 * while it waits; its PvAPI calls are made with the driver lock held, after
 * it, as everywhere in the driver. */
#include <stdio.h>

#include <algorithm>

#include <epicsEvent.h>
#include <epicsThread.h>
#include <asynDriver.h>

#include "korvane.h"
#include "korvaneInternal.h"
#include "korvaneLock.h"

namespace {
const std::chrono::milliseconds parkedRetry(20);
const std::chrono::milliseconds idleWait(1000);
} // namespace

/* The thread body: the watch, then the end event; after it the thread
 * touches nothing of the driver. */
void korvane::streamWatchMain(void *arg)
{
    korvane *driver = static_cast<korvane *>(arg);
    driver->streamWatch();
    epicsEventSignal(driver->streamWatchEnded_);
}

/* In the constructor: an epicsThread with the port's priority and stack
 * size (0: as the port thread gets them). Without it the driver runs; parked
 * slots then wait for the next frame or connection. */
void korvane::startStreamWatch(int priority, int stackSize)
{
    static const char *functionName = "startStreamWatch";
    streamWatchEnded_ = epicsEventCreate(epicsEventEmpty);
    char name[64];
    snprintf(name, sizeof name, "%s_watch", portName);
    const unsigned int threadPriority =
        priority > 0 ? static_cast<unsigned int>(priority) : epicsThreadPriorityMedium;
    const unsigned int threadStack = stackSize > 0
                                         ? static_cast<unsigned int>(stackSize)
                                         : epicsThreadGetStackSize(epicsThreadStackMedium);
    streamWatchRunning_ =
        streamWatchEnded_ != NULL &&
        epicsThreadCreate(name, threadPriority, threadStack, streamWatchMain, this) != NULL;
    if (!streamWatchRunning_)
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: cannot start the stream watch of port %s\n", driverName,
                  functionName, portName);
}

/* Caller holds no lock: the watch needs the driver lock to see the stop. */
void korvane::stopStreamWatch()
{
    if (streamWatchRunning_) {
        lock();
        streamWatchStop_ = true;
        unlock();
        wakeStreamWatch();
        /* Wait: no lock held; the watch signals once it has left its loop. */
        epicsEventWait(streamWatchEnded_);
        streamWatchRunning_ = false;
    }
}

void korvane::streamWatch()
{
    KVDriverLock driverLock(*this);
    driverLock.lock();
    while (!streamWatchStop_) {
        requeueParkedSlots();
        countCameraDrops();

        std::chrono::milliseconds wait = idleWait;
        if (std::any_of(parked_.begin(), parked_.end(), [](bool p) { return p; }))
            wait = parkedRetry;
        else if (framesRemaining > 0)
            wait = std::min(wait, quietInterval());
        /* Wait: driver lock released while waiting, held on return; woken
         * by a parked slot, a started acquisition or the stop. */
        streamWatchWake_.wait_for(driverLock, wait);
    }
    driverLock.unlock();
}

/* How long a counted acquisition may go without a frame before the watch
 * asks the camera how many it dropped: a few frame times, bounded. */
std::chrono::milliseconds korvane::quietInterval()
{
    epicsFloat64 period = 0.0, exposure = 0.0;
    getDoubleParam(ADAcquirePeriod, &period);
    getDoubleParam(ADAcquireTime, &exposure);
    double seconds = 3.0 * (std::max(period, 0.0) + std::max(exposure, 0.0));
    if (!(seconds >= 0.05))
        seconds = 0.05;
    if (seconds > 1.0)
        seconds = 1.0;
    return std::chrono::milliseconds((long)(seconds * 1000.0));
}
