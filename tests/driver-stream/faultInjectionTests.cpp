// Faults injected into the queue and start calls and into the frames
// themselves: the stream goes on, counted acquisitions always end with every
// frame accounted for, and a failed start leaves nothing acquiring.
#include <atomic>
#include <thread>

#include <NDArray.h>
#include <NDArrayConsumer.h>
#include <epicsExit.h>

#include "PvSim.h"
#include "korvaneTestAccess.h"
#include "streamFixture.h"

using namespace kvstream;

namespace {

class StreamFaults : public CountedStreamTest {
protected:
    StreamFaults() : CountedStreamTest(7201, "10.7.2.1", "SF1") {}

    void start(const char *options, int slots = 2) { startDriver(options, slots); }
    void fail(const char *function, int status, int count)
    {
        std::string error;
        ASSERT_EQ(0, pvsim::failCall(cameraId, function, status, count, &error)) << error;
    }
    void failFrames(int status, int count)
    {
        std::string error;
        ASSERT_EQ(0, pvsim::failFrames(cameraId, status, count, &error)) << error;
    }
};

const char *smallFast = "sensor=Mono bits=8 width=64 height=48 format=Mono8 fast=1";

} // namespace

// Refused re-queues in the frame callback: the slot is queued again by the
// stream watch, reported once, and the stream goes on.
TEST_F(StreamFaults, RefusedRequeuesAreRetriedAndTheStreamGoesOn)
{
    struct Case {
        const char *name;
        int status, count;
    } cases[] = {
        {"one transient refusal", ePvErrResources, 1},
        {"both slots refused", ePvErrBadSequence, 2},
        {"refused again on retry", ePvErrInternalFault, 7},
    };
    start(smallFast, 2);
    kvtest::StdoutCapture out;
    ASSERT_EQ(asynSuccess, write(port, "IMAGE_MODE", ADImageContinuous));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(asynSuccess, write(port, "ACQUIRE", 1));
        ASSERT_TRUE(waitUntil([&] { return arrays >= 5; }));
        const std::string before = out.text();
        fail("PvCaptureQueueFrame", c.status, c.count);
        const int now = arrays;
        EXPECT_TRUE(waitUntil([&] { return arrays >= now + 50; })) << "the stream stopped";
        EXPECT_EQ(2, kvtest::slotsWithArray(drv));
        auto said = [&] { return out.text().substr(before.size()); };
        EXPECT_NE(std::string::npos, said().find("korvane:queueSlot: cannot queue frame slot")) << said();
        // Every parked slot comes back (the other may stream on meanwhile),
        // and the refusal was the one message.
        EXPECT_TRUE(waitUntil([&] { return !korvaneTestAccess::anyParked(drv); }));
        EXPECT_EQ(0, kvtest::countOf(said(), "is queued again")) << said();
        EXPECT_LE(kvtest::countOf(said(), "cannot queue frame slot"), c.count) << "once per refusal at most";
        EXPECT_EQ(1, intParam(drv, "ACQUIRE"));
        ASSERT_EQ(asynSuccess, write(port, "ACQUIRE", 0));
        arrays = 0;
    }
}

// Bad frames, whatever their status, count toward the end of a counted
// acquisition: it ends, with the good images counted and the others named.
TEST_F(StreamFaults, BadFramesEndACountedAcquisition)
{
    struct Case {
        const char *name;
        int status, bad;
    } cases[] = {
        {"buffer too small", ePvErrBufferTooSmall, 1},
        {"data missing", ePvErrDataMissing, 2},
        {"cancelled outside a queue clear", ePvErrCancelled, 1},
        {"a status outside the enumeration", -1, 1},
    };
    start(smallFast, 2);
    ASSERT_EQ(asynSuccess, write(port, "IMAGE_MODE", ADImageMultiple));
    ASSERT_EQ(asynSuccess, write(port, "NIMAGES", 5));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(asynSuccess, write(port, "KV_BAD_FRAME_COUNTER", 0));
        failFrames(c.status, c.bad);
        ASSERT_EQ(asynSuccess, write(port, "ACQUIRE", 1));
        ASSERT_TRUE(waitUntil([&] { return intParam(drv, "ACQUIRE") == 0; })) << "never ended";
        EXPECT_EQ(ADStatusIdle, intParam(drv, "STATUS"));
        EXPECT_EQ(5 - c.bad, intParam(drv, "NIMAGES_COUNTER"));
        EXPECT_EQ(c.bad, intParam(drv, "KV_BAD_FRAME_COUNTER"));
        const std::string message = stringParam(drv, "STATUS_MESSAGE");
        EXPECT_NE(std::string::npos, message.find(std::to_string(5 - c.bad) + " of 5 images; " +
                                                  std::to_string(c.bad) + " bad"))
            << message;
        EXPECT_EQ(2, kvtest::slotsWithArray(drv));
    }
    // The slots all went back: the stream still runs.
    ASSERT_EQ(asynSuccess, write(port, "IMAGE_MODE", ADImageContinuous));
    const int now = arrays;
    ASSERT_EQ(asynSuccess, write(port, "ACQUIRE", 1));
    EXPECT_TRUE(waitUntil([&] { return arrays >= now + 20; }));
}

// Frames the camera drops because no buffer was queued in time never reach
// the driver; its statistics count them, and the acquisition still ends.
TEST_F(StreamFaults, FramesTheCameraDroppedEndACountedAcquisition)
{
    start("sensor=Mono bits=8 width=64 height=48 format=Mono8", 1);
    // One slot and a consumer slower than the camera.
    subscription = khost::subscribeArrays(port, [this](NDArray *) {
        arrays++;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    });
    ASSERT_EQ(asynSuccess, writeFloat(port, "ACQ_TIME", 0.001));
    ASSERT_EQ(asynSuccess, writeFloat(port, "ACQ_PERIOD", 0.02));
    ASSERT_EQ(asynSuccess, write(port, "IMAGE_MODE", ADImageMultiple));
    ASSERT_EQ(asynSuccess, write(port, "NIMAGES", 12));
    const long droppedBefore = cameraUint(cameraId, "StatFramesDropped");
    ASSERT_EQ(asynSuccess, write(port, "ACQUIRE", 1));
    ASSERT_TRUE(waitUntil([&] { return intParam(drv, "ACQUIRE") == 0; })) << "never ended";
    const long cameraDropped = cameraUint(cameraId, "StatFramesDropped") - droppedBefore;
    EXPECT_GT(cameraDropped, 0) << "the consumer kept up; nothing was tested";
    EXPECT_EQ(12, intParam(drv, "NIMAGES_COUNTER") + cameraDropped);
    EXPECT_EQ(ADStatusIdle, intParam(drv, "STATUS"));
    const std::string message = stringParam(drv, "STATUS_MESSAGE");
    EXPECT_NE(std::string::npos, message.find(std::to_string(cameraDropped) + " dropped by the camera"))
        << message;
}

// A start the camera refuses, or one without a camera, leaves the state
// idle with the reason; the next good start acquires.
TEST_F(StreamFaults, FailedStartLeavesNothingAcquiring)
{
    start(smallFast, 2);
    ASSERT_EQ(asynSuccess, write(port, "IMAGE_MODE", ADImageContinuous));
    struct Case {
        const char *name;
        int status;
    } cases[] = {{"internal fault", ePvErrInternalFault}, {"camera gone", ePvErrUnplugged}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fail("PvCommandRun:AcquisitionStart", c.status, 1);
        EXPECT_NE(asynSuccess, write(port, "ACQUIRE", 1));
        EXPECT_EQ(0, intParam(drv, "ACQUIRE"));
        EXPECT_EQ(ADStatusError, intParam(drv, "STATUS"));
        EXPECT_EQ("AcquisitionStart failed (status " + std::to_string(c.status) + ")",
                  stringParam(drv, "STATUS_MESSAGE"));
        ASSERT_EQ(asynSuccess, write(port, "ACQUIRE", 1));
        EXPECT_EQ(ADStatusAcquire, intParam(drv, "STATUS"));
        const int now = arrays;
        EXPECT_TRUE(waitUntil([&] { return arrays >= now + 5; }));
        ASSERT_EQ(asynSuccess, write(port, "ACQUIRE", 0));
    }
}

// A pixel format whose frames outgrow the buffers is refused at the write; a
// camera that turned to one by itself is refused at the start, and a
// reconnection sizes the buffers for it.
TEST_F(StreamFaults, BuffersFitTheFrames)
{
    start("sensor=Mono bits=8 width=64 height=48 format=Mono8 fast=1", 2);
    kvtest::StdoutCapture out;
    EXPECT_NE(asynSuccess, write(port, "DATA_TYPE", NDUInt16));
    std::string format;
    ASSERT_EQ(0, pvsim::getAttribute(cameraId, "PixelFormat", &format));
    EXPECT_EQ("Mono8", format);
    EXPECT_EQ(NDUInt8, intParam(drv, "DATA_TYPE"));
    EXPECT_NE(std::string::npos, out.text().find("pixel format Mono16 refused")) << out.text();

    std::string error;
    ASSERT_EQ(0, pvsim::setAttribute(cameraId, "PixelFormat", "Mono16", &error)) << error;
    ASSERT_EQ(asynSuccess, write(port, "IMAGE_MODE", ADImageMultiple));
    ASSERT_EQ(asynSuccess, write(port, "NIMAGES", 3));
    EXPECT_NE(asynSuccess, write(port, "ACQUIRE", 1));
    EXPECT_EQ(0, intParam(drv, "ACQUIRE"));
    EXPECT_EQ(ADStatusError, intParam(drv, "STATUS"));
    EXPECT_NE(std::string::npos, stringParam(drv, "STATUS_MESSAGE").find("larger than the frame buffers"));
    EXPECT_EQ(0, intParam(drv, "KV_BAD_FRAME_COUNTER"));

    ASSERT_EQ(asynSuccess, kvtest::connectCamera(drv));
    ASSERT_EQ(asynSuccess, write(port, "ACQUIRE", 1));
    ASSERT_TRUE(waitUntil([&] { return intParam(drv, "ACQUIRE") == 0; }));
    EXPECT_EQ(3, intParam(drv, "NIMAGES_COUNTER"));
    EXPECT_EQ(0, intParam(drv, "KV_BAD_FRAME_COUNTER"));
}
