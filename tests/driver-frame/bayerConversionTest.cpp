// Bayer frames converted into the three RGB layouts, checked against a small
// reference demosaic written from the documented rules.
#include "frameFixture.h"

#include <cstdint>
#include <random>

namespace {

// Colour of each site for a pattern: parities of the red and blue samples.
struct Lattice {
    int rx, ry, bx, by;
};
Lattice latticeOf(int pattern)
{
    // GBRG gives {0, 1, 1, 0}: red on even columns of odd rows, blue on odd columns of even rows.
    // The first row then reads G B and the second R G. RGGB is the default case.
    switch (pattern) {
    case ePvBayerGBRG: return {0, 1, 1, 0};
    case ePvBayerGRBG: return {1, 0, 0, 1};
    case ePvBayerBGGR: return {1, 1, 0, 0};
    default: return {0, 0, 1, 1};
    }
}

using Plane = std::vector<uint32_t>;

// Red, green and blue planes of W x H values.
std::vector<Plane> referenceDemosaic(const std::vector<uint32_t> &raw, int W, int H, int pattern)
{
    // A single row gives three planes of zeros. The border code below reads a second row, which
    // such a frame does not have.
    std::vector<Plane> out(3, Plane((size_t)W * H, 0));
    if (H == 1)
        return out;
    const Lattice l = latticeOf(pattern);
    auto at = [&](int x, int y) { return raw[(size_t)y * W + x]; };
    // Returns the plane index of the colour sampled at a site: 0 red, 2 blue, and 1 green for the
    // two sites of each 2 x 2 cell that are neither.
    auto colourAt = [&](int x, int y) {
        if (x % 2 == l.rx && y % 2 == l.ry)
            return 0;
        if (x % 2 == l.bx && y % 2 == l.by)
            return 2;
        return 1;
    };
    for (int c = 0; c < 3; c++) {
        Plane &p = out[c];
        // cx and cy are the column and row parity of the samples used to fill the border. Green
        // has two sites per cell, and the one on even columns is taken: for RGGB, red is at column
        // 0 of row 0, so green is at column 0 of row 1 and cy is 1.
        const int cx = c == 0 ? l.rx : c == 2 ? l.bx : 0;
        // Green rows whose green sits on even columns: those without red or
        // blue at even columns.
        const int cy = c == 0 ? l.ry : c == 2 ? l.by : (l.rx == 0 ? 1 - l.ry : 1 - l.by);
        // The outermost rows and columns are left out because every formula here reads neighbours
        // one step away.
        for (int y = 1; y < H - 1; y++)
            for (int x = 1; x < W - 1; x++) {
                // The order of the branches matters: green is settled before the row and column
                // tests, which suit only red and blue. The diagonal case halves each side before
                // averaging, and that rounding is part of the result: with 0 and 1 on the left and
                // 1 and 2 on the right it gives 0, where the sum shifted by two would give 1.
                uint32_t v;
                if (colourAt(x, y) == c)
                    v = at(x, y);
                else if (c == 1)
                    v = (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) >> 2;
                else if (y % 2 == cy)
                    v = (at(x - 1, y) + at(x + 1, y)) >> 1;
                else if (x % 2 == cx)
                    v = (at(x, y - 1) + at(x, y + 1)) >> 1;
                else
                    v = (((at(x - 1, y - 1) + at(x - 1, y + 1)) >> 1) + ((at(x + 1, y - 1) + at(x + 1, y + 1)) >> 1)) >> 1;
                p[(size_t)y * W + x] = v;
            }
        // The last row and column that hold this colour. With H = 4 and red on even rows, row 3
        // has none, so row 2 is used.
        const int lastRow = (H - 1) % 2 == cy ? H - 1 : H - 2;
        const int lastCol = (W - 1) % 2 == cx ? W - 1 : W - 2;
        // Top and bottom rows copy the sample of their own column pair without averaging. For red
        // in the worked example, columns 0 and 1 take column 0 and columns 2 and 3 take column 2,
        // which gives 0 0 2 2.
        for (int x = 0; x < W; x++) {
            p[x] = at(cx + 2 * (x / 2), cy);
            p[(size_t)(H - 1) * W + x] = at(cx + 2 * (x / 2), lastRow);
        }
        // The side columns do the same with row pairs: the left edge of that red plane reads 0 0
        // 20 20 from top to bottom.
        for (int y = 0; y < H; y++) {
            p[(size_t)y * W] = at(cx, cy + 2 * (y / 2));
            p[(size_t)y * W + W - 1] = at(lastCol, cy + 2 * (y / 2));
        }
    }
    return out;
}

// Element index of (x, y) of colour c in a delivered layout.
size_t layoutIndex(int layout, int c, int x, int y, int W, int H)
{
    // Colour varies fastest in RGB1, by row in RGB2 and slowest in RGB3. For blue at (1, 2) in a 4
    // x 4 image the index is (8 + 1) * 3 + 2 = 29, 24 + 8 + 1 = 33, and 32 + 8 + 1 = 41.
    switch (layout) {
    case KVBayerConvertRGB1: return ((size_t)y * W + x) * 3 + c;
    case KVBayerConvertRGB2: return (size_t)y * 3 * W + (size_t)c * W + x;
    default: return (size_t)c * W * H + (size_t)y * W + x;
    }
}

} // namespace

// Tests build a mosaic, send it through the driver's frame callback and compare the delivered
// array with the reference. The fixture has two slots, and tests that send many frames alternate
// between them.
class BayerConversion : public FrameFixture {
protected:
    // Writes the mosaic into slot i and delivers it converted; returns the image.
    NDArray *convert(int i, bool sixteen, const std::vector<uint32_t> &raw, int W, int H, int pattern, int layout)
    {
        // The layout, pattern and pixels must all be in place before the callback, which converts
        // at once. The pointer returned carries no reference of its own, so a test that wants to
        // keep the image past the next frame must reserve it.
        setInt("KV_BAYER_CONVERT", layout);
        tPvFrame *f = complete(i, sixteen ? ePvFmtBayer16 : ePvFmtBayer8, W, H);
        f->BayerPattern = (tPvBayerPattern)pattern;
        for (size_t k = 0; k < raw.size(); k++) {
            if (sixteen)
                static_cast<uint16_t *>(f->ImageBuffer)[k] = (uint16_t)raw[k];
            else
                static_cast<uint8_t *>(f->ImageBuffer)[k] = (uint8_t)raw[k];
        }
        drv->frameCallback(f);
        return drv->pArrays[0];
    }

    static uint32_t element(NDArray *a, size_t k)
    {
        // Reads by the array's own type, so one comparison serves both depths.
        return a->dataType == NDUInt16 ? static_cast<uint16_t *>(a->pData)[k] : static_cast<uint8_t *>(a->pData)[k];
    }

    void expectPlanes(NDArray *a, const std::vector<Plane> &want, int layout, int W, int H)
    {
        int wrong = 0;
        for (int c = 0; c < 3; c++)
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    const uint32_t got = element(a, layoutIndex(layout, c, x, y, W, H));
                    // Every mismatch is counted but only the first five are printed, so a wrong
                    // layout does not flood the output.
                    if (got != want[c][(size_t)y * W + x] && wrong++ < 5)
                        ADD_FAILURE() << "colour " << c << " at (" << x << ", " << y << "): " << got
                                      << ", want " << want[c][(size_t)y * W + x];
                }
        EXPECT_EQ(0, wrong);
    }
};

TEST_F(BayerConversion, WorkedExampleInEveryLayoutAndDepth)
{
    // RGGB, 4 x 4, raw value 10 y + x.
    const int W = 4, H = 4;
    // With 10 y + x a value tells where it came from. Red at (1, 1) averages its corners: 0 and 20
    // give 10, 2 and 22 give 12, so the result is 11. Green there is (10 + 12 + 1 + 21) >> 2 = 11.
    std::vector<uint32_t> raw;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            raw.push_back(10 * y + x);
    const std::vector<Plane> want = {
        {0, 0, 2, 2, 0, 11, 12, 2, 20, 21, 22, 22, 20, 20, 22, 22},
        {10, 10, 12, 12, 10, 11, 12, 12, 30, 21, 22, 32, 30, 30, 32, 32},
        {11, 11, 13, 13, 11, 11, 12, 13, 31, 21, 22, 33, 31, 31, 33, 33},
    };
    // The table was worked out apart from the reference, which is tested against it first.
    // Otherwise an error in the reference would show up in the random test as an error of the
    // driver.
    ASSERT_EQ(want, referenceDemosaic(raw, W, H, ePvBayerRGGB)) << "the reference itself";

    struct Layout {
        int layout, colorMode;
        size_t sizes[3];
    };
    const Layout layouts[] = {
        {KVBayerConvertRGB1, NDColorModeRGB1, {3, 4, 4}},
        {KVBayerConvertRGB2, NDColorModeRGB2, {4, 3, 4}},
        {KVBayerConvertRGB3, NDColorModeRGB3, {4, 4, 3}},
    };
    int n = 0;
    for (bool sixteen : {false, true})
        for (const Layout &l : layouts) {
            SCOPED_TRACE(std::string(sixteen ? "Bayer16" : "Bayer8") + " layout " + std::to_string(l.layout));
            // Taken before the conversion, to show afterwards that the delivered image is a
            // different array from the slot's mosaic.
            NDArray *raw0 = slotArray(n % 2);
            NDArray *a = convert(n % 2, sixteen, raw, W, H, ePvBayerRGGB, l.layout);
            n++;
            ASSERT_NE(raw0, a);
            EXPECT_EQ(sixteen ? NDUInt16 : NDUInt8, a->dataType);
            ASSERT_EQ(3, a->ndims);
            for (int d = 0; d < 3; d++)
                EXPECT_EQ(l.sizes[d], a->dims[d].size) << "dim " << d;
            EXPECT_EQ(l.colorMode, attrInt(a, "ColorMode"));
            // The expected figure is 24 for both depths, although the Bayer16 image holds 16-bit
            // elements.
            EXPECT_EQ(24, a->bitsPerElement);
            EXPECT_EQ(24, getInt("BITS_PER_PIXEL"));
            expectPlanes(a, want, l.layout, W, H);
        }
}

TEST_F(BayerConversion, RandomMosaicsMatchTheReference)
{
    // A fixed seed gives the same mosaics in each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    int n = 0;
    for (bool sixteen : {false, true})
        for (int pattern = 0; pattern < 4; pattern++)
            for (int layout = 1; layout <= 3; layout++) {
                // Width and height differ, so an exchange of the two would not go unnoticed as it
                // could in the square example.
                const int W = 10, H = 6;
                std::vector<uint32_t> raw((size_t)W * H);
                for (uint32_t &v : raw)
                    v = rng() & (sixteen ? 0xFFFFu : 0xFFu); // full range: sums must not wrap
                SCOPED_TRACE("pattern " + std::to_string(pattern) + " layout " + std::to_string(layout) +
                             (sixteen ? " Bayer16" : " Bayer8"));
                NDArray *a = convert(n++ % 2, sixteen, raw, W, H, pattern, layout);
                expectPlanes(a, referenceDemosaic(raw, W, H, pattern), layout, W, H);
            }
}

// The colour dimension moves with the layout and has size 3, offset 0 and binning 1 wherever it
// stands. The region offsets are expected as the frame gives them, 6 and 10, not multiplied by the
// binning of 2 and 4.
TEST_F(BayerConversion, DimensionsCarryRegionAndBinning)
{
    setInt("BIN_X", 2);
    setInt("BIN_Y", 4);
    struct Want {
        int layout;
        size_t size[3], offset[3];
        int binning[3];
    };
    const Want cases[] = {
        {1, {3, 32, 24}, {0, 6, 10}, {1, 2, 4}},
        {2, {32, 3, 24}, {6, 0, 10}, {2, 1, 4}},
        {3, {32, 24, 3}, {6, 10, 0}, {2, 4, 1}},
    };
    for (const Want &w : cases) {
        setInt("KV_BAYER_CONVERT", w.layout);
        tPvFrame *f = complete(0, ePvFmtBayer8, 32, 24);
        f->RegionX = 6;
        f->RegionY = 10;
        drv->frameCallback(f);
        NDArray *a = drv->pArrays[0];
        for (int d = 0; d < 3; d++) {
            EXPECT_EQ(w.size[d], a->dims[d].size) << w.layout << " dim " << d;
            EXPECT_EQ(w.offset[d], a->dims[d].offset) << w.layout << " dim " << d;
            EXPECT_EQ(w.binning[d], a->dims[d].binning) << w.layout << " dim " << d;
        }
    }
}

TEST_F(BayerConversion, RawArrayGoesBackToThePoolAtOnce)
{
    NDArrayPool *pool = drv->pNDArrayPool;
    setInt("KV_BAYER_CONVERT", 1);
    drv->frameCallback(complete(0, ePvFmtBayer8, 64, 48));
    // Two slots and the converted image: the slot's raw array was reused.
    EXPECT_EQ(3, pool->getNumBuffers());
    EXPECT_EQ(0, pool->getNumFree());
    // A count of 1 is the slot's own hold, so the conversion kept no reference to the mosaic.
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(1, slotArray(i)->getReferenceCount());
    EXPECT_EQ(1, drv->pArrays[0]->getReferenceCount());
}

TEST_F(BayerConversion, UnsupportedValueDeliversTheRawMosaicWithOneMessage)
{
    traceMask(ASYN_TRACE_ERROR);
    const std::string message = "korvane:frameCallback: error unsupported bayerConvert value ";
    // The layouts are 1 to 3; the cases are the value just above them, one further out and a
    // negative one.
    struct Case {
        int value;
    } cases[] = {{5}, {-1}, {4}};
    // Runs on across the cases, so it picks the slot, makes each frame's pixels different and ends
    // as the expected array count.
    int frames = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        setInt("KV_BAYER_CONVERT", c.value);
        // Only trace text added after this point belongs to the present value.
        const size_t before = traced().size();
        for (int k = 0; k < 3; k++) {
            int i = frames % 2;
            NDArray *raw = slotArray(i);
            for (size_t e = 0; e < 32 * 24; e++)
                static_cast<unsigned char *>(raw->pData)[e] = (unsigned char)(e * 3 + frames);
            drv->frameCallback(complete(i, ePvFmtBayer8, 32, 24));
            frames++;
            NDArray *a = drv->pArrays[0];
            EXPECT_EQ(raw, a) << "this frame's own mosaic";
            ASSERT_EQ(2, a->ndims);
            EXPECT_EQ(32u, a->dims[0].size);
            EXPECT_EQ(24u, a->dims[1].size);
            EXPECT_EQ(NDUInt8, a->dataType);
            EXPECT_EQ(NDColorModeBayer, attrInt(a, "ColorMode"));
            EXPECT_EQ(8, a->bitsPerElement);
            // Element 5 was filled with 5 * 3 plus the old frame number. frames has gone up since,
            // hence the - 1. A mosaic left from an earlier frame would differ here.
            EXPECT_EQ((unsigned char)(5 * 3 + frames - 1), static_cast<unsigned char *>(a->pData)[5]);
        }
        const std::string said = traced().substr(before);
        size_t first = said.find(message + std::to_string(c.value));
        EXPECT_NE(std::string::npos, first) << said;
        EXPECT_EQ(std::string::npos, said.find(message, first + 1)) << "one message per value";
    }
    EXPECT_EQ(frames, getInt("ARRAY_COUNTER"));
}

// maxFrameSize sized for an 8-bit sensor: 3 W H bytes.
class BayerConversionTooSmall : public BayerConversion {
protected:
    DriverOptions options() const override
    {
        DriverOptions o;
        // That is 9216 bytes. A Bayer8 image converts to exactly this size, a raw Bayer16 frame
        // takes 6144, but its conversion would need 18432.
        o.maxFrameSize = 64 * 48 * 3;
        return o;
    }
};

TEST_F(BayerConversionTooSmall, Bayer16TooLargeToConvertIsDeliveredRaw)
{
    traceMask(ASYN_TRACE_ERROR);
    NDArrayPool *pool = drv->pNDArrayPool;
    const int buffers = pool->getNumBuffers();
    setInt("KV_BAYER_CONVERT", 1);
    std::vector<uint32_t> raw(64 * 48);
    // Keeps the values within 12 bits, the depth expected for the delivered raw frame.
    for (size_t k = 0; k < raw.size(); k++)
        raw[k] = (uint32_t)(k * 7 + 3) & 0xFFF;
    NDArray *slotRaw = slotArray(0);
    NDArray *a = convert(0, true, raw, 64, 48, ePvBayerRGGB, 1);

    EXPECT_EQ(slotRaw, a) << "the raw frame is delivered";
    EXPECT_EQ(NDUInt16, a->dataType);
    ASSERT_EQ(2, a->ndims);
    EXPECT_EQ(64u, a->dims[0].size);
    EXPECT_EQ(48u, a->dims[1].size);
    EXPECT_EQ(NDColorModeBayer, attrInt(a, "ColorMode"));
    EXPECT_EQ(12, a->bitsPerElement);
    for (size_t k = 0; k < raw.size(); k++)
        ASSERT_EQ(raw[k], element(a, k)) << "mosaic element " << k;
    EXPECT_NE(std::string::npos, traced().find("delivering the raw Bayer frame"));
    EXPECT_EQ(buffers + 1, pool->getNumBuffers()) << "only the slot's fresh array";
    EXPECT_EQ(1, getInt("ARRAY_COUNTER"));

    // Bayer8 still fits and converts.
    NDArray *b = convert(1, false, std::vector<uint32_t>(64 * 48, 9), 64, 48, ePvBayerRGGB, 1);
    EXPECT_EQ(NDColorModeRGB1, attrInt(b, "ColorMode"));
    // The last element of the converted image. A flat mosaic of 9 averages to 9 everywhere, so
    // this shows that the full 9216 bytes were written.
    EXPECT_EQ(9u, element(b, 3 * 64 * 48 - 1));
}

// A pool with memory for three buffers: two slots and one image.
class BayerConversionPoolLimit : public BayerConversion {
protected:
    DriverOptions options() const override
    {
        DriverOptions o;
        // The limit is in bytes, so it is worked out from the frame size and follows if that
        // default changes.
        o.maxMemory = 3 * static_cast<size_t>(o.maxFrameSize);
        return o;
    }
};

TEST_F(BayerConversionPoolLimit, ConversionReusesTheLastImageAndDropsWhenNoneIsFree)
{
    traceMask(ASYN_TRACE_ERROR);
    setInt("KV_BAYER_CONVERT", 3);
    std::vector<uint32_t> flat(32 * 24, 77);
    NDArray *first = convert(0, false, flat, 32, 24, ePvBayerRGGB, 3);
    EXPECT_EQ(NDColorModeRGB3, attrInt(first, "ColorMode"));

    // Both slots hold their mosaic and pArrays[0] the first image, which
    // nobody else holds: its buffer takes the next conversion.
    NDArray *second = convert(1, false, flat, 32, 24, ePvBayerRGGB, 3);
    EXPECT_EQ(first, second);
    EXPECT_EQ(NDColorModeRGB3, attrInt(second, "ColorMode"));
    EXPECT_EQ(std::string::npos, traced().find("delivering the raw Bayer frame"));

    // A consumer keeps the image: no buffer left, the frame is dropped.
    second->reserve();
    NDArray *mosaic = slotArray(0);
    convert(0, false, flat, 32, 24, ePvBayerRGGB, 3);
    // The mosaic stays with its slot. Giving it away as a raw frame would leave the slot without a
    // buffer, which is why this case drops the frame and the size limit case does not.
    EXPECT_EQ(mosaic, slotArray(0));
    EXPECT_EQ(2, getInt("ARRAY_COUNTER"));
    EXPECT_EQ(1, getInt("KV_ARRAYS_DROPPED"));
    // The frame itself was good, so it counts as a dropped array and not as a bad frame.
    EXPECT_EQ(0, getInt("KV_BAD_FRAME_COUNTER"));
    EXPECT_EQ(3, drv->pNDArrayPool->getNumBuffers());
    // Balances the reserve above, so the pool gets the image back.
    second->release();
}
