// What the parameters show across a lost camera: a write or statistics read
// in the moment between a power cycle and the driver noticing it never
// changes the settings written back; after a resume the parameters show what
// the camera holds, a counted acquisition ends with exactly its images, and a
// new start in each mode behaves as that mode; ADAcquire is posted again.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <asynPortDriver.h>
#include <khostParams.h>
#include <khostPort.h>

#include "PvSim.h"
#include "cameraSide.h"
#include "connectTestSupport.h"
#include "korvaneTestAccess.h"

using namespace kvtest;

namespace {

class OperatorTruth : public ReconnectTest {
protected:
    OperatorTruth() : ReconnectTest("KVOT", 7400, "127.0.74.1") {}

    int index(const char *drvInfo)
    {
        int i = -1;
        EXPECT_EQ(asynSuccess, driver->findParam(drvInfo, &i)) << drvInfo;
        return i;
    }
    // The parameter library itself: the port refuses reads while the camera is away.
    epicsInt32 readInt(const char *drvInfo)
    {
        epicsInt32 value = -999;
        driver->lock();
        driver->getIntegerParam(index(drvInfo), &value);
        driver->unlock();
        return value;
    }
    double readFloat(const char *drvInfo)
    {
        epicsFloat64 value = -999;
        driver->lock();
        driver->getDoubleParam(index(drvInfo), &value);
        driver->unlock();
        return value;
    }

    // A write as the port thread makes it, with the driver lock already held.
    asynStatus writeLocked(const char *drvInfo, bool isFloat, double value)
    {
        asynUser *self = driver->pasynUserSelf;
        const int saved = self->reason;
        self->reason = index(drvInfo);
        asynStatus status = isFloat ? driver->writeFloat64(self, value)
                                    : driver->writeInt32(self, static_cast<epicsInt32>(value));
        self->reason = saved;
        return status;
    }

    // The parameters show what the camera holds.
    void expectParametersAsTheCamera()
    {
        const std::string mode = cam("AcquisitionMode");
        const int expectedMode = mode == "SingleFrame" ? 0 : mode == "MultiFrame" ? 1 : 2;
        EXPECT_EQ(expectedMode, readInt("IMAGE_MODE")) << mode;
        EXPECT_EQ(std::stoi(cam("AcquisitionFrameCount")), readInt("NIMAGES"));
        EXPECT_DOUBLE_EQ(std::stoi(cam("ExposureValue")) / 1e6, readFloat("ACQ_TIME"));
        EXPECT_NEAR(1.0 / std::stod(cam("FrameRate")), readFloat("ACQ_PERIOD"), 1e-6);
        const int binX = std::stoi(cam("BinningX"));
        EXPECT_EQ(binX, readInt("BIN_X"));
        EXPECT_EQ(std::stoi(cam("Width")) * binX, readInt("SIZE_X"));
        EXPECT_EQ(std::stoi(cam("RegionX")) * binX, readInt("MIN_X"));
    }
};

// The IOC's settings, then a power cycle that the driver has not noticed yet
// (its link event waits for the driver lock that the write holds).
TEST_F(OperatorTruth, IocMasterKeepsItsSettingsWhenAWriteLandsBeforeTheLossIsNoticed)
{
    start("width=800 height=600");
    const struct {
        const char *name;
        const char *drvInfo;
        bool isFloat;
        double value;
    } inTheWindow[] = {
        {"a gain write", "GAIN", true, 11},
        {"a statistics read", "KV_READ_STATISTICS", false, 1},
    };
    writeInt("KV_SETTINGS_MASTER", KVSettingsMasterIOC);
    writeFloat("ACQ_TIME", 0.003);
    writeFloat("ACQ_PERIOD", 0.05);
    writeInt("NIMAGES", 17);
    writeInt("BIN_X", 2);
    writeInt("SIZE_X", 300);
    writeFloat("GAIN", 5);
    writeInt("TRIGGER_MODE", 5);
    writeInt("KV_BYTE_RATE", 50000000);
    writeFloat("KV_TRIGGER_DELAY", 0.002);
    for (const auto &row : inTheWindow) {
        SCOPED_TRACE(row.name);
        driver->lock();
        std::string error;
        EXPECT_EQ(0, pvsim::powerCycleCamera(cameraId, 3600, &error)) << error;
        writeLocked(row.drvInfo, row.isFloat, row.value);
        driver->unlock();
        ASSERT_TRUE(linkLost(port));
        ASSERT_NO_FATAL_FAILURE(plugBack());

        expectCamera({{"ExposureValue", "3000"}, {"FrameRate", "20"}, {"AcquisitionFrameCount", "17"},
                      {"BinningX", "2"}, {"Width", "150"}, {"GainValue", "5"},
                      {"FrameStartTriggerMode", "FixedRate"}, {"StreamBytesPerSecond", "50000000"},
                      {"FrameStartTriggerDelay", "2000"}});
        EXPECT_DOUBLE_EQ(0.003, readFloat("ACQ_TIME"));
        EXPECT_NEAR(0.05, readFloat("ACQ_PERIOD"), 1e-6);
        EXPECT_EQ(17, readInt("NIMAGES"));
        EXPECT_EQ(2, readInt("BIN_X"));
        EXPECT_EQ(300, readInt("SIZE_X"));
        EXPECT_DOUBLE_EQ(5.0, readFloat("GAIN"));
        EXPECT_EQ(5, readInt("TRIGGER_MODE"));
    }
}

// Under each settings master, the link lost (unplugged or power-cycled)
// during each kind of acquisition at full rate, each loss cutting off a frame
// in transit.
TEST_F(OperatorTruth, AfterAResumeTheParametersShowTheCameraAndEveryModeBehaves)
{
    // cutoff: every loss during an acquisition cuts off a frame in transit.
    start("width=64 height=48 format=Mono8 fast=1 cutoff=1");
    const int requested = 3000;
    unsigned cutOff = 0;
    for (int master : {KVSettingsMasterCamera, KVSettingsMasterIOC}) {
        writeInt("KV_SETTINGS_MASTER", master);
        for (int mode : {ADImageSingle, ADImageMultiple, ADImageContinuous}) {
            const int runs = 2; // an unplug, then a power cycle
            for (int run = 0; run < runs; run++) {
                SCOPED_TRACE("master " + std::to_string(master) + ", mode " + std::to_string(mode) + ", run " +
                             std::to_string(run));
                const bool powerCycle = run % 2 == 1;
                writeInt("IMAGE_MODE", mode);
                writeInt("NIMAGES", requested);
                // A single image waits for its trigger, so the loss comes during it.
                writeInt("TRIGGER_MODE", mode == ADImageSingle ? 6 : 0);
                const epicsInt32 arraysBefore = readInt("ARRAY_COUNTER");
                writeInt("ACQUIRE", 1);
                if (mode != ADImageSingle) {
                    ASSERT_TRUE(waitFor([&] { return readInt("ARRAY_COUNTER") >= arraysBefore + 20; }));
                }
                const std::string missedBefore = cam("StatPacketsMissed");
                if (powerCycle) {
                    ASSERT_NO_FATAL_FAILURE(powerOff());
                } else {
                    ASSERT_NO_FATAL_FAILURE(unplug());
                }
                // Lost while acquiring: the acquisition stands, shown as disconnected.
                ASSERT_EQ(1, readInt("ACQUIRE"));
                EXPECT_EQ(ADStatusDisconnected, readInt("STATUS"));
                if (!powerCycle && cam("StatPacketsMissed") != missedBefore)
                    cutOff++;
                ASSERT_NO_FATAL_FAILURE(plugBack());
                if (mode == ADImageSingle) {
                    std::string message; // a camera back at its defaults runs free
                    khost::portWriteInt32(port, "KV_TRIGGER_SOFTWARE", 1, &message);
                }
                if (mode == ADImageContinuous) {
                    const epicsInt32 resumedAt = readInt("ARRAY_COUNTER");
                    EXPECT_TRUE(waitFor([&] { return readInt("ARRAY_COUNTER") >= resumedAt + 20; }))
                        << "the stream did not resume";
                    writeInt("ACQUIRE", 0);
                } else {
                    ASSERT_TRUE(waitFor([&] { return readInt("ACQUIRE") == 0; })) << "never ended";
                    const int expected = mode == ADImageSingle ? 1 : requested;
                    EXPECT_EQ(expected, readInt("NIMAGES_COUNTER"));
                    EXPECT_EQ(0, readInt("KV_BAD_FRAME_COUNTER"));
                    EXPECT_EQ(std::string::npos, [&] {
                        std::string message;
                        khost::portReadOctet(port, "STATUS_MESSAGE", &message);
                        return message;
                    }().find("bad")) << "the message and the counter agree";
                }
                std::string idle;
                ASSERT_EQ(0, pvsim::waitCameraIdle(cameraId, 10, &idle)) << idle;
                expectParametersAsTheCamera();
            }
        }
    }
    EXPECT_GT(cutOff, 0u) << "no frame was cut off by an unplug; the cut-off path went untested";
    EXPECT_GT(korvaneTestAccess::framesLinkLost(driver), 0u);

    // A new start in each mode behaves as that mode says.
    writeInt("TRIGGER_MODE", 0);
    for (int mode : {ADImageSingle, ADImageMultiple, ADImageContinuous}) {
        SCOPED_TRACE("new start in mode " + std::to_string(mode));
        writeInt("IMAGE_MODE", mode);
        writeInt("NIMAGES", 7);
        const epicsInt32 before = readInt("ARRAY_COUNTER");
        writeInt("ACQUIRE", 1);
        if (mode == ADImageContinuous) {
            EXPECT_TRUE(waitFor([&] { return readInt("ARRAY_COUNTER") >= before + 30; }));
            EXPECT_EQ(1, readInt("ACQUIRE"));
            writeInt("ACQUIRE", 0);
        } else {
            ASSERT_TRUE(waitFor([&] { return readInt("ACQUIRE") == 0; }));
            EXPECT_EQ(mode == ADImageSingle ? 1 : 7, readInt("NIMAGES_COUNTER"));
        }
        std::string idle;
        ASSERT_EQ(0, pvsim::waitCameraIdle(cameraId, 10, &idle)) << idle;
    }
}

// An Acquire write is refused while the port is disconnected; when the
// acquisition resumes, ADAcquire is posted so that an output record that
// follows it shows the acquisition again.
TEST_F(OperatorTruth, AcquireIsPostedWhenTheAcquisitionResumes)
{
    start("width=64 height=48 format=Mono8");
    writeInt("IMAGE_MODE", ADImageContinuous);
    writeInt("ACQUIRE", 1);
    const int acquire = index("ACQUIRE");
    std::mutex mutex;
    std::vector<epicsInt32> posted;
    auto sub = khost::subscribeParams(driver, [&](int i, int, const khost::ParamValue &value) {
        if (i != acquire)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        posted.push_back(value.ival);
    });
    ASSERT_NE(nullptr, sub);
    ASSERT_NO_FATAL_FAILURE(unplug());
    std::string message;
    EXPECT_NE(asynSuccess, khost::portWriteInt32(port, "ACQUIRE", 0, &message)) << "a stop while away is refused";
    {
        std::lock_guard<std::mutex> lock(mutex);
        posted.clear();
    }
    ASSERT_NO_FATAL_FAILURE(plugBack());
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !posted.empty() && posted.back() == 1;
    })) << "ACQUIRE was not posted after the resume";
    EXPECT_EQ(1, readInt("ACQUIRE"));
    EXPECT_EQ(ADStatusAcquire, readInt("STATUS"));
    writeInt("ACQUIRE", 0);
}

} // namespace
