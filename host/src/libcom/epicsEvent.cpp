/*
 * Implements an event that is either full or empty, using a flag, a mutex and a condition
 * variable. A trigger sets the flag and a successful wait clears it under the same lock, so one
 * trigger lets one waiter through. Triggers are not counted: two before any wait release one wait,
 * and the next one blocks. Triggering or waiting on a null id returns an error, which the Must
 * forms and epicsEventSignal turn into an abort.
 */
#include "epicsEvent.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

struct epicsEventOSD {
    std::mutex lock;
    std::condition_variable changed;
    bool full = false;
};

namespace {

void mustSucceed(epicsEventStatus status, const char *what)
{
    if (status != epicsEventOK) {
        std::fprintf(stderr, "%s: invalid event\n", what);
        std::abort();
    }
}

} // namespace

extern "C" {

epicsEventId epicsEventCreate(epicsEventInitialState initialState)
{
    epicsEventId id = new (std::nothrow) epicsEventOSD;
    // No lock is needed, as no other thread has the id yet.
    if (id)
        id->full = initialState == epicsEventFull;
    return id;
}

epicsEventId epicsEventMustCreate(epicsEventInitialState initialState)
{
    epicsEventId id = epicsEventCreate(initialState);
    if (!id) {
        std::fprintf(stderr, "epicsEventMustCreate: out of memory\n");
        std::abort();
    }
    return id;
}

// No thread may still be waiting on the event or using it.
void epicsEventDestroy(epicsEventId id)
{
    delete id;
}

epicsEventStatus epicsEventTrigger(epicsEventId id)
{
    if (!id)
        return epicsEventError;
    // Notified under the lock: once the waiter is woken it may destroy the event at
    // once (a thread's "finished" signal), so nothing here may touch it after unlocking.
    std::lock_guard<std::mutex> guard(id->lock);
    id->full = true;
    id->changed.notify_one();
    return epicsEventOK;
}

void epicsEventSignal(epicsEventId id)
{
    mustSucceed(epicsEventTrigger(id), "epicsEventSignal");
}

void epicsEventMustTrigger(epicsEventId id)
{
    mustSucceed(epicsEventTrigger(id), "epicsEventMustTrigger");
}

epicsEventStatus epicsEventWait(epicsEventId id)
{
    if (!id)
        return epicsEventError;
    std::unique_lock<std::mutex> guard(id->lock);
    // The predicate absorbs spurious wake-ups and lets the wait return at once if the event is
    // already full.
    id->changed.wait(guard, [id] { return id->full; });
    id->full = false;
    return epicsEventOK;
}

void epicsEventMustWait(epicsEventId id)
{
    mustSucceed(epicsEventWait(id), "epicsEventMustWait");
}

epicsEventStatus epicsEventWaitWithTimeout(epicsEventId id, double timeout)
{
    if (!id)
        return epicsEventError;
    // Written as a negation so that NaN also takes the non-blocking path, along with zero and
    // negative values.
    if (!(timeout > 0.0))
        return epicsEventTryWait(id);
    // Beyond about 30 years a wait is as good as forever, and the clock arithmetic stays in range.
    if (timeout > 1e9)
        return epicsEventWait(id);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(timeout));
    std::unique_lock<std::mutex> guard(id->lock);
    // The result is that of the predicate, so a trigger seen at the deadline still counts as
    // success.
    if (!id->changed.wait_until(guard, deadline, [id] { return id->full; }))
        return epicsEventWaitTimeout;
    id->full = false;
    return epicsEventOK;
}

epicsEventStatus epicsEventTryWait(epicsEventId id)
{
    if (!id)
        return epicsEventError;
    std::lock_guard<std::mutex> guard(id->lock);
    if (!id->full)
        return epicsEventWaitTimeout;
    id->full = false;
    return epicsEventOK;
}

} // extern "C"
