// The receiving end's parameters on a simulated camera: each reaches its
// attribute and nothing else, is read back, and an out-of-range value is
// refused with the camera's value shown; the diagnosis and the extra
// counters reach their parameters and the report.
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "settingsFixture.h"

namespace {

// Covers the parameters that tune how the stream is received, and the counters and texts that
// describe it. Settings are written through the port and compared with both the camera attribute
// and the parameter, often in different units. Counters and advice go the other way: they are set
// on the camera side and then looked for in parameters, in the report or in what the driver prints
// while connecting. The connection test builds its driver by hand, because the advice must be in
// place before korvaneConfig runs.
class StreamTuning : public SettingsFixture {};

TEST_F(StreamTuning, EachSettingReachesItsAttributeAloneAndIsReadBack)
{
    startDriver();
    const struct {
        const char *drvInfo;
        bool isFloat;
        double value;
        const char *attribute;
        const char *held;
    } rows[] = {
        {"KV_SOCKET_BUFFER", false, 4000000, "StreamSocketBuffer", "4000000"},
        {"KV_PACKET_TIMEOUT", true, 0.005, "StreamPacketTimeout", "5000"},
        {"KV_INITIAL_PACKET_TIMEOUT", true, 0.002, "StreamInitialPacketTimeout", "2000"},
        {"KV_FRAME_RETENTION", true, 0.25, "StreamFrameRetention", "250000"},
        {"KV_PACKET_REQUEST_RATIO", true, 0.5, "StreamPacketRequestRatio", "50"},
        {"KV_PACKET_DELAY", false, 1500, "GevSCPD", "1500"},
        {"KV_PACKET_RESEND", false, 0, "StreamPacketResend", "0"},
        {"KV_PACKET_SOCKET", false, 0, "StreamPacketSocket", "0"},
        {"KV_PACKED_PIXELS", false, 0, "StreamPackedPixels", "0"},
    };
    // The parameters use seconds and fractions, the attributes microseconds and percent: 0.005 s
    // is held as 5000, 0.25 s as 250000 and a ratio of 0.5 as 50.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.drvInfo);
        // Empties the log per row, so the comparison below sees the calls of this one write.
        clearCalls();
        if (row.isFloat) {
            ASSERT_EQ(asynSuccess, writeFloat(row.drvInfo, row.value)) << lastMessage;
            EXPECT_DOUBLE_EQ(row.value, doubleParam(row.drvInfo));
        } else {
            ASSERT_EQ(asynSuccess, writeInt(row.drvInfo, static_cast<epicsInt32>(row.value))) << lastMessage;
            EXPECT_EQ(static_cast<epicsInt32>(row.value), intParam(row.drvInfo));
        }
        EXPECT_EQ(row.held, cam(row.attribute));
        // The whole log is compared, not searched: a write that also set a second attribute, or
        // set this one twice, would fail.
        EXPECT_EQ(std::vector<std::string>{std::string("PvAttrUint32Set ") + row.attribute + " " + row.held},
                  calls());
    }
    // A statistics read brings back what the camera side holds now.
    camSet("StreamPacketTimeout", "8000");
    camSet("StreamPacketRequestRatio", "75");
    // The camera side was changed behind the driver's back, so only this read can bring in 8000 as
    // 0.008 and 75 as 0.75.
    ASSERT_EQ(asynSuccess, writeInt("KV_READ_STATISTICS", 1));
    EXPECT_DOUBLE_EQ(0.008, doubleParam("KV_PACKET_TIMEOUT"));
    EXPECT_DOUBLE_EQ(0.75, doubleParam("KV_PACKET_REQUEST_RATIO"));
}

TEST_F(StreamTuning, RefusedValuesLeaveTheCameraAndShowItsValue)
{
    startDriver();
    const struct {
        const char *drvInfo;
        bool isFloat;
        double value;
        const char *attribute;
    } rows[] = {
        {"KV_PACKET_TIMEOUT", true, 0.00001, "StreamPacketTimeout"},
        {"KV_PACKET_REQUEST_RATIO", true, 2.5, "StreamPacketRequestRatio"},
        {"KV_PACKET_RESEND", false, 2, "StreamPacketResend"},
        {"KV_SOCKET_BUFFER", false, -1, "StreamSocketBuffer"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.drvInfo);
        // The value before the write is taken from the camera, so the test needs no knowledge of
        // the simulator's defaults.
        const std::string before = cam(row.attribute);
        asynStatus status = row.isFloat ? writeFloat(row.drvInfo, row.value)
                                        : writeInt(row.drvInfo, static_cast<epicsInt32>(row.value));
        EXPECT_NE(asynSuccess, status);
        EXPECT_EQ(before, cam(row.attribute));
        // An integer parameter has the attribute's own unit and can be compared with it directly.
        // A floating-point one is scaled, so the check is only that the refused value is not
        // shown.
        if (row.isFloat)
            EXPECT_NE(row.value, doubleParam(row.drvInfo));
        else
            EXPECT_EQ(std::stol(before), intParam(row.drvInfo));
    }
}

TEST_F(StreamTuning, CountersAndDiagnosisReachParametersAndReport)
{
    startDriver();
    const struct {
        const char *attribute;
        const char *drvInfo;
    } rows[] = {
        {"StatFramesTimedOut", "KV_FRAMES_TIMED_OUT"},   {"StatFramesAborted", "KV_FRAMES_ABORTED"},
        {"StatFramesSizeMismatch", "KV_FRAMES_SIZE_MISMATCH"}, {"StatPacketsIgnored", "KV_PACKETS_IGNORED"},
        {"StatPacketsDuplicated", "KV_PACKETS_DUPLICATED"}, {"StatResendRatioReached", "KV_RESEND_RATIO_REACHED"},
        {"StreamSocketBufferSize", "KV_SOCKET_BUFFER_SIZE"}, {"StreamRmemMax", "KV_RMEM_MAX"},
    };
    // The attributes get 11 to 18 in row order, and the second loop counts through the same
    // numbers. As no two are equal, a counter stored in the wrong parameter is noticed.
    int n = 11;
    for (const auto &row : rows)
        camSet(row.attribute, std::to_string(n++));
    ASSERT_EQ(asynSuccess, writeInt("KV_READ_STATISTICS", 1));
    n = 11;
    for (const auto &row : rows)
        EXPECT_EQ(n++, intParam(row.drvInfo)) << row.drvInfo;
    EXPECT_EQ("simulated", stringParam("KV_STREAM_RECEIVER"));

    camSet("StreamBufferAdvice", "net.core.rmem_max is too small");
    camSet("StreamStatistics", "n_completed_buffers 3\nn_timeouts 1\n");
    FILE *fp = tmpfile();
    ASSERT_NE(nullptr, fp);
    // No statistics read comes between setting the two texts and this call, so the report has to
    // show what the camera side holds now. The statistics text has two lines, and both must come
    // out indented by four spaces.
    driver->report(fp, 2);
    const std::string text = camside::fileText(fp);
    fclose(fp);
    EXPECT_NE(std::string::npos, text.find("  Receiver:          simulated\n")) << text;
    EXPECT_NE(std::string::npos, text.find("  Warning:           net.core.rmem_max is too small\n")) << text;
    EXPECT_NE(std::string::npos, text.find("    n_completed_buffers 3\n    n_timeouts 1\n")) << text;
}

TEST_F(StreamTuning, TheConnectionSaysWhenTheSocketBufferLimitIsTooSmall)
{
    std::string error;
    ASSERT_EQ(0, pvsim::addCamera(cameraId, "127.0.7.42", "", &error)) << error;
    // camSet addresses the camera by its ID, so it works before there is a driver.
    camSet("StreamBufferAdvice", "net.core.rmem_max is 1000 bytes; sysctl -w net.core.rmem_max=9000");
    // The connection of korvaneConfig prints on standard output: catch it there.
    FILE *out = tmpfile();
    ASSERT_NE(nullptr, out);
    // Flush text already buffered to the real output first, or it would end up in the file.
    fflush(stdout);
    // Keeps a copy of the real output to restore later. No ASSERT stands between the two dup2
    // calls, as an early return would leave the output of later tests in the file.
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(out), STDOUT_FILENO);
    korvaneConfig(port, "424242", 0, 0, 0, 0, 0);
    // The driver's text may still be in the buffer; it has to be written out while the descriptor
    // points to the file.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    driver = dynamic_cast<korvane *>(findAsynPortDriver(port));
    ASSERT_NE(nullptr, driver);
    const std::string text = camside::fileText(out);
    fclose(out);
    EXPECT_NE(std::string::npos, text.find("sysctl -w net.core.rmem_max=9000")) << text;
}

} // namespace

namespace {

// Kept apart from the tuning tests because the priority is an argument of korvaneConfig, not a
// parameter written later.
class StreamThreads : public SettingsFixture {};

TEST_F(StreamThreads, KorvaneConfigsPriorityReachesTheStreamBeforeItStarts)
{
    std::string error;
    ASSERT_EQ(0, pvsim::addCamera(cameraId, "127.0.7.42", "", &error)) << error;
    // The fifth argument is the priority. startDriver would not do here: it passes 0 and clears
    // the log of the connection calls, which is where the set call must be found.
    korvaneConfig(port, "424242", 0, 0, 20, 0, 0);
    driver = dynamic_cast<korvane *>(findAsynPortDriver(port));
    ASSERT_NE(nullptr, driver);
    EXPECT_EQ("20", cam("StreamThreadPriority"));
    const std::vector<std::string> log = calls();
    // The log also holds the other calls made while connecting, so it is searched for this entry
    // instead of being compared as a whole.
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "PvAttrUint32Set StreamThreadPriority 20"))
        << camside::joined(log);
}

} // namespace
