// The host side of one camera's stream: the queue of frames the caller has
// handed in, the frames the camera has completed, and the thread that hands
// them back through their callbacks.
#ifndef PVAPI_CAPTURE_STREAM_H
#define PVAPI_CAPTURE_STREAM_H

#include "cameraBackend.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace pvapi {

class CaptureStream : public FrameSink, public std::enable_shared_from_this<CaptureStream> {
public:
    static std::shared_ptr<CaptureStream> create();
    ~CaptureStream() override;

    // ePvErrBadSequence while a clear runs, after stop, or for a frame that
    // is queued already; ePvErrUnplugged once the stream is lost.
    tPvErr queue(tPvFrame *frame, tPvFrameCallback callback);
    // Hands every queued frame back with ePvErrCancelled and returns once
    // the delivery thread is idle: no callback runs and none is pending.
    void clear();
    // Clears, then ends the delivery thread. Nothing can be queued afterwards.
    void stop();

    // FrameSink, called by the camera.
    bool waitForBuffer(std::chrono::milliseconds wait) override;
    tPvFrame *acquireBuffer() override;
    void completeBuffer(tPvFrame *frame, tPvErr status) override;
    bool cancelRequested() override;
    void streamLost() override;
    bool setPump(FramePump *pump) override;
    void waitForWork(std::chrono::milliseconds wait) override;
    void kick() override;

private:
    CaptureStream() = default;
    struct Entry {
        tPvFrame *frame;
        tPvFrameCallback callback;
        bool cancelled = false; // in flight when a clear began: comes back cancelled
    };
    void deliver();
    bool holds(const tPvFrame *frame) const;
    // Moves every queued frame to the completed ones, with ePvErrCancelled.
    void returnQueued();
    // returnQueued, and the frames being filled come back cancelled too.
    void cancelQueued();
    // Hands back, on the calling (delivery) thread, what is pending.
    void drainInline(std::unique_lock<std::mutex> &lock);
    // One pump step on the delivery thread, with the queue lock released.
    void runPump(std::unique_lock<std::mutex> &lock);

    // Lock order: taken after the session's lock and never while a callback runs.
    std::mutex mutex_;
    std::condition_variable work_;   // delivery thread waits for completed frames or stop
    std::condition_variable idle_;   // clear waits for the fills, the queue and the callback to finish
    std::condition_variable buffer_; // the camera waits for a queued frame (fast cameras)
    std::deque<Entry> queued_;
    std::deque<Entry> completed_;
    std::deque<Entry> inFill_; // taken by the camera, in the order taken
    int clearing_ = 0;
    bool closing_ = false; // stop has begun: queueing refused
    bool stopped_ = false; // the delivery thread is told to end
    bool lost_ = false;
    bool callbackRunning_ = false;
    FramePump *pump_ = nullptr;
    bool pumpRunning_ = false; // a step runs (on the delivery thread)
    bool kicked_ = false;      // the pump has work: ends its next wait
    std::thread thread_;
    std::thread::id threadId_;
};

} // namespace pvapi

#endif
