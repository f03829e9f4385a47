// Demosaicing speed, measured in pairs so that a loaded machine slows both
// sides of a comparison alike: each repetition runs ours and then the other
// side (the order swapped every repetition) on the same buffers, and a
// figure is the median of the per-repetition ratios, printed with their
// spread (min - max, and the middle half).
//
//  - ratio: PvUtilityColorInterpolateThreads against OpenCV's bilinear
//    cvtColor, the driver's three layouts, 8 and 16 bits, a 5-megapixel and a
//    VGA frame, warm (one frame again and again) and cold (rotating through
//    frames that together exceed twice the last-level cache), one thread and
//    several (OpenCV given the same number).
//  - floor: the same conversion against memcpy-class code moving the same
//    bytes (read W x H elements, write 3 x W x H), one thread and several.
//  - borders: what the border rows and columns add per border pixel, against
//    the interior's cost per pixel.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PvApi.h"
#include "PvColorThreads.h"
#include "benchCompare.h"
#include "colorInterpolate.h"

#ifdef KORVANE_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using Clock = std::chrono::steady_clock;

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
        if (cold)  // twice the last-level cache, so each frame comes from memory
            count = std::max<std::size_t>(2, (2 * lastLevelCacheBytes()) / (in + out) + 1);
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
    // Bytes read plus bytes written per frame.
    double bytes() const { return 4.0 * w * h * element; }
};

// Building hundreds of megabytes of random frames per case would dominate
// the run, so the last set is kept (cases of one size, depth and warmth are
// registered next to each other).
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

tPvErr ours(const FrameSet &set, std::size_t i, Layout layout, unsigned threads)
{
    const tPvFrame &f = set.frames[i];
    std::uint8_t *base = const_cast<std::uint8_t *>(set.outputs[i].data());
    const std::size_t e = set.element, w = set.w, h = set.h;
    switch (layout) {
    case Layout::RGB1:
        return PvUtilityColorInterpolateThreads(&f, base, base + e, base + 2 * e, 2, 0, threads);
    case Layout::RGB2:
        return PvUtilityColorInterpolateThreads(&f, base, base + w * e, base + 2 * w * e, 0, 2 * w, threads);
    default:
        return PvUtilityColorInterpolateThreads(&f, base, base + w * h * e, base + 2 * w * h * e, 0, 0, threads);
    }
}

// A few threads that split a copy between them. Between tasks they spin
// for 50 us and then sleep, as the conversion pool does, so that neither
// side of a pair leaves threads spinning while the other runs.
class CopyTeam {
public:
    explicit CopyTeam(unsigned threads) : threads_(threads)
    {
        for (unsigned k = 1; k < threads; ++k)
            workers_.emplace_back([this, k] { loop(k); });
    }
    ~CopyTeam()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_.store(true);
            generation_.fetch_add(1);
        }
        wake_.notify_all();
        for (auto &t : workers_)
            t.join();
    }
    // Runs part(k, threads) for k = 0 .. threads - 1, part 0 here.
    void run(const std::function<void(unsigned, unsigned)> &part)
    {
        part_ = &part;
        pending_.store(threads_ - 1);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
        part(0, threads_);
        while (pending_.load(std::memory_order_acquire) != 0) {
        }
    }

private:
    void loop(unsigned k)
    {
        unsigned long seen = 0;
        for (;;) {
            const auto until = Clock::now() + std::chrono::microseconds(50);
            while (generation_.load(std::memory_order_acquire) == seen && Clock::now() < until) {
            }
            if (generation_.load(std::memory_order_acquire) == seen) {
                std::unique_lock<std::mutex> lock(mutex_);
                // Wait: for the next task (or the end); run() bumps the
                // generation under mutex_ and then notifies.
                wake_.wait(lock, [&] { return generation_.load() != seen; });
            }
            seen = generation_.load(std::memory_order_acquire);
            if (stop_.load())
                return;
            (*part_)(k, threads_);
            pending_.fetch_sub(1, std::memory_order_release);
        }
    }
    const unsigned threads_;
    std::vector<std::thread> workers_;
    const std::function<void(unsigned, unsigned)> *part_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<unsigned long> generation_{0};
    std::atomic<unsigned> pending_{0};
    std::atomic<bool> stop_{false};
};

// The floor: read the mosaic once, write it three times over the output.
// Fixed-size copies compile to plain vector moves (a variable-length memcpy
// may pick string instructions that are slow on some CPUs for these sizes).
void copyPart(const FrameSet &set, std::size_t i, unsigned k, unsigned parts)
{
    const std::size_t bytes = set.w * set.h * set.element;  // a multiple of 64 for the sizes used
    const std::size_t blocks = bytes / 64;
    const std::size_t b0 = blocks * k / parts, b1 = blocks * (k + 1) / parts;
    const std::uint8_t *in = set.inputs[i].data();
    std::uint8_t *out = const_cast<std::uint8_t *>(set.outputs[i].data());
    for (std::size_t b = b0; b < b1; ++b) {
        alignas(64) std::uint8_t block[64];
        std::memcpy(block, in + 64 * b, 64);
        std::memcpy(out + 64 * b, block, 64);
        std::memcpy(out + bytes + 64 * b, block, 64);
        std::memcpy(out + 2 * bytes + 64 * b, block, 64);
    }
    benchmark::DoNotOptimize(out);
}

struct PairedResult {
    std::vector<double> first, second, ratio;  // seconds per frame; first / second
};

double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    const double pos = q * (v.size() - 1);
    const std::size_t lo = static_cast<std::size_t>(pos);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - lo);
}

// Runs a and b alternately, `reps` times after a warm-up, each timing over
// enough frames for about `target` seconds; both advance one shared frame
// index, so on cold sets neither finds the other's frames in the cache.
PairedResult paired(const std::function<void(std::size_t)> &a, const std::function<void(std::size_t)> &b,
                    std::size_t frames, int reps, double target)
{
    std::size_t next = 0;
    auto timeOne = [&](const std::function<void(std::size_t)> &f, int k) {
        const auto t0 = Clock::now();
        for (int j = 0; j < k; ++j) {
            f(next);
            if (++next == frames)
                next = 0;
        }
        return std::chrono::duration<double>(Clock::now() - t0).count() / k;
    };
    const double probe = std::max(timeOne(a, 1), timeOne(b, 1));
    const int k = std::max(1, static_cast<int>(target / std::max(probe, 1e-7)));
    timeOne(a, k);
    timeOne(b, k);
    PairedResult r;
    for (int rep = 0; rep < reps; ++rep) {
        double ta, tb;
        if (rep % 2 == 0) {
            ta = timeOne(a, k);
            tb = timeOne(b, k);
        } else {
            tb = timeOne(b, k);
            ta = timeOne(a, k);
        }
        r.first.push_back(ta);
        r.second.push_back(tb);
        r.ratio.push_back(ta / tb);
    }
    return r;
}

constexpr int kReps = 41;
constexpr double kTarget = 1.5e-3;

std::string caseName(bool sixteen, const char *layout, std::size_t w, std::size_t h, bool cold, unsigned threads)
{
    std::string n = std::string(sixteen ? "bayer16_" : "bayer8_") + layout + "_" + std::to_string(w) + "x" +
                    std::to_string(h);
    if (cold)
        n += "_cold";
    n += "_" + std::to_string(threads) + (threads == 1 ? "thread" : "threads");
    return n;
}

void report(benchmark::State &state, const PairedResult &r, const char *heading, const std::string &name,
            const char *firstLabel, const char *secondLabel, double goal, const std::string &extra)
{
    const double med = quantile(r.ratio, 0.5);
    state.counters["ratio"] = med;
    state.counters["ratio_min"] = *std::min_element(r.ratio.begin(), r.ratio.end());
    state.counters["ratio_max"] = *std::max_element(r.ratio.begin(), r.ratio.end());
    state.counters["ratio_q1"] = quantile(r.ratio, 0.25);
    state.counters["ratio_q3"] = quantile(r.ratio, 0.75);
    state.counters[std::string(firstLabel) + "_ms"] = quantile(r.first, 0.5) * 1e3;
    state.counters[std::string(secondLabel) + "_ms"] = quantile(r.second, 0.5) * 1e3;
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s %s = %.2f  (%s; spread %.2f-%.2f, middle half %.2f-%.2f, %zu pairs; %s %.3f ms, %s %.3f ms%s)",
                  heading, name.c_str(), med, med <= goal ? "ok" : "MISSED", state.counters["ratio_min"].value,
                  state.counters["ratio_max"].value, quantile(r.ratio, 0.25), quantile(r.ratio, 0.75),
                  r.ratio.size(), firstLabel, quantile(r.first, 0.5) * 1e3, secondLabel,
                  quantile(r.second, 0.5) * 1e3, extra.c_str());
    kbench::addSummary(std::string(heading) == "ratio"
                           ? "Paired ratios, ours / OpenCV (median of per-repetition ratios; goal <= 0.80):"
                       : std::string(heading) == "floor"
                           ? "Floor: conversion time / memcpy-class copy of the same bytes, same run (goal <= 1.30):"
                           : "Borders: added cost per border pixel / cost per interior pixel (goal <= 1.00):",
                       line);
}

void runOne(benchmark::State &state, std::size_t w, std::size_t h, bool sixteen, Layout layout, bool cold,
            unsigned threads, const std::function<void(std::size_t)> &other, const char *heading,
            const char *otherLabel, double goal)
{
    FrameSet &set = *frameSet(w, h, sixteen, cold);
    bool failed = false;
    auto mine = [&](std::size_t i) {
        if (ours(set, i, layout, threads) != ePvErrSuccess)
            failed = true;
    };
    PairedResult r;
    for (auto _ : state)
        r = paired(mine, other, set.count(), kReps, kTarget);
    if (failed) {
        state.SkipWithError("PvUtilityColorInterpolateThreads failed");
        return;
    }
    std::string extra;
    if (std::string(heading) == "floor") {
        char b[128];
        std::snprintf(b, sizeof b, "; conversion %.1f GB/s, copy %.1f GB/s", set.bytes() / quantile(r.first, 0.5) / 1e9,
                      set.bytes() / quantile(r.second, 0.5) / 1e9);
        extra = b;
        state.counters["conversion_GBps"] = set.bytes() / quantile(r.first, 0.5) / 1e9;
        state.counters["copy_GBps"] = set.bytes() / quantile(r.second, 0.5) / 1e9;
    }
    report(state, r, heading, caseName(sixteen, layoutName(layout), w, h, cold, threads), "ours", otherLabel, goal,
           extra);
}

#ifdef KORVANE_HAVE_OPENCV
void versusOpencv(benchmark::State &state, std::size_t w, std::size_t h, bool sixteen, Layout layout, bool cold,
                  unsigned threads)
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
    bool reallocated = false;
    auto cvOne = [&](std::size_t i) {
        // Red at (0, 0) is OpenCV's BayerBG (it names the second row).
        cv::cvtColor(in[i], out[i], cv::COLOR_BayerBG2RGB);
        if (out[i].data != set.outputs[i].data())
            reallocated = true;
    };
    runOne(state, w, h, sixteen, layout, cold, threads, cvOne, "ratio", "opencv", 0.8);
    cv::setNumThreads(savedThreads);
    if (reallocated)
        state.SkipWithError("cvtColor reallocated its output");
}
#endif

void versusCopy(benchmark::State &state, std::size_t w, std::size_t h, bool sixteen, Layout layout, bool cold,
                unsigned threads)
{
    FrameSet &set = *frameSet(w, h, sixteen, cold);
    std::unique_ptr<CopyTeam> team(threads > 1 ? new CopyTeam(threads) : nullptr);
    auto copyOne = [&](std::size_t i) {
        if (!team) {
            copyPart(set, i, 0, 1);
            return;
        }
        const std::function<void(unsigned, unsigned)> part = [&](unsigned k, unsigned n) { copyPart(set, i, k, n); };
        team->run(part);
    };
    runOne(state, w, h, sixteen, layout, cold, threads, copyOne, "floor", "copy", 1.3);
}

// Border cost: the whole conversion against the interior alone, paired; the
// difference spread over the border pixels, per interior pixel's cost.
void borders(benchmark::State &state, std::size_t w, std::size_t h, bool sixteen, Layout layout)
{
    FrameSet &set = *frameSet(w, h, sixteen, false);
    const std::size_t e = set.element;
    std::uint8_t *base = set.outputs[0].data();
    pvcolor::Job job;
    void *planes[3];
    unsigned long pixelGap = 0, lineGap = 0;
    if (layout == Layout::RGB1) {
        planes[0] = base, planes[1] = base + e, planes[2] = base + 2 * e, pixelGap = 2;
    } else if (layout == Layout::RGB2) {
        planes[0] = base, planes[1] = base + w * e, planes[2] = base + 2 * w * e, lineGap = 2 * w;
    } else {
        planes[0] = base, planes[1] = base + w * h * e, planes[2] = base + 2 * w * h * e;
    }
    if (pvcolor::prepareJob(&set.frames[0], planes[0], planes[1], planes[2], pixelGap, lineGap, &job) !=
        ePvErrSuccess) {
        state.SkipWithError("prepareJob failed");
        return;
    }
    const pvcolor::Kernel kernel = pvcolor::activeKernel();
    auto whole = [&](std::size_t) { pvcolor::interpolateFastRows(job, 0, h, kernel, pvcolor::RowPart::Whole); };
    auto interior = [&](std::size_t) {
        pvcolor::interpolateFastRows(job, 0, h, kernel, pvcolor::RowPart::InteriorOnly);
    };
    PairedResult r;
    for (auto _ : state)
        r = paired(whole, interior, 1, 3 * kReps, kTarget);
    // Per repetition: (whole - interior) / border pixels over interior / interior pixels.
    const double borderPixels = 2.0 * w + 2.0 * (h - 2), interiorPixels = double(w - 2) * (h - 2);
    PairedResult perPixel;
    for (std::size_t i = 0; i < r.ratio.size(); ++i) {
        const double border = (r.first[i] - r.second[i]) / borderPixels;
        const double inner = r.second[i] / interiorPixels;
        perPixel.first.push_back(border);
        perPixel.second.push_back(inner);
        perPixel.ratio.push_back(border / inner);
    }
    char extra[160];
    std::snprintf(extra, sizeof extra, "; per pixel: border %.3f ns, interior %.3f ns; whole frame %.3f ms",
                  quantile(perPixel.first, 0.5) * 1e9, quantile(perPixel.second, 0.5) * 1e9,
                  quantile(r.first, 0.5) * 1e3);
    state.counters["border_ns"] = quantile(perPixel.first, 0.5) * 1e9;
    state.counters["interior_ns"] = quantile(perPixel.second, 0.5) * 1e9;
    PairedResult shown = r;
    shown.ratio = perPixel.ratio;
    report(state, shown, "borders", caseName(sixteen, layoutName(layout), w, h, false, 1), "whole", "interior", 1.0,
           extra);
}

void configure(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(1);
}

bool registerAll()
{
    const std::size_t sizes[][2] = {{2448, 2048}, {640, 480}};
    for (auto &s : sizes) {
        const std::size_t w = s[0], h = s[1];
        for (bool sixteen : {false, true})
            for (bool cold : {false, true})
                for (unsigned threads : {1u, manyThreads()})
                    for (Layout l : {Layout::RGB1, Layout::RGB2, Layout::RGB3}) {
                        const std::string key = caseName(sixteen, layoutName(l), w, h, cold, threads);
#ifdef KORVANE_HAVE_OPENCV
                        configure(benchmark::RegisterBenchmark(("demosaic_vs_opencv/" + key).c_str(), versusOpencv,
                                                               w, h, sixteen, l, cold, threads));
#endif
                        if (w >= 2448)
                            configure(benchmark::RegisterBenchmark(("demosaic_vs_copy/" + key).c_str(), versusCopy, w,
                                                                   h, sixteen, l, cold, threads));
                    }
    }
    // Borders: the driver's sizes, and a narrow frame where the border
    // columns are 3 % of the pixels, so their cost stands out of the noise.
    const std::size_t borderSizes[][2] = {{2448, 2048}, {640, 480}, {66, 2048}};
    for (auto &s : borderSizes)
        for (bool sixteen : {false, true})
            for (Layout l : {Layout::RGB1, Layout::RGB3}) {
                const std::string key = caseName(sixteen, layoutName(l), s[0], s[1], false, 1);
                configure(
                    benchmark::RegisterBenchmark(("demosaic_borders/" + key).c_str(), borders, s[0], s[1], sixteen, l));
            }
    return true;
}

const bool registered = registerAll();

}  // namespace
