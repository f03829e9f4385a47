// The settings readback that closes every write: camera symbols mapped to
// parameter values, units converted back, failures carried into the write.
#include <vector>

#include "settingsFixture.h"

namespace {

// Checks the readback by changing the simulated camera directly and then making a write that
// leaves the tested attributes alone, so that a changed parameter can only have come from reading
// the camera. Symbols are mapped to enum values or table indices, and microseconds and frame rates
// are turned back into seconds. A read that fails leaves its parameter untouched and passes its
// status to the write that caused the readback. Failures are armed for a single call, so the next
// refresh reads normally again.
class Readback : public SettingsFixture {
protected:
    // Any write runs the readback; this one touches no camera attribute.
    asynStatus refresh() { return writeInt("KV_BAYER_CONVERT", 0); }
};

TEST_F(Readback, PixelFormatGivesDataTypeAndColorMode)
{
    startDriver("sensor=Bayer");
    const struct {
        const char *symbol;
        int dataType;
        int colorMode;
    } rows[] = {
        {"Mono8", NDUInt8, NDColorModeMono},    {"Mono16", NDUInt16, NDColorModeMono},
        {"Rgb24", NDUInt8, NDColorModeRGB1},    {"Rgb48", NDUInt16, NDColorModeRGB1},
        {"Bayer8", NDUInt8, NDColorModeBayer},  {"Bayer16", NDUInt16, NDColorModeBayer},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.symbol);
        camSet("PixelFormat", row.symbol);
        EXPECT_EQ(asynSuccess, refresh()) << lastMessage;
        EXPECT_EQ(row.dataType, intParam("DATA_TYPE"));
        EXPECT_EQ(row.colorMode, intParam("COLOR_MODE"));
    }
}

TEST_F(Readback, PixelFormatOutsideTheTableIsMono8WithAMessageOnly)
{
    startDriver("sensor=Bayer");
    // Moves both parameters away from the fallback first; otherwise Mono8 could simply be left
    // over from startup.
    camSet("PixelFormat", "Bayer16");
    ASSERT_EQ(asynSuccess, refresh());
    startTrace(ASYN_TRACE_ERROR);
    camSet("PixelFormat", "Bgr24");
    // An unknown symbol is no read failure: the write still succeeds, and only the trace tells of
    // it.
    EXPECT_EQ(asynSuccess, refresh());
    EXPECT_EQ(NDUInt8, intParam("DATA_TYPE"));
    EXPECT_EQ(NDColorModeMono, intParam("COLOR_MODE"));
    // The message prints the fallback values, 1 for NDUInt8 and 0 for NDColorModeMono, and not the
    // camera's symbol.
    EXPECT_NE(std::string::npos,
              traceText().find("korvane:readParameters: error unsupported data type 1 and/or color mode 0"))
        << traceText();
}

TEST_F(Readback, AcquisitionModeSymbols)
{
    startDriver();
    // MultiFrame and Recorder share one image mode, so the parameter alone cannot tell which of
    // them the camera is in.
    const struct {
        const char *symbol;
        int imageMode;
    } rows[] = {
        {"SingleFrame", ADImageSingle},
        {"MultiFrame", ADImageMultiple},
        {"Recorder", ADImageMultiple}, // a camera mode the driver never writes
        {"Continuous", ADImageContinuous},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.symbol);
        camSet("AcquisitionMode", row.symbol);
        EXPECT_EQ(asynSuccess, refresh()) << lastMessage;
        EXPECT_EQ(row.imageMode, intParam("IMAGE_MODE"));
    }
}

TEST_F(Readback, TriggerModeSymbolsGiveTheirIndex)
{
    startDriver();
    // A symbol's position here is its parameter value, so the order matters: FixedRate is 5, as in
    // the trigger mode writes.
    const char *symbols[] = {"Freerun", "SyncIn1", "SyncIn2", "SyncIn3", "SyncIn4", "FixedRate", "Software"};
    // Counting down makes each pass expect a new value, starting with the nonzero 6, so a stale
    // parameter cannot match.
    for (int index = 6; index >= 0; index--) {
        SCOPED_TRACE(symbols[index]);
        camSet("FrameStartTriggerMode", symbols[index]);
        EXPECT_EQ(asynSuccess, refresh()) << lastMessage;
        EXPECT_EQ(index, intParam("TRIGGER_MODE"));
    }
}

TEST_F(Readback, ImageModeOutsideTheTableMakesNoCallAndShowsTheCameraMode)
{
    startDriver();
    ASSERT_EQ(asynSuccess, writeInt("IMAGE_MODE", 2));
    clearCalls();
    // Unlike a trigger mode outside its table, this write returns success; the refusal shows only
    // in the empty log and the restored parameter.
    EXPECT_EQ(asynSuccess, writeInt("IMAGE_MODE", 7));
    EXPECT_TRUE(calls().empty()) << camside::joined(calls());
    EXPECT_EQ(ADImageContinuous, intParam("IMAGE_MODE"));
}

// A failed read leaves its parameter as it was (the camera may be gone, and
// what the parameters hold is what a write-back gives it); the next read
// that succeeds shows the camera again.
TEST_F(Readback, FailedModeReadsLeaveTheParameterAndFail)
{
    startDriver();
    // Both modes are set to nonzero values, so that a failed read which stored 0 would show.
    ASSERT_EQ(asynSuccess, writeInt("IMAGE_MODE", 2));
    ASSERT_EQ(asynSuccess, writeInt("TRIGGER_MODE", 6));

    camside::failCall(cameraId, "PvAttrEnumGet:AcquisitionMode", ePvErrInternalFault);
    EXPECT_EQ(ePvErrInternalFault, refresh());
    EXPECT_EQ(ADImageContinuous, intParam("IMAGE_MODE"));
    // One failed mode read must not disturb the other mode either.
    EXPECT_EQ(6, intParam("TRIGGER_MODE"));

    camside::failCall(cameraId, "PvAttrEnumGet:FrameStartTriggerMode", ePvErrInternalFault);
    EXPECT_EQ(ePvErrInternalFault, refresh());
    EXPECT_EQ(6, intParam("TRIGGER_MODE"));
    EXPECT_EQ(ADImageContinuous, intParam("IMAGE_MODE"));

    // Changes the camera after the failures are used up; the parameter follows, so a failed read
    // does not stop later updates.
    camSet("FrameStartTriggerMode", "Freerun");
    EXPECT_EQ(asynSuccess, refresh());
    EXPECT_EQ(0, intParam("TRIGGER_MODE"));
}

TEST_F(Readback, TimesAndGainInParameterUnits)
{
    startDriver();
    // Exposure is divided by a million, 1500000 giving 1.5 s, and the frame rate is inverted, 4
    // giving 0.25 s. A rate of 0 reads back as a period of 1 s, and gain passes through unchanged.
    const struct {
        const char *attribute;
        const char *value;
        const char *drvInfo;
        double expected;
    } rows[] = {
        {"ExposureValue", "10000", "ACQ_TIME", 0.01},
        {"ExposureValue", "1500000", "ACQ_TIME", 1.5},
        {"FrameRate", "4", "ACQ_PERIOD", 0.25},
        {"FrameRate", "0", "ACQ_PERIOD", 1.0}, // no division by zero (a faulty camera)
        {"GainValue", "17", "GAIN", 17.0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.attribute) + " = " + row.value);
        std::string error;
        // The rows include a frame rate of 0, so the values are forced into the simulator instead
        // of going through camSet.
        ASSERT_EQ(0, pvsim::forceAttribute(cameraId, row.attribute, row.value, &error)) << error;
        EXPECT_EQ(asynSuccess, refresh()) << lastMessage;
        EXPECT_DOUBLE_EQ(row.expected, doubleParam(row.drvInfo));
    }
}

TEST_F(Readback, FrameSizeCountAndExposuresFollowTheCamera)
{
    startDriver();
    camSet("AcquisitionFrameCount", "12");
    ASSERT_EQ(asynSuccess, writeInt("NEXPOSURES", 5));
    // The write was to NEXPOSURES, yet the camera's frame count arrives here, because the readback
    // covers all of these settings.
    EXPECT_EQ(12, intParam("NIMAGES"));
    // The 5 just written does not last; the readback sets the parameter to 1.
    EXPECT_EQ(1, intParam("NEXPOSURES"));
    EXPECT_EQ(std::stoi(cam("TotalBytesPerFrame")), intParam("ARRAY_SIZE"));
}

// A failed read never stores a value it did not read: not the zero the
// working storage starts at, nor what an earlier read left there.
TEST_F(Readback, FailedReadsKeepTheParameters)
{
    startDriver();
    const epicsInt32 arraySize = intParam("ARRAY_SIZE");
    // The check below can tell a kept value from a stored zero only if the size is not zero to
    // begin with.
    ASSERT_NE(0, arraySize);
    camside::failCall(cameraId, "PvAttrUint32Get:TotalBytesPerFrame", ePvErrInternalFault);
    EXPECT_EQ(ePvErrInternalFault, refresh());
    EXPECT_EQ(arraySize, intParam("ARRAY_SIZE"));

    ASSERT_EQ(asynSuccess, writeFloat("ACQ_PERIOD", 0.05));
    camside::failCall(cameraId, "PvAttrFloat32Get:FrameRate", ePvErrInternalFault);
    EXPECT_EQ(ePvErrInternalFault, refresh());
    // The period went out as a 32-bit frame rate of about 20, so it is compared with a tolerance
    // instead of exactly.
    EXPECT_NEAR(0.05, doubleParam("ACQ_PERIOD"), 1e-6);

    ASSERT_EQ(asynSuccess, writeFloat("ACQ_TIME", 0.02));
    camSet("AcquisitionFrameCount", "9");
    camside::failCall(cameraId, "PvAttrUint32Get:ExposureValue", ePvErrInternalFault);
    EXPECT_EQ(ePvErrInternalFault, refresh());
    EXPECT_DOUBLE_EQ(0.02, doubleParam("ACQ_TIME"));
    // The failed exposure read does not end the readback: the new frame count still arrives in the
    // same pass.
    EXPECT_EQ(9, intParam("NIMAGES"));
}

} // namespace
