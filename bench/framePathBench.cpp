// Cost of the driver's frame path: one frame through frameCallback, a plug-in
// that does nothing, and back into the queue; the frame rate the driver keeps
// up with from a simulated camera sending as fast as buffers are queued; and
// that camera's own frame generation, which bounds the rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <NDArray.h>
#include <NDArrayConsumer.h>
#include <asynPortDriver.h>
#include <khostPort.h>

#include "PvSim.h"
#include "korvane.h"
#include "../tests/driver/korvaneTestAccess.h"

namespace {

using A = korvaneTestAccess;

// Largest frame any case here uses: 2448 * 2048 = 5,013,504 pixels, which is also the byte count
// of one 8-bit mono or Bayer frame.
const tPvUint32 sensorW = 2448, sensorH = 2048;

// A driver whose camera does not exist; its slots are filled by hand, as a
// connection fills them, and handed to frameCallback directly.
korvane *craftedDriver()
{
    // Built once, on the first call, and shared by every frameCallback case. A failed setup is
    // remembered as null too, so it is not tried again and each case then skips itself.
    static korvane *drv = [] {
        const char *port = "BENCHFRAME";
        if (korvaneConfig(port, "4000000001", 0, 0, 0, 0, 3) != 0)
            return (korvane *)nullptr;
        korvane *d = dynamic_cast<korvane *>(findAsynPortDriver(port));
        if (!d)
            return d;
        // No trace output from the driver, so that printing does not enter the timings.
        pasynTrace->setTraceMask(d->pasynUserSelf, 0);
        A::sensorWidth(d) = sensorW;
        A::sensorHeight(d) = sensorH;
        // Three bytes a pixel, room for 8-bit RGB: 5,013,504 * 3 = 15,040,512 bytes. Every slot is
        // allocated at this size, whatever format a case then puts in it.
        A::maxFrameSize(d) = (int)(sensorW * sensorH * 3);
        for (int i = 0; i < A::maxPvAPIFrames(d); i++) {
            tPvFrame *f = &A::PvFrames(d)[i];
            size_t dims[2] = {sensorW, sensorH};
            NDArray *a = d->pNDArrayPool->alloc(2, dims, NDInt8, (size_t)A::maxFrameSize(d), nullptr);
            if (!a)
                return (korvane *)nullptr;
            f->Context[0] = d;
            f->Context[1] = a;
            // The slot's buffer is the array's own memory, not a copy, so the array must stay
            // allocated as long as the slot points into it.
            f->ImageBuffer = a->pData;
            f->ImageBufferSize = (unsigned long)A::maxFrameSize(d);
        }
        return d;
    }();
    return drv;
}

// Sets the value under the driver's lock. A name the driver does not know is ignored silently,
// which leaves the case running with the old setting.
void setParam(korvane *d, const char *drvInfo, int value)
{
    int idx = -1;
    d->lock();
    if (d->findParam(drvInfo, &idx) == asynSuccess)
        d->setIntegerParam(idx, value);
    d->unlock();
}

void frameCallbackCost(benchmark::State &state, tPvImageFormat format, tPvUint32 width, tPvUint32 height,
                       int bayerConvert)
{
    korvane *d = craftedDriver();
    if (!d) {
        state.SkipWithError("driver not created");
        return;
    }
    // The driver is shared between cases and keeps its parameters, so the value is written even
    // when it is 0; otherwise a case would inherit the previous one's conversion.
    setParam(d, "KV_BAYER_CONVERT", bayerConvert);
    // Held in a local so that the subscription lasts for the whole timed loop and is dropped on
    // return, before the next case makes its own.
    auto nullPlugIn = khost::subscribeArrays("BENCHFRAME", [](NDArray *) {});
    const int slots = A::maxPvAPIFrames(d);
    int k = 0;
    for (auto _ : state) {
        // Goes round the slots in turn: with 3 slots the frames use 0, 1, 2, 0 and carry
        // timestamps 1, 2, 3, 4, since k has already moved on when it is stored below. Only the
        // frame's header is rewritten; the pixels stay as they are.
        tPvFrame *f = &A::PvFrames(d)[k++ % slots];
        f->Status = ePvErrSuccess;
        f->Width = width;
        f->Height = height;
        f->RegionX = f->RegionY = 0;
        f->Format = format;
        f->BitDepth = 8;
        f->BayerPattern = ePvBayerRGGB;
        f->TimestampLo = (tPvUint32)k;
        f->TimestampHi = 0;
        d->frameCallback(f);
    }
    state.SetItemsProcessed(state.iterations());
    // Read after the loop from the pool all these cases share, so it includes buffers that earlier
    // cases made it allocate.
    state.counters["poolBuffers"] = d->pNDArrayPool->getNumBuffers();
}

void BM_frameCallback_mono8_1MP(benchmark::State &s) { frameCallbackCost(s, ePvFmtMono8, 1024, 1024, 0); }
void BM_frameCallback_mono8_5MP(benchmark::State &s) { frameCallbackCost(s, ePvFmtMono8, sensorW, sensorH, 0); }
void BM_frameCallback_bayer8_5MP_rgb1(benchmark::State &s)
{
    frameCallbackCost(s, ePvFmtBayer8, sensorW, sensorH, KVBayerConvertRGB1);
}
BENCHMARK(BM_frameCallback_mono8_1MP)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_frameCallback_mono8_5MP)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_frameCallback_bayer8_5MP_rgb1)->Unit(benchmark::kMillisecond);

struct StreamSetup {
    unsigned long cameraId;
    const char *ip;
    const char *port;
    const char *options;
    int bayerConvert;
};

// The benchmarks below pick entries by index, so the order matters. Ids must differ because
// cameras are cached by id.
const StreamSetup streams[] = {
    {4100, "10.9.0.100", "BENCHSIM1", "sensor=Mono bits=8 width=1024 height=1024 format=Mono8 pattern=ramp fast=1", 0},
    {4101, "10.9.0.101", "BENCHSIM2", "sensor=Mono bits=8 width=2448 height=2048 format=Mono8 pattern=ramp fast=1", 0},
    {4102, "10.9.0.102", "BENCHSIM3", "sensor=Bayer bits=8 width=2448 height=2048 format=Bayer8 pattern=scene fast=1", 1},
};

// Frames seen by the port's plug-in, for the streaming benchmarks.
struct FrameCount {
    std::mutex m;
    std::condition_variable cv;
    long frames = 0;
    long colour = 0; // delivered as RGB (three dimensions)
};

// A null drv means setup failed and error says why. Members are destroyed in reverse order, so sub
// goes before the count its callback writes to.
struct StreamingCamera {
    korvane *drv = nullptr;
    FrameCount count;
    std::unique_ptr<khost::ArraySubscription> sub;
    std::string error;
};

StreamingCamera *streamingCamera(const StreamSetup &s)
{
    static std::map<unsigned long, std::unique_ptr<StreamingCamera>> cameras;
    // The library may call a benchmark function several times, and the stream and render cases
    // share cameras, so each one is set up once. A failed entry stays in the map and is returned
    // as it is, without a second attempt.
    auto &slot = cameras[s.cameraId];
    if (slot)
        return slot.get();
    slot.reset(new StreamingCamera);
    StreamingCamera *c = slot.get();
    if (pvsim::addCamera(s.cameraId, s.ip, s.options, &c->error) != 0)
        return c;
    if (korvaneConfig(s.port, std::to_string(s.cameraId).c_str(), 0, 0, 0, 0, 4) != 0) {
        c->error = "korvaneConfig failed";
        return c;
    }
    c->drv = dynamic_cast<korvane *>(findAsynPortDriver(s.port));
    if (!c->drv || !A::PvHandle(c->drv)) {
        c->error = "camera not connected";
        // Callers test drv alone, so a driver without a camera has to look like no driver.
        c->drv = nullptr;
        return c;
    }
    // A plain pointer is enough: the map owns the StreamingCamera through a unique_ptr, so its
    // address does not change when entries are added.
    FrameCount *fc = &c->count;
    c->sub = khost::subscribeArrays(s.port, [fc](NDArray *a) {
        std::lock_guard<std::mutex> g(fc->m);
        fc->frames++;
        if (a->ndims == 3)
            fc->colour++;
        fc->cv.notify_all();
    });
    khost::portWriteInt32(s.port, "KV_BAYER_CONVERT", s.bayerConvert);
    // Continuous, so that acquisition runs until ACQUIRE is set back to 0, however many iterations
    // are asked for.
    khost::portWriteInt32(s.port, "IMAGE_MODE", ADImageContinuous);
    return c;
}

void streamRate(benchmark::State &state, const StreamSetup &s)
{
    StreamingCamera *c = streamingCamera(s);
    if (!c->drv) {
        state.SkipWithError(c->error.c_str());
        return;
    }
    khost::portWriteInt32(s.port, "ACQUIRE", 1);
    long start, colourStart;
    {
        // The counts run on from one call to the next, so each run works with differences from the
        // values read here.
        std::lock_guard<std::mutex> g(c->count.m);
        start = c->count.frames;
        colourStart = c->count.colour;
    }
    long want = start;
    bool stalled = false;
    for (auto _ : state) {
        std::unique_lock<std::mutex> g(c->count.m);
        want++;
        // Each iteration claims one more frame. With start at 40 the first waits for 41; if 43
        // have already come, the iterations for 41 to 43 pass at once, so frames arriving in
        // bursts are not lost from the rate. Waiting releases the mutex, which the callback needs
        // to count.
        if (!c->count.cv.wait_for(g, std::chrono::seconds(10), [&] { return c->count.frames >= want; })) {
            stalled = true;
            break;
        }
    }
    // Comes before the stall check so that the camera is stopped on both paths.
    khost::portWriteInt32(s.port, "ACQUIRE", 0);
    if (stalled) {
        state.SkipWithError("no frame for 10 s");
        return;
    }
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    std::lock_guard<std::mutex> g(c->count.m);
    // Can exceed the iteration count, as frames go on arriving until acquisition stops; the share
    // is therefore taken over frames delivered.
    const long frames = c->count.frames - start;
    state.counters["rgbShare"] = frames > 0 ? (double)(c->count.colour - colourStart) / frames : 0.0;
}

void BM_simStream_mono8_1MP(benchmark::State &s) { streamRate(s, streams[0]); }
void BM_simStream_mono8_5MP(benchmark::State &s) { streamRate(s, streams[1]); }
void BM_simStream_bayer8_5MP_rgb1(benchmark::State &s) { streamRate(s, streams[2]); }
// Real time, because this thread mostly sleeps while it waits: measured by its CPU time, the frame
// rate would come out far too high.
BENCHMARK(BM_simStream_mono8_1MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_simStream_mono8_5MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_simStream_bayer8_5MP_rgb1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The simulated camera's own frame generation at the same settings.
void renderCost(benchmark::State &state, const StreamSetup &s, size_t bytes)
{
    // Adds the camera to the simulator if no stream case has done so yet; acquisition is not
    // started here.
    StreamingCamera *c = streamingCamera(s);
    if (!c->drv) {
        state.SkipWithError(c->error.c_str());
        return;
    }
    // Allocated once, outside the loop, so only rendering is timed.
    std::vector<unsigned char> buffer(bytes);
    unsigned long n = 0;
    for (auto _ : state) {
        // The frame number rises with each call, so successive frames are asked for rather than
        // the same one again.
        if (pvsim::renderFrame(s.cameraId, buffer.data(), buffer.size(), n++) != 0) {
            state.SkipWithError("renderFrame failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    // Without UseRealTime this rate is per second of this thread's CPU time, unlike the wall-clock
    // fps of the stream cases.
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// The size passed is width * height of the matching streams entry at one byte a pixel, and must
// follow any change made there.
void BM_simRender_mono8_1MP(benchmark::State &s) { renderCost(s, streams[0], 1024 * 1024); }
void BM_simRender_mono8_5MP(benchmark::State &s) { renderCost(s, streams[1], (size_t)sensorW * sensorH); }
void BM_simRender_bayer8_5MP(benchmark::State &s) { renderCost(s, streams[2], (size_t)sensorW * sensorH); }
BENCHMARK(BM_simRender_mono8_1MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_simRender_mono8_5MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_simRender_bayer8_5MP)->Unit(benchmark::kMillisecond);

} // namespace
