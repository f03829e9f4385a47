// Streaming: packet size, capture start and end, the frame queue.
#include "PvApi.h"
#include "faultSeam.h"
#include "pvapiLibrary.h"

using pvapi::Library;
using pvapi::Session;
using pvapi::injectedFailure;

extern "C" {

tPvErr PvCaptureAdjustPacketSize(tPvHandle Camera, unsigned long MaximumPacketSize)
{
    std::shared_ptr<Session> s;
    if (tPvErr e = Library::instance().lookup(Camera, &s))
        return e;
    if (tPvErr e = injectedFailure(s->uniqueId, "PvCaptureAdjustPacketSize", nullptr))
        return e;
    // Held across the adjustment too: PvCaptureStart sets capturing under the same mutex, so
    // capture cannot start halfway through the change.
    std::lock_guard<std::mutex> lock(s->mutex);
    // Checked before capturing, so a camera that went away while streaming reports ePvErrUnplugged
    // and not ePvErrBadSequence.
    if (!s->device->alive())
        return ePvErrUnplugged;
    if (s->capturing)
        return ePvErrBadSequence;
    return s->device->adjustPacketSize(MaximumPacketSize);
}

tPvErr PvCaptureStart(tPvHandle Camera)
{
    std::shared_ptr<Session> s;
    if (tPvErr e = Library::instance().lookup(Camera, &s))
        return e;
    if (tPvErr e = injectedFailure(s->uniqueId, "PvCaptureStart", nullptr))
        return e;
    // Carries a stream the device did not accept out of the locked block, so that it can be
    // stopped after the mutex is released.
    std::shared_ptr<pvapi::CaptureStream> refused;
    tPvErr result = ePvErrSuccess;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (!s->device->alive())
            return ePvErrUnplugged;
        // Starting twice counts as success and keeps the current stream, along with the frames
        // queued on it.
        if (s->capturing)
            return ePvErrSuccess;
        std::shared_ptr<pvapi::CaptureStream> stream = pvapi::CaptureStream::create();
        result = s->device->attachStream(stream);
        if (result == ePvErrSuccess) {
            // The stream and the flag change together under the lock, so PvCaptureQueueFrame finds
            // a stream whenever it sees capturing set.
            s->stream = std::move(stream);
            s->capturing = true;
        } else {
            refused = std::move(stream);
        }
    }
    if (refused)
        refused->stop(); // ends its delivery thread, without the session lock
    return result;
}

tPvErr PvCaptureEnd(tPvHandle Camera)
{
    std::shared_ptr<Session> s;
    if (tPvErr e = Library::instance().lookup(Camera, &s))
        return e;
    // An injected failure changes just the result; capture is ended either way.
    tPvErr injected = injectedFailure(s->uniqueId, "PvCaptureEnd", nullptr);
    pvapi::endCapture(*s);
    return injected;
}

tPvErr PvCaptureQueueFrame(tPvHandle Camera, tPvFrame *pFrame, tPvFrameCallback Callback)
{
    std::shared_ptr<Session> s;
    if (tPvErr e = Library::instance().lookup(Camera, &s))
        return e;
    // A malformed frame is refused before the injected failure is asked for, so it gets
    // ePvErrBadParameter regardless.
    if (!pFrame || !pFrame->ImageBuffer || pFrame->ImageBufferSize == 0)
        return ePvErrBadParameter;
    if (tPvErr e = injectedFailure(s->uniqueId, "PvCaptureQueueFrame", nullptr))
        return e;
    std::shared_ptr<pvapi::CaptureStream> stream;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (!s->device->alive())
            return ePvErrUnplugged;
        if (!s->capturing)
            return ePvErrBadSequence;
        // The copy keeps the stream alive after the lock is dropped, even if endCapture resets the
        // session's pointer before queue runs.
        stream = s->stream;
    }
    return stream->queue(pFrame, Callback);
}

tPvErr PvCaptureQueueClear(tPvHandle Camera)
{
    std::shared_ptr<Session> s;
    if (tPvErr e = Library::instance().lookup(Camera, &s))
        return e;
    tPvErr injected = injectedFailure(s->uniqueId, "PvCaptureQueueClear", nullptr);
    std::shared_ptr<pvapi::CaptureStream> stream;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        // The pointer is null when capture was not started or has already ended; there is then
        // nothing to clear, and the call still succeeds unless a failure is injected.
        stream = s->stream;
    }
    // Without the session lock: callbacks run meanwhile may queue frames
    // (which the stream refuses while it clears).
    if (stream)
        stream->clear();
    return injected;
}

} // extern "C"
