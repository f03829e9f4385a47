// Splitting a frame over threads gives the one-thread bytes, also when
// several frame threads convert at once, and the automatic choice follows
// its rule.
#include "demosaicFixture.h"

#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

#include "PvColorThreads.h"
#include "colorInterpolate.h"

using namespace demosaic;

namespace {

// The layout's start offsets count elements while base is a byte pointer, hence the scaling: start
// 2 is byte 2 at 8 bits and byte 4 at 16. Each call initialises out afresh, so two runs with the
// same layout differ only in what the conversion wrote. The error code goes back unchecked for the
// caller to assert on.
tPvErr convertThreads(const tPvFrame &frame, bool sixteenBit, const Layout &l, unsigned long threads, Output *out)
{
    const std::size_t w = frame.Width, h = frame.Height;
    out->init(sixteenBit, layoutElements(l, w, h));
    auto *base = static_cast<std::uint8_t *>(out->base());
    const std::size_t element = sixteenBit ? 2 : 1;
    return PvUtilityColorInterpolateThreads(&frame, base + l.start[0] * element, base + l.start[1] * element,
                                            base + l.start[2] * element, l.pixelGap, l.lineGap, threads);
}

// Compares the whole stores, gaps between pixels included, so a block that writes outside its own
// pixels shows up as well as a wrong value. Testing both stores spares the caller from saying
// which depth was used.
bool sameBytes(const Output &a, const Output &b)
{
    return a.store == b.store && a.store8 == b.store8;
}

TEST(DemosaicThreads, AnyThreadCountGivesTheOneThreadBytes)
{
    struct Size {
        std::size_t w, h;
    };
    // Heights too small to split, blocks that do not divide the height, a
    // wide frame cut into many blocks, a tall narrow one.
    for (const Size &s : {Size{40, 3}, Size{40, 5}, Size{301, 203}, Size{2448, 67}, Size{37, 900}})
        for (bool sixteen : {false, true}) {
            // Seeding from the size (40 x 3 gives 120) repeats the same mosaic on every run, so a
            // failure can be reproduced.
            const Mosaic m = randomMosaic(s.w, s.h, sixteen, ePvBayerGRBG, static_cast<std::uint32_t>(s.w * s.h));
            FrameData fd;
            makeFrame(m, &fd);
            std::vector<Layout> layouts = driverLayouts(s.w, s.h);
            layouts.push_back(unusualLayouts(s.w, s.h)[0]);
            for (const Layout &l : layouts) {
                Output one;
                ASSERT_EQ(convertThreads(fd.frame, sixteen, l, 1, &one), ePvErrSuccess);
                // 64 and 1000 threads exceed the 3 or 5 rows of the smallest frames, and 1000 also
                // lies above the cap of 64 that AutomaticChoice checks.
                for (unsigned long threads : {0ul, 2ul, 3ul, 7ul, 64ul, 1000ul}) {
                    Output many;
                    ASSERT_EQ(convertThreads(fd.frame, sixteen, l, threads, &many), ePvErrSuccess);
                    EXPECT_TRUE(sameBytes(one, many))
                        << threads << " threads, " << l.name << " " << s.w << "x" << s.h;
                }
                // The maker's call is the one-thread call.
                Output plain;
                ASSERT_EQ(convert(fd.frame, sixteen, l, &plain), ePvErrSuccess);
                EXPECT_TRUE(sameBytes(one, plain)) << l.name;
            }
        }
}

// All the calls share one output filled with 0x5a, and the final count must still find that value
// in all 12288 bytes: a refusal has to come before any block is written.
TEST(DemosaicThreads, RefusalsAreThoseOfTheOneThreadCall)
{
    FrameData fd;
    makeFrame(randomMosaic(64, 64, false, 0, 5), &fd);
    std::vector<std::uint8_t> out(3 * 64 * 64, 0x5a);
    // The spoiled frames are copies, so fd.frame stays valid for the null plane case, where the
    // plane alone must cause the refusal.
    tPvFrame mono = fd.frame;
    mono.Format = ePvFmtMono8;
    EXPECT_EQ(PvUtilityColorInterpolateThreads(&mono, &out[0], &out[1], &out[2], 2, 0, 4), ePvErrBadParameter);
    tPvFrame small = fd.frame;
    // 4095 bytes, one short of the 4096 that 64 x 64 pixels need at 8 bits.
    small.ImageBufferSize = 64 * 64 - 1;
    EXPECT_EQ(PvUtilityColorInterpolateThreads(&small, &out[0], &out[1], &out[2], 2, 0, 4), ePvErrBufferTooSmall);
    EXPECT_EQ(PvUtilityColorInterpolateThreads(nullptr, &out[0], &out[1], &out[2], 2, 0, 4), ePvErrBadParameter);
    EXPECT_EQ(PvUtilityColorInterpolateThreads(&fd.frame, nullptr, &out[1], &out[2], 2, 0, 4), ePvErrBadParameter);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0x5a), static_cast<std::ptrdiff_t>(out.size()));
}

// Counts the CPUs the calling thread may run on, which can be fewer than the machine has, for
// instance in a container or under taskset.
unsigned affinityCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    return static_cast<unsigned>(CPU_COUNT(&set));
}

TEST(DemosaicThreads, AutomaticChoice)
{
    tPvFrame f{};
    f.Format = ePvFmtBayer8;
    f.Width = 999;
    f.Height = 1000;  // just below a megapixel
    EXPECT_EQ(PvUtilityColorThreadsFor(&f, PV_COLOR_THREADS_AUTO), 1ul);
    f.Width = 1000;
    const unsigned cores = affinityCores();
    // One core gives 1, six give 6 and 32 give 8.
    const unsigned long expected = cores < 2 ? 1 : std::min(cores, 8u);
    EXPECT_EQ(PvUtilityColorThreadsFor(&f, PV_COLOR_THREADS_AUTO), expected) << cores << " cores";
    // An explicit count is taken as asked, up to 64, also for small frames.
    f.Width = f.Height = 8;
    EXPECT_EQ(PvUtilityColorThreadsFor(&f, 1), 1ul);
    EXPECT_EQ(PvUtilityColorThreadsFor(&f, 5), 5ul);
    EXPECT_EQ(PvUtilityColorThreadsFor(&f, 500), 64ul);
}

// Narrows the calling thread to one CPU and expects the choice to follow, though 2448 x 2048 is
// about five megapixels and so far above the size limit.
TEST(DemosaicThreads, AutomaticChoiceOnOneCoreIsOneThread)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first CPU from the saved mask, since CPU 0 need not be among those allowed and
    // setting a mask without an allowed CPU fails.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    tPvFrame f{};
    f.Width = 2448;
    f.Height = 2048;
    // EXPECT rather than ASSERT, so that a failure still reaches the restore below; otherwise
    // later tests in this thread, and threads it starts, would keep the single CPU.
    EXPECT_EQ(PvUtilityColorThreadsFor(&f, PV_COLOR_THREADS_AUTO), 1ul);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

// Several cameras' frame threads converting at once share one pool: each
// gets its own frame's values.
TEST(DemosaicThreads, ConcurrentFramesGetTheirOwnValues)
{
    const std::size_t w = 200, h = 120;
    constexpr int kCallers = 4;
    std::vector<FrameData> frames(kCallers);
    std::vector<Output> expected(kCallers);
    const Layout l = driverLayouts(w, h)[0];
    for (int i = 0; i < kCallers; ++i) {
        // Callers differ in depth, pattern and seed, so a block converted from another caller's
        // frame would not match.
        makeFrame(randomMosaic(w, h, i % 2 == 1, static_cast<unsigned long>(i), 100 + i), &frames[i]);
        // The references are finished before any caller starts; from then on the threads only read
        // frames and expected.
        ASSERT_EQ(convertThreads(frames[i].frame, i % 2 == 1, l, 1, &expected[i]), ePvErrSuccess);
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                Output out;
                // Callers ask for 3, 4, 5 and 6 threads, so differently split frames overlap in
                // the pool.
                if (convertThreads(frames[i].frame, i % 2 == 1, l, 3 + i, &out) != ePvErrSuccess ||
                    !sameBytes(out, expected[i]))
                    ++mismatches;
            }
        });
    for (auto &t : callers)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
