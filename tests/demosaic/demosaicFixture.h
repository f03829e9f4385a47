// Runs PvUtilityColorInterpolate into a guarded buffer and reads the colour
// planes back, checking that nothing outside each colour's positions changed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "PvApi.h"

namespace demosaic {

// Where the three colours go, in elements from the buffer start.
struct Layout {
    std::string name;
    std::size_t start[3];
    unsigned long pixelGap;
    unsigned long lineGap;
};

// The driver's three layouts for a W x H frame.
inline std::vector<Layout> driverLayouts(std::size_t w, std::size_t h)
{
    return {
        {"RGB1", {0, 1, 2}, 2, 0},
        {"RGB2", {0, w, 2 * w}, 0, static_cast<unsigned long>(2 * w)},
        {"RGB3", {0, w * h, 2 * w * h}, 0, 0},
    };
}

// Layouts the driver does not use: wider gaps, a plane alone with padding.
inline std::vector<Layout> unusualLayouts(std::size_t w, std::size_t h)
{
    const std::size_t ps = 5, ls = w * ps + 7;
    return {
        {"gaps4_line7", {0, 2, 4}, 4, 7},
        {"separate_padded_planes", {0, ls * h + 3, 2 * (ls * h + 3) + 1}, 0, 11},
        {"reversed_bgr", {3, 2, 1}, 3, 1},
    };
}

struct Mosaic {
    std::size_t w = 0;
    std::size_t h = 0;
    bool sixteenBit = false;
    unsigned long pattern = ePvBayerRGGB;
    std::vector<std::uint16_t> values;  // w * h, row-major

    std::uint16_t &at(std::size_t x, std::size_t y) { return values[y * w + x]; }
};

inline Mosaic makeMosaic(std::size_t w, std::size_t h, bool sixteenBit, unsigned long pattern)
{
    Mosaic m;
    m.w = w;
    m.h = h;
    m.sixteenBit = sixteenBit;
    m.pattern = pattern;
    m.values.assign(w * h, 0);
    return m;
}

// maxValue 0: the depth's whole range.
inline Mosaic randomMosaic(std::size_t w, std::size_t h, bool sixteenBit, unsigned long pattern,
                           std::uint32_t seed, std::uint32_t maxValue = 0)
{
    Mosaic m = makeMosaic(w, h, sixteenBit, pattern);
    std::mt19937 gen(seed);
    const std::uint32_t max = maxValue ? maxValue : sixteenBit ? 0xffff : 0xff;
    // Mostly uniform values, with runs of extremes where sums overflow narrow types.
    for (auto &v : m.values) {
        const std::uint32_t r = gen();
        v = static_cast<std::uint16_t>((r >> 28) == 0 ? max : (r >> 28) == 1 ? 0 : (r & max));
    }
    return m;
}

// Colour planes read back, as W x H values per colour.
struct Planes {
    std::vector<unsigned> c[3];

    unsigned at(int colour, std::size_t w, std::size_t x, std::size_t y) const
    {
        return c[colour][y * w + x];
    }
};

constexpr std::size_t kGuard = 64;

// A frame over the mosaic's bytes plus a buffer of exactly that many bytes.
struct FrameData {
    std::vector<std::uint8_t> bytes;
    tPvFrame frame{};
};

inline void makeFrame(const Mosaic &m, FrameData *fd)
{
    const std::size_t element = m.sixteenBit ? 2 : 1;
    // uint16_t storage keeps 16-bit input aligned.
    fd->bytes.assign(m.values.size() * element + 2, 0);
    for (std::size_t i = 0; i < m.values.size(); ++i) {
        if (m.sixteenBit) {
            const std::uint16_t v = m.values[i];
            std::memcpy(&fd->bytes[i * 2], &v, 2);
        } else {
            fd->bytes[i] = static_cast<std::uint8_t>(m.values[i]);
        }
    }
    fd->frame = tPvFrame{};
    fd->frame.ImageBuffer = fd->bytes.data();
    fd->frame.ImageBufferSize = static_cast<unsigned long>(m.values.size() * element);
    fd->frame.ImageSize = fd->frame.ImageBufferSize;
    fd->frame.Width = m.w;
    fd->frame.Height = m.h;
    fd->frame.Format = m.sixteenBit ? ePvFmtBayer16 : ePvFmtBayer8;
    fd->frame.BitDepth = m.sixteenBit ? 16 : 8;
    fd->frame.BayerPattern = static_cast<tPvBayerPattern>(m.pattern);
}

// Output buffer with guards, filled with a sentinel that no test mosaic
// produces everywhere.
struct Output {
    std::vector<std::uint16_t> store;  // elements (uint8 elements use the low bytes view)
    std::vector<std::uint8_t> store8;
    bool sixteenBit = false;
    std::size_t elements = 0;

    static constexpr std::uint16_t kSentinel16 = 0xa5c3;
    static constexpr std::uint8_t kSentinel8 = 0xa5;

    void init(bool sixteen, std::size_t n)
    {
        sixteenBit = sixteen;
        elements = n;
        if (sixteen)
            store.assign(n + 2 * kGuard, kSentinel16);
        else
            store8.assign(n + 2 * kGuard, kSentinel8);
    }
    void *base() { return sixteenBit ? static_cast<void *>(&store[kGuard]) : static_cast<void *>(&store8[kGuard]); }
    // Element i, where i may reach into the guards (i from -kGuard).
    unsigned get(std::ptrdiff_t i) const
    {
        return sixteenBit ? store[kGuard + i] : store8[kGuard + i];
    }
    unsigned sentinel() const { return sixteenBit ? kSentinel16 : kSentinel8; }
};

inline std::size_t layoutElements(const Layout &l, std::size_t w, std::size_t h)
{
    if (w == 0 || h == 0)
        return *std::max_element(l.start, l.start + 3) + 1;
    const std::size_t ps = l.pixelGap + 1, ls = w * ps + l.lineGap;
    return *std::max_element(l.start, l.start + 3) + (h - 1) * ls + (w - 1) * ps + 1;
}

inline std::size_t positionOf(const Layout &l, int colour, std::size_t w, std::size_t x, std::size_t y)
{
    const std::size_t ps = l.pixelGap + 1, ls = w * ps + l.lineGap;
    return l.start[colour] + y * ls + x * ps;
}

// Converts the frame into the layout, the buffer filled with the sentinel.
inline tPvErr convert(const tPvFrame &frame, bool sixteenBit, const Layout &l, Output *out)
{
    const std::size_t w = frame.Width, h = frame.Height;
    out->init(sixteenBit, layoutElements(l, w, h));
    auto *base = static_cast<std::uint8_t *>(out->base());
    const std::size_t element = sixteenBit ? 2 : 1;
    return PvUtilityColorInterpolate(&frame, base + l.start[0] * element, base + l.start[1] * element,
                                     base + l.start[2] * element, l.pixelGap, l.lineGap);
}

// Reads the planes back; a test failure when anything outside the colours'
// W x H positions (gaps, guards) changed.
inline Planes readPlanes(const Output &out, const Layout &l, std::size_t w, std::size_t h)
{
    Planes p;
    std::vector<bool> owned(out.elements, false);
    for (int c = 0; c < 3; ++c) {
        p.c[c].resize(w * h);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t i = positionOf(l, c, w, x, y);
                owned[i] = true;
                p.c[c][y * w + x] = out.get(static_cast<std::ptrdiff_t>(i));
            }
    }
    std::size_t stray = 0;
    for (std::ptrdiff_t i = -static_cast<std::ptrdiff_t>(kGuard);
         i < static_cast<std::ptrdiff_t>(out.elements + kGuard); ++i) {
        const bool inside = i >= 0 && i < static_cast<std::ptrdiff_t>(out.elements);
        if ((!inside || !owned[i]) && out.get(i) != out.sentinel())
            ++stray;
    }
    EXPECT_EQ(stray, 0u) << "elements written outside the colour positions (layout " << l.name << ")";
    return p;
}

// Convenience: convert a mosaic into a layout, expect success, return planes.
inline Planes convertMosaic(const Mosaic &m, const Layout &l)
{
    FrameData fd;
    makeFrame(m, &fd);
    Output out;
    EXPECT_EQ(convert(fd.frame, m.sixteenBit, l, &out), ePvErrSuccess) << l.name;
    return readPlanes(out, l, m.w, m.h);
}

}  // namespace demosaic
