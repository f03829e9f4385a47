/* korvaneStreamWatch.cpp: one thread per driver that keeps the stream going
 * when nothing else would: it queues parked frame slots again, and it counts
 * the frames the camera dropped (no buffer queued in time), which the frame
 * callback never sees, so that a counted acquisition ends.
 *
 * Locks: the watch holds the driver lock while it works and releases it only
 * while it waits; its PvAPI calls are made with the driver lock held, after
 * it, as everywhere in the driver. */
#include <algorithm>

#include <asynDriver.h>

#include "korvane.h"

namespace {
/* The driver lock as a lockable, for waiting on streamWatchWake_. */
struct WatchLock {
    asynPortDriver *driver;
    void lock() { driver->lock(); }
    void unlock() { driver->unlock(); }
};

const std::chrono::milliseconds parkedRetry(20);
const std::chrono::milliseconds idleWait(1000);
} // namespace

void korvane::startStreamWatch()
{
    streamWatchThread_ = std::thread([this] { streamWatch(); });
}

/* Caller holds no lock: the watch needs the driver lock to see the stop. */
void korvane::stopStreamWatch()
{
    if (!streamWatchThread_.joinable())
        return;
    lock();
    streamWatchStop_ = true;
    unlock();
    wakeStreamWatch();
    streamWatchThread_.join();
}

void korvane::streamWatch()
{
    WatchLock driverLock{this};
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
