// The acquisition state across a lost link: shown as disconnected while the
// camera is away, resumed by itself when it is back (continuous goes on, a
// counted acquisition takes the images still missing, a single one its
// image), cancelled by a stop meanwhile; and a hot-plug storm on two drivers
// after which counted acquisitions on both always end complete.
#include <atomic>
#include <random>
#include <thread>

#include <NDArray.h>
#include <NDArrayConsumer.h>
#include <epicsExit.h>
#include <khostPort.h>

#include "PvSim.h"
#include "streamFixture.h"

using namespace kvstream;
using A = korvaneTestAccess;

namespace {

class LinkState : public CountedStreamTest {
protected:
    LinkState() : CountedStreamTest(7301, "10.7.3.1", "LS1") {}

    void start(const char *options = "sensor=Mono bits=8 width=64 height=48 format=Mono8")
    {
        ASSERT_NO_FATAL_FAILURE(startDriver(options, 3));
        ASSERT_EQ(asynSuccess, writeFloat(port, "ACQ_TIME", 0.001));
        ASSERT_EQ(asynSuccess, writeFloat(port, "ACQ_PERIOD", 0.04));
    }
    void unplug()
    {
        ASSERT_EQ(0, pvsim::unplugCamera(cameraId, nullptr));
        ASSERT_TRUE(waitUntil([&] {
            return intParam(drv, "STATUS") == ADStatusDisconnected && !kvtest::isOpen(drv);
        })) << "status " << intParam(drv, "STATUS");
        EXPECT_EQ(1, intParam(drv, "ACQUIRE")) << "the request stands";
        EXPECT_EQ("Camera disconnected; the acquisition resumes when it is back",
                  stringParam(drv, "STATUS_MESSAGE"));
    }
    void plug()
    {
        pvsim::clearCallLog(cameraId);
        ASSERT_EQ(0, pvsim::plugCamera(cameraId, nullptr));
        ASSERT_TRUE(waitUntil([&] { return kvtest::connected(port); }));
    }
    // The driver's own write entry, as asyn calls it: clients are refused
    // while the port is disconnected.
    asynStatus driverWrite(const char *drvInfo, int value)
    {
        int index = -1;
        drv->lock();
        drv->findParam(drvInfo, &index);
        asynUser *user = drv->pasynUserSelf;
        const int reason = user->reason;
        user->reason = index;
        asynStatus status = drv->writeInt32(user, value);
        user->reason = reason;
        drv->unlock();
        return status;
    }
};

} // namespace

TEST_F(LinkState, ContinuousGoesOnAfterTheCameraIsBack)
{
    start();
    ASSERT_EQ(asynSuccess, write(port, "IMAGE_MODE", ADImageContinuous));
    ASSERT_EQ(asynSuccess, write(port, "ACQUIRE", 1));
    ASSERT_TRUE(waitUntil([&] { return arrays >= 3; }));
    unplug();
    plug();
    ASSERT_TRUE(waitUntil([&] { return intParam(drv, "STATUS") == ADStatusAcquire; }));
    EXPECT_EQ("Acquisition resumed", stringParam(drv, "STATUS_MESSAGE"));
    const int now = arrays;
    EXPECT_TRUE(waitUntil([&] { return arrays >= now + 5; }));
    EXPECT_EQ(1, callCount(cameraId, "PvCommandRun AcquisitionStart"));
    EXPECT_EQ(1, intParam(drv, "ACQUIRE"));
}

TEST_F(LinkState, MultipleTakesTheImagesStillMissing)
{
    start();
    ASSERT_EQ(asynSuccess, write(port, "IMAGE_MODE", ADImageMultiple));
    ASSERT_EQ(asynSuccess, write(port, "NIMAGES", 20));
    ASSERT_EQ(asynSuccess, write(port, "ACQUIRE", 1));
    ASSERT_TRUE(waitUntil([&] { return intParam(drv, "NIMAGES_COUNTER") >= 4; }));
    unplug();
    int remaining = 0;
    drv->lock();
    remaining = A::framesRemaining(drv);
    drv->unlock();
    ASSERT_GT(remaining, 0);
    ASSERT_LT(remaining, 20);
    plug();
    ASSERT_TRUE(waitUntil([&] { return intParam(drv, "ACQUIRE") == 0; })) << "never ended";
    EXPECT_EQ(ADStatusIdle, intParam(drv, "STATUS"));
    // The camera was asked for the missing frames only, then given back the
    // user's count, which the readback shows.
    std::vector<std::string> log = pvsim::callLog(cameraId);
    auto at = [&](const std::string &entry) {
        for (size_t i = 0; i < log.size(); i++)
            if (log[i] == entry)
                return (int)i;
        return -1;
    };
    const int missing = at("PvAttrUint32Set AcquisitionFrameCount " + std::to_string(remaining));
    const int started = at("PvCommandRun AcquisitionStart");
    const int restored = at("PvAttrUint32Set AcquisitionFrameCount 20");
    EXPECT_GE(missing, 0);
    EXPECT_GT(started, missing);
    EXPECT_GT(restored, started);
    EXPECT_EQ(20, intParam(drv, "NIMAGES"));
    EXPECT_EQ(20, cameraUint(cameraId, "AcquisitionFrameCount"));
    // Good images and the frame lost on the wire add up to the request.
    const int good = intParam(drv, "NIMAGES_COUNTER");
    EXPECT_GE(good, 20 - 2);
    EXPECT_LE(good, 20);
}

TEST_F(LinkState, SingleTakesItsImage)
{
    start();
    ASSERT_EQ(asynSuccess, write(port, "TRIGGER_MODE", 6)); // Software: no frame until asked
    ASSERT_EQ(asynSuccess, write(port, "IMAGE_MODE", ADImageSingle));
    ASSERT_EQ(asynSuccess, write(port, "ACQUIRE", 1));
    unplug();
    plug();
    ASSERT_TRUE(waitUntil([&] { return intParam(drv, "STATUS") == ADStatusAcquire; }));
    EXPECT_EQ(1, callCount(cameraId, "PvCommandRun AcquisitionStart"));
    ASSERT_EQ(asynSuccess, write(port, "KV_TRIGGER_SOFTWARE", 1));
    ASSERT_TRUE(waitUntil([&] { return intParam(drv, "ACQUIRE") == 0; }));
    EXPECT_EQ(1, intParam(drv, "NIMAGES_COUNTER"));
    EXPECT_EQ(ADStatusIdle, intParam(drv, "STATUS"));
}

TEST_F(LinkState, StopWhileDisconnectedCancelsTheResume)
{
    start();
    ASSERT_EQ(asynSuccess, write(port, "IMAGE_MODE", ADImageContinuous));
    ASSERT_EQ(asynSuccess, write(port, "ACQUIRE", 1));
    ASSERT_TRUE(waitUntil([&] { return arrays >= 2; }));
    unplug();
    // The settings readback has no camera to read: the write says so, but
    // the stop itself takes effect.
    driverWrite("ACQUIRE", 0);
    EXPECT_EQ(0, intParam(drv, "ACQUIRE"));
    EXPECT_EQ(ADStatusIdle, intParam(drv, "STATUS"));
    EXPECT_EQ("Acquisition cancelled", stringParam(drv, "STATUS_MESSAGE"));
    plug();
    EXPECT_TRUE(kvtest::isOpen(drv));
    EXPECT_EQ(0, callCount(cameraId, "PvCommandRun AcquisitionStart")) << [&] {
        std::string all;
        for (const std::string &line : pvsim::callLog(cameraId))
            all += line + "\n";
        return all;
    }();
    EXPECT_EQ(ADStatusIdle, intParam(drv, "STATUS"));
    EXPECT_EQ(0, intParam(drv, "ACQUIRE"));
}

TEST_F(LinkState, RefusedRestartOnReconnectionLeavesNothingAcquiring)
{
    start();
    ASSERT_EQ(asynSuccess, write(port, "IMAGE_MODE", ADImageContinuous));
    ASSERT_EQ(asynSuccess, write(port, "ACQUIRE", 1));
    ASSERT_TRUE(waitUntil([&] { return arrays >= 2; }));
    unplug();
    std::string error;
    ASSERT_EQ(0, pvsim::failCall(cameraId, "PvCommandRun:AcquisitionStart", ePvErrInternalFault, 1, &error));
    plug();
    ASSERT_TRUE(waitUntil([&] { return intParam(drv, "STATUS") == ADStatusError; }));
    EXPECT_EQ(0, intParam(drv, "ACQUIRE"));
    EXPECT_EQ("AcquisitionStart failed on reconnection (status 2)", stringParam(drv, "STATUS_MESSAGE"));
}

// Two cameras, one frame slot each, unplugged and plugged again while writes
// arrive; then a counted acquisition on each, which must end with every
// frame accounted for. Repeated, because a stall showed in one run of four.
TEST(HotPlugStormTwoDrivers, CountedAcquisitionsEndCompleteAfterEveryStorm)
{
    const unsigned long ids[2] = {7401, 7402};
    const char *ports[2] = {"ST1", "ST2"};
    kvtest::addCamera(ids[0], "10.7.4.1", "sensor=Bayer bits=8 width=64 height=48 format=Bayer8");
    kvtest::addCamera(ids[1], "10.7.4.2", "sensor=Mono bits=8 width=64 height=48 format=Mono8");
    korvane *drivers[2];
    for (int k = 0; k < 2; k++) {
        drivers[k] = kvtest::configure(ports[k], std::to_string(ids[k]).c_str(), 0, 0, 1);
        ASSERT_NE(nullptr, drivers[k]);
        ASSERT_TRUE(kvtest::connected(ports[k]));
    }
    ASSERT_EQ(asynSuccess, write(ports[0], "KV_BAYER_CONVERT", 1));
    std::mt19937 random(7401);
    std::uniform_int_distribution<int> pause(1, 12);
    for (int repetition = 0; repetition < 20; repetition++) {
        SCOPED_TRACE("repetition " + std::to_string(repetition));
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            // Refused while a port is disconnected; that is part of the storm.
            for (int i = 0; !stop; i++) {
                for (const char *p : ports) {
                    khost::portWriteInt32(p, "IMAGE_MODE", ADImageContinuous);
                    khost::portWriteInt32(p, "ACQUIRE", i % 3 != 0);
                    khost::portWriteFloat64(p, "ACQ_TIME", 0.001 + (i % 4) * 0.0005);
                    khost::portWriteInt32(p, "KV_READ_STATISTICS", 1);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        for (int cycle = 0; cycle < 25; cycle++) {
            const unsigned long id = ids[cycle % 2];
            pvsim::unplugCamera(id, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            pvsim::plugCamera(id, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        }
        stop = true;
        writer.join();

        for (int k = 0; k < 2; k++) {
            // A driver may still be connected on the session the last unplug
            // ended, its loss not yet handled: its writes fail until it has
            // reconnected. A driver that never comes back fails the wait.
            ASSERT_TRUE(waitUntil([&] {
                return kvtest::connected(ports[k]) && kvtest::isOpen(drivers[k]) &&
                       write(ports[k], "ACQUIRE", 0) == asynSuccess &&
                       writeFloat(ports[k], "ACQ_PERIOD", 0.02) == asynSuccess &&
                       write(ports[k], "IMAGE_MODE", ADImageMultiple) == asynSuccess &&
                       write(ports[k], "NIMAGES", 4) == asynSuccess;
            })) << ports[k] << " took no settings after the storm";
        }
        for (int k = 0; k < 2; k++)
            ASSERT_EQ(asynSuccess, write(ports[k], "ACQUIRE", 1));
        for (int k = 0; k < 2; k++) {
            SCOPED_TRACE(ports[k]);
            ASSERT_TRUE(waitUntil([&] { return intParam(drivers[k], "ACQUIRE") == 0; }))
                << intParam(drivers[k], "NIMAGES_COUNTER") << " of 4 images, "
                << stringParam(drivers[k], "STATUS_MESSAGE");
            EXPECT_EQ(ADStatusIdle, intParam(drivers[k], "STATUS"));
            const std::string message = stringParam(drivers[k], "STATUS_MESSAGE");
            const int good = intParam(drivers[k], "NIMAGES_COUNTER");
            if (good == 4)
                EXPECT_EQ("Acquisition done: 4 images", message);
            else
                EXPECT_NE(std::string::npos, message.find(std::to_string(good) + " of 4 images;")) << message;
            EXPECT_TRUE(waitUntil([&] { return kvtest::slotsWithArray(drivers[k]) == 1; }));
        }
    }
    epicsExitCallAtExits();
}
