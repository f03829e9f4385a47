// Every integer write is stored, dispatched to its one camera action and
// followed by the settings readback.
#include <vector>

#include "settingsFixture.h"

namespace {

// One write and the exact list of camera calls it should cause. The list is compared whole, so a
// missing call, an extra one or a different order fails the row.
struct DispatchRow {
    const char *drvInfo;
    epicsInt32 value;
    std::vector<std::string> cameraCalls;
};

// The empty subclass gives these tests their own suite name. GoogleTest builds a fresh fixture
// object for each test, so a test starts its own driver and inherits no settings from the one
// before.
class WriteDispatch : public SettingsFixture {};

// All rows run on one driver, in table order, so a row meets the settings left by the rows before
// it. The expected lists hold no reads: the settings readback that follows a write does not appear
// in calls().
TEST_F(WriteDispatch, EachCameraRowMakesExactlyItsCameraCall)
{
    startDriver();
    // For the mode parameters the number selects an enumeration name, so 5 gives FixedRate and 0
    // gives Freerun. The on/off parameters take any nonzero value as On, which the rows with -3
    // and 2 pin down. The software trigger runs its command for 0 as well as for 1. A new branch
    // in the driver needs a row here with its exact call text.
    const DispatchRow rows[] = {
        {"NIMAGES", 7, {"PvAttrUint32Set AcquisitionFrameCount 7"}},
        {"IMAGE_MODE", 2, {"PvAttrEnumSet AcquisitionMode Continuous"}},
        {"IMAGE_MODE", 1, {"PvAttrEnumSet AcquisitionMode MultiFrame"}},
        {"IMAGE_MODE", 0, {"PvAttrEnumSet AcquisitionMode SingleFrame"}},
        {"ACQUIRE", 0, {"PvCommandRun AcquisitionAbort"}},
        {"TRIGGER_MODE", 5, {"PvAttrEnumSet FrameStartTriggerMode FixedRate"}},
        {"TRIGGER_MODE", 0, {"PvAttrEnumSet FrameStartTriggerMode Freerun"}},
        {"KV_BYTE_RATE", 50000000, {"PvAttrUint32Set StreamBytesPerSecond 50000000"}},
        {"KV_RESEND_LOOKBACK", 20, {"PvAttrUint32Set GvspLookbackWindow 20"}},
        {"KV_RESEND_RETRIES", 4, {"PvAttrUint32Set GvspRetries 4"}},
        {"KV_TRIGGER_EVENT", 4, {"PvAttrEnumSet FrameStartTriggerEvent LevelLow"}},
        {"KV_TRIGGER_OVERLAP", 1, {"PvAttrEnumSet FrameStartTriggerOverlap PreviousFrame"}},
        {"KV_TRIGGER_SOFTWARE", 0, {"PvCommandRun FrameStartTriggerSoftware"}},
        {"KV_TRIGGER_SOFTWARE", 1, {"PvCommandRun FrameStartTriggerSoftware"}},
        {"KV_SYNC_OUT_1_MODE", 15, {"PvAttrEnumSet SyncOut1Mode Strobe4"}},
        {"KV_SYNC_OUT_2_MODE", 0, {"PvAttrEnumSet SyncOut2Mode GPO"}},
        {"KV_SYNC_OUT_3_MODE", 7, {"PvAttrEnumSet SyncOut3Mode Acquiring"}},
        {"KV_SYNC_OUT_1_INVERT", 1, {"PvAttrEnumSet SyncOut1Invert On"}},
        {"KV_SYNC_OUT_2_INVERT", -3, {"PvAttrEnumSet SyncOut2Invert On"}},
        {"KV_SYNC_OUT_3_INVERT", 0, {"PvAttrEnumSet SyncOut3Invert Off"}},
        {"KV_STROBE_1_MODE", 9, {"PvAttrEnumSet Strobe1Mode SyncIn4"}},
        {"KV_STROBE_1_MODE", 0, {"PvAttrEnumSet Strobe1Mode AcquisitionTriggerReady"}},
        {"KV_STROBE_1_CTL_DURATION", 2, {"PvAttrEnumSet Strobe1ControlledDuration On"}},
        {"KV_STROBE_1_CTL_DURATION", 0, {"PvAttrEnumSet Strobe1ControlledDuration Off"}},
        {"KV_RESET_TIMER", 1, {"PvCommandRun TimeStampReset"}},
    };
    for (const DispatchRow &row : rows) {
        SCOPED_TRACE(std::string(row.drvInfo) + " = " + std::to_string(row.value));
        // Drops the calls of the driver start or of the previous row, so that the comparison below
        // sees this write alone.
        clearCalls();
        // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the trace
        // above names the row that failed.
        EXPECT_EQ(asynSuccess, writeInt(row.drvInfo, row.value)) << lastMessage;
        EXPECT_EQ(row.cameraCalls, calls());
    }
}

TEST_F(WriteDispatch, SettingsStoreWhatTheCameraTookAndStatisticsReadItBack)
{
    startDriver();
    // trigger mode is read back by every write, the others by a statistics read
    ASSERT_EQ(asynSuccess, writeInt("TRIGGER_MODE", 6));
    EXPECT_EQ("Software", cam("FrameStartTriggerMode"));
    EXPECT_EQ(6, intParam("TRIGGER_MODE"));

    // These four writes use a different number each (2, 4, 3 and 6), so a readback that mixed up
    // two of the parameters would show in the checks below.
    ASSERT_EQ(asynSuccess, writeInt("KV_TRIGGER_EVENT", 2));
    ASSERT_EQ(asynSuccess, writeInt("KV_SYNC_OUT_2_MODE", 4));
    ASSERT_EQ(asynSuccess, writeInt("KV_STROBE_1_MODE", 3));
    ASSERT_EQ(asynSuccess, writeInt("KV_RESEND_RETRIES", 6));
    camSet("GvspRetries", "9"); // the camera changes it behind the driver's back
    // The camera now holds 9 while the parameter still shows the 6 that was written. This check
    // has to come before the statistics read, which replaces the 6 with 9.
    EXPECT_EQ(6, intParam("KV_RESEND_RETRIES"));
    ASSERT_EQ(asynSuccess, writeInt("KV_READ_STATISTICS", 1));
    EXPECT_EQ("EdgeAny", cam("FrameStartTriggerEvent"));
    EXPECT_EQ(2, intParam("KV_TRIGGER_EVENT"));
    EXPECT_EQ(4, intParam("KV_SYNC_OUT_2_MODE"));
    EXPECT_EQ(3, intParam("KV_STROBE_1_MODE"));
    EXPECT_EQ(9, intParam("KV_RESEND_RETRIES"));
}

TEST_F(WriteDispatch, NegativeCountsReachTheCameraAsTwosComplement)
{
    startDriver();
    clearCalls();
    // The signed value is passed on as an unsigned 32-bit one: -1 becomes 4294967296 - 1 =
    // 4294967295, and the -2 below becomes 4294967294. Neither result is checked, since this test
    // is about what was sent.
    writeInt("KV_RESEND_RETRIES", -1); // the camera's answer is its own business
    writeInt("NIMAGES", -2);
    // Both writes share one log, so their order is checked too. The outer parentheses keep the
    // comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<std::string>{"PvAttrUint32Set GvspRetries 4294967295",
                                        "PvAttrUint32Set AcquisitionFrameCount 4294967294"}),
              calls());
}

TEST_F(WriteDispatch, DriverParametersWithoutBranchOnlyStore)
{
    startDriver();
    const struct {
        const char *drvInfo;
        epicsInt32 value;
    } rows[] = {
        {"KV_BAYER_CONVERT", 2}, {"KV_TIMESTAMP_TYPE", 3}, {"KV_BAD_FRAME_COUNTER", 17},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.drvInfo);
        clearCalls();
        EXPECT_EQ(asynSuccess, writeInt(row.drvInfo, row.value)) << lastMessage;
        // The readback still runs after these writes, but it only reads, so an empty list means
        // that no setting or command reached the camera.
        EXPECT_TRUE(calls().empty()) << camside::joined(calls());
        EXPECT_EQ(row.value, intParam(row.drvInfo));
    }
}

// What the camera or the driver counts is read-only: a write is refused and
// changes nothing.
TEST_F(WriteDispatch, ReadOnlyCountersRefuseWrites)
{
    startDriver();
    const char *const readOnly[] = {
        "KV_PACKET_SIZE",      "KV_FRAMES_COMPLETED", "KV_FRAMES_DROPPED",  "KV_PACKETS_ERRONEOUS",
        "KV_PACKETS_MISSED",   "KV_PACKETS_RECEIVED", "KV_PACKETS_REQUESTED", "KV_PACKETS_RESENT",
        "KV_ARRAYS_DROPPED",   "KV_SYNC_IN_1_LEVEL",  "KV_SYNC_IN_2_LEVEL",
    };
    // Loads the counters from the camera first, so that the values compared below come from a
    // completed statistics read.
    ASSERT_EQ(asynSuccess, writeInt("KV_READ_STATISTICS", 1));
    for (const char *drvInfo : readOnly) {
        SCOPED_TRACE(drvInfo);
        // The old value is taken per parameter because the counters differ. The -7 written below
        // is an unlikely count, so a write that was stored despite the refusal would stand out.
        const epicsInt32 before = intParam(drvInfo);
        clearCalls();
        EXPECT_EQ(asynError, writeInt(drvInfo, -7));
        EXPECT_TRUE(calls().empty()) << camside::joined(calls());
        EXPECT_EQ(before, intParam(drvInfo));
    }
    // The frame rate is a floating-point parameter and goes through the other write entry, so it
    // cannot be a row of the integer table.
    const double rate = doubleParam("KV_FRAME_RATE");
    EXPECT_EQ(asynError, writeFloat("KV_FRAME_RATE", 12.5));
    EXPECT_DOUBLE_EQ(rate, doubleParam("KV_FRAME_RATE"));
}

TEST_F(WriteDispatch, AReadStatisticsRefreshesTheCameraReadbacks)
{
    startDriver();
    ASSERT_EQ(asynSuccess, writeInt("KV_READ_STATISTICS", 1));
    // The expected size is taken from the camera's own text value, so the test does not depend on
    // a particular packet size.
    EXPECT_EQ(std::stoi(cam("PacketSize")), intParam("KV_PACKET_SIZE"));
}

TEST_F(WriteDispatch, BaseParametersWithoutBranchGoToTheBaseClass)
{
    startDriver();
    clearCalls();
    EXPECT_EQ(asynSuccess, writeInt("ARRAY_CALLBACKS", 0));
    EXPECT_EQ(0, intParam("ARRAY_CALLBACKS"));
    EXPECT_EQ(asynSuccess, writeInt("ARRAY_COUNTER", 42));
    EXPECT_EQ(42, intParam("ARRAY_COUNTER"));
    EXPECT_EQ(asynSuccess, writeFloat("TIME_REMAINING", 3.5));
    EXPECT_DOUBLE_EQ(3.5, doubleParam("TIME_REMAINING"));
    // Covers the three writes since clearCalls, two integer and one floating-point. It stands
    // before the NEXPOSURES write, which is therefore not held to it.
    EXPECT_TRUE(calls().empty()) << camside::joined(calls());

    // the readback always shows one exposure per image
    EXPECT_EQ(asynSuccess, writeInt("NEXPOSURES", 5));
    // The 5 is accepted, not refused, yet the parameter shows 1 once the write has returned.
    EXPECT_EQ(1, intParam("NEXPOSURES"));
}

TEST_F(WriteDispatch, CommandParametersRunButStoreNothing)
{
    startDriver();
    // Both commands start from a known 0, so the 1 and the 5 written below would be visible if
    // they were stored.
    presetInt("KV_READ_STATISTICS", 0);
    presetInt("KV_RESET_TIMER", 0);
    korvaneTestAccess::lastSyncTime(driver) = epicsTimeStamp{0, 0};

    camSet("GvspRetries", "11");
    EXPECT_EQ(asynSuccess, writeInt("KV_READ_STATISTICS", 1));
    EXPECT_EQ(0, intParam("KV_READ_STATISTICS"));
    // Shows that the command did run although its own parameter stayed 0: the 11 set directly in
    // the camera has arrived in the driver's parameter.
    EXPECT_EQ(11, intParam("KV_RESEND_RETRIES"));

    clearCalls();
    EXPECT_EQ(asynSuccess, writeInt("KV_RESET_TIMER", 5));
    EXPECT_EQ(0, intParam("KV_RESET_TIMER"));
    EXPECT_EQ(std::vector<std::string>{"PvCommandRun TimeStampReset"}, calls());
    // The driver's lock is held while its sync time is read. The time was zeroed above, so nonzero
    // seconds mean that the reset has set it.
    driver->lock();
    EXPECT_NE(0u, korvaneTestAccess::lastSyncTime(driver).secPastEpoch);
    driver->unlock();

    // a write of the software trigger, by contrast, is stored
    EXPECT_EQ(asynSuccess, writeInt("KV_TRIGGER_SOFTWARE", 3));
    EXPECT_EQ(3, intParam("KV_TRIGGER_SOFTWARE"));
}

TEST_F(WriteDispatch, ReadbackFailureMakesTheWriteFailWithItsStatus)
{
    startDriver();
    startTrace(ASYN_TRACE_ERROR);
    // the branch itself stores only; the readback's gain read fails
    camside::failCall(cameraId, "PvAttrUint32Get:GainValue", ePvErrInternalFault);
    // The error message identifies the parameter by its index, which is looked up here rather than
    // written as a fixed number.
    int bayer = param("KV_BAYER_CONVERT");
    // The camera library's status comes back unchanged as the result of the write, and the same
    // value appears as status=2 in both messages below.
    EXPECT_EQ(ePvErrInternalFault, writeInt("KV_BAYER_CONVERT", 1));
    // The value is stored before the readback runs and is not rolled back when that fails, so a
    // failed write can still have changed the parameter.
    EXPECT_EQ(1, intParam("KV_BAYER_CONVERT"));
    std::string trace = traceText();
    EXPECT_NE(std::string::npos, trace.find("korvane:readParameters: error, status=2")) << trace;
    EXPECT_NE(std::string::npos,
              trace.find("korvane:writeInt32: error, status=2 function=" + std::to_string(bayer) +
                         ", value=1"))
        << trace;
}

TEST_F(WriteDispatch, CameraLackingAReadbackAttributeFailsEveryWrite)
{
    startDriver();
    // from now on the camera answers as one without "ExposureValue"
    camside::failCall(cameraId, "PvAttrUint32Get:ExposureValue", ePvErrNotFound, 1000);
    // The four writes take different routes: one that only stores, one with a camera action, a
    // floating-point one and a command. All end in the same readback, and the count of 1000 leaves
    // the fault active throughout.
    EXPECT_EQ(ePvErrNotFound, writeInt("KV_BAYER_CONVERT", 1));
    EXPECT_EQ(ePvErrNotFound, writeInt("TRIGGER_MODE", 0));
    EXPECT_EQ(ePvErrNotFound, writeFloat("GAIN", 2.0));
    EXPECT_EQ(ePvErrNotFound, writeInt("KV_READ_STATISTICS", 1));
    // the rest of the readback still happened
    EXPECT_DOUBLE_EQ(2.0, doubleParam("GAIN"));
}

TEST_F(WriteDispatch, FlowMessageNamesTheParameter)
{
    startDriver();
    // Flow messages appear only while their bit is in the trace mask, so it is added to the error
    // bit before the write.
    startTrace(ASYN_TRACE_ERROR | ASYN_TRACE_FLOW);
    ASSERT_EQ(asynSuccess, writeInt("KV_TIMESTAMP_TYPE", 2));
    std::string trace = traceText();
    EXPECT_NE(std::string::npos,
              trace.find("korvane:writeInt32: function=" + std::to_string(param("KV_TIMESTAMP_TYPE")) +
                         ", name=KV_TIMESTAMP_TYPE, value=2"))
        << trace;
}

} // namespace
