#include "captureStream.h"
#include "threadName.h"

#include <algorithm>

namespace pvapi {

std::shared_ptr<CaptureStream> CaptureStream::create()
{
    std::shared_ptr<CaptureStream> s(new CaptureStream);
    // The thread keeps the stream alive until it ends, also when it was
    // stopped from inside a callback and could not be joined.
    std::lock_guard<std::mutex> lock(s->mutex_);
    s->thread_ = std::thread([self = s] {
        nameThisThread("pvFrameDeliver");
        self->deliver();
    });
    s->threadId_ = s->thread_.get_id();
    return s;
}

CaptureStream::~CaptureStream()
{
    if (thread_.joinable())
        thread_.detach(); // only reached when the last owner is the thread itself
}

bool CaptureStream::holds(const tPvFrame *frame) const
{
    auto same = [frame](const Entry &e) { return e.frame == frame; };
    return std::any_of(inFill_.begin(), inFill_.end(), same) || std::any_of(queued_.begin(), queued_.end(), same) ||
           std::any_of(completed_.begin(), completed_.end(), same);
}

tPvErr CaptureStream::queue(tPvFrame *frame, tPvFrameCallback callback)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (lost_)
            return ePvErrUnplugged;
        if (closing_ || clearing_ || holds(frame))
            return ePvErrBadSequence;
        queued_.push_back({frame, callback});
    }
    buffer_.notify_all();
    return ePvErrSuccess;
}

namespace {
// How long a pump step waits with nothing to do: the pump samples the
// camera's counters as often. Work ends the wait at once (kick, queue, clear).
constexpr std::chrono::milliseconds pumpWait(100);
} // namespace

void CaptureStream::runPump(std::unique_lock<std::mutex> &lock)
{
    FramePump *pump = pump_;
    pumpRunning_ = true;
    lock.unlock();
    pump->step(pumpWait);
    lock.lock();
    pumpRunning_ = false;
    idle_.notify_all();
}

void CaptureStream::deliver()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (completed_.empty() && pump_ && !stopped_) {
            runPump(lock);
            continue;
        }
        work_.wait(lock, [this] { return !completed_.empty() || stopped_ || pump_; });
        if (completed_.empty()) {
            if (stopped_)
                break; // stopped and nothing left to hand back
            continue;
        }
        Entry e = completed_.front();
        completed_.pop_front();
        callbackRunning_ = true;
        // The queue lock is released so that the callback may queue frames.
        lock.unlock();
        if (e.callback)
            e.callback(e.frame);
        lock.lock();
        callbackRunning_ = false;
        idle_.notify_all();
    }
    idle_.notify_all();
}

void CaptureStream::waitForWork(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Wait: the queue lock released meanwhile; woken by kick, queue, clear, stop and loss.
    buffer_.wait_for(lock, wait, [this] {
        return kicked_ || (!queued_.empty() && !clearing_ && !closing_ && !lost_) ||
               ((clearing_ || closing_) && !inFill_.empty());
    });
    kicked_ = false;
}

void CaptureStream::kick()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        kicked_ = true;
    }
    buffer_.notify_all();
}

bool CaptureStream::setPump(FramePump *pump)
{
    std::unique_lock<std::mutex> lock(mutex_);
    pump_ = pump; // no step starts after this one
    kicked_ = true; // and one that waits returns
    buffer_.notify_all();
    // Wait: for a step under way to return (a step waits at most pumpWait
    // for the camera); not from inside a step, which is this thread's own.
    if (!pump && std::this_thread::get_id() != threadId_)
        idle_.wait(lock, [this] { return !pumpRunning_; });
    lock.unlock();
    work_.notify_all();
    return true;
}

void CaptureStream::drainInline(std::unique_lock<std::mutex> &lock)
{
    while (!completed_.empty()) {
        Entry e = completed_.front();
        completed_.pop_front();
        lock.unlock();
        if (e.callback)
            e.callback(e.frame);
        lock.lock();
    }
}

// Caller holds mutex_.
void CaptureStream::returnQueued()
{
    for (Entry &e : queued_) {
        e.frame->Status = ePvErrCancelled;
        e.cancelled = false;
        completed_.push_back(e);
    }
    queued_.clear();
}

// Caller holds mutex_.
void CaptureStream::cancelQueued()
{
    returnQueued();
    for (Entry &e : inFill_)
        e.cancelled = true;
    work_.notify_all();
    buffer_.notify_all(); // a pump takes the camera's frames back
}

void CaptureStream::clear()
{
    std::unique_lock<std::mutex> lock(mutex_);
    clearing_++;
    cancelQueued();
    const bool deliveryThread = std::this_thread::get_id() == threadId_;
    // Called from a frame callback with a pump on this thread: the pump
    // takes the camera's frames back here, between callbacks as always.
    while (deliveryThread && pump_ && !pumpRunning_ && !inFill_.empty())
        runPump(lock);
    // Waits for the camera to hand back every frame it holds.
    idle_.wait(lock, [this] { return inFill_.empty(); });
    if (deliveryThread) {
        // Called from a frame callback: this thread is the delivery thread,
        // so it hands the cancelled frames back itself, before returning.
        drainInline(lock);
    } else {
        // Waits for every cancelled frame to pass through its callback and
        // for a callback that is running to return.
        idle_.wait(lock, [this] { return completed_.empty() && !callbackRunning_; });
    }
    clearing_--;
}

void CaptureStream::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true; // nothing is queued from here on
    }
    clear();
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        thread = std::move(thread_);
    }
    work_.notify_all();
    buffer_.notify_all();
    if (std::this_thread::get_id() == threadId_)
        thread.detach(); // ends when the callback that stopped it returns
    else
        thread.join();
}

bool CaptureStream::waitForBuffer(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return !queued_.empty() && !clearing_ && !closing_ && !lost_; };
    buffer_.wait_for(lock, wait, [&] { return ready() || closing_ || lost_; });
    return ready();
}

tPvFrame *CaptureStream::acquireBuffer()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (queued_.empty() || clearing_ || closing_ || lost_)
        return nullptr;
    inFill_.push_back(queued_.front());
    queued_.pop_front();
    inFill_.back().cancelled = false;
    return inFill_.back().frame;
}

bool CaptureStream::cancelRequested()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return (clearing_ || closing_) && !inFill_.empty();
}

void CaptureStream::completeBuffer(tPvFrame *frame, tPvErr status)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(inFill_.begin(), inFill_.end(), [frame](const Entry &e) { return e.frame == frame; });
        if (it == inFill_.end())
            return;
        if (lost_)
            status = ePvErrDataMissing;
        else if (it->cancelled)
            status = ePvErrCancelled;
        frame->Status = status;
        completed_.push_back(*it);
        inFill_.erase(it);
    }
    work_.notify_all();
    idle_.notify_all();
}

void CaptureStream::streamLost()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lost_ = true;
        // Frames still waiting come back as a stream teardown returns them;
        // the one on the wire completes with missing data.
        returnQueued();
    }
    work_.notify_all();
    buffer_.notify_all();
}

} // namespace pvapi
