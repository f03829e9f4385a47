/*
 * Keeps the started state and the table that maps handles to sessions, and runs start-up and
 * shutdown in a fixed order. Calls on a camera go through lookup, which shares ownership of the
 * session, so it outlives its removal from the table while in use. Shutdown empties the table
 * under the lock, then stops the backend, the link worker and each capture without it.
 */
#include "pvapiLibrary.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pvapi {

Library &Library::instance()
{
    // Never destroyed: drivers uninitialize from exit hooks that may run
    // after static destructors.
    static Library *library = new Library;
    return *library;
}

tPvErr Library::initialize()
{
    activeBackend(); // the environment chooses before PvAPI counts as started
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (started_)
            return ePvErrInternalFault;
        // Set before the injected failure is taken, so even a failed start must be followed by
        // uninitialize before another attempt.
        started_ = true;
        if (int status = initFailure_.exchange(0))
            return static_cast<tPvErr>(status);
        running_ = true;
    }
    // The worker runs before the backend is given the sink, and shutdown stops them in the reverse
    // order.
    links_.start();
    activeBackend().start(&links_);
    return ePvErrSuccess;
}

void Library::uninitialize()
{
    std::map<uintptr_t, std::shared_ptr<Session>> sessions;
    bool wasRunning;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_)
            return;
        wasRunning = running_;
        started_ = running_ = false;
        sessions.swap(sessions_);
    }
    if (!wasRunning)
        return;
    activeBackend().stop();
    links_.stop();
    for (auto &kv : sessions) {
        endCapture(*kv.second);
        kv.second->device->close();
    }
    activeBackend().drain();
}

bool Library::started()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

bool Library::running()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

tPvErr Library::lookup(tPvHandle handle, std::shared_ptr<Session> *session)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_)
        return ePvErrBadSequence;
    auto it = sessions_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == sessions_.end())
        return ePvErrBadHandle;
    *session = it->second;
    return ePvErrSuccess;
}

tPvHandle Library::addSession(std::shared_ptr<Session> session)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Handles count up from 0x1000 and are not reused, so a closed handle does not come to mean
    // another camera.
    uintptr_t id = nextHandle_++;
    sessions_[id] = std::move(session);
    return reinterpret_cast<tPvHandle>(id);
}

bool Library::removeSession(tPvHandle handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.erase(reinterpret_cast<uintptr_t>(handle)) != 0;
}

void endCapture(Session &session)
{
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard<std::mutex> lock(session.mutex);
        if (session.capturing) {
            session.capturing = false;
            session.device->detachStream();
        }
        stream = session.stream;
    }
    if (!stream)
        return;
    // Without the session lock: callbacks still being handed back may call
    // PvCaptureQueueFrame, which takes it.
    stream->stop();
    std::lock_guard<std::mutex> lock(session.mutex);
    // PvCaptureStart may have installed a new stream while the lock was released; that one must be
    // kept.
    if (session.stream == stream)
        session.stream.reset();
}

void copyText(char *dst, size_t size, const std::string &src)
{
    // With size 4 and "abcdef", n is 3 and dst becomes "abc" plus the terminator.
    size_t n = std::min(src.size(), size - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

} // namespace pvapi
