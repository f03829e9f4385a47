// When the camera sends frames: acquisition modes, triggers, dropped frames
// and the statistics that move with the stream.
#include "pvapiTestSupport.h"

#include <cmath>

using namespace pvtest;

// Streams frames from one small simulated camera into a log that the tests count. open() adds the
// camera, opens it with capture running and queues buffers; the tests then set a trigger or
// acquisition mode, start the acquisition and wait for frames. Because the log requeues buffers, a
// stream can run on without the test feeding it. Checks that nothing arrives are made by waiting a
// fixed time.
class Acquisition : public PvApiTest {
protected:
    static constexpr unsigned long id = 601;
    tPvHandle h = nullptr;
    // The frame callbacks use this log and the buffers below, so both must outlive the capture;
    // TearDown closes the camera first for that reason.
    FrameLog log;
    std::unique_ptr<FrameSet> frames;

    // Options passed here should keep the 16 by 8 single-byte format, because the buffers are
    // sized for it.
    void open(const char *options = "width=16 height=8 bits=8")
    {
        addCamera(id, "10.60.0.1", options);
        startAndFind(id);
        h = openCapturing(id);
        log.requeue = true;
        // Three buffers of 16 * 8 = 128 bytes, each exactly one Mono8 frame. They are queued
        // before any acquisition starts, so the first frame already has a place to go.
        frames = std::make_unique<FrameSet>(3, 16 * 8);
        ASSERT_EQ(ePvErrSuccess, frames->queueAll(h, log));
    }
    void TearDown() override
    {
        // Stays null when a test fails before the camera is opened.
        if (h)
            PvCameraClose(h); // before the log and the frames go
        PvApiTest::TearDown();
    }
    // A failing ASSERT in a helper leaves only the helper; the test is marked as failed but
    // carries on with its next line.
    void set(const char *name, const char *symbol) { ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(h, name, symbol)); }
    void run(const char *command) { ASSERT_EQ(ePvErrSuccess, PvCommandRun(h, command)); }
    // No frame arrives in this time; only a slow machine could hide a fault.
    void expectNoMoreFrames(size_t count)
    {
        // At the 200 frames per second used by several tests, this is time for about 30 frames, so
        // a camera that kept sending would show clearly.
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(count, log.count());
    }
};

TEST_F(Acquisition, NothingIsSentUntilAnAcquisitionStarts)
{
    open();
    ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Set(h, "FrameRate", 200.0f));
    expectNoMoreFrames(0);
    run("AcquisitionStart");
    ASSERT_TRUE(log.waitFor(5));
    run("AcquisitionAbort");
    // A frame may be half sent at the abort, which is why this count may still grow by one.
    const unsigned long atAbort = std::stoul(attr(id, "StatFramesCompleted"));
    std::string error;
    // Only after the camera is idle is the counter final; reading it earlier would race with that
    // last frame.
    ASSERT_EQ(0, pvsim::waitCameraIdle(id, 30, &error)) << error;
    const unsigned long settled = std::stoul(attr(id, "StatFramesCompleted"));
    EXPECT_LE(settled, atAbort + 1) << "at most the frame already on its way";
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(std::to_string(settled), attr(id, "StatFramesCompleted")) << "the camera stopped";
}

TEST_F(Acquisition, WaitingForTheCameraToBeIdleOutlastsTheFrameOnItsWay)
{
    open("width=16 height=8 bits=8 fast=1");
    std::string error;
    // No camera with id 602 was added, so the wait must fail at once and name that id in the
    // message.
    EXPECT_NE(0, pvsim::waitCameraIdle(id + 1, 1, &error));
    EXPECT_NE(std::string::npos, error.find(std::to_string(id + 1))) << error;
    // Just outside each end of the 0 to 3600 range, plus NaN, which fails every comparison and so
    // slips through a check written as "below 0 or above 3600".
    for (double bad : {-1.0, 3601.0, std::nan("")}) {
        error.clear();
        EXPECT_NE(0, pvsim::waitCameraIdle(id, bad, &error)) << bad;
        EXPECT_EQ("the timeout must be 0 to 3600 seconds", error) << bad;
    }
    run("AcquisitionStart");
    ASSERT_TRUE(log.waitFor(20));
    error.clear();
    // A timeout of 0 asks for the present state without waiting.
    EXPECT_NE(0, pvsim::waitCameraIdle(id, 0, &error)) << "idle while acquiring";
    EXPECT_EQ("the camera was still acquiring or sending a frame", error);

    run("AcquisitionAbort");
    ASSERT_EQ(0, pvsim::waitCameraIdle(id, 30, &error)) << error;
    const unsigned long completed = std::stoul(attr(id, "StatFramesCompleted"));
    // The counter may run ahead of the callbacks, so the log is given time to catch up before the
    // two are compared.
    EXPECT_TRUE(log.waitFor(completed)) << "every completed frame reaches its callback";
    expectNoMoreFrames(completed);
    EXPECT_EQ(std::to_string(completed), attr(id, "StatFramesCompleted")) << "nothing completes once idle";
}

TEST_F(Acquisition, SingleAndMultiFrameEndByThemselves)
{
    open();
    ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Set(h, "FrameRate", 200.0f));
    set("AcquisitionMode", "SingleFrame");
    run("AcquisitionStart");
    ASSERT_TRUE(log.waitFor(1));
    expectNoMoreFrames(1);

    set("AcquisitionMode", "MultiFrame");
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "AcquisitionFrameCount", 4));
    run("AcquisitionStart");
    // The log is never emptied, so the target is the 1 frame of the first run plus the 4 of this
    // one.
    ASSERT_TRUE(log.waitFor(5));
    expectNoMoreFrames(5);
    EXPECT_EQ("5", attr(id, "StatFramesCompleted"));
}

TEST_F(Acquisition, SoftwareTriggerSendsOneFramePerCommand)
{
    open();
    set("FrameStartTriggerMode", "Software");
    run("FrameStartTriggerSoftware"); // not acquiring: ignored
    run("AcquisitionStart");
    // Also shows that the early trigger was dropped and not saved up for the start of the
    // acquisition.
    expectNoMoreFrames(0);
    for (size_t n = 1; n <= 3; n++) {
        run("FrameStartTriggerSoftware");
        // Each frame is awaited before the next command, so no trigger can fall while the previous
        // frame is still being sent.
        ASSERT_TRUE(log.waitFor(n));
    }
    expectNoMoreFrames(3);
}

TEST_F(Acquisition, SyncInModesSendOneFramePerPulseOnTheirLine)
{
    open();
    std::string error;
    set("FrameStartTriggerMode", "SyncIn2");
    run("AcquisitionStart");
    ASSERT_EQ(0, pvsim::triggerLine(id, 1, &error)) << error;
    expectNoMoreFrames(0);
    ASSERT_EQ(0, pvsim::triggerLine(id, 2, &error)) << error;
    ASSERT_TRUE(log.waitFor(1));
    ASSERT_EQ(0, pvsim::triggerLine(id, 2, &error));
    ASSERT_TRUE(log.waitFor(2));
    // With a hardware line selected, the software trigger has no effect either, so the count stays
    // at 2.
    run("FrameStartTriggerSoftware");
    expectNoMoreFrames(2);
    EXPECT_NE(0, pvsim::triggerLine(id, 5, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_NE(0, pvsim::triggerLine(999, 1, &error));
}

TEST_F(Acquisition, FixedRateStreamsLikeFreerun)
{
    open();
    set("FrameStartTriggerMode", "FixedRate");
    ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Set(h, "FrameRate", 200.0f));
    run("AcquisitionStart");
    ASSERT_TRUE(log.waitFor(4));
}

TEST_F(Acquisition, NewRateAppliesWithoutWaitingOutTheOldPeriod)
{
    open();
    // One frame every 100 seconds, so a camera that finished the old period first would not
    // deliver the remaining frames in time.
    ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Set(h, "FrameRate", 0.01f));
    run("AcquisitionStart");
    ASSERT_TRUE(log.waitFor(1)); // the first frame goes at once
    ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Set(h, "FrameRate", 200.0f));
    EXPECT_TRUE(log.waitFor(4)) << "still waiting for the 100 s period";
}

TEST_F(Acquisition, FramesWithoutABufferAreDroppedAndCounted)
{
    addCamera(id, "10.60.0.1", "width=16 height=8");
    startAndFind(id);
    // Sets up by hand instead of calling open(), because capture has to run with no buffer queued.
    h = openCapturing(id);
    ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Set(h, "FrameRate", 200.0f));
    run("AcquisitionStart");
    // The first drop proves that frames are being sent before any buffer is offered.
    ASSERT_TRUE(eventually([] { return attr(id, "StatFramesDropped") != "0"; }));
    EXPECT_EQ("0", attr(id, "StatFramesCompleted"));
    frames = std::make_unique<FrameSet>(2, 16 * 8);
    log.requeue = true;
    ASSERT_EQ(ePvErrSuccess, frames->queueAll(h, log));
    ASSERT_TRUE(log.waitFor(5));
    run("AcquisitionAbort");
    // Hands back the buffers still queued, so the log gets their final records before it is
    // counted.
    ASSERT_EQ(ePvErrSuccess, PvCaptureQueueClear(h));
    // Frames returned by the clear are logged too, but without success, so only ePvErrSuccess
    // records may be compared with the counter.
    size_t delivered = 0;
    for (const auto &r : log.records())
        delivered += r.status == ePvErrSuccess;
    EXPECT_EQ(std::to_string(delivered), attr(id, "StatFramesCompleted"));
    EXPECT_NE("0", attr(id, "StatPacketsReceived"));
    tPvFloat32 rate = 0;
    ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Get(h, "StatFrameRate", &rate));
    EXPECT_GT(rate, 0.0f);
}

TEST_F(Acquisition, FastCameraFollowsTheQueueNotTheRate)
{
    open("width=16 height=8 fast=1");
    ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Set(h, "FrameRate", 0.01f));
    run("AcquisitionStart");
    // At the set rate of 0.01 the 49 gaps between 50 frames would last 4900 seconds, so getting
    // them at all shows that the buffers set the pace.
    ASSERT_TRUE(log.waitFor(50));
    EXPECT_EQ("0", attr(id, "StatFramesDropped")) << "a fast camera waits for a buffer";
}

TEST_F(Acquisition, PacketsFollowThePacketSize)
{
    // 64 x 64 Mono8 = 4096 bytes: with 1000-byte packets (964 of payload)
    // 5 data packets plus leader and trailer.
    addCamera(id, "10.60.0.1", "width=64 height=64 fast=1");
    startAndFind(id);
    // Opened without capture, so that the packet size is settled before the capture starts.
    h = openMaster(id);
    ASSERT_EQ(ePvErrSuccess, PvCaptureAdjustPacketSize(h, 1000));
    ASSERT_EQ(ePvErrSuccess, PvCaptureStart(h));
    frames = std::make_unique<FrameSet>(1, 64 * 64);
    ASSERT_EQ(ePvErrSuccess, frames->queueAll(h, log));
    set("AcquisitionMode", "SingleFrame");
    run("AcquisitionStart");
    ASSERT_TRUE(log.waitFor(1));
    // 4096 / 964 is 4.25: four full packets carry 3856 bytes, a fifth the last 240, and leader and
    // trailer make 7.
    EXPECT_EQ("7", attr(id, "StatPacketsReceived"));
}
