// One open stream from a GigE Vision camera. aravis receives into the
// frames' own buffers (zero copy); when it would run out of them (the caller's
// frames are all out), its receive thread queues a spare buffer of ours,
// copied later into the next frame queued, so that a caller with few frames
// loses none at full rate. The pump runs on the capture stream's delivery
// thread, between frame callbacks: it hands queued frames to aravis, takes
// completed ones back, fills the frame fields and completes the frames, so no
// frame callback ever runs on an aravis thread, and a frame costs one thread
// hand-off (aravis's thread to the delivery thread).
#ifndef PVGIGE_STREAM_H
#define PVGIGE_STREAM_H

#include "cameraBackend.h"
#include "gigeSpareBuffers.h"

#include <arv.h>

#include <atomic>
#include <sched.h>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace pvgige {

struct StreamCounters {
    uint64_t framesCompleted = 0;
    uint64_t framesDropped = 0; // frames the camera sent that no frame received
    uint64_t framesBad = 0;     // frames handed back with missing data or too big
    uint64_t packetsErroneous = 0;
    uint64_t packetsMissed = 0;
    uint64_t packetsReceived = 0;
    uint64_t packetsRequested = 0;
    uint64_t packetsResent = 0;
    uint64_t aravisFailures = 0; // aravis's own count of failed frames
    uint64_t fragments = 0;      // late packets of a frame already handed back, in a buffer of their own
    float frameRate = 0.0f;

    StreamCounters &operator+=(const StreamCounters &o);
};

class GigeStream : public pvapi::FramePump {
public:
    // ePvErrUnplugged (or another status) when aravis cannot open the stream.
    // resend: whether missing packets are asked for again.
    static tPvErr open(ArvDevice *device, std::shared_ptr<pvapi::FrameSink> sink, uint64_t tickFrequency,
                       bool resend, std::function<void()> stopCamera, std::unique_ptr<GigeStream> *out);
    ~GigeStream() override;
    GigeStream(const GigeStream &) = delete;
    GigeStream &operator=(const GigeStream &) = delete;

    // Ends the pump (waits for a step under way); every frame aravis held is
    // handed back (cancelled) before it returns. Gives the caller the stream
    // reference to drop.
    ArvStream *stop();
    StreamCounters counters();
    // The counters of every stream of this process that has ended, summed:
    // for diagnostics and tests, beside the per-camera Stat* attributes.
    static StreamCounters endedTotals();
    // The camera sends only this many more frames (-1: no limit); frames
    // beyond it are not handed on, and the camera is told to stop. A camera
    // that counts for itself stops at the same frame; one that does not
    // (the aravis fake camera) is held to the count here.
    void limitFrames(long count) { remaining_ = count; }
    // aravis's stream, for its settings and counters; null once stopped.
    ArvStream *arvStream() const { return stream_; }
    // When the last stream packet came (as sampled every 100 ms); the epoch
    // before the first.
    std::chrono::steady_clock::time_point lastPacket() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastPacket_.load()));
    }
    // An acquisition starts: the camera may number its frames afresh; its
    // frames take payloadBytes (0: unknown, as much as a queued frame holds).
    void restartNumbering(size_t payloadBytes)
    {
        payload_ = payloadBytes;
        renumber_ = true;
    }

    // The pump's work, on the delivery thread (FramePump).
    void step(std::chrono::milliseconds wait) override;

    // What aravis's receive thread may do itself: queue a spare when it is
    // about to run out of buffers. Outlives the stream object (aravis's
    // thread runs until the ArvStream is finalized).
    struct Backstop {
        std::mutex mutex; // a leaf; guards the fields below and every push of ours to aravis
        std::atomic<ArvStream *> stream{nullptr};
        std::weak_ptr<pvapi::FrameSink> sink; // kicked at each buffer done; set before the stream exists
        std::vector<ArvBuffer *> ready; // free spares it may queue
        int queued = 0;                 // spares it queued that the pump has not counted yet
        bool enabled = false;
        int filling = 0; // buffers started and not done; receive thread only
    };

private:
    GigeStream(ArvStream *stream, std::shared_ptr<Backstop> backstop, std::shared_ptr<pvapi::FrameSink> sink,
               uint64_t tickFrequency, std::function<void()> stopCamera);
    // The spares the receive thread queued since last asked; keeps it a few free ones.
    void syncBackstop();
    // A frame the caller queued: filled from a waiting spare, kept for the
    // next spare, or handed to aravis.
    void take(tPvFrame *frame);
    void push(tPvFrame *frame);
    // aravis holds nothing: a spare, so that a frame starting before the
    // queued ones reach it is not lost.
    void pushSpare();
    void finish(ArvBuffer *buffer);
    // Past an acquisition's count: the buffer goes back to aravis. Counts the frame otherwise.
    bool pastLimit(ArvBufferStatus status);
    // Fills f from a completed buffer (its image copied too when copyData);
    // the status the frame gets.
    tPvErr fill(tPvFrame *f, ArvBuffer *buffer, bool copyData);
    void completeFrame(tPvFrame *frame, tPvErr status);
    // The frame counts and rate for a frame handed back with status.
    void countStatus(tPvErr status);
    // A buffer that is not a frame of the caller's goes back to aravis.
    void requeue(ArvBuffer *buffer, bool spare);
    // A buffer that completed with no frame to hand back (late packets, past
    // the count) serves again: a spare goes back to aravis, a frame of the
    // caller's is taken as one just queued.
    void reuse(ArvBuffer *buffer, bool spare);
    // Follows the camera's block ids: a gap is frames sent and never received.
    // counted: false past an acquisition's count.
    void countFrame(ArvBuffer *buffer, bool counted);
    void dropWaiting();
    // The block id was handed back lately (aravis gives the late packets of a
    // frame it gave up on a buffer of their own), or is 0 (no frame's).
    bool seenBefore(uint64_t id) const;
    // aravis's thread is stopped and every buffer it held comes back; frames
    // kept here go back cancelled, waiting spares are dropped.
    void takeBack();
    // Starts aravis's thread again, with the scheduling the stream was opened with.
    void restartReceiving();
    void sampleCounters(std::chrono::steady_clock::time_point now);

    ArvStream *stream_;
    const std::shared_ptr<Backstop> backstop_;
    const std::shared_ptr<pvapi::FrameSink> sink_;
    const uint64_t tickFrequency_;
    // Buffers handed to aravis and not yet given back; shared with their
    // release notifications, which may outlive this object.
    const std::shared_ptr<std::atomic<int>> outstanding_;
    std::set<std::string> infoNames_; // the statistics this aravis offers
    bool receiving_ = true; // aravis's stream thread runs
    int schedPolicy_ = SCHED_OTHER; // the opening thread's, which aravis's thread inherited
    sched_param schedParam_{};
    const std::function<void()> stopCamera_; // runs on the pump, with no lock of ours held
    bool stopped_ = false;
    std::atomic<long> remaining_{-1};
    std::atomic<bool> renumber_{true};
    std::atomic<size_t> payload_{0};
    std::atomic<std::chrono::steady_clock::rep> lastPacket_{0};
    uint64_t packetsSeen_ = 0;

    // The pump's (steps on the delivery thread, then stop()).
    SpareBuffers spares_;
    std::deque<tPvFrame *> kept_; // frames waiting for the spares ahead of them in aravis
    int inAravis_ = 0;            // buffers pushed and not popped, frames and spares
    int sparesInAravis_ = 0;
    uint64_t lastFrameId_ = 0; // the newest block id seen
    std::deque<uint64_t> recentIds_; // oldest first
    std::unordered_set<uint64_t> recentSet_;
    bool haveFrameId_ = false;
    // Written by the pump, read by counters() at any time.
    std::atomic<uint64_t> completed_{0};
    std::atomic<uint64_t> failed_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> fragments_{0};
    std::deque<std::chrono::steady_clock::time_point> completions_; // the last second's, for the rate
    std::chrono::steady_clock::time_point nextSample_{};

    std::mutex countersMutex_; // guards counters_ (written by the pump, read by attribute reads)
    StreamCounters counters_;
};

} // namespace pvgige

#endif
