// Splitting a frame over threads gives the single-threaded values, also when
// several frame threads convert at once.
#include "demosaicFixture.h"

#include <atomic>
#include <thread>
#include <vector>

#include "colorInterpolate.h"

using namespace demosaic;

namespace {

struct ThreadGuard {
    unsigned saved = pvcolor::threadCount();
    ~ThreadGuard() { pvcolor::setThreadCount(saved); }
};

TEST(DemosaicThreads, OneThreadByDefaultAndCountClamped)
{
    ThreadGuard guard;
    EXPECT_EQ(pvcolor::threadCount(), 1u);
    pvcolor::setThreadCount(0);
    EXPECT_EQ(pvcolor::threadCount(), 1u);
    pvcolor::setThreadCount(100000);
    EXPECT_EQ(pvcolor::threadCount(), 64u);
}

TEST(DemosaicThreads, SplitRowsEqualOneThread)
{
    ThreadGuard guard;
    struct Size {
        std::size_t w, h;
    };
    // Heights around the block split: too few rows to split, uneven blocks.
    for (const Size &s : {Size{40, 31}, Size{40, 32}, Size{301, 203}, Size{2448, 67}})
        for (bool sixteen : {false, true}) {
            const Mosaic m = randomMosaic(s.w, s.h, sixteen, ePvBayerGRBG, static_cast<std::uint32_t>(s.w * s.h));
            FrameData fd;
            makeFrame(m, &fd);
            for (const Layout &l : driverLayouts(s.w, s.h)) {
                pvcolor::setThreadCount(1);
                Output one;
                ASSERT_EQ(convert(fd.frame, sixteen, l, &one), ePvErrSuccess);
                for (unsigned threads : {2u, 3u, 7u}) {
                    pvcolor::setThreadCount(threads);
                    Output many;
                    ASSERT_EQ(convert(fd.frame, sixteen, l, &many), ePvErrSuccess);
                    EXPECT_TRUE(one.store == many.store && one.store8 == many.store8)
                        << threads << " threads, " << l.name << " " << s.w << "x" << s.h;
                }
            }
        }
}

// Several cameras' frame threads converting at once share one pool: each
// gets its own frame's values, whether it got the pool or ran alone.
TEST(DemosaicThreads, ConcurrentFramesGetTheirOwnValues)
{
    ThreadGuard guard;
    const std::size_t w = 200, h = 120;
    constexpr int kCallers = 4;
    std::vector<FrameData> frames(kCallers);
    std::vector<Output> expected(kCallers);
    const Layout l = driverLayouts(w, h)[0];
    pvcolor::setThreadCount(1);
    for (int i = 0; i < kCallers; ++i) {
        makeFrame(randomMosaic(w, h, i % 2 == 1, static_cast<unsigned long>(i), 100 + i), &frames[i]);
        ASSERT_EQ(convert(frames[i].frame, i % 2 == 1, l, &expected[i]), ePvErrSuccess);
    }
    pvcolor::setThreadCount(3);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                Output out;
                if (convert(frames[i].frame, i % 2 == 1, l, &out) != ePvErrSuccess ||
                    out.store != expected[i].store || out.store8 != expected[i].store8)
                    ++mismatches;
            }
        });
    for (auto &t : callers)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
