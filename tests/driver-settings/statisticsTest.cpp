// The statistics and I/O readback run by KV_READ_STATISTICS: every value
// read, the attributes some cameras lack, and failures that only print.
#include <vector>

#include "settingsFixture.h"

namespace {

// Checks the readback that a write to KV_READ_STATISTICS triggers. A test sets attributes on the
// camera side, runs readStatistics and compares the parameters with what the camera holds,
// including unit changes, bit masks and symbol tables. Failures do not show in the returned
// status, which stays asynSuccess; they are seen in the trace and in parameters that keep their
// old value. Many tests therefore preset a parameter or capture the trace first, so that a value
// left alone can be told from one that was stored.
class Statistics : public SettingsFixture {
protected:
    asynStatus readStatistics() { return writeInt("KV_READ_STATISTICS", 1); }
};

TEST_F(Statistics, CountersAndStreamSettingsFollowTheCamera)
{
    startDriver();
    const struct {
        const char *attribute;
        const char *value;
        const char *drvInfo;
    } rows[] = {
        {"StreamBytesPerSecond", "31000000", "KV_BYTE_RATE"},
        {"GvspLookbackWindow", "37", "KV_RESEND_LOOKBACK"},
        {"GvspRetries", "7", "KV_RESEND_RETRIES"},
        {"StatFramesCompleted", "1001", "KV_FRAMES_COMPLETED"},
        {"StatFramesDropped", "1002", "KV_FRAMES_DROPPED"},
        {"StatPacketsErroneous", "1003", "KV_PACKETS_ERRONEOUS"},
        {"StatPacketsMissed", "1004", "KV_PACKETS_MISSED"},
        {"StatPacketsReceived", "1005", "KV_PACKETS_RECEIVED"},
        {"StatPacketsRequested", "1006", "KV_PACKETS_REQUESTED"},
        {"StatPacketsResent", "1007", "KV_PACKETS_RESENT"},
        // counters carry their low 32 bits into the signed parameter
        {"StatPacketsReceived", "4294967295", "KV_PACKETS_RECEIVED"},
    };
    // A separate readback follows each attribute, so a failure names its row. KV_PACKETS_RECEIVED
    // occurs twice, first with an ordinary count and last with the largest 32-bit one.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.attribute);
        camSet(row.attribute, row.value);
        EXPECT_EQ(asynSuccess, readStatistics());
        // Going through unsigned long lets the expected value wrap as the parameter does:
        // 4294967295 becomes -1.
        EXPECT_EQ(static_cast<epicsInt32>(std::stoul(row.value)), intParam(row.drvInfo));
    }
    // The test sets neither of these two, so they are compared with whatever the simulator
    // reports.
    EXPECT_EQ(std::stoi(cam("PacketSize")), intParam("KV_PACKET_SIZE"));
    EXPECT_DOUBLE_EQ(std::stod(cam("StatFrameRate")), doubleParam("KV_FRAME_RATE"));
}

TEST_F(Statistics, LevelsAreSplitIntoBits)
{
    startDriver();
    const struct {
        const char *inputs;
        const char *outputs;
        int in1, in2, out1, out2, out3;
    } rows[] = {
        {"1", "6", 1, 0, 0, 1, 1},
        {"2", "1", 0, 1, 1, 0, 0},
        {"3", "7", 1, 1, 1, 1, 1},
        {"0", "0", 0, 0, 0, 0, 0},
    };
    // The all-zero row comes after rows with bits set, so it also shows that levels go back to 0.
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string("in ") + row.inputs + ", out " + row.outputs);
        camSet("SyncInLevels", row.inputs);
        camSet("SyncOutGpoLevels", row.outputs);
        EXPECT_EQ(asynSuccess, readStatistics());
        EXPECT_EQ(row.in1, intParam("KV_SYNC_IN_1_LEVEL"));
        EXPECT_EQ(row.in2, intParam("KV_SYNC_IN_2_LEVEL"));
        EXPECT_EQ(row.out1, intParam("KV_SYNC_OUT_1_LEVEL"));
        EXPECT_EQ(row.out2, intParam("KV_SYNC_OUT_2_LEVEL"));
        EXPECT_EQ(row.out3, intParam("KV_SYNC_OUT_3_LEVEL"));
    }
}

TEST_F(Statistics, MicrosecondsBecomeSeconds)
{
    startDriver();
    // The camera counts in microseconds and the parameters in seconds: 1500 / 1000000 = 0.0015, 20
    // gives 0.00002 and 4000000 gives 4.
    camSet("FrameStartTriggerDelay", "1500");
    camSet("Strobe1Delay", "20");
    camSet("Strobe1Duration", "4000000");
    EXPECT_EQ(asynSuccess, readStatistics());
    EXPECT_DOUBLE_EQ(0.0015, doubleParam("KV_TRIGGER_DELAY"));
    EXPECT_DOUBLE_EQ(0.00002, doubleParam("KV_STROBE_1_DELAY"));
    EXPECT_DOUBLE_EQ(4.0, doubleParam("KV_STROBE_1_DURATION"));
}

// A symbol's index is its place in the table of its own attribute, so a shared table would fail
// here: "Exposing" is 3 for a strobe but 4 for a sync output.
TEST_F(Statistics, ModeSymbolsMapToTheirOwnTablesIndex)
{
    startDriver();
    const struct {
        const char *attribute;
        const char *symbol;
        const char *drvInfo;
        int index;
    } rows[] = {
        // the same symbol has different indexes for a strobe and a sync output
        {"Strobe1Mode", "Exposing", "KV_STROBE_1_MODE", 3},
        {"SyncOut1Mode", "Exposing", "KV_SYNC_OUT_1_MODE", 4},
        {"Strobe1Mode", "SyncIn4", "KV_STROBE_1_MODE", 9},
        {"SyncOut2Mode", "Strobe4", "KV_SYNC_OUT_2_MODE", 15},
        {"SyncOut3Mode", "GPO", "KV_SYNC_OUT_3_MODE", 0},
        {"FrameStartTriggerEvent", "LevelLow", "KV_TRIGGER_EVENT", 4},
        {"FrameStartTriggerOverlap", "PreviousFrame", "KV_TRIGGER_OVERLAP", 1},
        {"FrameStartTriggerOverlap", "Off", "KV_TRIGGER_OVERLAP", 0},
        {"SyncOut1Invert", "On", "KV_SYNC_OUT_1_INVERT", 1},
        {"SyncOut2Invert", "On", "KV_SYNC_OUT_2_INVERT", 1},
        {"SyncOut3Invert", "On", "KV_SYNC_OUT_3_INVERT", 1},
        {"SyncOut3Invert", "Off", "KV_SYNC_OUT_3_INVERT", 0},
        {"Strobe1ControlledDuration", "On", "KV_STROBE_1_CTL_DURATION", 1},
    };
    // One capture spans the whole loop, so the empty trace at the end covers the readback of every
    // row.
    startTrace(ASYN_TRACE_ERROR);
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.attribute) + " " + row.symbol);
        // Attributes keep their symbol from row to row. The "Off" rows follow "PreviousFrame" and
        // "On" for the same attribute, so their 0 is a real change.
        camSet(row.attribute, row.symbol);
        EXPECT_EQ(asynSuccess, readStatistics());
        EXPECT_EQ(row.index, intParam(row.drvInfo));
    }
    EXPECT_EQ("", traceText());
}

TEST_F(Statistics, TextReadbacks)
{
    startDriver();
    ASSERT_EQ(asynSuccess, readStatistics());
    EXPECT_EQ(cam("StatDriverType"), stringParam("KV_DRIVER_TYPE"));
    EXPECT_EQ(cam("StatFilterVersion"), stringParam("KV_FILTER_VERSION"));
    // Without this, two empty strings would satisfy the comparison of the driver type above.
    EXPECT_NE("", stringParam("KV_DRIVER_TYPE"));
}

// One case: the simulator options that take an attribute away, and the text parameter that depends
// on it.
struct OptionalText {
    const char *options;
    const char *drvInfo;
};

class StatisticsOptionalText : public Statistics,
                               public ::testing::WithParamInterface<OptionalText> {};

TEST_P(StatisticsOptionalText, CameraLackingItReadsUnsupportedWithoutError)
{
    startDriver(GetParam().options);
    // Flow messages are captured along with errors so that the trace is not empty. Finding the
    // flow line proves that the capture works, which gives the missing "error" below its meaning.
    startTrace(ASYN_TRACE_ERROR | ASYN_TRACE_FLOW);
    EXPECT_EQ(asynSuccess, readStatistics());
    EXPECT_EQ("Unsupported parameter", stringParam(GetParam().drvInfo));
    std::string trace = traceText();
    EXPECT_NE(std::string::npos, trace.find("korvane:readStats: Updating network statistics ..."))
        << trace;
    EXPECT_EQ(std::string::npos, trace.find("error")) << trace;
}

// The last argument names the cases, giving FILTER_VERSION and DRIVER_TYPE. GoogleTest needs these
// names to be unique, so a new row must use another drvInfo.
INSTANTIATE_TEST_SUITE_P(Cameras, StatisticsOptionalText,
                         ::testing::Values(OptionalText{"missing=StatFilterVersion", "KV_FILTER_VERSION"},
                                           OptionalText{"missing=StatDriverType", "KV_DRIVER_TYPE"}),
                         [](const ::testing::TestParamInfo<OptionalText> &info) {
                             return std::string(info.param.drvInfo + 3); // after "KV_"
                         });

TEST_F(Statistics, CameraWithTwoSyncOutputsReadsTheThirdAsZero)
{
    startDriver("syncouts=2");
    // Nonzero values are stored first, so the zeros below can only come from the readback, not
    // from a parameter that was 0 already.
    presetInt("KV_SYNC_OUT_3_MODE", 5);
    presetInt("KV_SYNC_OUT_3_INVERT", 1);
    presetInt("KV_TRIGGER_OVERLAP", 1);
    startTrace(ASYN_TRACE_ERROR);
    EXPECT_EQ(asynSuccess, readStatistics());
    EXPECT_EQ(0, intParam("KV_SYNC_OUT_3_MODE"));
    EXPECT_EQ(0, intParam("KV_SYNC_OUT_3_INVERT"));
    EXPECT_EQ("", traceText());
}

TEST_F(Statistics, CameraWithoutOverlapReadsItAsOff)
{
    startDriver("missing=FrameStartTriggerOverlap");
    // Starts from 1, so that reading 0 shows that the driver stored "off" for the absent attribute
    // instead of skipping it.
    presetInt("KV_TRIGGER_OVERLAP", 1);
    startTrace(ASYN_TRACE_ERROR);
    EXPECT_EQ(asynSuccess, readStatistics());
    EXPECT_EQ(0, intParam("KV_TRIGGER_OVERLAP"));
    EXPECT_EQ("", traceText());
}

TEST_F(Statistics, MissingAttributeOnlyPrintsAndTheRestIsRead)
{
    startDriver();
    // the packet size reads as on a camera without it (which could not connect)
    camside::failCall(cameraId, "PvAttrUint32Get:PacketSize", ePvErrNotFound);
    camSet("GvspRetries", "13");
    camSet("StatFramesCompleted", "77");
    camSet("Strobe1Duration", "30");
    // A value put there by hand: if it is still 1500 afterwards, the failed read did not overwrite
    // it.
    presetInt("KV_PACKET_SIZE", 1500);
    startTrace(ASYN_TRACE_ERROR);
    EXPECT_EQ(asynSuccess, readStatistics());
    // Status 6 is ePvErrNotFound, the code set up above. It reaches the trace, while the write
    // itself still returns asynSuccess.
    EXPECT_NE(std::string::npos, traceText().find("korvane:readStats: error, status=6")) << traceText();
    EXPECT_EQ(13, intParam("KV_RESEND_RETRIES"));
    EXPECT_EQ(77, intParam("KV_FRAMES_COMPLETED"));
    EXPECT_DOUBLE_EQ(0.00003, doubleParam("KV_STROBE_1_DURATION"));
    // a failed read stores nothing
    EXPECT_EQ(1500, intParam("KV_PACKET_SIZE"));
}

// A failed enumeration or text read leaves its parameter as it was, whatever
// an earlier read left in the working storage.
TEST_F(Statistics, FailedReadsLeaveTheirParameters)
{
    startDriver();
    const struct {
        const char *previousAttribute, *previousSymbol;
        const char *failedAttribute, *failedSymbol;
        const char *drvInfo;
        int kept;
    } rows[] = {
        {"SyncOut1Mode", "FrameReadout", "SyncOut2Mode", "Imaging", "KV_SYNC_OUT_2_MODE", 6},
        {"FrameStartTriggerEvent", "EdgeFalling", "FrameStartTriggerOverlap", "PreviousFrame",
         "KV_TRIGGER_OVERLAP", 1},
    };
    // Each row first reads both attributes successfully, then changes the first and makes the
    // second fail. With "Imaging" stored as 6 for output 2, output 1 is set to "FrameReadout"; if
    // the failed read used the symbol left over from output 1, the 6 would change.
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string("failed read of ") + row.failedAttribute);
        camSet(row.failedAttribute, row.failedSymbol);
        ASSERT_EQ(asynSuccess, readStatistics());
        ASSERT_EQ(row.kept, intParam(row.drvInfo));
        camSet(row.previousAttribute, row.previousSymbol);
        camside::failCall(cameraId, (std::string("PvAttrEnumGet:") + row.failedAttribute).c_str(),
                          ePvErrInternalFault);
        startTrace(ASYN_TRACE_ERROR);
        EXPECT_EQ(asynSuccess, readStatistics());
        EXPECT_EQ(row.kept, intParam(row.drvInfo));
        EXPECT_NE(std::string::npos,
                  traceText().find("korvane:readStats: error, status=" + std::to_string(ePvErrInternalFault) + "\n"))
            << traceText();
        // Closing the capture here gives the next row an empty file, so an error line from this
        // row cannot satisfy the next check.
        stopTrace();
    }

    ASSERT_EQ(asynSuccess, readStatistics());
    const std::string driverType = stringParam("KV_DRIVER_TYPE");
    ASSERT_NE("", driverType);
    // The driver type is read as an enumeration and the filter version as a string, hence the
    // different call names. Unlike an attribute the camera lacks, which stores "Unsupported
    // parameter", an internal fault must keep the earlier text.
    camside::failCall(cameraId, "PvAttrEnumGet:StatDriverType", ePvErrInternalFault);
    EXPECT_EQ(asynSuccess, readStatistics());
    EXPECT_EQ(driverType, stringParam("KV_DRIVER_TYPE"));
    const std::string version = stringParam("KV_FILTER_VERSION");
    camside::failCall(cameraId, "PvAttrStringGet:StatFilterVersion", ePvErrInternalFault);
    EXPECT_EQ(asynSuccess, readStatistics());
    EXPECT_EQ(version, stringParam("KV_FILTER_VERSION"));
}

} // namespace
