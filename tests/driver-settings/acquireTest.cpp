// Acquisitions started and stopped through ADAcquire, with frames arriving
// on PvAPI's thread while the writes run on the port thread.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <NDArrayConsumer.h>

#include "settingsFixture.h"

namespace {

using namespace std::chrono_literals;

// Drives acquisitions through parameter writes and checks the driver's countdown, its status
// parameters and the commands that reach the simulated camera. A test calls startCamera first,
// which subscribes to the port's arrays; each array raises the atomic counter delivered, and the
// tests poll it to learn that a frame came through. With software triggering, each frame waits for
// a trigger() call, so the state between two frames holds still for checking. Other tests let the
// camera run freely and only wait for counts or for the end.
class Acquire : public SettingsFixture {
protected:
    std::atomic<int> delivered{0};
    std::unique_ptr<khost::ArraySubscription> subscription;

    void startCamera(const char *options = "width=64 height=48")
    {
        startDriver(options);
        subscription = khost::subscribeArrays(port, [this](NDArray *) { delivered++; });
        ASSERT_NE(nullptr, subscription);
    }

    // Acquisition stops first, then the subscription goes, then the driver: the array callback
    // uses this object's counter and must not outlive it. The driver is null if the start failed,
    // and then there is nothing to stop.
    void TearDown() override
    {
        if (driver) writeInt("ACQUIRE", 0);
        subscription.reset();
        SettingsFixture::TearDown();
    }

    // Generous: only there to end a hang, never to measure speed.
    bool waitFor(const std::function<bool()> &condition)
    {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // The countdown is a driver member that changes as frames arrive on another thread, so it is
    // read under the driver's lock.
    int framesRemaining()
    {
        driver->lock();
        int remaining = korvaneTestAccess::framesRemaining(driver);
        driver->unlock();
        return remaining;
    }

    // Counts entries equal to the whole string; a log line with anything added does not match.
    int count(const std::vector<std::string> &log, const std::string &entry)
    {
        int n = 0;
        for (const std::string &line : log) n += line == entry;
        return n;
    }

    // Frames come only on a software trigger, so the state between frames can be seen.
    void softwareTriggered(epicsInt32 imageMode, epicsInt32 numImages)
    {
        ASSERT_EQ(asynSuccess, writeInt("TRIGGER_MODE", 6)) << lastMessage;
        ASSERT_EQ(asynSuccess, writeInt("IMAGE_MODE", imageMode)) << lastMessage;
        ASSERT_EQ(asynSuccess, writeInt("NIMAGES", numImages)) << lastMessage;
    }

    // The argument is the total of frames delivered since the counter was last zeroed, not the
    // frame's number in the current acquisition. Waiting here keeps the next trigger from being
    // sent before this frame is through.
    void trigger(int expectedDelivered)
    {
        ASSERT_EQ(asynSuccess, writeInt("KV_TRIGGER_SOFTWARE", 1)) << lastMessage;
        ASSERT_TRUE(waitFor([&] { return delivered.load() >= expectedDelivered; }))
            << "frame " << expectedDelivered << " did not arrive";
    }
};

TEST_F(Acquire, StartSetsTheCountdownFromTheImageMode)
{
    startCamera();
    // Single ignores NIMAGES (4 gives 1), Multiple takes it as it is (5), and Continuous uses -1
    // for no end.
    const struct {
        epicsInt32 imageMode;
        epicsInt32 numImages;
        int framesRemaining;
    } rows[] = {
        {ADImageSingle, 4, 1},
        {ADImageMultiple, 5, 5},
        {ADImageContinuous, 3, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE("image mode " + std::to_string(row.imageMode));
        softwareTriggered(row.imageMode, row.numImages);
        // A value no start would leave, so the 0 expected below proves that the start reset the
        // counter.
        presetInt("NIMAGES_COUNTER", 9);
        clearCalls();
        ASSERT_EQ(asynSuccess, writeInt("ACQUIRE", 1)) << lastMessage;
        EXPECT_EQ(row.framesRemaining, framesRemaining());
        EXPECT_EQ(0, intParam("NIMAGES_COUNTER"));
        EXPECT_EQ(ADStatusAcquire, intParam("STATUS"));
        EXPECT_EQ(1, intParam("ACQUIRE"));
        // the start itself writes neither mode nor count
        EXPECT_EQ(std::vector<std::string>{"PvCommandRun AcquisitionStart"}, calls());
        // No trigger was sent, so the acquisition is still waiting for frames and has to be
        // stopped before the next row changes the settings.
        ASSERT_EQ(asynSuccess, writeInt("ACQUIRE", 0));
    }
}

TEST_F(Acquire, CountedAcquisitionsEndByThemselves)
{
    startCamera();
    const struct {
        epicsInt32 imageMode;
        epicsInt32 numImages;
        int frames;
    } rows[] = {
        {ADImageSingle, 3, 1},
        {ADImageMultiple, 3, 3},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE("image mode " + std::to_string(row.imageMode));
        softwareTriggered(row.imageMode, row.numImages);
        // Otherwise the frame left over from the Single row would satisfy trigger(1) of the next
        // row at once.
        delivered = 0;
        ASSERT_EQ(asynSuccess, writeInt("ACQUIRE", 1)) << lastMessage;
        for (int frame = 1; frame <= row.frames; frame++) {
            // Checked ahead of every trigger: the acquisition must stay on until its last frame,
            // not end one early.
            EXPECT_EQ(1, intParam("ACQUIRE"));
            trigger(frame);
        }
        // The subscriber may see the last frame before ACQUIRE drops, so the end is polled for,
        // and the other values are read after it.
        ASSERT_TRUE(waitFor([&] { return intParam("ACQUIRE") == 0; }));
        EXPECT_EQ(ADStatusIdle, intParam("STATUS"));
        EXPECT_EQ(row.frames, intParam("NIMAGES_COUNTER"));
        EXPECT_EQ(0, framesRemaining());
    }
}

TEST_F(Acquire, FreeRunningAcquisitionsDeliverAndStop)
{
    startCamera();
    ASSERT_EQ(asynSuccess, writeInt("TRIGGER_MODE", 0));
    ASSERT_EQ(asynSuccess, writeFloat("ACQ_PERIOD", 0.01)) << lastMessage;

    // multiple: exactly the requested count, then idle
    ASSERT_EQ(asynSuccess, writeInt("IMAGE_MODE", ADImageMultiple));
    ASSERT_EQ(asynSuccess, writeInt("NIMAGES", 4));
    ASSERT_EQ(asynSuccess, writeInt("ACQUIRE", 1)) << lastMessage;
    ASSERT_TRUE(waitFor([&] { return intParam("ACQUIRE") == 0; }));
    EXPECT_EQ(4, intParam("NIMAGES_COUNTER"));
    EXPECT_EQ(ADStatusIdle, intParam("STATUS"));

    // continuous: goes on until stopped
    ASSERT_EQ(asynSuccess, writeInt("IMAGE_MODE", ADImageContinuous));
    delivered = 0;
    ASSERT_EQ(asynSuccess, writeInt("ACQUIRE", 1));
    // Six frames are more than the NIMAGES of 4 still set from above, which shows that continuous
    // mode does not count them.
    ASSERT_TRUE(waitFor([&] { return delivered.load() >= 6; }));
    EXPECT_EQ(1, intParam("ACQUIRE"));
    EXPECT_EQ(ADStatusAcquire, intParam("STATUS"));
    EXPECT_EQ(-1, framesRemaining());
    clearCalls();
    ASSERT_EQ(asynSuccess, writeInt("ACQUIRE", 0));
    EXPECT_EQ(ADStatusIdle, intParam("STATUS"));
    EXPECT_EQ(std::vector<std::string>{"PvCommandRun AcquisitionAbort"}, calls());
    EXPECT_EQ(-1, framesRemaining()); // a stop leaves the countdown alone
}

TEST_F(Acquire, SettingsChangeWhileFramesArrive)
{
    startCamera();
    ASSERT_EQ(asynSuccess, writeFloat("ACQ_PERIOD", 0.005));
    ASSERT_EQ(asynSuccess, writeInt("IMAGE_MODE", ADImageContinuous));
    ASSERT_EQ(asynSuccess, writeInt("ACQUIRE", 1));
    ASSERT_TRUE(waitFor([&] { return delivered.load() >= 2; }));
    // The last pass has i = 39: the exposure is 0.001 + 0.0039 = 0.0049 s, or 4900 microseconds,
    // and the gain is 39 % 30 = 9. Every exposure stays below the 0.005 s period.
    for (int i = 0; i < 40; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(asynSuccess, writeFloat("ACQ_TIME", 0.001 + i * 0.0001)) << lastMessage;
        ASSERT_EQ(asynSuccess, writeFloat("GAIN", i % 30)) << lastMessage;
        ASSERT_EQ(asynSuccess, writeInt("KV_READ_STATISTICS", 1)) << lastMessage;
    }
    // Taken after the writes, so the two further frames prove that the stream outlived them.
    int before = delivered.load();
    ASSERT_TRUE(waitFor([&] { return delivered.load() >= before + 2; }));
    EXPECT_EQ(1, intParam("ACQUIRE"));
    EXPECT_EQ(ADStatusAcquire, intParam("STATUS"));
    EXPECT_DOUBLE_EQ(9.0, doubleParam("GAIN"));
    EXPECT_EQ("4900", cam("ExposureValue"));
    ASSERT_EQ(asynSuccess, writeInt("ACQUIRE", 0));
    EXPECT_EQ(ADStatusIdle, intParam("STATUS"));
}

// A stop is passed on to the camera whatever the driver's own state is; there is no shortcut for
// an idle driver.
TEST_F(Acquire, StopWhileIdleStillAborts)
{
    startCamera();
    clearCalls();
    EXPECT_EQ(asynSuccess, writeInt("ACQUIRE", 0));
    EXPECT_EQ(std::vector<std::string>{"PvCommandRun AcquisitionAbort"}, calls());
    EXPECT_EQ(ADStatusIdle, intParam("STATUS"));
}

TEST_F(Acquire, StartWhileAcquiringRestartsTheCount)
{
    startCamera();
    softwareTriggered(ADImageMultiple, 3);
    clearCalls();
    ASSERT_EQ(asynSuccess, writeInt("ACQUIRE", 1));
    trigger(1);
    trigger(2);
    // Delivery alone does not show that the driver's counter is up to date, so it is awaited
    // before the countdown is read: 3 - 2 = 1.
    ASSERT_TRUE(waitFor([&] { return intParam("NIMAGES_COUNTER") == 2; }));
    EXPECT_EQ(1, framesRemaining());

    // Started again with no stop in between, with one frame of the first count still open.
    ASSERT_EQ(asynSuccess, writeInt("ACQUIRE", 1));
    EXPECT_EQ(0, intParam("NIMAGES_COUNTER"));
    EXPECT_EQ(3, framesRemaining());
    EXPECT_EQ(ADStatusAcquire, intParam("STATUS"));
    EXPECT_EQ(2, count(calls(), "PvCommandRun AcquisitionStart"));

    // the restarted acquisition needs its full count again
    trigger(3);
    // Totals 3 and 4 are the first two frames of the new count. Had the old countdown gone on, the
    // frame at total 3 would have ended the acquisition.
    trigger(4);
    EXPECT_EQ(1, intParam("ACQUIRE"));
    // The total is 2 frames from before the restart plus 3 after it, while NIMAGES_COUNTER below
    // shows just the 3.
    trigger(5);
    ASSERT_TRUE(waitFor([&] { return intParam("ACQUIRE") == 0; }));
    EXPECT_EQ(3, intParam("NIMAGES_COUNTER"));
}

TEST_F(Acquire, RefusedStartLeavesNothingAcquiring)
{
    startCamera();
    softwareTriggered(ADImageSingle, 1);
    camside::failCall(cameraId, "PvCommandRun:AcquisitionStart", ePvErrInternalFault);
    // The write returns the PvAPI status itself, not a general asynError.
    EXPECT_EQ(ePvErrInternalFault, writeInt("ACQUIRE", 1));
    EXPECT_EQ(0, intParam("ACQUIRE"));
    EXPECT_EQ(ADStatusError, intParam("STATUS"));
    // Single mode asks for one frame, but a refused start must not leave that 1 standing in the
    // countdown.
    EXPECT_EQ(0, framesRemaining());
    EXPECT_NE(std::string::npos, stringParam("STATUS_MESSAGE").find("AcquisitionStart failed (status 2)"))
        << stringParam("STATUS_MESSAGE");
    // The next start works and shows acquiring again.
    EXPECT_EQ(asynSuccess, writeInt("ACQUIRE", 1));
    EXPECT_EQ(1, intParam("ACQUIRE"));
    EXPECT_EQ(ADStatusAcquire, intParam("STATUS"));
}

} // namespace
