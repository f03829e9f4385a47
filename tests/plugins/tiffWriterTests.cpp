// TIFF files read back with libtiff: geometry, sample layout, pixel values and the tags
// that carry the array's metadata.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "pluginFixture.h"
#include "tiffWriter.h"

namespace {

// One parameter of the layout tests. The checks treat any type other than NDUInt16 as 8-bit, so
// adding a wider type also means extending caseName, the expected bit depth and the mask.
struct Case {
    NDColorMode_t mode;
    NDDataType_t type;
};

// Builds the readable part of the test name, for example {NDColorModeRGB1, NDUInt16} becomes
// "RGB1_16". GoogleTest requires these names to be unique and made of letters, digits and
// underscores.
std::string caseName(const Case &c)
{
    // Indexed directly by the enum value, so the order must follow NDColorMode_t from Mono to
    // RGB3. A mode after RGB3 would read past the end of the table.
    static const char *modes[] = {"Mono", "Bayer", "RGB1", "RGB2", "RGB3"};
    return std::string(modes[c.mode]) + (c.type == NDUInt16 ? "_16" : "_8");
}

class TiffLayout : public ::testing::TestWithParam<Case> {};

// Distinct values per position and colour, using the full 16-bit range, so that any
// swapped axis, colour or byte shows.
uint32_t pattern(size_t x, size_t y, size_t c)
{
    // One step in x adds 37, one in y adds 1009 and one in colour adds 20011. For a 7 by 5 RGB
    // image the largest value, at x 6, y 4, colour 2, is 222 + 4036 + 40022 + 3 = 44283, which
    // still fits 16 bits.
    return static_cast<uint32_t>(x * 37 + y * 1009 + c * 20011 + 3);
}

TEST_P(TiffLayout, PixelsAndGeometryMatchTheArray)
{
    const Case c = GetParam();
    NDArrayPool pool(nullptr, 0);
    const size_t W = 7, H = 5; // odd sizes catch stride mix-ups
    // The image is described by position and colour, not by memory order, so the same expected
    // values serve RGB1, RGB2 and RGB3.
    NDArray *a = makeImage(&pool, c.mode, c.type, W, H, pattern);
    ASSERT_NE(a, nullptr);
    TempDir dir;
    std::string path = dir.path() + "/img.tif";
    std::string error;
    ASSERT_TRUE(kplugins::writeTiff(a, path, &error)) << error;

    TiffImage img = readTiff(path);
    ASSERT_TRUE(img.ok) << img.error;
    // Relies on the RGB modes following Mono and Bayer in the enum.
    bool colour = c.mode >= NDColorModeRGB1;
    EXPECT_EQ(img.width, W);
    EXPECT_EQ(img.height, H);
    EXPECT_EQ(img.samples, colour ? 3 : 1);
    EXPECT_EQ(img.bitsPerSample, c.type == NDUInt16 ? 16 : 8);
    // Bayer data is expected as a plain one-sample greyscale image, just like Mono.
    EXPECT_EQ(img.photometric, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    // Interleaved samples are expected for RGB2 and RGB3 too, although those arrays keep colours
    // in separate rows or planes, so the writer has to reorder them.
    EXPECT_EQ(img.planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(img.sampleFormat, SAMPLEFORMAT_UINT);
    // 8-bit arrays keep just the low byte of the pattern: pattern(0, 1, 0) is 1012, which is
    // compared as 1012 & 0xff = 244.
    uint32_t mask = c.type == NDUInt16 ? 0xffff : 0xff;
    size_t n = colour ? 3 : 1;
    // Must stop the test on a mismatch, because the loop below indexes the vector without further
    // checks.
    ASSERT_EQ(img.pixels.size(), W * H * n);
    // Incremented only on a mismatch, thanks to the short-circuit in the condition, so the first
    // five bad pixels are printed and a badly broken image does not flood the log.
    int wrong = 0;
    for (size_t y = 0; y < H; y++)
        for (size_t x = 0; x < W; x++)
            for (size_t k = 0; k < n; k++)
                if (img.pixels[(y * W + x) * n + k] != (pattern(x, y, k) & mask) && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " colour " << k << ": "
                                  << img.pixels[(y * W + x) * n + k] << " != " << (pattern(x, y, k) & mask);
    // The image must be the sole entry, so a temporary file left beside it also fails the test.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"img.tif"});
    a->release();
}

INSTANTIATE_TEST_SUITE_P(Modes, TiffLayout,
                         ::testing::Values(Case{NDColorModeMono, NDUInt8}, Case{NDColorModeMono, NDUInt16},
                                           Case{NDColorModeBayer, NDUInt8}, Case{NDColorModeBayer, NDUInt16},
                                           Case{NDColorModeRGB1, NDUInt8}, Case{NDColorModeRGB1, NDUInt16},
                                           Case{NDColorModeRGB2, NDUInt8}, Case{NDColorModeRGB2, NDUInt16},
                                           Case{NDColorModeRGB3, NDUInt8}, Case{NDColorModeRGB3, NDUInt16}),
                         [](const ::testing::TestParamInfo<Case> &i) { return caseName(i.param); });

TEST(TiffTags, MetadataIsRecorded)
{
    NDArrayPool pool(nullptr, 0);
    NDArray *a = makeImage(&pool, NDColorModeMono, NDUInt16, 4, 2, pattern);
    ASSERT_NE(a, nullptr);
    a->uniqueId = 4242;
    a->timeStamp = 12.5;
    // EPICS counts seconds from 1990. Adding the 631152000 seconds between 1970 and 1990 gives
    // Unix time 1631152000, the date named here.
    a->epicsTS.secPastEpoch = 1000000000; // 2021-09-09 01:46:40 UTC
    a->epicsTS.nsec = 7;
    // Fewer bits than the 16-bit element holds, so the maximum sample value checked below has to
    // come from this field: 2^12 - 1 = 4095.
    a->bitsPerElement = 12;
    a->dims[0].offset = 8;
    a->dims[1].binning = 2;
    epicsInt32 bayer = 3;
    a->pAttributeList->add("BayerPattern", "Bayer Pattern", NDAttrInt32, &bayer);
    // The attribute list takes an untyped pointer, and for NDAttrString that is the text itself,
    // hence the cast that drops const.
    a->pAttributeList->add("Camera", "who", NDAttrString, (void *)"KV-1");
    TempDir dir;
    std::string path = dir.path() + "/t.tif";
    std::string error;
    ASSERT_TRUE(kplugins::writeTiff(a, path, &error)) << error;
    TiffImage img = readTiff(path);
    ASSERT_TRUE(img.ok) << img.error;
    // The whole text is compared, so field order, number format and the final newline all matter.
    // Each dim line holds size, offset and binning: dims[0] is 4 wide with offset 8 and binning 1,
    // giving "4,8,1". The nanoseconds are padded to nine digits, so 7 becomes 000000007.
    EXPECT_EQ(img.description,
              "uniqueId=4242\ntimeStamp=12.500000000\nepicsTS=1000000000.000000007\ncolorMode=0\n"
              "bitsPerElement=12\ndim0=4,8,1\ndim1=2,0,2\n"
              "attr ColorMode=0\nattr BayerPattern=3\nattr Camera=KV-1\n");
    // DateTime is local time; check its form, and the date within a day of the UTC one.
    ASSERT_EQ(img.dateTime.size(), 19u) << img.dateTime;
    EXPECT_EQ(img.dateTime.substr(0, 8), "2021:09:");
    // At 01:46 UTC, zones a few hours west are still on the 8th, while even UTC+14 is only at
    // 15:46 on the 9th.
    EXPECT_TRUE(img.dateTime.substr(8, 2) == "08" || img.dateTime.substr(8, 2) == "09") << img.dateTime;
    EXPECT_TRUE(img.hasMaxSampleValue);
    EXPECT_EQ(img.maxSampleValue, 4095);
    a->release();
}

// Each case starts from a valid 4 by 4 Mono array and spoils one thing, so the refusal can be put
// down to that change alone.
TEST(TiffRefusals, UnwritableArraysLeaveNoFile)
{
    NDArrayPool pool(nullptr, 0);
    TempDir dir;
    // The second case claims 4 by 1000 elements on an array made for 4 by 4; the third declares
    // RGB1 on an array that has no dimension of size 3.
    struct Bad {
        const char *what;
        std::function<void(NDArray *)> spoil;
    } cases[] = {
        {"YUV colour mode", [](NDArray *a) {
             epicsInt32 m = NDColorModeYUV422;
             a->pAttributeList->add("ColorMode", "", NDAttrInt32, &m);
         }},
        {"dimensions beyond the buffer", [](NDArray *a) { a->dims[1].size = 1000; }},
        {"RGB1 without 3 colours", [](NDArray *a) {
             epicsInt32 m = NDColorModeRGB1;
             a->pAttributeList->add("ColorMode", "", NDAttrInt32, &m);
         }},
        {"zero width", [](NDArray *a) { a->dims[0].size = 0; }},
    };
    for (const Bad &b : cases) {
        NDArray *a = makeImage(&pool, NDColorModeMono, NDUInt8, 4, 4, pattern);
        ASSERT_NE(a, nullptr);
        b.spoil(a);
        std::string error;
        EXPECT_FALSE(kplugins::writeTiff(a, dir.path() + "/bad.tif", &error)) << b.what;
        EXPECT_FALSE(error.empty()) << b.what;
        // All cases share one directory, so it has to be empty again after each of them.
        EXPECT_TRUE(dir.files().empty()) << b.what;
        a->release();
    }
    // A directory that vanished: the open fails, reported, nothing left.
    NDArray *a = makeImage(&pool, NDColorModeMono, NDUInt8, 4, 4, pattern);
    std::string error;
    EXPECT_FALSE(kplugins::writeTiff(a, dir.path() + "/gone/x.tif", &error));
    // The message must contain the path, so a user can tell which directory is missing.
    EXPECT_NE(error.find("gone"), std::string::npos) << error;
    a->release();
}

} // namespace
