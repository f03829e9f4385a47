// Floating-point writes: seconds to the camera's microseconds, period to
// frame rate, gain, and values the camera's unsigned attributes cannot hold.
#include <cmath>
#include <limits>
#include <vector>

#include "settingsFixture.h"

namespace {

// Writes floating-point parameters and compares the exact line that reaches the camera, then what
// the parameter shows after the readback. Times go out as whole microseconds, a period goes out as
// its reciprocal frame rate, and gain goes out as a whole number. Because the camera's units are
// coarser than a double, the value read back can differ from the value written. Tables of
// ConversionRow drive the conversion and clamping tests, with the call log cleared before each
// row.
class FloatWrite : public SettingsFixture {};

struct ConversionRow {
    const char *drvInfo;
    double value;
    // The one log line expected from the write, or null when the write must not reach the camera.
    const char *cameraCall;
};

TEST_F(FloatWrite, ValuesReachTheCameraInItsUnits)
{
    startDriver();
    // Fractions are cut off, not rounded: 1.9999999 s is 1999999.9 microseconds and goes out as
    // 1999999, and gain 10.7 goes out as 10. Plain truncation is not enough, though, since
    // 0.000249 s must still give 249. A period of 0.5 s gives 1 / 0.5 = 2 frames per second.
    const ConversionRow rows[] = {
        {"ACQ_TIME", 0.0105, "PvAttrUint32Set ExposureValue 10500"},
        {"ACQ_TIME", 1.9999999, "PvAttrUint32Set ExposureValue 1999999"},
        // whole microsecond counts that binary rounding puts a hair below
        {"ACQ_TIME", 0.000249, "PvAttrUint32Set ExposureValue 249"},
        {"KV_STROBE_1_DELAY", 0.000983, "PvAttrUint32Set Strobe1Delay 983"},
        {"KV_STROBE_1_DURATION", 0.0000015, "PvAttrUint32Set Strobe1Duration 1"},
        {"ACQ_PERIOD", 0.5, "PvAttrFloat32Set FrameRate 2"},
        {"ACQ_PERIOD", 0.0, "PvAttrFloat32Set FrameRate 100"},
        {"GAIN", 10.7, "PvAttrUint32Set GainValue 10"},
        {"KV_TRIGGER_DELAY", 0.0015, "PvAttrUint32Set FrameStartTriggerDelay 1500"},
        {"KV_STROBE_1_DELAY", 0.002, "PvAttrUint32Set Strobe1Delay 2000"},
        {"KV_STROBE_1_DURATION", 0.000001, "PvAttrUint32Set Strobe1Duration 1"},
    };
    for (const ConversionRow &row : rows) {
        SCOPED_TRACE(std::string(row.drvInfo) + " = " + std::to_string(row.value));
        clearCalls();
        EXPECT_EQ(asynSuccess, writeFloat(row.drvInfo, row.value)) << lastMessage;
        // Comparing the whole log also proves that the write sent nothing else.
        EXPECT_EQ(std::vector<std::string>{row.cameraCall}, calls());
    }
}

TEST_F(FloatWrite, ReadbackShowsWhatTheCameraTook)
{
    startDriver();
    ASSERT_EQ(asynSuccess, writeFloat("ACQ_TIME", 0.0105));
    EXPECT_DOUBLE_EQ(0.0105, doubleParam("ACQ_TIME"));
    ASSERT_EQ(asynSuccess, writeFloat("GAIN", 10.7));
    // The camera took 10, so the parameter drops the fraction that was written.
    EXPECT_DOUBLE_EQ(10.0, doubleParam("GAIN"));
    ASSERT_EQ(asynSuccess, writeFloat("ACQ_PERIOD", 0.25));
    EXPECT_DOUBLE_EQ(0.25, doubleParam("ACQ_PERIOD"));
    // a zero period asks for 100 frames per second, and reads back as such
    ASSERT_EQ(asynSuccess, writeFloat("ACQ_PERIOD", 0.0));
    // The frame rate travels as a 32-bit float, so the expected period is worked out from the same
    // float.
    EXPECT_DOUBLE_EQ(1.0 / static_cast<double>(100.0f), doubleParam("ACQ_PERIOD"));
    // the statistics read brings back the other times
    ASSERT_EQ(asynSuccess, writeFloat("KV_STROBE_1_DURATION", 0.000001));
    ASSERT_EQ(asynSuccess, writeFloat("KV_TRIGGER_DELAY", 0.0015));
    // The camera's value changes without a driver write, so 0.00025 s can only come from reading
    // the 250 microseconds back.
    camSet("Strobe1Delay", "250");
    ASSERT_EQ(asynSuccess, writeInt("KV_READ_STATISTICS", 1));
    EXPECT_DOUBLE_EQ(0.000001, doubleParam("KV_STROBE_1_DURATION"));
    EXPECT_DOUBLE_EQ(0.0015, doubleParam("KV_TRIGGER_DELAY"));
    EXPECT_DOUBLE_EQ(0.00025, doubleParam("KV_STROBE_1_DELAY"));
}

TEST_F(FloatWrite, ZeroPeriodFlowMessageShowsTheWorkingValue)
{
    startDriver();
    startTrace(ASYN_TRACE_ERROR | ASYN_TRACE_FLOW);
    ASSERT_EQ(asynSuccess, writeFloat("ACQ_PERIOD", 0.0));
    std::string trace = traceText();
    // The message shows 0.01 s, the period of 100 frames per second that replaces the zero, and
    // not the 0 that was written.
    EXPECT_NE(std::string::npos,
              trace.find("korvane:writeFloat64: function=" + std::to_string(param("ACQ_PERIOD")) +
                         ", name=ACQ_PERIOD, value=0.010000"))
        << trace;
}

TEST_F(FloatWrite, RefusedValueIsReportedWithTheWrittenValue)
{
    startDriver();
    startTrace(ASYN_TRACE_ERROR);
    camside::failCall(cameraId, "PvAttrUint32Set:GainValue", ePvErrOutOfRange);
    EXPECT_EQ(ePvErrOutOfRange, writeFloat("GAIN", 10.7));
    std::string trace = traceText();
    // The message carries 10.7 as written, although the camera was asked for 10.
    EXPECT_NE(std::string::npos,
              trace.find("korvane:writeFloat64: error, status=" + std::to_string(ePvErrOutOfRange) +
                         " function=" + std::to_string(param("GAIN")) + ", name=GAIN, value=10.700000"))
        << trace;
}

// Values outside 0 ... 2^32 - 1 microseconds (or gain units) are clamped,
// NaN becomes 0; the camera may still refuse what it gets.
TEST_F(FloatWrite, UnrepresentableValuesAreClampedBeforeTheCameraSeesThem)
{
    startDriver();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Finite values are clamped: 5000 s is 5000000000 microseconds, more than 4294967295, so the
    // largest value goes out. NaN and the infinities make no camera call. The period 1e-300 is
    // finite, but its reciprocal 1e300 does not fit a 32-bit float and becomes infinity.
    const ConversionRow rows[] = {
        {"ACQ_TIME", -0.5, "PvAttrUint32Set ExposureValue 0"},
        {"ACQ_TIME", nan, nullptr}, // not finite: refused before the camera
        {"ACQ_TIME", inf, nullptr},
        {"ACQ_TIME", 5000.0, "PvAttrUint32Set ExposureValue 4294967295"},
        {"ACQ_TIME", 4294.967295, "PvAttrUint32Set ExposureValue 4294967295"},
        {"KV_TRIGGER_DELAY", -inf, nullptr},
        {"KV_STROBE_1_DELAY", 1e300, "PvAttrUint32Set Strobe1Delay 4294967295"},
        {"KV_STROBE_1_DURATION", -1e-7, "PvAttrUint32Set Strobe1Duration 0"},
        {"GAIN", -3.0, "PvAttrUint32Set GainValue 0"},
        {"GAIN", nan, nullptr},
        {"GAIN", 1e12, "PvAttrUint32Set GainValue 4294967295"},
        {"GAIN", 4294967295.9, "PvAttrUint32Set GainValue 4294967295"},
        // a frame rate beyond the float range goes as infinity
        {"ACQ_PERIOD", 1e-300, "PvAttrFloat32Set FrameRate inf"},
    };
    for (const ConversionRow &row : rows) {
        SCOPED_TRACE(std::string(row.drvInfo) + " = " + std::to_string(row.value));
        clearCalls();
        // The status is left unchecked because the camera may refuse a clamped value; only what
        // was sent matters here.
        writeFloat(row.drvInfo, row.value);
        if (row.cameraCall)
            EXPECT_EQ(std::vector<std::string>{row.cameraCall}, calls());
        else
            EXPECT_TRUE(calls().empty()) << camside::joined(calls());
    }
}

TEST_F(FloatWrite, NegativeExposureReadsBackAsTheCameraHoldsIt)
{
    startDriver();
    // Gives the parameter a known positive exposure before the negative write.
    ASSERT_EQ(asynSuccess, writeFloat("ACQ_TIME", 0.02));
    writeFloat("ACQ_TIME", -1.0);
    // Compares with whatever the camera now holds, so the check stands whether the camera took the
    // clamped 0 or refused it.
    EXPECT_DOUBLE_EQ(std::stod(cam("ExposureValue")) / 1e6, doubleParam("ACQ_TIME"));
    EXPECT_GE(doubleParam("ACQ_TIME"), 0.0);
}

} // namespace
