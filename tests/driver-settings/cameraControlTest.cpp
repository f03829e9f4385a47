// Integer camera-control writes: table bounds, the third sync output that
// some cameras lack, and the output-level read-modify-write.
#include <vector>

#include "settingsFixture.h"

namespace {

// Writes integer parameters through the driver and checks each write from three sides: the
// returned status, the camera's log of writes and commands, and the value held afterwards in the
// parameter or the camera attribute. A test starts the driver first, with options that shape the
// simulated camera, because the writes need a connected camera. The log is cleared just before the
// write under test, so that it holds that write's calls alone. Reads do not appear in the log, so
// the readback after a write adds nothing to it.
class CameraControl : public SettingsFixture {};

TEST_F(CameraControl, IndexOutsideItsTableMakesNoCameraCallAndFails)
{
    startDriver();
    const struct {
        const char *drvInfo;
        // Count of valid indices, so the accepted range is 0 to tableSize - 1; for TRIGGER_MODE
        // that is 0 to 6.
        int tableSize;
    } tables[] = {
        {"TRIGGER_MODE", 7},       {"KV_TRIGGER_EVENT", 5},   {"KV_TRIGGER_OVERLAP", 2},
        {"KV_SYNC_OUT_1_MODE", 16}, {"KV_SYNC_OUT_2_MODE", 16}, {"KV_SYNC_OUT_3_MODE", 16},
        {"KV_STROBE_1_MODE", 10},
    };
    for (const auto &table : tables) {
        // Tries the value just below the table, the first one past its end and one far beyond.
        for (epicsInt32 value : {-1, table.tableSize, 1000}) {
            SCOPED_TRACE(std::string(table.drvInfo) + " = " + std::to_string(value));
            clearCalls();
            EXPECT_EQ(asynError, writeInt(table.drvInfo, value));
            EXPECT_TRUE(calls().empty()) << camside::joined(calls());
        }
        // the last index is inside
        SCOPED_TRACE(table.drvInfo);
        clearCalls();
        EXPECT_EQ(asynSuccess, writeInt(table.drvInfo, table.tableSize - 1)) << lastMessage;
        EXPECT_EQ(1u, calls().size());
    }
}

TEST_F(CameraControl, RefusedIndexLeavesTriggerModeAsTheCameraHasIt)
{
    startDriver();
    // Starts from a nonzero index, so that a refused write which reset the parameter to 0 would
    // show.
    ASSERT_EQ(asynSuccess, writeInt("TRIGGER_MODE", 5));
    EXPECT_EQ(asynError, writeInt("TRIGGER_MODE", 7));
    EXPECT_EQ(5, intParam("TRIGGER_MODE"));
    EXPECT_EQ(asynError, writeInt("TRIGGER_MODE", -1));
    EXPECT_EQ(5, intParam("TRIGGER_MODE"));
    EXPECT_EQ("FixedRate", cam("FrameStartTriggerMode"));

    // the other tables read the camera back after a refusal
    ASSERT_EQ(asynSuccess, writeInt("KV_TRIGGER_OVERLAP", 0));
    EXPECT_EQ(asynError, writeInt("KV_TRIGGER_OVERLAP", 2));
    EXPECT_EQ(0, intParam("KV_TRIGGER_OVERLAP"));
    // This write reads the settings from the camera again; the same 0 shows that the value after
    // the refusal was the camera's.
    ASSERT_EQ(asynSuccess, writeInt("KV_READ_STATISTICS", 1));
    EXPECT_EQ(0, intParam("KV_TRIGGER_OVERLAP"));
}

TEST_F(CameraControl, CameraWithTwoSyncOutputsAcceptsThirdOutputWritesSilently)
{
    startDriver("syncouts=2");
    // The test means something only if the camera really lacks both attributes; otherwise the
    // writes below would succeed in the ordinary way.
    ASSERT_FALSE(camside::hasAttribute(cameraId, "SyncOut3Mode"));
    ASSERT_FALSE(camside::hasAttribute(cameraId, "SyncOut3Invert"));
    startTrace(ASYN_TRACE_ERROR);
    EXPECT_EQ(asynSuccess, writeInt("KV_SYNC_OUT_3_MODE", 4));
    EXPECT_EQ(asynSuccess, writeInt("KV_SYNC_OUT_3_INVERT", 1));
    // Success alone is not enough: a write to the absent output must not leave an error message
    // either.
    EXPECT_EQ("", traceText());
    // the bound rule still applies, and the first two outputs are real
    EXPECT_EQ(asynError, writeInt("KV_SYNC_OUT_3_MODE", 16));
    EXPECT_EQ(asynSuccess, writeInt("KV_SYNC_OUT_2_MODE", 4));
    EXPECT_EQ("Exposing", cam("SyncOut2Mode"));
}

TEST_F(CameraControl, MissingAttributeOfTheFirstOutputsFailsTheWrite)
{
    startDriver("missing=SyncOut2Invert,Strobe1Mode");
    // The tolerance for absent attributes covers the third output only; here the camera's own
    // not-found status comes back.
    EXPECT_EQ(ePvErrNotFound, writeInt("KV_SYNC_OUT_2_INVERT", 1));
    EXPECT_EQ(ePvErrNotFound, writeInt("KV_STROBE_1_MODE", 2));
}

TEST_F(CameraControl, OutputLevelWriteChangesOnlyItsBit)
{
    startDriver();
    // One attribute holds all three levels as bits: output 1 is worth 1, output 2 is worth 2,
    // output 3 is worth 4. Raising output 2 on 5 gives 5 + 2 = 7, and lowering output 3 on 7 gives
    // 7 - 4 = 3.
    const struct {
        const char *drvInfo;
        const char *levelsBefore;
        epicsInt32 value;
        const char *levelsWritten;
    } rows[] = {
        {"KV_SYNC_OUT_2_LEVEL", "5", 1, "7"},
        {"KV_SYNC_OUT_2_LEVEL", "7", 0, "5"},
        {"KV_SYNC_OUT_1_LEVEL", "1", 2, "0"}, // only the lowest bit of the value counts
        {"KV_SYNC_OUT_1_LEVEL", "6", 3, "7"},
        {"KV_SYNC_OUT_3_LEVEL", "3", 1, "7"},
        {"KV_SYNC_OUT_3_LEVEL", "7", -2, "3"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.drvInfo) + " = " + std::to_string(row.value) + " on " +
                     row.levelsBefore);
        // The starting levels are set on the camera, so the driver has to read them before it
        // changes its bit.
        camSet("SyncOutGpoLevels", row.levelsBefore);
        clearCalls();
        EXPECT_EQ(asynSuccess, writeInt(row.drvInfo, row.value)) << lastMessage;
        EXPECT_EQ(std::vector<std::string>{std::string("PvAttrUint32Set SyncOutGpoLevels ") +
                                           row.levelsWritten},
                  calls());
        EXPECT_EQ(row.levelsWritten, cam("SyncOutGpoLevels"));
    }
}

TEST_F(CameraControl, FailedLevelReadWritesNothing)
{
    startDriver();
    camSet("SyncOutGpoLevels", "5");
    // Fails the read half of the read-modify-write. A write based on a value that was not read
    // could switch the other outputs.
    camside::failCall(cameraId, "PvAttrUint32Get:SyncOutGpoLevels", ePvErrInternalFault);
    clearCalls();
    EXPECT_EQ(ePvErrInternalFault, writeInt("KV_SYNC_OUT_2_LEVEL", 1));
    EXPECT_TRUE(calls().empty()) << camside::joined(calls());
    EXPECT_EQ("5", cam("SyncOutGpoLevels"));
}

TEST_F(CameraControl, CameraWithoutOutputLevelsFailsEveryLevelWrite)
{
    startDriver("missing=SyncOutGpoLevels");
    for (const char *drvInfo : {"KV_SYNC_OUT_1_LEVEL", "KV_SYNC_OUT_2_LEVEL", "KV_SYNC_OUT_3_LEVEL"}) {
        SCOPED_TRACE(drvInfo);
        clearCalls();
        // Even the third output fails here, although its mode and invert writes are tolerated when
        // their attributes are absent.
        EXPECT_EQ(ePvErrNotFound, writeInt(drvInfo, 1));
        EXPECT_TRUE(calls().empty());
    }
}

TEST_F(CameraControl, RefusedBranchAndFailingReadbackCombine)
{
    startDriver();
    // the camera refuses the symbol; the readback adds its own failure
    camside::failCall(cameraId, "PvAttrEnumSet:SyncOut1Mode", ePvErrOutOfRange);
    camside::failCall(cameraId, "PvAttrUint32Get:GainValue", ePvErrInternalFault);
    // The two statuses are joined bit by bit, so the result can differ from both codes; callers
    // can rely only on it not being asynSuccess.
    EXPECT_EQ(ePvErrOutOfRange | ePvErrInternalFault, writeInt("KV_SYNC_OUT_1_MODE", 3));
}

} // namespace
