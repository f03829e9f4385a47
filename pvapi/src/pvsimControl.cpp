// The simulation controls of PvSim.h.
#include "PvSim.h"

#include <chrono>

#include "pvapiLibrary.h"
#include "sim/simBackend.h"

using pvsim::SimBackend;

namespace pvsim {

namespace {

// Returns 1 so that a caller can store the message and fail in one statement; the controls here
// use 0 for success and 1 for failure.
int fail(std::string *error, const std::string &message)
{
    if (error)
        *error = message;
    return 1;
}

// Runs op with a local message when the caller wants none.
template <typename Op>
int withError(std::string *error, Op op)
{
    // Lives until op has returned, so op can write through its pointer without testing it for
    // null.
    std::string local;
    return op(error ? error : &local);
}

} // namespace

int addCamera(unsigned long uniqueId, const char *ipAddress, const char *options, std::string *error)
{
    return withError(error, [&](std::string *e) { return SimBackend::instance().add(uniqueId, ipAddress, options, e); });
}

int plugCamera(unsigned long uniqueId, std::string *error)
{
    return withError(error, [&](std::string *e) { return SimBackend::instance().plug(uniqueId, e); });
}

int unplugCamera(unsigned long uniqueId, std::string *error)
{
    return withError(error, [&](std::string *e) { return SimBackend::instance().unplug(uniqueId, e); });
}

int powerCycleCamera(unsigned long uniqueId, double delaySeconds, std::string *error)
{
    return withError(error,
                     [&](std::string *e) { return SimBackend::instance().powerCycle(uniqueId, delaySeconds, e); });
}

int setCameraFeatures(unsigned long uniqueId, const char *features, std::string *error)
{
    return withError(error, [&](std::string *e) {
        // A std::string must not be built from a null pointer, so null is replaced before the
        // comparison; only "basic" and "full" pass it.
        const std::string f = features ? features : "";
        if (f != "basic" && f != "full")
            return fail(e, "features \"" + f + "\": basic or full");
        // The lookup is given the error string itself, so the failure path below adds no message
        // of its own.
        auto cam = SimBackend::instance().camera(uniqueId, e);
        if (!cam)
            return 1;
        cam->setExtraFeatures(f == "full");
        return 0;
    });
}

namespace {

// Shared by setAttribute and forceAttribute, which differ only in the checked flag passed on to
// the camera.
int changeAttribute(unsigned long uniqueId, const char *name, const char *value, std::string *error, bool checked)
{
    return withError(error, [&](std::string *e) {
        auto cam = SimBackend::instance().camera(uniqueId, e);
        if (!cam)
            return 1;
        // An empty value is allowed through, while an empty name is not.
        if (!name || !*name || !value)
            return fail(e, "an attribute name and a value are needed");
        return cam->setAttribute(name, value, e, checked);
    });
}

} // namespace

int setAttribute(unsigned long uniqueId, const char *name, const char *value, std::string *error)
{
    return changeAttribute(uniqueId, name, value, error, true);
}

int forceAttribute(unsigned long uniqueId, const char *name, const char *value, std::string *error)
{
    return changeAttribute(uniqueId, name, value, error, false);
}

int getAttribute(unsigned long uniqueId, const char *name, std::string *value)
{
    // This call has no error output, so a missing camera and a null argument both give a plain 1.
    auto cam = SimBackend::instance().camera(uniqueId, nullptr);
    if (!cam || !name || !value)
        return 1;
    return cam->getAttribute(name, value);
}

int failFrames(unsigned long uniqueId, int status, int count, std::string *error)
{
    return withError(error, [&](std::string *e) {
        auto cam = SimBackend::instance().camera(uniqueId, e);
        if (!cam)
            return 1;
        // A count of 0 is accepted with any status, since it means to stop failing. So status 0
        // with count 0 passes, status 0 with count 3 is refused below, and a count of -1 is
        // refused here.
        if (count < 0)
            return fail(e, "count must be 0 (stop failing) or more");
        if (status == 0 && count > 0)
            return fail(e, "status 0 is success, not a failure");
        cam->failFrames(status, count);
        return 0;
    });
}

int triggerLine(unsigned long uniqueId, int line, std::string *error)
{
    return withError(error, [&](std::string *e) {
        auto cam = SimBackend::instance().camera(uniqueId, e);
        // Without a camera the result is 1; otherwise the camera judges the line number and writes
        // the message.
        return cam ? cam->triggerLine(line, e) : 1;
    });
}

int waitCameraIdle(unsigned long uniqueId, double timeoutSeconds, std::string *error)
{
    return withError(error, [&](std::string *e) {
        auto cam = SimBackend::instance().camera(uniqueId, e);
        if (!cam)
            return 1;
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        // The upper bound also keeps the conversion below well within range.
        if (!(timeoutSeconds >= 0 && timeoutSeconds <= 3600))
            return fail(e, "the timeout must be 0 to 3600 seconds");
        // The cast drops fractions of a millisecond: 0.25 seconds becomes 250 ms, and 0.0004
        // seconds becomes 0.
        const auto limit = std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000));
        if (!cam->waitIdle(limit))
            return fail(e, "the camera was still acquiring or sending a frame");
        return 0;
    });
}

int failCall(unsigned long uniqueId, const char *function, int status, int count, std::string *error)
{
    return withError(error,
                     [&](std::string *e) { return SimBackend::instance().failCall(uniqueId, function, status, count, e); });
}

// Just stores the status, which the next initialize that gets as far as reading it uses up. A
// second call before then replaces the first, and 0 cancels it.
void failInitialize(int status) { pvapi::Library::instance().failNextInitialize(status); }

std::vector<std::string> callLog(unsigned long uniqueId)
{
    auto cam = SimBackend::instance().camera(uniqueId, nullptr);
    // An unknown camera gives an empty log, which looks the same as a camera with no logged calls.
    return cam ? cam->callLog() : std::vector<std::string>();
}

void clearCallLog(unsigned long uniqueId)
{
    // Clearing the log of an unknown camera does nothing and reports nothing.
    if (auto cam = SimBackend::instance().camera(uniqueId, nullptr))
        cam->clearCallLog();
}

std::string listCameras() { return SimBackend::instance().listCameras(); }

int renderFrame(unsigned long uniqueId, void *buffer, unsigned long bufferSize, unsigned long frameNumber)
{
    auto cam = SimBackend::instance().camera(uniqueId, nullptr);
    // The camera's renderFrame takes a place for a message, but this function has no way to pass
    // one on, so the caller sees just the result code.
    std::string ignored;
    return cam ? cam->renderFrame(buffer, bufferSize, frameNumber, &ignored) : 1;
}

void reset()
{
    // Receives a message that is dropped, as this function returns nothing.
    std::string ignored;
    SimBackend::instance().reset(&ignored);
}

} // namespace pvsim
