// The fast kernels against the scalar reference on random mosaics: every
// pattern, depth and layout (also ones the driver never uses), sizes around
// the vector widths, gaps and guards compared byte for byte.
#include "demosaicFixture.h"

#include <vector>

#include "colorInterpolate.h"

using namespace demosaic;

namespace {

// Converts each mosaic with the reference kernel and again with every fast kernel the machine can
// run, then requires both output buffers to be identical, gaps and guards included. convertWith
// selects a kernel and runs one conversion into a fresh buffer, and expectSameBuffers reports how
// far two results differ. The selected kernel is state shared between tests, so each test first
// creates a KernelGuard that puts the earlier one back. Random mosaics come from fixed starting
// seeds, so a failing case recurs with the same data on the next run.
struct Size {
    std::size_t w, h;
};

// Around the vector lengths (16 and 32 elements plus two border columns),
// odd and even, plus a driver-sized row and a tall strip; heights of 6 and
// more also have rows whose vectors write the border columns (from 128
// elements for 16 bits, 256 for 8).
const Size kSizes[] = {{1, 1},  {1, 6},   {6, 1},   {2, 2},    {3, 3},    {4, 5},   {17, 4},  {18, 3},
                       {18, 6}, {19, 5},  {33, 4},  {34, 3},   {34, 7},   {35, 6},  {36, 2},  {63, 3},
                       {64, 8}, {66, 5},  {67, 9},  {97, 3},   {130, 7},  {2448, 4}, {2448, 8}, {3001, 3},
                       {3001, 6}, {5, 301}, {255, 6}, {256, 6}, {257, 7}, {128, 6}, {129, 7}};

// Reads the active kernel when constructed, so it has to be created before the first setKernel
// call of a test. The destructor restores that kernel on every way out of the scope.
struct KernelGuard {
    pvcolor::Kernel saved = pvcolor::activeKernel();
    ~KernelGuard() { pvcolor::setKernel(saved); }
};

// The kernels to compare with the reference, which is left out because it is the baseline. On a
// machine without AVX2 the list holds just Portable, and the comparisons pass without having
// exercised the AVX2 code.
std::vector<pvcolor::Kernel> fastKernels()
{
    std::vector<pvcolor::Kernel> kernels{pvcolor::Kernel::Portable};
    if (pvcolor::kernelAvailable(pvcolor::Kernel::Avx2))
        kernels.push_back(pvcolor::Kernel::Avx2);
    return kernels;
}

// Leaves the chosen kernel active for the caller. The buffer is filled with the sentinel before
// each conversion, so a position that one kernel fails to write shows up as a difference instead
// of keeping an earlier result. A failed conversion is recorded, but the output is still returned.
Output convertWith(pvcolor::Kernel kernel, const FrameData &fd, bool sixteen, const Layout &l)
{
    EXPECT_TRUE(pvcolor::setKernel(kernel));
    Output out;
    EXPECT_EQ(convert(fd.frame, sixteen, l, &out), ePvErrSuccess);
    return out;
}

// Both outputs must come from the same layout, size and depth, because the range is taken from the
// expected one alone. Differences are counted and reported once per buffer, so a broken kernel
// doesn't flood the log with one failure per element.
void expectSameBuffers(const Output &expected, const Output &actual, const std::string &what)
{
    const std::size_t n = expected.elements + 2 * kGuard;
    std::size_t first = n, count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Shifts the index so that the front guard is negative: with a guard of 64, i = 0 is
        // element -64 and i = 64 is the first output element. The failure message uses the same
        // numbering.
        const std::ptrdiff_t e = static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(kGuard);
        if (expected.get(e) != actual.get(e)) {
            if (first == n)
                first = i;
            ++count;
        }
    }
    EXPECT_EQ(count, 0u) << what << ": first difference at element "
                         << static_cast<std::ptrdiff_t>(first) - static_cast<std::ptrdiff_t>(kGuard);
}

TEST(DemosaicFastPath, MatchesReferenceForEveryPatternLayoutDepthAndSize)
{
    KernelGuard guard;
    std::uint32_t seed = 1;
    for (const Size &s : kSizes)
        for (bool sixteen : {false, true})
            for (unsigned long pattern = 0; pattern < 4; ++pattern) {
                // The seed advances with every combination of size, depth and pattern, while all
                // layouts and kernels of one combination share the same mosaic.
                const Mosaic m = randomMosaic(s.w, s.h, sixteen, pattern, seed++);
                FrameData fd;
                makeFrame(m, &fd);
                std::vector<Layout> layouts = driverLayouts(s.w, s.h);
                for (const Layout &l : unusualLayouts(s.w, s.h))
                    layouts.push_back(l);
                for (const Layout &l : layouts) {
                    const Output reference = convertWith(pvcolor::Kernel::Reference, fd, sixteen, l);
                    // Called only for its check that nothing outside the colour positions changed.
                    // As the fast outputs must equal this one in the gaps and guards too, one
                    // check covers them all.
                    readPlanes(reference, l, s.w, s.h);  // gaps and guards untouched
                    for (pvcolor::Kernel k : fastKernels()) {
                        const Output fast = convertWith(k, fd, sixteen, l);
                        expectSameBuffers(reference, fast,
                                          std::string(pvcolor::kernelName(k)) + " " + l.name + " " +
                                              std::to_string(s.w) + "x" + std::to_string(s.h) +
                                              (sixteen ? " 16 bit" : " 8 bit") + " pattern " +
                                              std::to_string(pattern));
                    }
                }
            }
}

// The kernels pick where a row's aligned stores begin from the output
// address, so every offset within 32 bytes takes another path through the
// first vectors of a row.
TEST(DemosaicFastPath, MatchesReferenceAtEveryOutputOffset)
{
    KernelGuard guard;
    const Size sizes[] = {{70, 6}, {300, 7}};
    std::uint32_t seed = 900;
    for (const Size &s : sizes)
        for (bool sixteen : {false, true}) {
            const Mosaic m = randomMosaic(s.w, s.h, sixteen, 0, seed++);
            FrameData fd;
            makeFrame(m, &fd);
            // k counts elements, not bytes. With 8 bits the start moves through byte offsets 0 to
            // 31; with 16 bits it moves through 0 to 62 in steps of 2, which meets each even
            // offset within 32 bytes twice.
            for (std::size_t k = 0; k < 32; ++k) {
                const std::size_t n = s.w * s.h;
                // The driver's three layouts, shifted by k elements. For 70 x 6, n is 420, so the
                // RGB3 planes start at k, k + 420 and k + 840. convert() sizes the buffer from the
                // largest start, so the shifted planes still fit before the guard.
                const std::vector<Layout> layouts = {
                    {"RGB1", {k, k + 1, k + 2}, 2, 0},
                    {"RGB2", {k, k + s.w, k + 2 * s.w}, 0, static_cast<unsigned long>(2 * s.w)},
                    {"RGB3", {k, k + n, k + 2 * n}, 0, 0},
                };
                for (const Layout &l : layouts) {
                    const Output reference = convertWith(pvcolor::Kernel::Reference, fd, sixteen, l);
                    for (pvcolor::Kernel kernel : fastKernels())
                        expectSameBuffers(reference, convertWith(kernel, fd, sixteen, l),
                                          std::string(pvcolor::kernelName(kernel)) + " " + l.name + " " +
                                              std::to_string(s.w) + "x" + std::to_string(s.h) + " offset " +
                                              std::to_string(k) + (sixteen ? " 16 bit" : " 8 bit"));
                }
            }
        }
}

// 16-bit frames from cameras of up to 14 bits take plain sums in the AVX2
// kernel, which would overflow on larger samples; one such sample anywhere a
// row's arithmetic reads (first, middle and last rows, first and last
// columns) must send the rows around it to the corrected averages.
TEST(DemosaicFastPath, MatchesReferenceForCameraDepthsIn16Bits)
{
    KernelGuard guard;
    const Size sizes[] = {{17, 4}, {34, 7}, {70, 6}, {300, 7}, {2448, 8}};
    struct Depth {
        const char *name;
        std::uint32_t max;
    };
    // 14 bits is the largest depth at which four samples still add up within 16 bits: 4 * 0x3fff
    // is 65532. The maxima must be of the form 2^n - 1, because randomMosaic uses them as a bit
    // mask.
    const Depth depths[] = {{"10 bit", 0x3ff}, {"12 bit", 0xfff}, {"14 bit", 0x3fff}};
    struct Stray {
        const char *name;
        std::size_t (*x)(std::size_t w);
        std::size_t (*y)(std::size_t h);
    };
    // Positions are functions of the size, so one table serves every frame: for 17 x 4, "middle"
    // is column 9 of row 2, and "last row, column 0" is in row 3. Null functions mean that no
    // sample is replaced.
    const Stray strays[] = {
        {"none", nullptr, nullptr},
        {"first row", [](std::size_t w) { return w / 2; }, [](std::size_t) -> std::size_t { return 0; }},
        {"row 1, last column", [](std::size_t w) { return w - 1; }, [](std::size_t) -> std::size_t { return 1; }},
        {"middle", [](std::size_t w) { return w / 2 + 1; }, [](std::size_t h) { return h / 2; }},
        {"last row, column 0", [](std::size_t) -> std::size_t { return 0; }, [](std::size_t h) { return h - 1; }},
    };
    std::uint32_t seed = 700;
    for (const Size &s : sizes)
        for (const Depth &d : depths)
            for (const Stray &stray : strays)
                for (unsigned long pattern = 0; pattern < 4; ++pattern) {
                    // makeFrame sets BitDepth to 16 whatever the maximum is, so the smaller range
                    // shows only in the samples and not in the frame's description.
                    Mosaic m = randomMosaic(s.w, s.h, true, pattern, seed++, d.max);
                    if (stray.x)
                        m.at(stray.x(s.w), stray.y(s.h)) = 0xffff;
                    FrameData fd;
                    makeFrame(m, &fd);
                    for (const Layout &l : driverLayouts(s.w, s.h)) {
                        const Output reference = convertWith(pvcolor::Kernel::Reference, fd, true, l);
                        for (pvcolor::Kernel k : fastKernels())
                            expectSameBuffers(reference, convertWith(k, fd, true, l),
                                              std::string(d.name) + ", stray sample: " + stray.name + " " +
                                                  pvcolor::kernelName(k) + " " + l.name + " " +
                                                  std::to_string(s.w) + "x" + std::to_string(s.h) + " pattern " +
                                                  std::to_string(pattern));
                    }
                }
}

// Values chosen where the widening-free averages could go wrong: all
// extremes, and alternating 0 / max so every pair drops a half.
TEST(DemosaicFastPath, MatchesReferenceOnExtremeMosaics)
{
    KernelGuard guard;
    const std::size_t w = 70, h = 6;
    for (bool sixteen : {false, true}) {
        const unsigned max = sixteen ? 0xffff : 0xff;
        // The fills take the maximum as an argument because lambdas that capture nothing are
        // needed to convert to plain function pointers. In "odd values", x * 7 + y * 3 is odd
        // exactly when x + y is, so with 8 bits it gives a checkerboard of 255 and 253. "rows"
        // pairs 1 with 254, whose sum of 255 is odd and leaves a half when averaged.
        const std::vector<std::pair<const char *, unsigned (*)(std::size_t, std::size_t, unsigned)>> fills = {
            {"all max", [](std::size_t, std::size_t, unsigned mx) { return mx; }},
            {"checker", [](std::size_t x, std::size_t y, unsigned mx) { return (x + y) & 1 ? mx : 0u; }},
            {"columns", [](std::size_t x, std::size_t, unsigned mx) { return x & 1 ? mx : 1u; }},
            {"rows", [](std::size_t, std::size_t y, unsigned mx) { return y & 1 ? mx - 1 : 1u; }},
            {"odd values", [](std::size_t x, std::size_t y, unsigned mx) { return (x * 7 + y * 3) % 2 ? mx : mx - 2; }},
        };
        for (const auto &fill : fills)
            for (unsigned long pattern = 0; pattern < 4; ++pattern) {
                Mosaic m = makeMosaic(w, h, sixteen, pattern);
                for (std::size_t y = 0; y < h; ++y)
                    for (std::size_t x = 0; x < w; ++x)
                        m.at(x, y) = static_cast<std::uint16_t>(fill.second(x, y, max));
                FrameData fd;
                makeFrame(m, &fd);
                for (const Layout &l : driverLayouts(w, h)) {
                    const Output reference = convertWith(pvcolor::Kernel::Reference, fd, sixteen, l);
                    for (pvcolor::Kernel k : fastKernels())
                        expectSameBuffers(reference, convertWith(k, fd, sixteen, l),
                                          std::string(fill.first) + " " + pvcolor::kernelName(k) + " " + l.name);
                }
            }
    }
}

// Portable is selected first so that the kernel in force is known when AVX2 is refused. Where AVX2
// is available the refusal can't be provoked, and only the first half is checked.
TEST(DemosaicFastPath, KernelSelection)
{
    KernelGuard guard;
    EXPECT_TRUE(pvcolor::setKernel(pvcolor::Kernel::Portable));
    EXPECT_EQ(pvcolor::activeKernel(), pvcolor::Kernel::Portable);
    if (!pvcolor::kernelAvailable(pvcolor::Kernel::Avx2)) {
        EXPECT_FALSE(pvcolor::setKernel(pvcolor::Kernel::Avx2));
        EXPECT_EQ(pvcolor::activeKernel(), pvcolor::Kernel::Portable) << "a refused kernel changes nothing";
    }
}

}  // namespace
