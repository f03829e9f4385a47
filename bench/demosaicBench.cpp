// Demosaicing speed: PvUtilityColorInterpolate in the driver's three layouts,
// 8 and 16 bits, a 5-megapixel and a VGA frame, warm (one frame again and
// again) and cold (rotating through frames that together exceed the
// last-level cache), one thread and several; OpenCV's bilinear cvtColor on
// the same input when the build has it; and a memory-traffic floor (read the
// mosaic, write three times as many elements).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PvApi.h"
#include "benchCompare.h"
#include "colorInterpolate.h"

#ifdef KORVANE_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

enum class Layout { RGB1, RGB2, RGB3 };

const char *layoutName(Layout l)
{
    return l == Layout::RGB1 ? "rgb1" : l == Layout::RGB2 ? "rgb2" : "rgb3";
}

std::size_t lastLevelCacheBytes()
{
#ifdef _SC_LEVEL3_CACHE_SIZE
    const long l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
    if (l3 > 0)
        return static_cast<std::size_t>(l3);
#endif
    return std::size_t(64) << 20;  // unknown: assume a large one
}

unsigned manyThreads()
{
    const unsigned hw = std::max(2u, std::thread::hardware_concurrency());
    return std::min(hw, 8u);
}

// Frames of one size and depth, with output buffers, touched before timing.
struct FrameSet {
    std::size_t w, h, element;
    std::vector<std::vector<std::uint8_t>> inputs;
    std::vector<std::vector<std::uint8_t>> outputs;
    std::vector<tPvFrame> frames;

    FrameSet(std::size_t width, std::size_t height, bool sixteenBit, bool cold) : w(width), h(height)
    {
        element = sixteenBit ? 2 : 1;
        const std::size_t in = w * h * element, out = 3 * in;
        std::size_t count = 1;
        if (cold) {
            // Twice the last-level cache, so each frame comes from memory.
            count = std::max<std::size_t>(2, (2 * lastLevelCacheBytes()) / (in + out) + 1);
        }
        std::mt19937 gen(12345);
        const std::uint32_t mask = sixteenBit ? 0x0fff : 0xff;  // a 12-bit camera in 16-bit words
        for (std::size_t i = 0; i < count; ++i) {
            inputs.emplace_back(in);
            if (sixteenBit) {
                auto *p = reinterpret_cast<std::uint16_t *>(inputs.back().data());
                for (std::size_t k = 0; k < w * h; ++k)
                    p[k] = static_cast<std::uint16_t>(gen() & mask);
            } else {
                for (auto &b : inputs.back())
                    b = static_cast<std::uint8_t>(gen() & mask);
            }
            outputs.emplace_back(out, 0);  // touched: no page faults while timing
            tPvFrame f{};
            f.ImageBuffer = inputs.back().data();
            f.ImageBufferSize = static_cast<unsigned long>(in);
            f.ImageSize = f.ImageBufferSize;
            f.Width = w;
            f.Height = h;
            f.Format = sixteenBit ? ePvFmtBayer16 : ePvFmtBayer8;
            f.BitDepth = sixteenBit ? 12 : 8;
            f.BayerPattern = ePvBayerRGGB;
            frames.push_back(f);
        }
    }
    std::size_t count() const { return frames.size(); }
};

// Google Benchmark calls each case once per repetition and more to size the
// runs; building hundreds of megabytes of random frames each time would
// dominate the run, so the last set is kept (one at a time, to bound memory;
// cases of one size and depth are registered next to each other).
std::shared_ptr<FrameSet> frameSet(std::size_t w, std::size_t h, bool sixteenBit, bool cold)
{
    static std::shared_ptr<FrameSet> last;
    static bool lastSixteen = false, lastCold = false;
    if (!last || last->w != w || last->h != h || lastSixteen != sixteenBit || lastCold != cold) {
        last.reset();
        last = std::make_shared<FrameSet>(w, h, sixteenBit, cold);
        lastSixteen = sixteenBit;
        lastCold = cold;
    }
    return last;
}

void setBytes(benchmark::State &state, const FrameSet &set)
{
    // Bytes read plus bytes written per frame.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(4 * set.w * set.h * set.element));
}

void ours(benchmark::State &state, std::size_t w, std::size_t h, bool sixteen, Layout layout, bool cold,
          unsigned threads, pvcolor::Kernel kernel)
{
    const pvcolor::Kernel savedKernel = pvcolor::activeKernel();
    if (!pvcolor::setKernel(kernel)) {
        state.SkipWithError("kernel not available on this CPU");
        return;
    }
    FrameSet &set = *frameSet(w, h, sixteen, cold);
    const unsigned savedThreads = pvcolor::threadCount();
    pvcolor::setThreadCount(threads);
    std::size_t i = 0;
    for (auto _ : state) {
        const tPvFrame &f = set.frames[i];
        std::uint8_t *base = set.outputs[i].data();
        const std::size_t e = set.element;
        tPvErr status;
        switch (layout) {
        case Layout::RGB1:
            status = PvUtilityColorInterpolate(&f, base, base + e, base + 2 * e, 2, 0);
            break;
        case Layout::RGB2:
            status = PvUtilityColorInterpolate(&f, base, base + w * e, base + 2 * w * e, 0, 2 * w);
            break;
        default:
            status = PvUtilityColorInterpolate(&f, base, base + w * h * e, base + 2 * w * h * e, 0, 0);
            break;
        }
        if (status != ePvErrSuccess) {
            state.SkipWithError("PvUtilityColorInterpolate failed");
            break;
        }
        benchmark::DoNotOptimize(base);
        benchmark::ClobberMemory();
        if (++i == set.count())
            i = 0;
    }
    state.SetLabel(pvcolor::kernelName(pvcolor::activeKernel()));
    pvcolor::setThreadCount(savedThreads);
    pvcolor::setKernel(savedKernel);
    setBytes(state, set);
}

#ifdef KORVANE_HAVE_OPENCV
void opencv(benchmark::State &state, std::size_t w, std::size_t h, bool sixteen, bool cold, unsigned threads)
{
    FrameSet &set = *frameSet(w, h, sixteen, cold);
    const int savedThreads = cv::getNumThreads();
    cv::setNumThreads(static_cast<int>(threads));
    const int inType = sixteen ? CV_16UC1 : CV_8UC1, outType = sixteen ? CV_16UC3 : CV_8UC3;
    std::vector<cv::Mat> in, out;
    for (std::size_t k = 0; k < set.count(); ++k) {
        in.emplace_back(static_cast<int>(h), static_cast<int>(w), inType, set.inputs[k].data());
        out.emplace_back(static_cast<int>(h), static_cast<int>(w), outType, set.outputs[k].data());
    }
    std::size_t i = 0;
    for (auto _ : state) {
        // Red at (0, 0) is OpenCV's BayerBG (it names the second row).
        cv::cvtColor(in[i], out[i], cv::COLOR_BayerBG2RGB);
        benchmark::DoNotOptimize(out[i].data);
        benchmark::ClobberMemory();
        if (++i == set.count())
            i = 0;
    }
    if (out[0].data != set.outputs[0].data())
        state.SkipWithError("cvtColor reallocated its output");
    cv::setNumThreads(savedThreads);
    setBytes(state, set);
}
#endif

// The memory-traffic floor: read W x H elements once, write 3 x W x H.
// Fixed-size copies compile to plain vector moves (a variable-length memcpy
// may pick string instructions that are slow on some CPUs for these sizes).
void traffic(benchmark::State &state, std::size_t w, std::size_t h, bool sixteen, bool cold)
{
    FrameSet &set = *frameSet(w, h, sixteen, cold);
    const std::size_t bytes = w * h * set.element;  // a multiple of 64 for the sizes used
    std::size_t i = 0;
    for (auto _ : state) {
        const std::uint8_t *in = set.inputs[i].data();
        std::uint8_t *out = set.outputs[i].data();
        for (std::size_t k = 0; k + 64 <= bytes; k += 64) {
            alignas(64) std::uint8_t block[64];
            std::memcpy(block, in + k, 64);
            std::memcpy(out + k, block, 64);
            std::memcpy(out + bytes + k, block, 64);
            std::memcpy(out + 2 * bytes + k, block, 64);
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        if (++i == set.count())
            i = 0;
    }
    setBytes(state, set);
}

std::string caseName(bool sixteen, const char *layout, std::size_t w, std::size_t h, bool cold, unsigned threads)
{
    std::string n = std::string(sixteen ? "bayer16_" : "bayer8_") + layout + "_" + std::to_string(w) + "x" +
                    std::to_string(h);
    if (cold)
        n += "_cold";
    n += "_" + std::to_string(threads) + (threads == 1 ? "thread" : "threads");
    return n;
}

benchmark::internal::Benchmark *configure(benchmark::internal::Benchmark *b, std::size_t w)
{
    kbench::withSpread(b)->Unit(benchmark::kMillisecond)->UseRealTime();
    if (w * 4 < 2448)
        b->MinTime(0.1);
    else
        b->MinTime(0.3);
    return b;
}

bool registerAll()
{
    const std::size_t sizes[][2] = {{2448, 2048}, {640, 480}};
    for (auto &s : sizes) {
        const std::size_t w = s[0], h = s[1];
        for (bool sixteen : {false, true})
            for (bool cold : {false, true}) {
                for (unsigned threads : {1u, manyThreads()}) {
                    for (Layout l : {Layout::RGB1, Layout::RGB2, Layout::RGB3}) {
                        const std::string name = "demosaic/" + caseName(sixteen, layoutName(l), w, h, cold, threads);
                        configure(benchmark::RegisterBenchmark(name.c_str(), ours, w, h, sixteen, l, cold, threads,
                                                               pvcolor::activeKernel()),
                                  w);
                    }
#ifdef KORVANE_HAVE_OPENCV
                    const std::string cvName = "opencv/" + caseName(sixteen, "rgb", w, h, cold, threads);
                    configure(benchmark::RegisterBenchmark(cvName.c_str(), opencv, w, h, sixteen, cold, threads), w);
                    for (Layout l : {Layout::RGB1, Layout::RGB2, Layout::RGB3}) {
                        const std::string key = caseName(sixteen, layoutName(l), w, h, cold, threads);
                        kbench::compare(key, "demosaic/" + key, cvName);
                    }
#endif
                }
                // The fallback for CPUs without AVX2, for reference.
                if (!cold && pvcolor::activeKernel() != pvcolor::Kernel::Portable)
                    for (Layout l : {Layout::RGB1, Layout::RGB3}) {
                        const std::string name =
                            "demosaic_portable/" + caseName(sixteen, layoutName(l), w, h, cold, 1);
                        configure(benchmark::RegisterBenchmark(name.c_str(), ours, w, h, sixteen, l, cold, 1u,
                                                               pvcolor::Kernel::Portable),
                                  w);
                    }
                const std::string t = "traffic/" + caseName(sixteen, "read1_write3", w, h, cold, 1);
                configure(benchmark::RegisterBenchmark(t.c_str(), traffic, w, h, sixteen, cold), w);
            }
    }
    return true;
}

const bool registered = registerAll();

}  // namespace
