// Writes the driver or the camera refuses: the parameter then holds what the
// camera holds (read back as after any write), or its old value where nothing
// can be read; values the driver itself refuses change nothing.
#include <cmath>
#include <limits>

#include "settingsFixture.h"

namespace {

class RefusedWrite : public SettingsFixture {};

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Refused by the driver before any camera call: asynError, a message naming
// the parameter, the parameter and the camera unchanged.
TEST_F(RefusedWrite, TheDriverRefusesValuesNoSettingHas)
{
    startDriver();
    ASSERT_EQ(asynSuccess, writeFloat("KV_STROBE_1_DELAY", 0.001));
    ASSERT_EQ(asynSuccess, writeFloat("ACQ_TIME", 0.02));
    ASSERT_EQ(asynSuccess, writeFloat("KV_TRIGGER_DELAY", 0.002));
    ASSERT_EQ(asynSuccess, writeInt("KV_TIMESTAMP_TYPE", 2));
    ASSERT_EQ(asynSuccess, writeInt("KV_BAYER_CONVERT", 1));
    ASSERT_EQ(asynSuccess, writeInt("KV_SETTINGS_MASTER", 1));
    struct IntRow {
        const char *drvInfo;
        epicsInt32 value, kept;
    } ints[] = {
        {"KV_TIMESTAMP_TYPE", 4, 2},  {"KV_TIMESTAMP_TYPE", -1, 2}, {"KV_BAYER_CONVERT", 4, 1},
        {"KV_BAYER_CONVERT", -1, 1},  {"KV_SETTINGS_MASTER", 7, 1}, {"KV_SETTINGS_MASTER", -1, 1},
        {"KV_ARRAYS_DROPPED", -7, 0},
    };
    for (const IntRow &row : ints) {
        SCOPED_TRACE(std::string(row.drvInfo) + " = " + std::to_string(row.value));
        clearCalls();
        startTrace(ASYN_TRACE_ERROR);
        EXPECT_EQ(asynError, writeInt(row.drvInfo, row.value));
        EXPECT_EQ(row.kept, intParam(row.drvInfo));
        EXPECT_TRUE(calls().empty()) << camside::joined(calls());
        EXPECT_NE(std::string::npos,
                  traceText().find(std::string(row.drvInfo) + " " + std::to_string(row.value) + " refused: "))
            << traceText();
        stopTrace();
    }
    struct FloatRow {
        const char *drvInfo;
        double value, kept;
    } floats[] = {
        {"KV_STROBE_1_DELAY", -inf, 0.001}, {"KV_STROBE_1_DELAY", nan, 0.001},
        {"ACQ_TIME", inf, 0.02},            {"KV_TRIGGER_DELAY", nan, 0.002},
    };
    for (const FloatRow &row : floats) {
        SCOPED_TRACE(std::string(row.drvInfo) + " = " + std::to_string(row.value));
        clearCalls();
        EXPECT_EQ(asynError, writeFloat(row.drvInfo, row.value));
        EXPECT_DOUBLE_EQ(row.kept, doubleParam(row.drvInfo));
        EXPECT_TRUE(calls().empty()) << camside::joined(calls());
    }
}

// The README's bound: at most 64 threads, below 0 as 1.
TEST_F(RefusedWrite, ConversionThreadsAreClamped)
{
    startDriver();
    const struct {
        epicsInt32 value, stored;
    } rows[] = {{99, 64}, {64, 64}, {7, 7}, {0, 0}, {-5, 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(asynSuccess, writeInt("KV_CONVERT_THREADS", row.value));
        EXPECT_EQ(row.stored, intParam("KV_CONVERT_THREADS"));
    }
}

// Refused by the camera, or not reachable: the parameter shows what the
// camera holds, never the refused value.
TEST_F(RefusedWrite, ACameraRefusalLeavesWhatTheCameraHolds)
{
    startDriver();
    ASSERT_EQ(asynSuccess, writeInt("KV_BYTE_RATE", 40000000));
    ASSERT_EQ(asynSuccess, writeFloat("GAIN", 4));
    ASSERT_EQ(asynSuccess, writeInt("KV_TRIGGER_EVENT", 1));
    ASSERT_EQ(asynSuccess, writeInt("BIN_X", 2));
    ASSERT_EQ(asynSuccess, writeInt("SIZE_X", 300));
    struct Row {
        const char *name;
        const char *failCall; // null: the camera's own range refuses it
        tPvErr status;
        const char *drvInfo;
        bool isFloat;
        double value, expected;
    } rows[] = {
        {"byte rate below the camera's range", nullptr, ePvErrSuccess, "KV_BYTE_RATE", false, 1, 40000000},
        {"trigger delay beyond the camera's range", nullptr, ePvErrSuccess, "KV_TRIGGER_DELAY", true, 1e30, 0},
        {"gain refused", "PvAttrUint32Set:GainValue", ePvErrOutOfRange, "GAIN", true, 11, 4},
        {"trigger event refused", "PvAttrEnumSet:FrameStartTriggerEvent", ePvErrOutOfRange, "KV_TRIGGER_EVENT",
         false, 3, 1},
        {"region refused", "PvAttrUint32Set:Width", ePvErrOutOfRange, "SIZE_X", false, 100, 300},
        {"gain with the camera gone", "PvAttrUint32Set:GainValue", ePvErrUnplugged, "GAIN", true, 12, 4},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.failCall)
            camside::failCall(cameraId, row.failCall, row.status);
        asynStatus status = row.isFloat ? writeFloat(row.drvInfo, row.value)
                                        : writeInt(row.drvInfo, static_cast<epicsInt32>(row.value));
        EXPECT_NE(asynSuccess, status);
        if (row.isFloat)
            EXPECT_DOUBLE_EQ(row.expected, doubleParam(row.drvInfo));
        else
            EXPECT_EQ(static_cast<epicsInt32>(row.expected), intParam(row.drvInfo));
    }
    EXPECT_EQ("4", cam("GainValue"));
    EXPECT_EQ(2, intParam("BIN_X"));
    EXPECT_EQ("150", cam("Width"));
}

} // namespace
