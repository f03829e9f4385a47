// What an open GigE Vision device shares with its "control-lost" handler and
// with the backend, and the thread that drops aravis references.
//
// aravis emits "control-lost" on the device's own heartbeat thread. If the
// last reference to the device were dropped while that emission runs, the
// device would be finalized on the heartbeat thread, which then joins itself
// and GLib aborts. So the handler only marks the link and queues work, and
// references are dropped on the release thread, once the handler is quiet.
#ifndef PVGIGE_LINK_H
#define PVGIGE_LINK_H

#include "cameraBackend.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

typedef void *gpointer;

namespace pvgige {

class LinkWatch;

// Told (on the heartbeat thread) that a link was lost; must only queue work.
class LinkLossListener {
public:
    virtual ~LinkLossListener() = default;
    virtual void linkLost(const std::shared_ptr<LinkWatch> &watch) = 0;
};

class LinkWatch : public std::enable_shared_from_this<LinkWatch> {
public:
    LinkWatch(unsigned long uniqueId, uint32_t ipAddress, LinkLossListener *listener)
        : uniqueId_(uniqueId), ipAddress_(ipAddress), listener_(listener)
    {
    }
    unsigned long uniqueId() const { return uniqueId_; }
    uint32_t ipAddress() const { return ipAddress_; }

    bool lost() const { return lost_.load(); }
    // Marks the link lost; true for the call that changed it.
    bool markLost() { return !lost_.exchange(true); }

    // The "control-lost" handler (heartbeat thread).
    static void onControlLost(void *device, void *watch);

    // The stream the device feeds now (null: none), for a loss to hand back.
    void setSink(std::shared_ptr<pvapi::FrameSink> sink);
    void streamLost();

    // True when the handler is not running and, if it ever ran, returned at
    // least the grace period ago.
    bool quiet(std::chrono::steady_clock::time_point now) const;
    bool handlerEverRan() const;

private:
    const unsigned long uniqueId_;
    const uint32_t ipAddress_;
    LinkLossListener *const listener_;
    std::atomic<bool> lost_{false};

    // Lock order: taken before a capture stream's lock; never held while
    // calling aravis.
    mutable std::mutex mutex_;
    std::shared_ptr<pvapi::FrameSink> sink_;
    int running_ = 0;
    bool ran_ = false;
    std::chrono::steady_clock::time_point lastExit_{};
};

// Drops references to aravis objects on its own thread, in the order handed
// over: a stream or device of a dead camera takes seconds to finalize, and a
// device must not be finalized while its "control-lost" handler may still
// be running. Lives for the whole process.
class Releaser {
public:
    static Releaser &instance();
    // Drops one reference to object (a GObject) once watch (may be null) is quiet.
    void release(gpointer object, std::shared_ptr<LinkWatch> watch);
    // Waits until everything handed over is dropped; false when the wait ran out.
    bool drain(std::chrono::milliseconds wait);

private:
    Releaser() = default;
    void run();
    struct Job {
        gpointer object;
        std::shared_ptr<LinkWatch> watch;
    };
    // Waits here: the release thread for jobs and quiet watches, drain for an
    // empty queue. Never held while dropping a reference.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<Job> jobs_;
    bool busy_ = false; // a reference is being dropped now
    bool started_ = false;
};

// Time a handler must have been gone before its device may be finalized:
// GLib gives no way to see the end of the emission that ran it.
constexpr std::chrono::milliseconds handlerGrace(500);

} // namespace pvgige

#endif
