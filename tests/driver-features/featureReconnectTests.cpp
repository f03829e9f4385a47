// GC_ parameters across connections: a camera model without the features
// makes them not found (and back), the IOC as settings master gives written
// features back after a power cycle in the camera's order, and parameters
// named while the camera is away.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <asynPortDriver.h>
#include <khostPort.h>

#include "PvSim.h"
#include "cameraSide.h"
#include "connectTestSupport.h"
#include "featureFixture.h"

using namespace kvtest;

namespace {

// The tests break and restore the connection with the fixture's power cycle and unplug steps. The
// write helpers return the status without checking it, so one helper serves both for writes that
// must succeed and for those that must be refused.
class FeatureReconnect : public ReconnectTest {
protected:
    FeatureReconnect() : ReconnectTest("KVFEAT", 7400, "127.0.74.1") {}

    void mustMake(const char *drvInfo)
    {
        std::string why;
        ASSERT_EQ(asynSuccess, kvfeat::make(driver, drvInfo, &why)) << drvInfo << ": " << why;
    }
    asynStatus status(const char *drvInfo) { return kvfeat::statusOf(driver, drvInfo); }
    // Changes which features the simulated camera offers. The tests follow it with a power cycle,
    // so that the driver meets the changed set on a new connection.
    void setModel(const char *features)
    {
        std::string error;
        ASSERT_EQ(0, pvsim::setCameraFeatures(cameraId, features, &error)) << error;
    }
    // In place of the writes that must succeed: these tests look at refusals.
    asynStatus writeInt(const char *drvInfo, epicsInt32 v, std::string *message = nullptr)
    {
        // The reason for a refusal is stored in message when the caller passes one; the default
        // null is for tests that need only the status.
        return khost::portWriteInt32(port, drvInfo, v, message);
    }
    asynStatus writeFloat(const char *drvInfo, double v, std::string *message = nullptr)
    {
        return khost::portWriteFloat64(port, drvInfo, v, message);
    }
    asynStatus writeText(const char *drvInfo, const char *v, std::string *message = nullptr)
    {
        return khost::portWriteOctet(port, drvInfo, v, message);
    }
};

// The camera changes from full to basic and back while the driver keeps running. Parameters
// outlive the features they stand for: they stay in place, marked not found, and work again once
// the feature returns.
TEST_F(FeatureReconnect, FeaturesAnotherModelLacksReadAsNotFoundAndComeBack)
{
    ASSERT_NO_FATAL_FAILURE(start());
    for (const char *p : {"GC_Gamma", "GC_LUTSelector", "GCS_LUTSelector", "GC_ExposureValue"})
        ASSERT_NO_FATAL_FAILURE(mustMake(p));
    // 2.0 differs from the default, so reading 1.0 at the end shows a fresh value from the camera
    // and not one left over from here.
    ASSERT_EQ(asynSuccess, writeFloat("GC_Gamma", 2.0));

    ASSERT_NO_FATAL_FAILURE(setModel("basic"));
    ASSERT_NO_FATAL_FAILURE(powerCycle());
    for (const char *p : {"GC_Gamma", "GC_LUTSelector", "GCS_LUTSelector"})
        EXPECT_EQ(asynParamNotFound, status(p)) << p;
    // Exposure exists in both models, so its parameter must not be marked along with the others.
    EXPECT_EQ(asynSuccess, status("GC_ExposureValue"));
    std::string message;
    EXPECT_EQ(asynError, writeFloat("GC_Gamma", 3.0, &message));
    EXPECT_NE(std::string::npos, message.find("has no feature Gamma")) << message;
    EXPECT_EQ(asynError, writeText("GCS_LUTSelector", "Red", &message));
    EXPECT_EQ(asynParamNotFound, status("GC_Gamma")); // a refused write leaves it so
    // a new name this model lacks is not made
    EXPECT_EQ(asynParamNotFound, kvfeat::make(driver, "GC_LUTEnable"));

    ASSERT_NO_FATAL_FAILURE(setModel("full"));
    ASSERT_NO_FATAL_FAILURE(powerCycle());
    for (const char *p : {"GC_Gamma", "GC_LUTSelector", "GCS_LUTSelector"})
        EXPECT_EQ(asynSuccess, status(p)) << p;
    EXPECT_DOUBLE_EQ(1.0, readFloat("GC_Gamma")); // the camera's default after its power cycle
    ASSERT_EQ(asynSuccess, writeFloat("GC_Gamma", 3.0, &message)) << message;
    EXPECT_EQ("3", cam("Gamma"));
}

// With the IOC as master, values written before a power cycle are written again after it. Order
// matters because one feature can affect another, so the driver must follow the camera's list and
// not the order in which the user wrote.
TEST_F(FeatureReconnect, TheIocAsMasterGivesWrittenFeaturesBackInTheCamerasOrder)
{
    ASSERT_NO_FATAL_FAILURE(start());
    for (const char *p : {"GC_DeviceUserID", "GCS_LUTSelector", "GC_Gamma", "GC_BlackLevelRaw", "GC_LUTEnable",
                          "GC_DeviceIndicatorMode", "GC_ExposureValue"})
        ASSERT_NO_FATAL_FAILURE(mustMake(p));
    ASSERT_EQ(asynSuccess, writeInt("KV_SETTINGS_MASTER", 1));
    // written in another order than the camera lists them
    ASSERT_EQ(asynSuccess, writeText("GC_DeviceUserID", "hutch 3"));
    ASSERT_EQ(asynSuccess, writeText("GCS_LUTSelector", "Red"));
    ASSERT_EQ(asynSuccess, writeFloat("GC_Gamma", 0.5));
    ASSERT_EQ(asynSuccess, writeInt("GC_BlackLevelRaw", 100));
    ASSERT_EQ(asynSuccess, writeInt("GC_ExposureValue", 12000));
    // GC_LUTEnable and GC_DeviceIndicatorMode made, never written

    camside::clearCalls(cameraId);
    ASSERT_NO_FATAL_FAILURE(powerCycle());
    expectCamera({{"DeviceUserID", "hutch 3"}, {"LUTSelector", "Red"}, {"Gamma", "0.5"}, {"BlackLevelRaw", "100"},
                  {"ExposureValue", "12000"}});
    // 12000 microseconds is 0.012 seconds: the table's parameter has to agree with the exposure
    // that was given back.
    EXPECT_DOUBLE_EQ(0.012, readFloat("ACQ_TIME"));
    EXPECT_DOUBLE_EQ(0.5, readFloat("GC_Gamma"));

    std::vector<pvapi::FeatureInfo> features;
    std::string error;
    ASSERT_EQ(0, korvaneFeatureSnapshot(port, &features, &error)) << error;
    // Filtering the camera's own list gives the expected names in the camera's order.
    // ExposureValue is left out because it is given back as a table setting, so it must not appear
    // among the PvFeature calls either.
    std::vector<std::string> expected;
    for (const pvapi::FeatureInfo &f : features)
        for (const char *n : {"DeviceUserID", "LUTSelector", "Gamma", "BlackLevelRaw"})
            if (f.name == n)
                expected.push_back(f.name);
    std::vector<std::string> written;
    // Keeps the second word of each entry that starts with the nine characters PvFeature. In
    // \"PvFeatureFloatSet Gamma 0.5\" the first blank is at 17, so the name starts at 18 and ends
    // before the next blank. Comparing the whole vectors also proves that the two features made
    // but never written were not sent.
    for (const std::string &call : camside::calls(cameraId)) {
        if (call.compare(0, 9, "PvFeature") != 0)
            continue;
        const size_t at = call.find(' ') + 1;
        written.push_back(call.substr(at, call.find(' ', at) - at));
    }
    EXPECT_EQ(expected, written) << camside::joined(camside::calls(cameraId));
}

// The counterpart of the test before it: KV_SETTINGS_MASTER is not written, so the 0.5 is not
// given back and the parameter takes on the camera's default.
TEST_F(FeatureReconnect, TheCameraAsMasterKeepsItsDefaultsAfterAPowerCycle)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(mustMake("GC_Gamma"));
    ASSERT_EQ(asynSuccess, writeFloat("GC_Gamma", 0.5));
    ASSERT_NO_FATAL_FAILURE(powerCycle());
    EXPECT_EQ("1", cam("Gamma"));
    EXPECT_DOUBLE_EQ(1.0, readFloat("GC_Gamma"));
}

// A value waiting to be given back must survive connections to a camera that cannot take it. Two
// power cycles without Gamma give one message in all, and 0.5 is written when the feature returns.
TEST_F(FeatureReconnect, AWriteBackSkipsWhatTheCameraLacksSayingSoOnce)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(mustMake("GC_Gamma"));
    ASSERT_EQ(asynSuccess, writeInt("KV_SETTINGS_MASTER", 1));
    ASSERT_EQ(asynSuccess, writeFloat("GC_Gamma", 0.5));
    ASSERT_NO_FATAL_FAILURE(setModel("basic"));
    std::string text;
    {
        // The capture lives in a block of its own and its text is copied out before the block
        // ends, so the checks after it print normally.
        StdoutCapture out;
        ASSERT_NO_FATAL_FAILURE(powerCycle());
        ASSERT_NO_FATAL_FAILURE(powerCycle());
        text = out.text();
    }
    EXPECT_EQ(1, countOf(text, "lacks Gamma")) << text;
    ASSERT_NO_FATAL_FAILURE(setModel("full"));
    ASSERT_NO_FATAL_FAILURE(powerCycle());
    EXPECT_EQ("0.5", cam("Gamma"));
    EXPECT_EQ(asynSuccess, status("GC_Gamma"));
}

// The list of the last connection is kept while the camera is away. It is enough to give a new
// parameter its type and to refuse unknown names, but the value has to wait for the camera.
TEST_F(FeatureReconnect, NamesMadeWhileTheCameraIsAwayUseTheLastConnectionsList)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(mustMake("GC_Gamma"));
    ASSERT_NO_FATAL_FAILURE(unplug());
    // Changed while unplugged, so the 3 read at the end, which is Blue, can only have come from
    // the new connection.
    camside::setAttribute(cameraId, "LUTSelector", "Blue");
    ASSERT_NO_FATAL_FAILURE(mustMake("GC_LUTSelector"));
    EXPECT_EQ(asynParamInt32, kvfeat::typeOf(driver, "GC_LUTSelector"));
    EXPECT_EQ(asynParamNotFound, kvfeat::make(driver, "GC_NoSuchFeature"));
    ASSERT_NO_FATAL_FAILURE(plugBack());
    // Starts at a number that is no entry, so a read that stored nothing could not pass for a
    // result.
    epicsInt32 value = -1;
    EXPECT_EQ(asynSuccess, khost::portReadInt32(port, "GC_LUTSelector", &value));
    EXPECT_EQ(3, value);
    EXPECT_EQ(asynSuccess, status("GC_LUTSelector"));
}

TEST_F(FeatureReconnect, AListThatFailsAtConnectionMarksTheParametersUntilThePollGetsIt)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(mustMake("GC_Gamma"));
    ASSERT_EQ(asynSuccess, writeFloat("GC_Gamma", 2.0));
    // the connection's list and its retry with the connection's readback
    camside::failCall(cameraId, "PvFeatureList", ePvErrInternalFault, 2);
    std::string text;
    {
        StdoutCapture out;
        ASSERT_NO_FATAL_FAILURE(powerCycle());
        text = out.text();
    }
    EXPECT_EQ(1, countOf(text, "feature list of camera 7400 could not be read")) << text;
    // The status is a plain error and not asynParamNotFound: without a list the driver cannot say
    // whether the camera has the feature.
    EXPECT_EQ(asynError, status("GC_Gamma"));
    EXPECT_DOUBLE_EQ(readFloat("ACQ_TIME"), std::stod(cam("ExposureValue")) / 1e6); // the rest as ever
    ASSERT_EQ(asynSuccess, writeInt("KV_READ_STATISTICS", 1));
    EXPECT_EQ(asynSuccess, status("GC_Gamma"));
    // The camera is master here, so after the power cycle the value is its default and not the 2.0
    // written before.
    EXPECT_DOUBLE_EQ(1.0, readFloat("GC_Gamma"));
}

// Uses an unconnected driver in place of start(), so there is no earlier list to fall back on as
// in the unplugged case.
TEST_F(FeatureReconnect, BeforeAnyConnectionNoNameIsMade)
{
    addCamera(cameraId, "127.0.74.1");
    driver = configureUnconnected(port, cameraId);
    ASSERT_NE(nullptr, driver);
    std::string why;
    // The name may well be valid, but nothing can confirm it yet. The answer is therefore an error
    // with a reason, not \"not found\", and no parameter is made on a guess.
    EXPECT_EQ(asynError, kvfeat::make(driver, "GC_Gamma", &why));
    EXPECT_NE(std::string::npos, why.find("camera not connected")) << why;
    EXPECT_EQ(-1, kvfeat::index(driver, "GC_Gamma"));
    std::vector<pvapi::FeatureInfo> features;
    std::string error;
    EXPECT_NE(0, korvaneFeatureSnapshot(port, &features, &error));
    EXPECT_NE(std::string::npos, error.find("camera not connected")) << error;
    EXPECT_EQ(0u, kvfeat::listings(driver));
}

} // namespace
