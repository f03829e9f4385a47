// What a frame holds: pattern and pixel format, the fields, binning and
// region, the Bayer field, and the camera's tick counter.
#include "pvapiTestSupport.h"

using namespace pvtest;

namespace {

// One frame from a fresh camera, taken with a software trigger.
struct Shot {
    FrameRecord rec;
    bool ok = false;
};

// The index counts samples, not bytes, so a wide sample starts at byte 2 * index: sample 5 is
// bytes 10 and 11. There is no range check here; callers compare the data size with the image
// geometry first.
uint32_t element(const FrameRecord &r, size_t index, bool wide)
{
    if (!wide)
        return r.data[index];
    uint16_t v;
    // A copy rather than a pointer cast, since the byte buffer need not be aligned for 16-bit
    // reads. The sample is taken in the host's byte order.
    std::memcpy(&v, &r.data[2 * index], 2);
    return v;
}

} // namespace

// Each take() makes a camera of its own, so settings and frame counters do not carry over from one
// case to the next within a test.
class FrameContent : public PvApiTest {
protected:
    // Unique ID for the next camera. It is stepped as soon as it is used, so next - 1 names the
    // camera of the latest take().
    unsigned long next = 500;
    void SetUp() override { ASSERT_EQ(ePvErrSuccess, PvInitialize()); }

    // Adds a camera with these options, runs the setup on its handle, and
    // takes `count` frames.
    std::vector<FrameRecord> take(const std::string &options, int count = 1,
                                  const std::function<void(tPvHandle)> &setup = nullptr)
    {
        unsigned long cam = next++;
        std::string ip = "10.50." + std::to_string(cam / 250) + "." + std::to_string(cam % 250 + 1);
        std::string error;
        // EXPECT rather than ASSERT throughout, because a fatal assertion cannot be used in a
        // function that returns a value. A failure therefore does not stop take(), and callers
        // must check how many records they got.
        EXPECT_EQ(0, pvsim::addCamera(cam, ip.c_str(), options.c_str(), &error)) << error;
        EXPECT_TRUE(eventually([&] { return listed(cam); }));
        tPvHandle h = openCapturing(cam);
        // The setup has to run before the frame size is read: binning and region change the size,
        // and the buffers are allocated from it.
        if (setup)
            setup(h);
        EXPECT_EQ(ePvErrSuccess, PvAttrEnumSet(h, "FrameStartTriggerMode", "Software"));
        tPvUint32 bytes = 0;
        PvAttrUint32Get(h, "TotalBytesPerFrame", &bytes);
        FrameLog log;
        FrameSet frames(count, bytes + 64);
        // All buffers are queued before the acquisition starts, so every trigger finds one
        // waiting.
        EXPECT_EQ(ePvErrSuccess, frames.queueAll(h, log));
        EXPECT_EQ(ePvErrSuccess, PvCommandRun(h, "AcquisitionStart"));
        for (int i = 0; i < count; i++) {
            // One trigger at a time: frame i must have arrived before the next trigger goes out,
            // which keeps the records in trigger order.
            EXPECT_EQ(ePvErrSuccess, PvCommandRun(h, "FrameStartTriggerSoftware"));
            EXPECT_TRUE(log.waitFor(i + 1));
        }
        // The camera is closed while the log and the buffers it was given still exist; both are
        // locals and go when this function returns.
        PvCameraClose(h);
        return log.records();
    }
};

TEST_F(FrameContent, PatternsInEachPixelFormat)
{
    // expected(x, y, channel, frameCount) for every element of the image.
    struct Case {
        // The options describe the camera; the other fields say what its frames must report and
        // contain. The bit depth is that of the delivered samples, so a 12-bit sensor sending
        // Mono8 is expected to report 8.
        const char *options;
        tPvImageFormat format;
        unsigned bitDepth;
        unsigned channels;
        // Values that do not fit the depth wrap and are not clipped, hence the masks. At width
        // 5000 with xy10, x = 4999 and y = 1 give 5009, which is 913 in 12 bits; flat:3000 in 10
        // bits gives 952.
        std::function<uint32_t(uint32_t, uint32_t, unsigned, uint32_t)> expected;
    } cases[] = {
        {"width=40 height=30 bits=12 pattern=ramp", ePvFmtMono8, 8, 1,
         [](uint32_t x, uint32_t y, unsigned, uint32_t n) { return (x + y + n) & 0xff; }},
        {"width=300 height=4 bits=8 pattern=ramp", ePvFmtMono8, 8, 1,
         [](uint32_t x, uint32_t y, unsigned, uint32_t n) { return (x + y + n) & 0xff; }},
        {"width=40 height=30 bits=12 format=Mono16 pattern=ramp", ePvFmtMono16, 12, 1,
         [](uint32_t x, uint32_t y, unsigned, uint32_t n) { return (x + y + n) & 0xfff; }},
        {"width=5000 height=2 bits=12 format=Mono16 pattern=xy10", ePvFmtMono16, 12, 1,
         [](uint32_t x, uint32_t y, unsigned, uint32_t) { return (10 * y + x) & 0xfff; }},
        {"width=40 height=30 sensor=Bayer pattern=xy10", ePvFmtBayer8, 8, 1,
         [](uint32_t x, uint32_t y, unsigned, uint32_t) { return (10 * y + x) & 0xff; }},
        {"width=16 height=8 sensor=Bayer bits=10 format=Bayer16 pattern=flat:1000", ePvFmtBayer16, 10, 1,
         [](uint32_t, uint32_t, unsigned, uint32_t) { return 1000u; }},
        {"width=16 height=8 sensor=Bayer bits=10 format=Bayer16 pattern=flat:3000", ePvFmtBayer16, 10, 1,
         [](uint32_t, uint32_t, unsigned, uint32_t) { return 3000u & 0x3ff; }},
        // GBRG: blue at odd x of even rows, red at even x of odd rows.
        {"width=16 height=8 sensor=Bayer bayer=1 format=Bayer16 bits=12 pattern=flat:100,50,10", ePvFmtBayer16, 12, 1,
         [](uint32_t x, uint32_t y, unsigned, uint32_t) {
             // With (x, y) counted from 0: (1, 0) is blue and 10, (0, 1) is red and 100, while (0,
             // 0) and (1, 1) are green and 50.
             return (y % 2 == 0 && x % 2 == 1) ? 10u : (y % 2 == 1 && x % 2 == 0) ? 100u : 50u;
         }},
        {"width=16 height=8 sensor=Bayer bayer=3 pattern=flat:100,50,10", ePvFmtBayer8, 8, 1,
         [](uint32_t x, uint32_t y, unsigned, uint32_t) {
             // BGGR: the blue site is (0, 0) and the red one (1, 1), so the two greens sit at (1,
             // 0) and (0, 1).
             return (y % 2 == 0 && x % 2 == 0) ? 10u : (y % 2 == 1 && x % 2 == 1) ? 100u : 50u;
         }},
        {"width=16 height=8 sensor=Bayer format=Rgb24 pattern=flat:100,50,10", ePvFmtRgb24, 8, 3,
         [](uint32_t, uint32_t, unsigned c, uint32_t) { return c == 0 ? 100u : c == 1 ? 50u : 10u; }},
        {"width=16 height=8 sensor=Bayer format=Bgr24 pattern=flat:100,50,10", ePvFmtBgr24, 8, 3,
         [](uint32_t, uint32_t, unsigned c, uint32_t) { return c == 0 ? 10u : c == 1 ? 50u : 100u; }},
        {"width=16 height=8 sensor=Bayer bits=10 format=Rgb48 pattern=ramp", ePvFmtRgb48, 10, 3,
         [](uint32_t x, uint32_t y, unsigned, uint32_t n) { return (x + y + n) & 0x3ff; }},
        // A mono sensor sees a colour scene as its luminance.
        {"width=16 height=8 pattern=flat:100,50,10", ePvFmtMono8, 8, 1,
         [](uint32_t, uint32_t, unsigned, uint32_t) { return 60u; }},
    };
    // Two frames for each case, so that a ramp is seen at two counter values and the counter's
    // step can be checked. The 60 expected of the mono sensor agrees with the usual luma weights:
    // 0.299 * 100 + 0.587 * 50 + 0.114 * 10 = 60.39.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        auto recs = take(c.options, 2);
        ASSERT_EQ(2u, recs.size());
        for (const FrameRecord &r : recs) {
            ASSERT_EQ(ePvErrSuccess, r.status);
            EXPECT_EQ(unsigned(c.format), unsigned(r.fields.Format));
            EXPECT_EQ(c.bitDepth, r.fields.BitDepth);
            // Sample width follows from the format, not from the bit depth: 10-bit and 12-bit
            // samples in a 16-bit format take two bytes each.
            const bool wide = c.format == ePvFmtMono16 || c.format == ePvFmtBayer16 || c.format == ePvFmtRgb48;
            const uint32_t w = r.fields.Width, hgt = r.fields.Height;
            // Fatal on purpose: the loops below index the data from these dimensions and would
            // read past its end if it were shorter. A 16 by 8 Rgb48 image needs 16 * 8 * 3 * 2 =
            // 768 bytes.
            ASSERT_EQ(size_t(w) * hgt * c.channels * (wide ? 2 : 1), r.data.size());
            ASSERT_EQ(r.data.size(), r.fields.ImageSize);
            // Keeps a wholly wrong image from flooding the output. The limit is tested before each
            // pixel, not each channel, so a three-channel frame can report up to 7 mismatches: 4,
            // then 3 more from one pixel.
            int bad = 0;
            for (uint32_t y = 0; y < hgt && bad < 5; y++)
                for (uint32_t x = 0; x < w && bad < 5; x++)
                    for (unsigned ch = 0; ch < c.channels; ch++) {
                        // Channels are interleaved within a pixel. In a 16-wide RGB image, channel
                        // 1 of pixel (2, 1) is sample (16 + 2) * 3 + 1 = 55.
                        uint32_t got = element(r, (size_t(y) * w + x) * c.channels + ch, wide);
                        // The frame's own counter goes into the expected value, so the check does
                        // not depend on where the camera starts counting.
                        uint32_t want = c.expected(x, y, ch, r.fields.FrameCount);
                        if (got != want) {
                            ADD_FAILURE() << "(" << x << "," << y << ") channel " << ch << ": " << got
                                          << " != " << want << " in frame " << r.fields.FrameCount;
                            bad++;
                        }
                    }
        }
        EXPECT_EQ(recs[0].fields.FrameCount + 1, recs[1].fields.FrameCount);
    }
}

TEST_F(FrameContent, SceneLooksLikeAPictureThroughTheMosaic)
{
    auto rgb = take("width=160 height=120 sensor=Bayer format=Rgb24 pattern=scene", 2);
    ASSERT_EQ(2u, rgb.size());
    // Three bytes to a pixel and 160 pixels to a row, matching the options above; both must change
    // together.
    auto px = [&](const FrameRecord &r, uint32_t x, uint32_t y, unsigned c) { return r.data[(y * 160 + x) * 3 + c]; };
    // Colour bars along the top: white, yellow, cyan, green, magenta, red, blue, black.
    const uint8_t bars[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
    // Eight bars over 160 columns are 20 wide each. Sampling at b * 20 + 10 hits the middle of a
    // bar, clear of the edges where interpolation could mix neighbours.
    for (unsigned b = 0; b < 8; b++)
        for (unsigned c = 0; c < 3; c++)
            EXPECT_EQ(bars[b][c], px(rgb[0], b * 20 + 10, 10, c)) << "bar " << b << " channel " << c;
    // A smooth gradient: neighbours differ little.
    for (uint32_t x = 1; x < 160; x++)
        EXPECT_LE(std::abs(int(px(rgb[0], x, 110, 0)) - int(px(rgb[0], x - 1, 110, 0))), 3);
    // Whole images are compared here, but only the top 40 rows (160 * 40 * 3 = 19200 bytes) below,
    // so the movement has to be further down the picture.
    EXPECT_NE(rgb[0].data, rgb[1].data) << "the disc moves from frame to frame";
    // The bars do not move.
    EXPECT_TRUE(std::equal(rgb[0].data.begin(), rgb[0].data.begin() + 160 * 40 * 3, rgb[1].data.begin()));

    // Through an RGGB mosaic, the red bar shows on red sites only.
    auto raw = take("width=160 height=120 sensor=Bayer pattern=scene");
    ASSERT_EQ(1u, raw.size());
    // Raw Bayer8 data has one byte per pixel, with no channel index.
    auto at = [&](uint32_t x, uint32_t y) { return raw[0].data[y * 160 + x]; };
    // Red sites have even x and even y. Bar 5 starts at x = 100, so (110, 10) is a red site in it,
    // (111, 10) a green one and (111, 11) a blue one.
    EXPECT_EQ(191, at(5 * 20 + 10, 10)) << "red site in the red bar";
    EXPECT_EQ(0, at(5 * 20 + 11, 10)) << "green site in the red bar";
    EXPECT_EQ(0, at(5 * 20 + 11, 11)) << "blue site in the red bar";
    // Bar 6 starts at x = 120; x = 131 and y = 11 are both odd, which makes this a blue site.
    EXPECT_EQ(191, at(6 * 20 + 11, 11)) << "blue site in the blue bar";
}

TEST_F(FrameContent, GeometryFieldsFollowBinningAndRegion)
{
    // Binning by 2 and 4 turns 64 by 48 into 32 by 12, and the region counts in those binned
    // pixels. Column offset 3 leaves 29 columns, so a width of 20 fits. Height is not set, to see
    // it follow by itself. A failed ASSERT in here leaves only the lambda; take() goes on.
    auto recs = take("width=64 height=48 sensor=Bayer bayer=7", 1, [](tPvHandle h) {
        ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "BinningX", 2));
        ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "BinningY", 4));
        ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "RegionX", 3));
        ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "RegionY", 2));
        ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "Width", 20));
    });
    ASSERT_EQ(1u, recs.size());
    const tPvFrame &f = recs[0].fields;
    EXPECT_EQ(20u, f.Width);
    EXPECT_EQ(10u, f.Height) << "48 / 4 = 12 binned rows, less the offset of 2";
    EXPECT_EQ(3u, f.RegionX);
    EXPECT_EQ(2u, f.RegionY);
    EXPECT_EQ(7u, unsigned(f.BayerPattern)) << "the camera's value, also above 3";
    // 20 * 10 pixels at one byte each.
    EXPECT_EQ(200u, f.ImageSize);
}

TEST_F(FrameContent, TicksRunAtTheFrequencyAndResetToZero)
{
    using Clock = std::chrono::steady_clock;
    // Must equal the camera's tsfreq option: it turns elapsed seconds into expected ticks.
    const double freq = 1000000.0;
    Clock::time_point beforeReset, afterReset, beforeTrigger, received;

    // A camera that has run for a while, then a reset and one frame.
    unsigned long cam = next++;
    addCamera(cam, "10.51.0.1", "width=8 height=8 tsfreq=1000000");
    ASSERT_TRUE(eventually([&] { return listed(cam); }));
    tPvHandle h = openCapturing(cam);
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(h, "FrameStartTriggerMode", "Software"));
    FrameLog log;
    // An 8 by 8 image at one byte per pixel fills 64 bytes. Only two of the three frames are
    // triggered.
    FrameSet frames(3, 64);
    ASSERT_EQ(ePvErrSuccess, frames.queueAll(h, log));
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(h, "AcquisitionStart"));
    // Gives the first frame a timestamp of at least 0.1 s * 1000000 = 100000 ticks, well above
    // what the second should show after the reset.
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(h, "FrameStartTriggerSoftware"));
    ASSERT_TRUE(log.waitFor(1));

    // The exact moment of the reset is unknown, but it lies between these two clock readings. The
    // second frame's timestamp is bracketed in the same way by beforeTrigger and received.
    beforeReset = Clock::now();
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(h, "TimeStampReset"));
    afterReset = Clock::now();
    std::this_thread::sleep_for(50ms);
    beforeTrigger = Clock::now();
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(h, "FrameStartTriggerSoftware"));
    ASSERT_TRUE(log.waitFor(2));
    received = Clock::now();
    ASSERT_EQ(ePvErrSuccess, PvCameraClose(h));

    // Joins the two 32-bit halves: the high one counts units of 2^32 ticks. A double holds such
    // counts exactly up to 2^53.
    auto ticks = [](const tPvFrame &f) { return double(f.TimestampHi) * 4294967296.0 + double(f.TimestampLo); };
    auto all = log.records();
    double first = ticks(all[0].fields), second = ticks(all[1].fields);
    EXPECT_GE(first, 0.1 * freq) << "the camera counted from before the acquisition";
    auto secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    // The shortest possible time since the reset, from its latest moment to the earliest trigger:
    // at least the 50 ms sleep, or 50000 ticks.
    EXPECT_GE(second, secs(beforeTrigger - afterReset) * freq) << "counts from the reset at the frequency";
    // The longest possible time, from the earliest reset to the frame's arrival, with one tick of
    // allowance for rounding.
    EXPECT_LE(second, secs(received - beforeReset) * freq + 1);
    EXPECT_LT(second, first);
}

TEST_F(FrameContent, RenderFrameMatchesTheStream)
{
    auto recs = take("width=24 height=16 sensor=Bayer format=Rgb24 pattern=scene", 1);
    ASSERT_EQ(1u, recs.size());
    std::vector<uint8_t> buf(24 * 16 * 3);
    // The frame counter is passed on because the scene moves: another number would draw the disc
    // elsewhere. The buffer is exactly 24 * 16 * 3 = 1152 bytes, and one byte less is refused
    // below.
    ASSERT_EQ(0, pvsim::renderFrame(next - 1, buf.data(), buf.size(), recs[0].fields.FrameCount));
    EXPECT_EQ(recs[0].data, buf);
    EXPECT_NE(0, pvsim::renderFrame(next - 1, buf.data(), buf.size() - 1, 1)) << "too small";
    EXPECT_NE(0, pvsim::renderFrame(9999, buf.data(), buf.size(), 1)) << "no such camera";
}
