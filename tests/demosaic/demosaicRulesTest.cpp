// The demosaicing values on small mosaics worked out by hand, in every layout,
// and the refusals that must leave the output untouched.
#include "demosaicFixture.h"

#include <cstdint>
#include <vector>

using namespace demosaic;

namespace {

using Rows = std::vector<std::vector<unsigned>>;  // [y][x]

struct Expected {
    Rows red, green, blue;
};

void expectPlanes(const Planes &p, const Expected &e, std::size_t w, const std::string &what)
{
    const Rows *rows[3] = {&e.red, &e.green, &e.blue};
    const char *names[3] = {"red", "green", "blue"};
    for (int c = 0; c < 3; ++c)
        for (std::size_t y = 0; y < rows[c]->size(); ++y)
            for (std::size_t x = 0; x < (*rows[c])[y].size(); ++x)
                EXPECT_EQ(p.at(c, w, x, y), (*rows[c])[y][x])
                    << what << " " << names[c] << " at (" << x << ", " << y << ")";
}

Mosaic xyMosaic(std::size_t w, std::size_t h, bool sixteen, unsigned long pattern, unsigned scale = 1)
{
    Mosaic m = makeMosaic(w, h, sixteen, pattern);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            m.at(x, y) = static_cast<std::uint16_t>((10 * y + x) * scale);
    return m;
}

Expected scaled(Expected e, unsigned scale)
{
    for (Rows *r : {&e.red, &e.green, &e.blue})
        for (auto &row : *r)
            for (auto &v : row)
                v *= scale;
    return e;
}

// RGGB, raw 10 * y + x.
const Expected kWorked4x4 = {
    {{0, 0, 2, 2}, {0, 11, 12, 2}, {20, 21, 22, 22}, {20, 20, 22, 22}},
    {{10, 10, 12, 12}, {10, 11, 12, 12}, {30, 21, 22, 32}, {30, 30, 32, 32}},
    {{11, 11, 13, 13}, {11, 11, 12, 13}, {31, 21, 22, 33}, {31, 31, 33, 33}},
};

// RGGB, raw 10 * y + x, odd width: the unpaired last column takes the last
// sample of its colour's parity.
const Expected kWorked5x3 = {
    {{0, 0, 2, 2, 4}, {0, 11, 12, 13, 4}, {20, 20, 22, 22, 24}},
    {{10, 10, 12, 12, 14}, {10, 11, 12, 13, 14}, {10, 10, 12, 12, 14}},
    {{11, 11, 13, 13, 13}, {11, 11, 12, 13, 13}, {11, 11, 13, 13, 13}},
};

TEST(DemosaicRules, WorkedExamplesInEveryLayoutAndDepth)
{
    struct Case {
        std::size_t w, h;
        const Expected *expected;
    };
    for (const Case &c : {Case{4, 4, &kWorked4x4}, Case{5, 3, &kWorked5x3}})
        for (bool sixteen : {false, true}) {
            // 16 bits: scaled so that the sums need more than 16 bits.
            const unsigned scale = sixteen ? 1000 : 1;
            const Mosaic m = xyMosaic(c.w, c.h, sixteen, ePvBayerRGGB, scale);
            const Expected e = scaled(*c.expected, scale);
            for (const Layout &l : driverLayouts(c.w, c.h)) {
                SCOPED_TRACE(l.name + (sixteen ? " 16 bit " : " 8 bit ") + std::to_string(c.w) + "x" +
                             std::to_string(c.h));
                expectPlanes(convertMosaic(m, l), e, c.w, l.name);
            }
        }
}

// Each site holds its colour's value: every pixel, borders included, must
// come out as that colour triple, whatever the pattern.
TEST(DemosaicRules, UniformMosaicIsUniformForEveryPatternAndSize)
{
    struct Depth {
        bool sixteen;
        unsigned r, g, b;
    };
    const Depth depths[] = {{false, 100, 50, 10}, {true, 65535, 65000, 1}, {false, 255, 255, 0}};
    const std::size_t sizes[][2] = {{2, 2}, {4, 4}, {5, 7}, {6, 3}, {2, 9}, {17, 2}};
    for (const Depth &d : depths)
        for (unsigned long pattern = 0; pattern < 4; ++pattern)
            for (auto &s : sizes) {
                const std::size_t w = s[0], h = s[1];
                Mosaic m = makeMosaic(w, h, d.sixteen, pattern);
                // Red site of the pattern's origin cell.
                const unsigned rx = pattern == ePvBayerGRBG || pattern == ePvBayerBGGR;
                const unsigned ry = pattern == ePvBayerGBRG || pattern == ePvBayerBGGR;
                for (std::size_t y = 0; y < h; ++y)
                    for (std::size_t x = 0; x < w; ++x) {
                        const bool redRow = (y & 1) == ry, redCol = (x & 1) == rx;
                        m.at(x, y) = static_cast<std::uint16_t>(redRow && redCol ? d.r : !redRow && !redCol ? d.b : d.g);
                    }
                for (const Layout &l : driverLayouts(w, h)) {
                    SCOPED_TRACE("pattern " + std::to_string(pattern) + " " + std::to_string(w) + "x" +
                                 std::to_string(h) + " " + l.name);
                    const Planes p = convertMosaic(m, l);
                    for (std::size_t i = 0; i < w * h; ++i) {
                        ASSERT_EQ(p.c[0][i], d.r) << "pixel " << i;
                        ASSERT_EQ(p.c[1][i], d.g) << "pixel " << i;
                        ASSERT_EQ(p.c[2][i], d.b) << "pixel " << i;
                    }
                }
            }
}

// Centre pixel of a 3 x 3 RGGB mosaic: each formula truncates at its own
// step, so nested averages differ from one flat average.
TEST(DemosaicRules, InteriorSumsTruncateAtEachStep)
{
    struct Case {
        const char *what;
        unsigned raw[3][3];  // [y][x]
        int colour;
        unsigned expected;
    };
    // (1, 1) is a blue site in RGGB: green from four neighbours, red from the
    // diagonals.
    const Case cases[] = {
        {"green 1,2,2,2", {{0, 2, 0}, {1, 0, 2}, {0, 2, 0}}, 1, 1},
        {"green 3,3,3,2", {{0, 3, 0}, {3, 0, 3}, {0, 2, 0}}, 1, 2},
        {"red diagonal (1+0)>>1 + (1+2)>>1", {{1, 0, 1}, {0, 0, 0}, {0, 0, 2}}, 0, 0},
        {"red diagonal 255s", {{255, 0, 255}, {0, 0, 0}, {255, 0, 254}}, 0, 254},
    };
    for (const Case &c : cases) {
        Mosaic m = makeMosaic(3, 3, false, ePvBayerRGGB);
        for (std::size_t y = 0; y < 3; ++y)
            for (std::size_t x = 0; x < 3; ++x)
                m.at(x, y) = static_cast<std::uint16_t>(c.raw[y][x]);
        const Planes p = convertMosaic(m, driverLayouts(3, 3)[0]);
        EXPECT_EQ(p.at(c.colour, 3, 1, 1), c.expected) << c.what;
    }
    // Row and column averages: in GBRG (1, 1) is a green site on a red row,
    // so red comes from left and right, blue from above and below.
    Mosaic m = makeMosaic(3, 3, false, ePvBayerGBRG);
    const unsigned raw[3][3] = {{0, 1, 0}, {3, 9, 4}, {0, 2, 0}};
    for (std::size_t y = 0; y < 3; ++y)
        for (std::size_t x = 0; x < 3; ++x)
            m.at(x, y) = static_cast<std::uint16_t>(raw[y][x]);
    const Planes p = convertMosaic(m, driverLayouts(3, 3)[0]);
    EXPECT_EQ(p.at(0, 3, 1, 1), 3u) << "red (3 + 4) >> 1";
    EXPECT_EQ(p.at(1, 3, 1, 1), 9u) << "green keeps its sample";
    EXPECT_EQ(p.at(2, 3, 1, 1), 1u) << "blue (1 + 2) >> 1";
}

// The same scene seen through each pattern: shifting the 10y+x mosaic by one
// column or row turns RGGB into GRBG, GBRG or BGGR, so each pattern's
// interior must equal the RGGB result shifted back.
TEST(DemosaicRules, EveryPatternMatchesShiftedRggb)
{
    const std::size_t w = 8, h = 8;
    const Mosaic base = xyMosaic(w + 1, h + 1, false, ePvBayerRGGB);
    const Layout l = driverLayouts(w, h)[2];
    auto crop = [&](std::size_t dx, std::size_t dy, unsigned long pattern) {
        Mosaic m = makeMosaic(w, h, false, pattern);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x)
                m.values[y * w + x] = base.values[(y + dy) * (w + 1) + x + dx];
        return convertMosaic(m, l);
    };
    const Planes rggb = crop(0, 0, ePvBayerRGGB);
    struct Shift {
        std::size_t dx, dy;
        unsigned long pattern;
    };
    for (const Shift &s : {Shift{1, 0, ePvBayerGRBG}, Shift{0, 1, ePvBayerGBRG}, Shift{1, 1, ePvBayerBGGR}}) {
        const Planes p = crop(s.dx, s.dy, s.pattern);
        // Pixel (x, y) of the shifted crop is pixel (x + dx, y + dy) of the
        // RGGB crop; compare where both are interior.
        for (std::size_t y = 1; y + 2 < h; ++y)
            for (std::size_t x = 1; x + 2 < w; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(p.at(c, w, x, y), rggb.at(c, w, x + s.dx, y + s.dy))
                        << "pattern " << s.pattern << " colour " << c << " at (" << x << ", " << y << ")";
    }
}

TEST(DemosaicRules, PatternAboveThreeIsRggb)
{
    const Mosaic rggb = randomMosaic(9, 6, true, ePvBayerRGGB, 7);
    const Layout l = driverLayouts(9, 6)[0];
    const Planes expected = convertMosaic(rggb, l);
    for (unsigned long pattern : {4ul, 5ul, 255ul, 0x7ffffffful}) {
        Mosaic m = rggb;
        m.pattern = pattern;
        const Planes p = convertMosaic(m, l);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(p.c[c], expected.c[c]) << "pattern " << pattern << " colour " << c;
    }
}

TEST(DemosaicRules, DegenerateSizes)
{
    // Height 1: not interpolated, every pixel 0.
    for (std::size_t w : {1u, 2u, 3u, 8u})
        for (bool sixteen : {false, true}) {
            Mosaic m = makeMosaic(w, 1, sixteen, ePvBayerRGGB);
            for (auto &v : m.values)
                v = 77;
            for (const Layout &l : driverLayouts(w, 1)) {
                const Planes p = convertMosaic(m, l);
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(p.c[c], std::vector<unsigned>(w, 0u)) << l.name << " width " << w;
            }
        }

    // Width 1, RGGB: red (column 0) and green (column 0, odd rows) follow
    // the column rule; blue has no sample in column 0 and is 0.
    {
        const Mosaic m = xyMosaic(1, 5, false, ePvBayerRGGB);
        const Planes p = convertMosaic(m, driverLayouts(1, 5)[0]);
        EXPECT_EQ(p.c[0], (std::vector<unsigned>{0, 0, 20, 20, 40}));
        EXPECT_EQ(p.c[1], (std::vector<unsigned>{10, 10, 30, 30, 30}));
        EXPECT_EQ(p.c[2], (std::vector<unsigned>(5, 0u)));
    }
    // Width 1, GRBG: red sits in column 1 only, so red is 0.
    {
        const Mosaic m = xyMosaic(1, 4, false, ePvBayerGRBG);
        const Planes p = convertMosaic(m, driverLayouts(1, 4)[2]);
        EXPECT_EQ(p.c[0], (std::vector<unsigned>(4, 0u)));
        EXPECT_EQ(p.c[1], (std::vector<unsigned>{0, 0, 20, 20}));
        EXPECT_EQ(p.c[2], (std::vector<unsigned>{10, 10, 30, 30}));
    }
    // Width 2, height 2: everything is border; each colour takes its one sample.
    {
        Mosaic m = makeMosaic(2, 2, true, ePvBayerBGGR);
        m.values = {1000, 2000, 3000, 4000};  // B G / G R
        const Planes p = convertMosaic(m, driverLayouts(2, 2)[1]);
        EXPECT_EQ(p.c[0], (std::vector<unsigned>(4, 4000u)));
        EXPECT_EQ(p.c[1], (std::vector<unsigned>(4, 3000u))) << "green's lattice is the second row";
        EXPECT_EQ(p.c[2], (std::vector<unsigned>(4, 1000u)));
    }
}

TEST(DemosaicRules, ZeroSizeWritesNothingAndSucceeds)
{
    for (auto wh : {std::pair<unsigned long, unsigned long>{0, 0}, {0, 5}, {5, 0}}) {
        FrameData fd;
        makeFrame(makeMosaic(0, 0, false, 0), &fd);
        fd.frame.Width = wh.first;
        fd.frame.Height = wh.second;
        Output out;
        const Layout l = driverLayouts(4, 4)[0];
        EXPECT_EQ(convert(fd.frame, false, l, &out), ePvErrSuccess);
        readPlanes(out, l, 0, 0);
    }
}

// Every refusal returns non-zero and leaves the whole output as it was.
TEST(DemosaicRules, RefusalsWriteNothing)
{
    struct Case {
        const char *what;
        void (*spoil)(tPvFrame *);
        int nullPlane;  // -1: none
        unsigned long pixelGap, lineGap;
        std::size_t misalignBytes;
        tPvErr expected;
    };
    const Case cases[] = {
        {"Mono8", [](tPvFrame *f) { f->Format = ePvFmtMono8; }, -1, 2, 0, 0, ePvErrBadParameter},
        {"Mono16", [](tPvFrame *f) { f->Format = ePvFmtMono16; }, -1, 2, 0, 0, ePvErrBadParameter},
        {"Rgb24", [](tPvFrame *f) { f->Format = ePvFmtRgb24; }, -1, 2, 0, 0, ePvErrBadParameter},
        {"Bgr24", [](tPvFrame *f) { f->Format = ePvFmtBgr24; }, -1, 2, 0, 0, ePvErrBadParameter},
        {"unknown format", [](tPvFrame *f) { f->Format = static_cast<tPvImageFormat>(77); }, -1, 2, 0, 0,
         ePvErrBadParameter},
        {"null image", [](tPvFrame *f) { f->ImageBuffer = nullptr; }, -1, 2, 0, 0, ePvErrBadParameter},
        {"image buffer one byte short", [](tPvFrame *f) { f->ImageBufferSize -= 1; }, -1, 2, 0, 0,
         ePvErrBufferTooSmall},
        {"width beyond the buffer", [](tPvFrame *f) { f->Width += 1; }, -1, 2, 0, 0, ePvErrBufferTooSmall},
        {"size overflowing", [](tPvFrame *f) { f->Width = f->Height = 0xffffffffUL; }, -1, 2, 0, 0,
         ePvErrBufferTooSmall},
        {"null red", nullptr, 0, 2, 0, 0, ePvErrBadParameter},
        {"null green", nullptr, 1, 2, 0, 0, ePvErrBadParameter},
        {"null blue", nullptr, 2, 2, 0, 0, ePvErrBadParameter},
        {"pixel gap overflowing", nullptr, -1, ~0ul, 0, 0, ePvErrBadParameter},
        {"line gap overflowing", nullptr, -1, 2, ~0ul - 3, 0, ePvErrBadParameter},
        {"misaligned 16-bit output", nullptr, -1, 2, 0, 1, ePvErrBadParameter},
    };
    for (const Case &c : cases) {
        for (bool sixteen : {false, true}) {
            if (c.misalignBytes && !sixteen)
                continue;
            const Mosaic m = randomMosaic(6, 4, sixteen, ePvBayerRGGB, 3);
            FrameData fd;
            makeFrame(m, &fd);
            if (c.spoil)
                c.spoil(&fd.frame);
            Output out;
            out.init(sixteen, 6 * 4 * 3 + 8);
            auto *base = static_cast<std::uint8_t *>(out.base()) + c.misalignBytes;
            const std::size_t e = sixteen ? 2 : 1;
            void *planes[3] = {base, base + e, base + 2 * e};
            if (c.nullPlane >= 0)
                planes[c.nullPlane] = nullptr;
            EXPECT_EQ(PvUtilityColorInterpolate(&fd.frame, planes[0], planes[1], planes[2], c.pixelGap, c.lineGap),
                      c.expected)
                << c.what << (sixteen ? " 16 bit" : " 8 bit");
            const Output untouched = [&] {
                Output o;
                o.init(sixteen, out.elements);
                return o;
            }();
            EXPECT_TRUE(out.store == untouched.store && out.store8 == untouched.store8) << c.what;
        }
    }
    std::uint8_t buffer[3] = {};
    EXPECT_EQ(PvUtilityColorInterpolate(nullptr, buffer, buffer + 1, buffer + 2, 2, 0), ePvErrBadParameter);
}

}  // namespace
