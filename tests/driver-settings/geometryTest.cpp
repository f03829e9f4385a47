// Region, binning and pixel format: what setGeometry and setPixelFormat send
// and what the readback makes of the camera's answer.
#include <vector>

#include "settingsFixture.h"

namespace {

// Checks how region, binning and pixel format parameters become camera attributes and come back.
// Parameters count unbinned sensor pixels while the camera counts binned ones, so values are
// divided by the binning on the way out and multiplied by it on the way back. A write to one
// geometry parameter sends binning, offsets and sizes together, in a fixed order that the tests
// index into. A pixel format depends on data type and color mode as a pair, so a write to one uses
// the current value of the other. After success or failure, the readback decides what the
// parameters show.
class Geometry : public SettingsFixture {
protected:
    void startSensor(const char *extra = "")
    {
        // The clipping results below depend on this fixed sensor size; extra adds options such as
        // absent attributes or the sensor type.
        std::string options = std::string("width=1024 height=768 ") + extra;
        startDriver(options.c_str());
        ASSERT_EQ(1024, intParam("MAX_SIZE_X"));
        ASSERT_EQ(768, intParam("MAX_SIZE_Y"));
    }
};

TEST_F(Geometry, WritesGoOutInOrderWithSizeClippedToTheSensor)
{
    startSensor();
    // Sets the offset first, so that the size write has something to be clipped against: 1024 -
    // 100 = 924.
    ASSERT_EQ(asynSuccess, writeInt("MIN_X", 100)) << lastMessage;
    clearCalls();
    ASSERT_EQ(asynSuccess, writeInt("SIZE_X", 1000)) << lastMessage;
    // All six attributes go out although only SIZE_X changed: binning first, then the offsets,
    // then the sizes.
    EXPECT_EQ((std::vector<std::string>{
                  "PvAttrUint32Set BinningX 1", "PvAttrUint32Set BinningY 1",
                  "PvAttrUint32Set RegionX 100", "PvAttrUint32Set RegionY 0",
                  "PvAttrUint32Set Width 924", "PvAttrUint32Set Height 768"}),
              calls());
    EXPECT_EQ(924, intParam("SIZE_X"));
    EXPECT_EQ(100, intParam("MIN_X"));
    EXPECT_EQ(924, intParam("ARRAY_SIZE_X"));
}

TEST_F(Geometry, ReadbackRoundsOffsetsAndSizesToTheBinning)
{
    startSensor();
    ASSERT_EQ(asynSuccess, writeInt("BIN_X", 2)) << lastMessage;
    ASSERT_EQ(asynSuccess, writeInt("MIN_X", 101)) << lastMessage;
    // The offset is divided by the binning with the remainder dropped, 101 / 2 = 50, and the
    // readback gives 50 * 2 = 100.
    EXPECT_EQ("50", cam("RegionX"));
    EXPECT_EQ(100, intParam("MIN_X"));

    // Moves the region back to the edge, so that the requested width of 1001 is not clipped by the
    // offset.
    ASSERT_EQ(asynSuccess, writeInt("MIN_X", 0));
    ASSERT_EQ(asynSuccess, writeInt("SIZE_X", 1001)) << lastMessage;
    // 1001 / 2 = 500 binned pixels; SIZE_X reads back as 500 * 2 = 1000, while ARRAY_SIZE_X stays
    // at the 500 pixels delivered.
    EXPECT_EQ("500", cam("Width"));
    EXPECT_EQ(1000, intParam("SIZE_X"));
    EXPECT_EQ(500, intParam("ARRAY_SIZE_X"));
    EXPECT_EQ(2, intParam("BIN_X"));

    ASSERT_EQ(asynSuccess, writeInt("BIN_Y", 4)) << lastMessage;
    ASSERT_EQ(asynSuccess, writeInt("SIZE_Y", 766)) << lastMessage;
    // The same rule with a binning of 4: 766 / 4 = 191, and 191 * 4 = 764.
    EXPECT_EQ("191", cam("Height"));
    EXPECT_EQ(764, intParam("SIZE_Y"));
    EXPECT_EQ(191, intParam("ARRAY_SIZE_Y"));
}

TEST_F(Geometry, BinningBelowOneIsSentAsOne)
{
    startSensor();
    // Starts from 2, so that a binning of 1 afterwards must come from the corrected write.
    ASSERT_EQ(asynSuccess, writeInt("BIN_X", 2));
    clearCalls();
    writeInt("BIN_X", 0);
    ASSERT_FALSE(calls().empty());
    // BinningX leads the fixed order, so the first logged call is the one to look at.
    EXPECT_EQ("PvAttrUint32Set BinningX 1", calls().front());
    EXPECT_EQ(1, intParam("BIN_X"));
    writeInt("BIN_Y", -3);
    EXPECT_EQ(1, intParam("BIN_Y"));
    EXPECT_EQ("1", cam("BinningY"));
}

TEST_F(Geometry, CameraWithoutBinningWorksUnbinned)
{
    startSensor("missing=BinningX,BinningY");
    clearCalls();
    // The write succeeds without taking effect: the readback uses a factor of 1 for an absent
    // binning attribute.
    EXPECT_EQ(asynSuccess, writeInt("BIN_X", 2)) << lastMessage;
    EXPECT_EQ(1, intParam("BIN_X"));
    EXPECT_EQ(1, intParam("BIN_Y"));
    EXPECT_EQ(asynSuccess, writeInt("MIN_Y", 10)) << lastMessage;
    EXPECT_EQ(asynSuccess, writeInt("SIZE_Y", 700)) << lastMessage;
    EXPECT_EQ(10, intParam("MIN_Y"));
    EXPECT_EQ(700, intParam("SIZE_Y"));
    // With a factor of 1 the height reaches the camera undivided.
    EXPECT_EQ("700", cam("Height"));
}

// Only a missing binning attribute is tolerated: any other binning failure
// counts, a failed readback leaves the region as it was, and a refused binning
// write does not keep the region writes from following.
TEST_F(Geometry, BinningFailuresOtherThanMissingAreCounted)
{
    startSensor();
    ASSERT_EQ(asynSuccess, writeInt("BIN_X", 2)) << lastMessage;
    ASSERT_EQ(asynSuccess, writeInt("MIN_X", 100)) << lastMessage;
    ASSERT_EQ("50", cam("RegionX"));

    startTrace(ASYN_TRACE_ERROR);
    camside::failCall(cameraId, "PvAttrUint32Get:BinningX", ePvErrInternalFault);
    EXPECT_EQ(ePvErrInternalFault, writeInt("KV_BAYER_CONVERT", 0)); // any write reads back
    EXPECT_EQ(2, intParam("BIN_X"));
    // RegionX is still 50, so a readback that carried on with a binning of 1 would show 50 here
    // instead of keeping 100.
    EXPECT_EQ(100, intParam("MIN_X"));
    EXPECT_NE(std::string::npos,
              traceText().find("korvane:getGeometry: error, status=" +
                               std::to_string(ePvErrInternalFault) + "\n"))
        << traceText();
    stopTrace();

    startTrace(ASYN_TRACE_ERROR);
    // Refuses one write out of the six; the height must still reach the camera, and the refusal
    // must still be returned.
    camside::failCall(cameraId, "PvAttrUint32Set:BinningY", ePvErrOutOfRange);
    EXPECT_EQ(ePvErrOutOfRange, writeInt("SIZE_Y", 700));
    EXPECT_EQ("700", cam("Height"));
    EXPECT_EQ(700, intParam("SIZE_Y"));
    EXPECT_NE(std::string::npos,
              traceText().find("korvane:setGeometry: error, status=" + std::to_string(ePvErrOutOfRange) +
                               "\n"))
        << traceText();
}

TEST_F(Geometry, RefusedRegionIsReportedAndReadBack)
{
    startSensor();
    ASSERT_EQ(asynSuccess, writeInt("SIZE_X", 1024));
    startTrace(ASYN_TRACE_ERROR);
    // an offset beyond the sensor gives a negative size, which reaches the camera as is
    clearCalls();
    asynStatus status = writeInt("MIN_X", 2000);
    // The exact code is left open, since more than one of the six writes may be refused and their
    // statuses can combine.
    EXPECT_NE(asynSuccess, status);
    std::vector<std::string> sent = calls();
    ASSERT_EQ(6u, sent.size()) << camside::joined(sent);
    // 1024 - 2000 = -976 is sent as the unsigned value 4294966320. Width is the fifth of the six
    // writes, hence index 4.
    EXPECT_EQ("PvAttrUint32Set Width " + std::to_string(static_cast<epicsUInt32>(-976)), sent[4]);
    EXPECT_NE(std::string::npos, traceText().find("korvane:setGeometry: error, status=")) << traceText();
    // the readback shows the camera's region
    EXPECT_EQ(std::stoi(cam("RegionX")), intParam("MIN_X"));
    EXPECT_EQ(std::stoi(cam("Width")), intParam("SIZE_X"));
}

TEST_F(Geometry, ExtremeOffsetsReachTheCameraWithoutOverflow)
{
    startSensor();
    clearCalls();
    // The largest 32-bit offset: adding even a size of 1 to it in signed 32-bit arithmetic would
    // overflow, so the clipping must not do that.
    writeInt("MIN_X", 2147483647);
    std::vector<std::string> sent = calls();
    ASSERT_EQ(6u, sent.size()) << camside::joined(sent);
    EXPECT_EQ("PvAttrUint32Set RegionX 2147483647", sent[2]);
    // 1024 - 2147483647 as the camera's unsigned value
    EXPECT_EQ("PvAttrUint32Set Width 2147484673", sent[4]);
}

TEST_F(Geometry, MissingRegionAttributeFailsTheWrite)
{
    startSensor();
    camside::failCall(cameraId, "PvAttrUint32Set:RegionY", ePvErrNotFound);
    // The not-found status is forgiven for binning only; for a region attribute it fails the
    // write.
    EXPECT_EQ(ePvErrNotFound, writeInt("MIN_Y", 4));
}

struct FormatRow {
    int colorMode;
    int dataType;
    const char *symbol; // null: unsupported
};

TEST_F(Geometry, PixelFormatPairs)
{
    startSensor("sensor=Bayer bits=12");
    // Mono, RGB1 and Bayer each pair with unsigned 8-bit and 16-bit data. Other data types, other
    // color modes and an out-of-range mode have no symbol and must be refused.
    const FormatRow rows[] = {
        {NDColorModeMono, NDUInt8, "Mono8"},     {NDColorModeMono, NDUInt16, "Mono16"},
        {NDColorModeRGB1, NDUInt8, "Rgb24"},     {NDColorModeRGB1, NDUInt16, "Rgb48"},
        {NDColorModeBayer, NDUInt8, "Bayer8"},   {NDColorModeBayer, NDUInt16, "Bayer16"},
        {NDColorModeMono, NDInt8, nullptr},      {NDColorModeMono, NDInt16, nullptr},
        {NDColorModeMono, NDUInt32, nullptr},    {NDColorModeRGB1, NDFloat32, nullptr},
        {NDColorModeRGB2, NDUInt8, nullptr},     {NDColorModeRGB3, NDUInt16, nullptr},
        {NDColorModeYUV422, NDUInt8, nullptr},   {-1, NDUInt8, nullptr},
    };
    for (const FormatRow &row : rows) {
        SCOPED_TRACE("color mode " + std::to_string(row.colorMode) + ", data type " +
                     std::to_string(row.dataType));
        // Gives each row the same starting format, which is also what a refused row must read
        // back.
        camSet("PixelFormat", "Mono8");
        // Puts the color mode in place beforehand, so that the single DATA_TYPE write below
        // completes the pair.
        presetInt("COLOR_MODE", row.colorMode);
        clearCalls();
        asynStatus status = writeInt("DATA_TYPE", row.dataType);
        if (row.symbol) {
            EXPECT_EQ(asynSuccess, status) << lastMessage;
            EXPECT_EQ(std::vector<std::string>{std::string("PvAttrEnumSet PixelFormat ") + row.symbol},
                      calls());
            EXPECT_EQ(row.symbol, cam("PixelFormat"));
            EXPECT_EQ(row.dataType, intParam("DATA_TYPE"));
            EXPECT_EQ(row.colorMode, intParam("COLOR_MODE"));
        } else {
            // An unsupported pair is refused by the driver itself with asynError, before the
            // camera sees it.
            EXPECT_EQ(asynError, status);
            EXPECT_TRUE(calls().empty()) << camside::joined(calls());
            // the readback restores the camera's format
            EXPECT_EQ(NDUInt8, intParam("DATA_TYPE"));
            // The preset color mode must go as well, or the parameters would show a pair the
            // camera does not have.
            EXPECT_EQ(NDColorModeMono, intParam("COLOR_MODE"));
        }
    }
}

TEST_F(Geometry, EachFormatWriteUsesTheOtherParametersCurrentValue)
{
    startSensor("sensor=Bayer bits=12");
    camSet("PixelFormat", "Mono8");
    ASSERT_EQ(asynSuccess, writeInt("KV_BAYER_CONVERT", 0)); // any write reads the format back
    ASSERT_EQ(NDColorModeMono, intParam("COLOR_MODE"));
    // Only the data type is written; Mono comes from the readback, and together they give Mono16.
    ASSERT_EQ(asynSuccess, writeInt("DATA_TYPE", NDUInt16));
    EXPECT_EQ("Mono16", cam("PixelFormat"));
    // The 16-bit type set by the previous write is still in force, so RGB1 gives Rgb48 and not
    // Rgb24.
    ASSERT_EQ(asynSuccess, writeInt("COLOR_MODE", NDColorModeRGB1));
    EXPECT_EQ("Rgb48", cam("PixelFormat"));
    startTrace(ASYN_TRACE_ERROR);
    EXPECT_EQ(asynError, writeInt("COLOR_MODE", NDColorModeRGB2));
    // The message prints enum values: 3 is NDUInt16 as a data type and NDColorModeRGB2 as a color
    // mode.
    EXPECT_NE(std::string::npos,
              traceText().find("korvane:setPixelFormat: error unsupported data type 3 and/or color mode 3"))
        << traceText();
    EXPECT_EQ(NDColorModeRGB1, intParam("COLOR_MODE"));
}

TEST_F(Geometry, RefusedFormatReturnsTheCamerasStatus)
{
    startSensor("sensor=Bayer");
    camside::failCall(cameraId, "PvAttrEnumSet:PixelFormat", ePvErrOutOfRange);
    // The pair itself is supported, so the camera's refusal comes back unchanged instead of
    // asynError.
    EXPECT_EQ(ePvErrOutOfRange, writeInt("DATA_TYPE", NDUInt16));
}

} // namespace
