// Process-wide state of PvAPI: whether it is started, the open cameras
// (handles) and the link-event dispatcher.
#ifndef PVAPI_LIBRARY_H
#define PVAPI_LIBRARY_H

#include "PvApi.h"
#include "cameraBackend.h"
#include "captureStream.h"
#include "linkDispatcher.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace pvapi {

// One open camera: what a handle stands for.
struct Session {
    unsigned long uniqueId = 0;
    std::unique_ptr<CameraDevice> device;
    // Guards stream and capturing. Never held while waiting for the
    // delivery thread: a callback that queues a frame takes it.
    std::mutex mutex;
    std::shared_ptr<CaptureStream> stream;
    bool capturing = false;
};

class Library {
public:
    static Library &instance();

    tPvErr initialize();
    void uninitialize();
    bool running();
    // PvInitialize called and PvUnInitialize not yet.
    bool started();
    // The next initialize fails with this status (0: none).
    void failNextInitialize(int status) { initFailure_ = status; }

    // The session of an open handle: ePvErrBadSequence when PvAPI is not
    // started, ePvErrBadHandle for a handle that is not open.
    tPvErr lookup(tPvHandle handle, std::shared_ptr<Session> *session);
    tPvHandle addSession(std::shared_ptr<Session> session);
    // Forgets the handle; false when it was not open.
    bool removeSession(tPvHandle handle);

    LinkDispatcher &links() { return links_; }

private:
    Library() = default;

    // Lock order: mutex_ before a session's mutex; never held while calling
    // the backend, a callback, or a wait for a delivery thread.
    std::mutex mutex_;
    bool started_ = false; // PvInitialize called, failed or not
    bool running_ = false; // started successfully
    uintptr_t nextHandle_ = 0x1000;
    std::map<uintptr_t, std::shared_ptr<Session>> sessions_;
    std::atomic<int> initFailure_{0};
    LinkDispatcher links_;
};

// Stops capture on a session and waits for its delivery thread.
void endCapture(Session &session);

// Copies at most size - 1 characters of src to dst and terminates it; size > 0.
void copyText(char *dst, size_t size, const std::string &src);

} // namespace pvapi

#endif
