// How a completed frame is shaped into the delivered array, by pixel format.
#include "frameFixture.h"

#include <cstdint>

#include <NDArrayConsumer.h>

// The trampoline handed to PvAPI (korvaneInternal.h, whose other contents
// tests do not need).
void frameCallbackC(tPvFrame *pFrame);

namespace {

// Expected values of one array dimension, compared field by field with the delivered array.
struct Dim {
    size_t size, offset;
    int binning;
};

// One row of the table: the fields up to bayerConvert are the input, the rest is what must come
// out. bits covers a whole pixel, so three colours of 8 bits make 24.
struct ShapeCase {
    const char *name;
    tPvImageFormat format;
    tPvUint32 width, height, regionX, regionY, bitDepth;
    int binX, binY, bayerConvert;
    int colorMode;
    NDDataType_t dataType;
    int ndims;
    Dim dims[3];
    int bits;
    bool converted = false; // a new array, not the slot's own
};

// In the binned row the sizes stay 640 and 480, since the frame's width and height are used as
// they are; binning and offset are only recorded. Colour arrays put the 3 colours in dimension 0.
// The unsupported rows expect the 640 x 480 NDInt8 shape from fillSlot, not the frame's 40 x 30.
const ShapeCase shapeCases[] = {
    {"mono8", ePvFmtMono8, 40, 30, 2, 4, 8, 1, 1, 0, NDColorModeMono, NDUInt8, 2, {{40, 2, 1}, {30, 4, 1}}, 8},
    {"mono16 of 12 bits", ePvFmtMono16, 40, 30, 0, 0, 12, 1, 1, 0, NDColorModeMono, NDUInt16, 2, {{40, 0, 1}, {30, 0, 1}}, 12},
    {"raw bayer8 ignores BitDepth", ePvFmtBayer8, 64, 48, 0, 0, 12, 1, 1, 0, NDColorModeBayer, NDUInt8, 2, {{64, 0, 1}, {48, 0, 1}}, 8},
    {"raw bayer16 reports BitDepth", ePvFmtBayer16, 64, 48, 0, 0, 12, 1, 1, 0, NDColorModeBayer, NDUInt16, 2, {{64, 0, 1}, {48, 0, 1}}, 12},
    {"rgb24 at (16, 8) binned 2x2", ePvFmtRgb24, 640, 480, 16, 8, 8, 2, 2, 0, NDColorModeRGB1, NDUInt8, 3, {{3, 0, 1}, {640, 16, 2}, {480, 8, 2}}, 24},
    {"bayer8 converted to rgb1", ePvFmtBayer8, 640, 480, 0, 0, 8, 1, 1, 1, NDColorModeRGB1, NDUInt8, 3, {{3, 0, 1}, {640, 0, 1}, {480, 0, 1}}, 24, true},
    {"rgb48", ePvFmtRgb48, 20, 10, 0, 0, 16, 1, 1, 0, NDColorModeRGB1, NDUInt16, 3, {{3, 0, 1}, {20, 0, 1}, {10, 0, 1}}, 48},
    {"bayer convert has no effect on mono8", ePvFmtMono8, 40, 30, 0, 0, 8, 1, 1, 1, NDColorModeMono, NDUInt8, 2, {{40, 0, 1}, {30, 0, 1}}, 8},
    {"bayer convert has no effect on rgb24", ePvFmtRgb24, 20, 10, 0, 0, 8, 1, 1, 1, NDColorModeRGB1, NDUInt8, 3, {{3, 0, 1}, {20, 0, 1}, {10, 0, 1}}, 24},
    {"unsupported bgr24 as the pool shaped it", ePvFmtBgr24, 40, 30, 0, 0, 8, 1, 1, 0, NDColorModeMono, NDInt8, 2, {{640, 0, 1}, {480, 0, 1}}, 8},
    {"unsupported 6", (tPvImageFormat)6, 40, 30, 0, 0, 8, 1, 1, 0, NDColorModeMono, NDInt8, 2, {{640, 0, 1}, {480, 0, 1}}, 8},
};

} // namespace

// Each test completes a slot, changes fields where needed, calls the driver and inspects
// pArrays[0]. Changes have to follow complete(), which resets the fields it knows.
class FrameShaping : public FrameFixture {};

TEST_F(FrameShaping, EachFormatIsShapedInPlaceWithoutCopying)
{
    // Both trace levels are on because the loop looks for the line on each received frame as well
    // as for the refusal of unsupported formats.
    traceMask(ASYN_TRACE_ERROR | ASYN_TRACE_FLOW);
    int n = 0;
    for (const ShapeCase &c : shapeCases) {
        SCOPED_TRACE(c.name);
        // Rows alternate between the two slots, so each slot is used again after its refill.
        const int i = n++ % 2;
        setInt("BIN_X", c.binX);
        setInt("BIN_Y", c.binY);
        setInt("KV_BAYER_CONVERT", c.bayerConvert);
        tPvFrame *f = complete(i, c.format, c.width, c.height);
        // complete() has just set the region to 0, the bit depth by format and the pattern to
        // RGGB, so the row's values must be written after it.
        f->RegionX = c.regionX;
        f->RegionY = c.regionY;
        f->BitDepth = c.bitDepth;
        f->BayerPattern = ePvBayerGRBG;
        NDArray *filled = slotArray(i);
        void *buffer = f->ImageBuffer;
        // The fill covers the buffer to its end. Finding 0x5A in the last byte later shows that
        // the delivered memory was not cleared or swapped.
        std::memset(buffer, 0x5A, (size_t)A::maxFrameSize(drv));
        const std::string before = traced();
        A::expireFrameReports(drv); // one message per interval

        drv->frameCallback(f);

        NDArray *out = drv->pArrays[0];
        ASSERT_NE(nullptr, out);
        // A conversion needs a separate output array, so here the slot's own array must not be the
        // one delivered.
        if (c.converted) {
            EXPECT_NE(filled, out);
        } else {
            ASSERT_EQ(filled, out) << "the slot's own array is delivered";
            EXPECT_EQ(buffer, out->pData) << "the buffer PvAPI filled is delivered";
            EXPECT_EQ(0x5A, static_cast<unsigned char *>(out->pData)[A::maxFrameSize(drv) - 1]);
        }
        EXPECT_EQ(c.dataType, out->dataType);
        ASSERT_EQ(c.ndims, out->ndims);
        for (int d = 0; d < c.ndims; d++) {
            EXPECT_EQ(c.dims[d].size, out->dims[d].size) << "dim " << d;
            // NDInt8 marks the rows with an unsupported format. Their array keeps the pool's
            // shape, so only the sizes are compared.
            if (c.dataType != NDInt8) {
                EXPECT_EQ(c.dims[d].offset, out->dims[d].offset) << "dim " << d;
                EXPECT_EQ(c.dims[d].binning, out->dims[d].binning) << "dim " << d;
            }
        }
        EXPECT_EQ(c.colorMode, attrInt(out, "ColorMode"));
        // GRBG differs from the RGGB fallback, so a pattern that was lost or defaulted would show.
        // The attribute is expected on mono and unsupported frames too.
        EXPECT_EQ(ePvBayerGRBG, attrInt(out, "BayerPattern"));
        EXPECT_EQ(c.bits, out->bitsPerElement);
        EXPECT_EQ(c.bits, getInt("BITS_PER_PIXEL"));

        // The slot was refilled with another pool array and owns its buffer.
        NDArray *fresh = slotArray(i);
        ASSERT_NE(nullptr, fresh);
        // The delivered array now belongs to pArrays[0]. Were it still in the slot, the next frame
        // would overwrite an image in use. The new array must also hold the largest frame, not
        // just this one.
        EXPECT_NE(out, fresh);
        EXPECT_EQ(fresh->pData, f->ImageBuffer);
        EXPECT_GE(fresh->dataSize, (size_t)A::maxFrameSize(drv));

        const std::string said = traced().substr(before.size());
        char rcvd[100];
        snprintf(rcvd, sizeof rcvd, "korvane:frameCallback: Rcvd frame, Format=%d, %lu x %lu\n",
                 (int)c.format, (unsigned long)c.width, (unsigned long)c.height);
        EXPECT_NE(std::string::npos, said.find(rcvd)) << said;
        const bool unsupported = c.format > ePvFmtRgb48;
        char refused[80];
        snprintf(refused, sizeof refused, "korvane:frameCallback: error unsupported pixel format %d\n", (int)c.format);
        // Comparing two booleans checks both directions: unsupported formats must print the
        // refusal and supported ones must not.
        EXPECT_EQ(unsupported, said.find(refused) != std::string::npos) << said;
    }
    // Frames with an unsupported format count as images, not as bad frames.
    EXPECT_EQ(n, getInt("ARRAY_COUNTER"));
    EXPECT_EQ(0, getInt("KV_BAD_FRAME_COUNTER"));
}

TEST_F(FrameShaping, OutOfRangeBayerPatternBecomesRGGB)
{
    // 4 is the first value past the last valid pattern, 3, and 0x80000000 is negative when read as
    // a signed int, so a check of the upper bound alone on a signed value would miss it.
    for (uint32_t pattern : {4u, 7u, 0x80000000u}) {
        tPvFrame *f = complete(0, ePvFmtBayer8, 8, 8);
        std::memcpy(&f->BayerPattern, &pattern, sizeof pattern); // what the wire may carry
        drv->frameCallback(f);
        // The correction is written back into the frame itself, and the attribute then reports it
        // as 0.
        EXPECT_EQ(ePvBayerRGGB, f->BayerPattern) << pattern;
        EXPECT_EQ(0, attrInt(drv->pArrays[0], "BayerPattern")) << pattern;
    }
    // BGGR is the highest valid pattern and has to pass unchanged, which pins the limit from the
    // other side.
    tPvFrame *f = complete(0, ePvFmtBayer8, 8, 8);
    f->BayerPattern = ePvBayerBGGR;
    drv->frameCallback(f);
    EXPECT_EQ(ePvBayerBGGR, f->BayerPattern);
    EXPECT_EQ(3, attrInt(drv->pArrays[0], "BayerPattern"));
}

TEST_F(FrameShaping, FormatBeyondTheEnumIsAnUnsupportedFormat)
{
    traceMask(ASYN_TRACE_ERROR);
    // The values lie just past the enum, at the largest signed int, and at two patterns that are
    // negative as signed ints. The message prints them as int, so 0xFFFFFFFF appears as -1.
    for (uint32_t format : {6u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(format);
        tPvFrame *f = complete(0, ePvFmtMono8, 40, 30);
        std::memcpy(&f->Format, &format, sizeof format); // what the wire may carry
        NDArray *filled = slotArray(0);
        const std::string before = traced();
        A::expireFrameReports(drv); // one message per interval
        drv->frameCallback(f);
        NDArray *out = drv->pArrays[0];
        // Slot 0 is used in every pass, so filled is read anew each time: the previous pass handed
        // its array over and refilled the slot.
        ASSERT_EQ(filled, out);
        EXPECT_EQ(NDInt8, out->dataType);
        ASSERT_EQ(2, out->ndims);
        EXPECT_EQ(640u, out->dims[0].size);
        EXPECT_EQ(480u, out->dims[1].size);
        EXPECT_EQ(NDColorModeMono, attrInt(out, "ColorMode"));
        EXPECT_EQ(8, out->bitsPerElement);
        char refused[80];
        snprintf(refused, sizeof refused, "korvane:frameCallback: error unsupported pixel format %d\n",
                 (int)format);
        EXPECT_NE(std::string::npos, traced().substr(before.size()).find(refused));
    }
    EXPECT_EQ(4, getInt("ARRAY_COUNTER"));
    EXPECT_EQ(0, getInt("KV_BAD_FRAME_COUNTER"));
}

TEST_F(FrameShaping, TrampolineFindsTheDriverInTheContext)
{
    NDArray *filled = slotArray(1);
    // The free function receives nothing but the frame. It can reach the driver only through
    // Context[0], which fillSlot set to drv.
    frameCallbackC(complete(1, ePvFmtMono8, 10, 10));
    EXPECT_EQ(filled, drv->pArrays[0]);
    EXPECT_EQ(1, getInt("ARRAY_COUNTER"));
}

TEST_F(FrameShaping, StampsEpicsTimeAndTheImageCounterAsUniqueId)
{
    traceMask(ASYN_TRACE_ERROR | ASYN_TRACEIO_DRIVER);
    epicsTimeStamp before;
    epicsTimeGetCurrent(&before);
    tPvFrame *f = complete(0, ePvFmtMono8, 10, 10);
    // With a high word of 0 the timestamp is just the low word, so 77 must arrive as exactly 77.0.
    f->TimestampHi = 0;
    f->TimestampLo = 77;
    drv->frameCallback(f);
    NDArray *out = drv->pArrays[0];
    epicsTimeStamp after;
    epicsTimeGetCurrent(&after);
    // Clock readings before and after the call bracket the stamp: not earlier than the first, not
    // later than the second.
    EXPECT_GE(epicsTimeDiffInSeconds(&out->epicsTS, &before), 0.0);
    EXPECT_LE(epicsTimeDiffInSeconds(&out->epicsTS, &after), 0.0);
    EXPECT_EQ(getInt("ARRAY_COUNTER"), out->uniqueId);
    EXPECT_EQ(1, out->uniqueId);
    EXPECT_EQ(77.0, out->timeStamp);
    char line[100];
    snprintf(line, sizeof line, "korvane:frameCallback: frameId=%d, timeStamp=%f", out->uniqueId, 77.0);
    EXPECT_NE(std::string::npos, traced().find(line));
}

// uniqueId is the image counter after its increment: unique and increasing,
// and the counters wrap to 0 in unsigned arithmetic instead of overflowing.
TEST_F(FrameShaping, UniqueIdFollowsTheCounterAndCountersWrap)
{
    std::vector<int> ids;
    auto sub = khost::subscribeArrays(port, [&](NDArray *a) { ids.push_back(a->uniqueId); });
    ASSERT_NE(nullptr, sub);
    // The counter starts at 0 and is raised before the array is stamped, so six frames carry the
    // ids 1 to 6.
    for (int k = 0; k < 6; k++)
        drv->frameCallback(complete(k % 2, ePvFmtMono8, 10, 10));
    ASSERT_EQ(6u, ids.size());
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(k + 1, ids[k]);

    struct Wrap {
        const char *name;
        // 2147483647 + 1 gives 0x80000000, which reads as -2147483648 in an int. -1 is 0xFFFFFFFF,
        // and adding 1 wraps it to 0.
        int from, to;
    } cases[] = {{"largest positive", 2147483647, (int)0x80000000u}, {"-1 wraps to 0", -1, 0}};
    for (const Wrap &c : cases) {
        SCOPED_TRACE(c.name);
        setInt("ARRAY_COUNTER", c.from);
        setInt("NIMAGES_COUNTER", c.from);
        setInt("KV_BAD_FRAME_COUNTER", c.from);
        // One good frame moves the two image counters and the id. The bad frame further down moves
        // the third counter, so both kinds are needed per row.
        drv->frameCallback(complete(0, ePvFmtMono8, 10, 10));
        EXPECT_EQ(c.to, getInt("ARRAY_COUNTER"));
        EXPECT_EQ(c.to, getInt("NIMAGES_COUNTER"));
        EXPECT_EQ(c.to, ids.back());
        drv->frameCallback(complete(1, ePvFmtMono8, 10, 10, ePvErrDataMissing));
        EXPECT_EQ(c.to, getInt("KV_BAD_FRAME_COUNTER"));
    }
}

// A status or pixel format outside the enumerations is handled as the number
// PvAPI carries (UBSAN catches an enum load of it).
TEST_F(FrameShaping, OutOfRangeStatusIsABadFrame)
{
    traceMask(ASYN_TRACE_ERROR);
    tPvFrame *f = complete(0, ePvFmtMono8, 10, 10);
    const uint32_t odd[] = {0xFFFFFFFFu, 1000u};
    int bad = 0;
    for (uint32_t v : odd) {
        // The same frame can be sent twice without calling complete() again, because a bad frame
        // leaves the slot's array and buffer in place.
        memcpy(&f->Status, &v, sizeof v);
        drv->frameCallback(f);
        EXPECT_EQ(++bad, getInt("KV_BAD_FRAME_COUNTER"));
    }
    // Only the first value's text is looked for: the message limit is not expired between the two
    // frames, so the second may go unprinted. 0xFFFFFFFF shows as -1.
    EXPECT_NE(std::string::npos, traced().find("frame has error code -1\n"));
    EXPECT_EQ(0, getInt("ARRAY_COUNTER"));
}
