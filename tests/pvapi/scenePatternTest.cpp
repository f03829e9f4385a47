// The scene pattern as the cameras render it, frame after frame with the
// background kept between frames, against the same scene computed pixel by
// pixel: every format, mosaic layout and size, and the disc at every place.
#include "simPattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using pvsim::ImageShape;
using pvsim::Pattern;

ImageShape sceneShape(uint32_t w, uint32_t h, tPvImageFormat format, uint32_t bayer, uint32_t bits)
{
    ImageShape s;
    s.width = w;
    s.height = h;
    s.format = format;
    s.bayer = bayer;
    s.sensorBits = bits;
    s.pattern.kind = Pattern::Scene;
    return s;
}

// First differing byte, or -1.
long firstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i])
            return long(i);
    return -1;
}

TEST(ScenePattern, CachedRenderEqualsThePixelByPixelScene)
{
    struct Size {
        uint32_t w, h;
    };
    // Tiny frames clip the disc at both sides; odd sizes end on either parity.
    const Size sizes[] = {{1, 1}, {3, 2}, {5, 7}, {24, 16}, {161, 121}, {640, 480}};
    const tPvImageFormat formats[] = {ePvFmtBayer8, ePvFmtBayer16, ePvFmtMono8, ePvFmtMono16,
                                      ePvFmtRgb24,  ePvFmtRgb48,   ePvFmtBgr24};
    pvsim::PatternRenderer renderer; // one renderer across shapes: its cache must follow them
    for (const Size &size : sizes)
        for (tPvImageFormat format : formats)
            for (uint32_t bayer = 0; bayer < 5; bayer++) {
                const ImageShape shape = sceneShape(size.w, size.h, format, bayer, 12);
                const size_t bytes = pvsim::imageBytes(shape);
                // The disc travels over the width in about 64 frames; these reach both ends.
                for (uint32_t n : {0u, 1u, 2u, 31u, 63u, 64u, 100u, 4000000000u}) {
                    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " format " +
                                 std::to_string(int(format)) + " bayer " + std::to_string(bayer) + " frame " +
                                 std::to_string(n));
                    std::vector<uint8_t> want(bytes, 0x5a), got(bytes, 0xa5); // unlike fills: every byte written
                    pvsim::renderSceneDirect(shape, n, want.data());
                    renderer.render(shape, n, got.data());
                    ASSERT_EQ(-1, firstDifference(want, got));
                }
            }
}

// Frames of 2 MiB and more are written past the caches: rows of odd length
// and alignment, in a buffer that does not start on a vector boundary.
TEST(ScenePattern, LargeFramesEqualThePixelByPixelScene)
{
    pvsim::PatternRenderer renderer;
    for (tPvImageFormat format : {ePvFmtBayer8, ePvFmtRgb24})
        for (uint32_t n : {3u, 40u}) {
            const ImageShape shape = sceneShape(2049, 1024, format, ePvBayerGRBG, 8);
            const size_t bytes = pvsim::imageBytes(shape);
            ASSERT_GE(bytes, size_t(2) << 20);
            SCOPED_TRACE("format " + std::to_string(int(format)) + " frame " + std::to_string(n));
            std::vector<uint8_t> want(bytes, 0x5a), got(bytes + 1, 0xa5);
            pvsim::renderSceneDirect(shape, n, want.data());
            renderer.render(shape, n, got.data() + 1);
            EXPECT_EQ(0xa5, got[0]) << "nothing written before the buffer";
            got.erase(got.begin());
            ASSERT_EQ(-1, firstDifference(want, got));
        }
}

TEST(ScenePattern, TheDiscMovesAndTheRestStays)
{
    const ImageShape shape = sceneShape(160, 120, ePvFmtBayer8, ePvBayerRGGB, 8);
    pvsim::PatternRenderer renderer;
    std::vector<uint8_t> a(pvsim::imageBytes(shape)), b(a.size());
    renderer.render(shape, 5, a.data());
    renderer.render(shape, 6, b.data());
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i] == b[i])
            continue;
        differing++;
        const size_t y = i / 160;
        EXPECT_LE(y >= 60 ? y - 60 : 60 - y, 12u) << "byte " << i << " changed outside the disc's rows";
    }
    EXPECT_GT(differing, 0u);
}

} // namespace
