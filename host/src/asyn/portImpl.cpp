// Port thread, request queue and subscriber dispatch of one port.
#include "portImpl.h"

#include <climits>
#include <cstdio>
#include <limits.h>

namespace khost {

PortImpl::PortImpl(asynPortDriver *owner_, int maxAddr_, int flags, int autoConnect_, int priority,
                   int stackSize)
    : owner(owner_), params(maxAddr_ > 0 ? maxAddr_ : 1), canBlock((flags & ASYN_CANBLOCK) != 0),
      autoConnect(autoConnect_ != 0)
{
    (void)priority; // real-time priorities need privileges; every port thread runs at the default
    // Without ASYN_CANBLOCK there is no thread, and runRequest serves each request on its caller's
    // thread.
    if (!canBlock)
        return;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize > 0) {
        // pthread_attr_setstacksize rejects sizes under the platform minimum, so small requests
        // are raised to it: with a minimum of 16384, asking for 4096 gives 16384. Zero or a
        // negative size keeps the default.
        size_t size = static_cast<size_t>(stackSize);
        if (size < static_cast<size_t>(PTHREAD_STACK_MIN))
            size = PTHREAD_STACK_MIN;
        pthread_attr_setstacksize(&attr, size);
    }
    threadStarted = pthread_create(&thread, &attr, &PortImpl::threadMain, this) == 0;
    pthread_attr_destroy(&attr);
    if (!threadStarted)
        fprintf(stderr, "asynPortDriver: cannot start the port thread; requests run on the caller's thread\n");
}

PortImpl::~PortImpl()
{
    stop();
}

void PortImpl::stop()
{
    std::deque<std::shared_ptr<Request>> pending;
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        // A second call returns here, so an explicit stop() followed by the destructor joins the
        // thread once. The flag is set and the queue emptied under one lock, so a new request is
        // either in pending or refused by runRequest, never left waiting.
        if (stopping)
            return;
        stopping = true;
        pending.swap(queue);
    }
    queueCv.notify_all();
    // A thread cannot join itself, so a stop() made from the port thread detaches it. From
    // elsewhere the join waits for the request in progress, so the caller must not hold portLock,
    // which serve needs.
    if (threadStarted && !pthread_equal(thread, pthread_self()))
        pthread_join(thread, nullptr);
    else if (threadStarted)
        pthread_detach(thread);
    for (auto &request : pending) {
        // The message is written before done is set, because the waiting client may return and
        // drop its asynUser as soon as it sees done.
        setErrorMessage(request->user, "port is shutting down");
        std::lock_guard<std::mutex> guard(request->doneMutex);
        request->status = asynDisconnected;
        request->done = true;
        request->doneCv.notify_all();
    }
}

void *PortImpl::threadMain(void *arg)
{
    PortImpl *self = static_cast<PortImpl *>(arg);
    for (;;) {
        std::shared_ptr<Request> request;
        {
            // Waits for a request or for stop().
            std::unique_lock<std::mutex> lock(self->queueMutex);
            self->queueCv.wait(lock, [self] { return self->stopping || !self->queue.empty(); });
            if (self->stopping)
                return nullptr;
            request = self->queue.front();
            self->queue.pop_front();
        }
        // Called with queueMutex released, so clients can go on queueing while a slow request
        // runs.
        self->serve(request);
    }
}

bool PortImpl::onPortThread() const
{
    return threadStarted && pthread_equal(thread, pthread_self());
}

// Runs one request with the port lock held, as asyn's port thread does.
void PortImpl::serve(const std::shared_ptr<Request> &request)
{
    asynStatus status;
    {
        // The lock is recursive, so a request run inline by a caller that already holds it does
        // not deadlock.
        std::lock_guard<std::recursive_mutex> lock(portLock);
        asynUser *user = request->user;
        if (!record) {
            setErrorMessage(user, "port is not registered");
            status = asynDisconnected;
        } else {
            // The return value of connect is ignored; the test that follows looks at
            // record->connected, so the driver's attempt counts only if that flag is now set.
            if (!request->isConnect && !record->connected && autoConnect)
                owner->connect(user);
            if (!request->isConnect && !record->connected) {
                setErrorMessage(user, "port %s is disconnected", record->name.c_str());
                status = asynDisconnected;
            } else {
                status = request->work(user);
            }
        }
    }
    // Completion is signalled after portLock is released, with status stored before done under the
    // same mutex the waiter uses.
    std::lock_guard<std::mutex> guard(request->doneMutex);
    request->status = status;
    request->done = true;
    request->doneCv.notify_all();
}

asynStatus PortImpl::runRequest(const std::shared_ptr<Request> &request)
{
    // A request made from the port thread has to run inline, since queueing it would make the
    // thread wait for itself. Other callers that reach the queue must not hold portLock, or the
    // port thread could never serve them.
    if (!canBlock || !threadStarted || onPortThread()) {
        serve(request);
        return request->status;
    }
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        if (stopping) {
            setErrorMessage(request->user, "port is shutting down");
            return asynDisconnected;
        }
        queue.push_back(request);
    }
    queueCv.notify_one();
    // Waits for the port thread to serve it; stop() completes what it never started.
    std::unique_lock<std::mutex> lock(request->doneMutex);
    // Testing done also covers a request that finished before this wait began.
    request->doneCv.wait(lock, [&] { return request->done; });
    return request->status;
}

int PortImpl::pendingRequests()
{
    // Counts waiting requests only; the one being served has already left the queue.
    std::lock_guard<std::mutex> guard(queueMutex);
    return static_cast<int>(queue.size());
}

void PortImpl::publish(int addr, const std::vector<std::pair<int, ParamValue>> &changed)
{
    if (changed.empty())
        return;
    std::vector<std::shared_ptr<ParamSub>> subs;
    {
        std::lock_guard<std::mutex> guard(subscribers->mutex);
        subs = subscribers->params;
    }
    // Each item goes to all subscribers before the next item, in the order given. A subscriber
    // added during the pass is not in the snapshot and misses it. The active flag is read under
    // running, so one deactivated earlier in the pass is skipped.
    for (const auto &item : changed) {
        for (const auto &sub : subs) {
            std::lock_guard<std::recursive_mutex> running(sub->running);
            if (sub->active)
                sub->cb(item.first, addr, item.second);
        }
    }
}

std::string unknownDrvInfoMessage(const char *portName, const char *drvInfo)
{
    // Null arguments are replaced because a std::string cannot be built from a null pointer. Port
    // P1 and name GAIN give: drvUserCreate: port=P1, no parameter "GAIN".
    return std::string("drvUserCreate: port=") + (portName ? portName : "") + ", no parameter \"" +
           (drvInfo ? drvInfo : "(null)") + "\"";
}

void PortImpl::callEnumSubscribers(int reason, int addr, const std::vector<std::string> &strings,
                                   const std::vector<int> &values, const std::vector<int> &severities)
{
    std::vector<std::shared_ptr<EnumSub>> subs;
    {
        std::lock_guard<std::mutex> guard(subscribers->mutex);
        // Only the reason selects subscribers; addr is passed on for the callback to judge.
        for (const auto &sub : subscribers->enums)
            if (sub->reason == reason)
                subs.push_back(sub);
    }
    for (const auto &sub : subs) {
        std::lock_guard<std::recursive_mutex> running(sub->running);
        if (sub->active)
            sub->cb(addr, strings, values, severities);
    }
}

void PortImpl::callPointerSubscribers(void *pointer, int reason, int addr)
{
    std::vector<std::shared_ptr<PointerSub>> subs;
    {
        std::lock_guard<std::mutex> guard(subscribers->mutex);
        for (const auto &sub : subscribers->pointers)
            if (sub->reason == reason)
                subs.push_back(sub);
    }
    // The pointer is handed over as it is, without a copy, so the caller must keep its target
    // alive until this returns.
    for (const auto &sub : subs) {
        std::lock_guard<std::recursive_mutex> running(sub->running);
        if (sub->active)
            sub->cb(pointer, addr);
    }
}

} // namespace khost
