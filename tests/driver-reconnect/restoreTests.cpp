// A camera power-cycled under each settings policy: with the camera as
// master the parameters take its defaults; with the IOC as master the camera
// gets the IOC's settings back, timestamps stay on the host's clock, and a
// new acquisition delivers.
#include <math.h>

#include <string>

#include <gtest/gtest.h>

#include <NDArray.h>
#include <asynPortDriver.h>
#include <epicsTime.h>
#include <khostPort.h>

#include "PvSim.h"
#include "cameraSide.h"
#include "connectTestSupport.h"

using namespace kvtest;

namespace {

class PowerCycleRestore : public ReconnectTest {
protected:
    std::string cameraOptions = "width=128 height=96 bits=12 syncouts=3";

    PowerCycleRestore() : ReconnectTest("KVPC", 7300, "127.0.73.1") {}
    void SetUp() override { start(cameraOptions.c_str()); }

    // Settings away from the camera's defaults, one of each kind.
    void writeUserSettings()
    {
        writeInt("DATA_TYPE", 3); // Mono16
        writeInt("BIN_X", 2);
        writeInt("BIN_Y", 2);
        writeInt("MIN_X", 16);
        writeInt("MIN_Y", 8);
        writeInt("SIZE_X", 64);
        writeInt("SIZE_Y", 40);
        writeFloat("ACQ_TIME", 0.000249); // a whole microsecond count binary rounds below
        writeFloat("ACQ_PERIOD", 0.05);
        writeFloat("GAIN", 7);
        writeInt("IMAGE_MODE", 1);
        writeInt("NIMAGES", 2);
        writeInt("TRIGGER_MODE", 6); // Software
        writeInt("KV_SYNC_OUT_1_MODE", 0); // GPO
        writeInt("KV_SYNC_OUT_1_LEVEL", 1);
        writeInt("KV_SYNC_OUT_3_LEVEL", 1);
        writeInt("KV_STROBE_1_MODE", 3);
        writeFloat("KV_STROBE_1_DURATION", 0.002);
        writeInt("KV_BYTE_RATE", 50000000);
        writeInt("KV_READ_STATISTICS", 1);
    }

    // The camera's next call of that name fails with the status.
    void failNext(const char *call, tPvErr status)
    {
        std::string error;
        ASSERT_EQ(0, pvsim::failCall(cameraId, call, status, 1, &error)) << error;
    }

    // A new acquisition of two images delivers both.
    void acquireTwo(bool softwareTriggered)
    {
        writeInt("IMAGE_MODE", 1);
        writeInt("NIMAGES", 2);
        int before = readInt("ARRAY_COUNTER");
        writeInt("ACQUIRE", 1);
        for (int i = 0; i < 2 && softwareTriggered; i++) {
            int reached = before + i + 1;
            writeInt("KV_TRIGGER_SOFTWARE", 1);
            ASSERT_TRUE(waitFor([&] { return readInt("ARRAY_COUNTER") >= reached; })) << "image " << i;
        }
        ASSERT_TRUE(waitFor([&] { return readInt("ARRAY_COUNTER") >= before + 2; }));
    }

    // The last image's camera timestamp and host time, in EPICS seconds.
    void lastImageTimes(double *cameraTime, double *hostTime)
    {
        driver->lock();
        NDArray *image = driver->pArrays[0];
        if (image) {
            *cameraTime = image->timeStamp;
            *hostTime = image->epicsTS.secPastEpoch + image->epicsTS.nsec * 1e-9;
        }
        driver->unlock(); // before any assertion returns: a failed one must not leave the driver locked
        ASSERT_NE(nullptr, image);
    }
};

TEST_F(PowerCycleRestore, CameraAsMasterGivesTheCamerasDefaults)
{
    EXPECT_EQ(KVSettingsMasterCamera, readInt("KV_SETTINGS_MASTER"));
    writeUserSettings();
    ASSERT_EQ(3, readInt("DATA_TYPE"));
    ASSERT_EQ(2, readInt("BIN_X"));
    writeInt("KV_RESET_TIMER", 1);
    epicsTimeStamp synced = korvaneTestAccess::lastSyncTime(driver);

    pvsim::clearCallLog(cameraId);
    powerCycle();

    // Nothing was written back; the parameters show what the camera has.
    for (const std::string &call : pvsim::callLog(cameraId))
        EXPECT_EQ(std::string::npos, call.find("Set ")) << call;
    expectInts({{"DATA_TYPE", 1}, {"BIN_X", 1}, {"MIN_X", 0}, {"SIZE_X", 128}, {"SIZE_Y", 96},
                {"TRIGGER_MODE", 0}, {"IMAGE_MODE", 2}, {"KV_SYNC_OUT_1_LEVEL", 0},
                {"KV_SYNC_OUT_1_MODE", 4 /* Exposing */}, {"KV_BYTE_RATE", 115000000}});
    expectFloats({{"ACQ_TIME", 0.015}, {"GAIN", 0.0}});
    // The clock's base stays where the last reset put it.
    epicsTimeStamp now = korvaneTestAccess::lastSyncTime(driver);
    EXPECT_EQ(synced.secPastEpoch, now.secPastEpoch);
    EXPECT_EQ(synced.nsec, now.nsec);

    acquireTwo(false);
    EXPECT_EQ(128, readInt("ARRAY_SIZE_X"));
}

TEST_F(PowerCycleRestore, IocAsMasterGivesTheSettingsBackAndKeepsTimestampsOnTheHostClock)
{
    writeInt("KV_SETTINGS_MASTER", KVSettingsMasterIOC);
    writeUserSettings();
    writeInt("KV_TIMESTAMP_TYPE", KVTimestampTypeEPICS);
    writeInt("KV_RESET_TIMER", 1);
    // As if the reset had been an hour ago: a camera clock that restarted
    // since would then put images an hour into the past.
    driver->lock();
    korvaneTestAccess::lastSyncTime(driver).secPastEpoch -= 3600;
    driver->unlock();

    powerCycle();

    EXPECT_EQ(KVSettingsMasterIOC, readInt("KV_SETTINGS_MASTER"));
    expectCamera({
        {"PixelFormat", "Mono16"}, {"BinningX", "2"}, {"BinningY", "2"},   {"RegionX", "8"},
        {"RegionY", "4"},          {"Width", "32"},   {"Height", "20"},    {"ExposureValue", "249"},
        {"FrameRate", "20"},       {"GainValue", "7"}, {"AcquisitionMode", "MultiFrame"},
        {"AcquisitionFrameCount", "2"}, {"FrameStartTriggerMode", "Software"}, {"SyncOut1Mode", "GPO"},
        {"SyncOutGpoLevels", "5"}, {"Strobe1Mode", "Exposing"}, {"Strobe1Duration", "2000"},
        {"StreamBytesPerSecond", "50000000"},
    });
    expectInts({{"DATA_TYPE", 3}, {"BIN_X", 2}, {"MIN_X", 16}, {"MIN_Y", 8}, {"SIZE_X", 64}, {"SIZE_Y", 40},
                {"TRIGGER_MODE", 6}, {"KV_SYNC_OUT_1_LEVEL", 1}, {"KV_SYNC_OUT_3_LEVEL", 1}});
    expectFloats({{"ACQ_TIME", 0.000249}, {"GAIN", 7.0}, {"KV_STROBE_1_DURATION", 0.002}});
    EXPECT_NEAR(0.05, readFloat("ACQ_PERIOD"), 1e-9);

    acquireTwo(true);
    EXPECT_EQ(32, readInt("ARRAY_SIZE_X"));
    double cameraTime = 0, hostTime = 0;
    lastImageTimes(&cameraTime, &hostTime);
    // The clock was zeroed again at the reconnection, against the host's time.
    EXPECT_NEAR(hostTime, cameraTime, 60.0);
}

TEST_F(PowerCycleRestore, TheAcquisitionRunningAtThePowerCycleResumesWithTheSettingsBack)
{
    writeInt("KV_SETTINGS_MASTER", KVSettingsMasterIOC);
    writeFloat("GAIN", 7);
    writeInt("IMAGE_MODE", 2); // Continuous
    int before = readInt("ARRAY_COUNTER");
    writeInt("ACQUIRE", 1);
    ASSERT_TRUE(waitFor([&] { return readInt("ARRAY_COUNTER") > before; }));

    powerCycle();

    EXPECT_EQ("7", cam("GainValue"));
    // Nobody writes ACQUIRE again: the user's request stood across the cycle.
    int after = readInt("ARRAY_COUNTER");
    ASSERT_TRUE(waitFor([&] { return readInt("ARRAY_COUNTER") >= after + 3; })) << "the acquisition did not resume";
    EXPECT_EQ(1, readInt("ACQUIRE"));
    EXPECT_EQ(ADStatusAcquire, readInt("STATUS"));
    writeInt("ACQUIRE", 0);
}

TEST_F(PowerCycleRestore, SettingsSurviveAReconnectionThatFailsOnTheWay)
{
    writeInt("KV_SETTINGS_MASTER", KVSettingsMasterIOC);
    writeUserSettings();
    ASSERT_NO_FATAL_FAILURE(powerOff());
    // The first attempt's readback fails after the write-back and leaves the
    // parameters with what it could not read.
    ASSERT_NO_FATAL_FAILURE(failNext("PvAttrFloat32Get:FrameRate", ePvErrResources));
    StdoutCapture out;
    ASSERT_NO_FATAL_FAILURE(plugIn());
    ASSERT_TRUE(waitFor([&] { return countOf(out.text(), "connectCamera() error status") == 1; })) << out.text();
    EXPECT_FALSE(connected(port));
    // The camera is closed again, back at its defaults for the next attempt.
    EXPECT_FALSE(isOpen(driver));
    std::string error;
    ASSERT_EQ(0, pvsim::powerCycleCamera(cameraId, 0, &error)) << error;
    ASSERT_TRUE(reconnected(port));

    expectCamera({{"ExposureValue", "249"}, {"GainValue", "7"}, {"PixelFormat", "Mono16"}, {"RegionX", "8"}});
    EXPECT_EQ(64, readInt("SIZE_X"));
    EXPECT_DOUBLE_EQ(0.000249, readFloat("ACQ_TIME"));
    // The failed readback had left the period at 1 s (no rate read).
    EXPECT_EQ("20", cam("FrameRate"));
    EXPECT_NEAR(0.05, readFloat("ACQ_PERIOD"), 1e-9);
}

TEST_F(PowerCycleRestore, ARefusedSettingIsNamedAndARefusedOffsetIsTriedAgain)
{
    writeInt("KV_SETTINGS_MASTER", KVSettingsMasterIOC);
    writeUserSettings();
    ASSERT_NO_FATAL_FAILURE(powerOff());
    // As a camera that caps offsets against the current size would.
    ASSERT_NO_FATAL_FAILURE(failNext("PvAttrUint32Set:RegionX", ePvErrOutOfRange));
    ASSERT_NO_FATAL_FAILURE(failNext("PvAttrUint32Set:GainValue", ePvErrOutOfRange));
    StdoutCapture out;
    ASSERT_NO_FATAL_FAILURE(plugBack());

    EXPECT_EQ(1, countOf(out.text(), "korvane:restoreSettings: camera 7300 did not take GAIN back, status=" +
                                         std::to_string(ePvErrOutOfRange) + "\n"))
        << out.text();
    EXPECT_EQ(0, countOf(out.text(), "did not take BIN_X")) << out.text();
    EXPECT_EQ("8", cam("RegionX"));
    EXPECT_EQ("32", cam("Width"));
    // The readback shows what the camera kept.
    EXPECT_EQ("0", cam("GainValue"));
    EXPECT_DOUBLE_EQ(0.0, readFloat("GAIN"));
    EXPECT_EQ("249", cam("ExposureValue"));
}

TEST_F(PowerCycleRestore, OnlyZeroOrOneIsAPolicyAndTheShellCycleIsFollowed)
{
    for (epicsInt32 bad : {5, -1, 2}) {
        std::string message;
        EXPECT_EQ(asynError, khost::portWriteInt32(port, "KV_SETTINGS_MASTER", bad, &message)) << bad;
        EXPECT_EQ(KVSettingsMasterCamera, readInt("KV_SETTINGS_MASTER")) << bad;
    }
    writeInt("KV_SETTINGS_MASTER", KVSettingsMasterIOC);
    writeFloat("GAIN", 9);
    pvsim::clearCallLog(cameraId);
    std::string error;
    // Back by itself after the delay; the write-back comes before the port
    // is marked connected again.
    ASSERT_EQ(0, pvsim::powerCycleCamera(cameraId, 0.3, &error)) << error;
    ASSERT_TRUE(waitFor([this] {
        std::string log = camside::joined(pvsim::callLog(cameraId));
        return log.find("PvAttrUint32Set GainValue 9\n") != std::string::npos && connected(port);
    }));
    EXPECT_EQ("9", cam("GainValue"));
    acquireTwo(false);
}

// A camera with two outputs and no trigger overlap has no such settings to
// take back: nothing is reported refused.
class PowerCycleRestoreSmallCamera : public PowerCycleRestore {
protected:
    PowerCycleRestoreSmallCamera() { cameraOptions = "width=128 height=96 missing=FrameStartTriggerOverlap"; }
};

TEST_F(PowerCycleRestoreSmallCamera, SettingsItLacksAreNotReportedRefused)
{
    writeInt("KV_SETTINGS_MASTER", KVSettingsMasterIOC);
    writeFloat("GAIN", 3);
    writeInt("KV_READ_STATISTICS", 1);
    StdoutCapture out;
    powerCycle();
    EXPECT_EQ("3", cam("GainValue"));
    EXPECT_EQ(0, countOf(out.text(), "did not take")) << out.text();
    EXPECT_EQ(0, countOf(out.text(), "error")) << out.text();
}

} // namespace

namespace {

// A setting the camera refuses at a write-back is named once and left out of
// later write-backs (no error on every reconnection), until a write of it
// succeeds.
TEST_F(PowerCycleRestore, ARefusedWriteBackIsReportedOnceAndSkippedAfterwards)
{
    writeInt("KV_SETTINGS_MASTER", KVSettingsMasterIOC);
    writeFloat("GAIN", 7);
    writeFloat("ACQ_TIME", 0.002);
    auto gainWrites = [this] {
        int n = 0;
        for (const std::string &call : pvsim::callLog(cameraId))
            n += call.rfind("PvAttrUint32Set GainValue", 0) == 0;
        return n;
    };
    StdoutCapture out;
    for (int cycle = 0; cycle < 2; cycle++) {
        SCOPED_TRACE(cycle);
        ASSERT_NO_FATAL_FAILURE(powerOff());
        if (cycle == 0) {
            ASSERT_NO_FATAL_FAILURE(failNext("PvAttrUint32Set:GainValue", ePvErrOutOfRange));
        }
        pvsim::clearCallLog(cameraId);
        ASSERT_NO_FATAL_FAILURE(plugBack());
        // A refused call is not logged; the message below shows the first.
        if (cycle == 1) {
            EXPECT_EQ(0, gainWrites()) << "a refused setting is not written back again";
        }
        EXPECT_EQ("2000", cam("ExposureValue")) << "the other settings are written back";
    }
    EXPECT_EQ(1, countOf(out.text(), "did not take GAIN back")) << out.text();
    // A write the camera takes puts it back into the write-back.
    writeFloat("GAIN", 6);
    ASSERT_NO_FATAL_FAILURE(powerCycle());
    EXPECT_EQ("6", cam("GainValue"));
}

} // namespace
