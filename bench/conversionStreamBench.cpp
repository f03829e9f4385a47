// End to end: a simulated 5-megapixel Bayer8 camera sending as fast as
// buffers are queued (fast=1), through korvaneConfig and the driver's frame
// path, converted to RGB1 with KV_CONVERT_THREADS automatic and 1, against
// the same camera delivering its raw mosaic. Frames per second are counted
// by a plug-in; the three settings take turns in short windows so that load
// from elsewhere falls on all of them, and each figure is the median over
// the windows.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <NDArray.h>
#include <NDArrayConsumer.h>
#include <asynPortDriver.h>
#include <khostPort.h>

#include "PvColorThreads.h"
#include "PvSim.h"
#include "benchCompare.h"
#include "korvane.h"

namespace {

using Clock = std::chrono::steady_clock;

const unsigned long kCameraId = 4200;
const char *kPort = "BENCHCONV";
const unsigned kWidth = 2448, kHeight = 2048;

struct Counter {
    std::mutex m;
    std::condition_variable cv;
    long frames = 0;
    long colour = 0;
};

unsigned usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? unsigned(CPU_COUNT(&set)) : 0u;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Frames per second over one window, after the setting has settled.
double window(Counter &c, double seconds, double *colourShare)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    long f0, c0;
    {
        std::lock_guard<std::mutex> g(c.m);
        f0 = c.frames;
        c0 = c.colour;
    }
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    long f1, c1;
    {
        std::lock_guard<std::mutex> g(c.m);
        f1 = c.frames;
        c1 = c.colour;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    *colourShare = f1 > f0 ? double(c1 - c0) / double(f1 - f0) : 0;
    return double(f1 - f0) / elapsed;
}

void BM_conversionStream_bayer8_5MP_rgb1(benchmark::State &state)
{
    std::string error;
    if (pvsim::addCamera(kCameraId, "10.9.1.100",
                         "sensor=Bayer bits=8 width=2448 height=2048 format=Bayer8 pattern=scene fast=1",
                         &error) != 0) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (korvaneConfig(kPort, std::to_string(kCameraId).c_str(), 0, 0, 0, 0, 4) != 0) {
        state.SkipWithError("korvaneConfig failed");
        return;
    }
    auto counter = std::make_shared<Counter>();
    Counter *c = counter.get();
    auto sub = khost::subscribeArrays(kPort, [c](NDArray *a) {
        std::lock_guard<std::mutex> g(c->m);
        c->frames++;
        if (a->ndims == 3)
            c->colour++;
    });
    // What the automatic setting picks for this frame with no other frame
    // converting, as in the stream; asked before it starts, since a frame
    // still converting would halve the answer.
    tPvFrame probe{};
    probe.Width = kWidth;
    probe.Height = kHeight;
    const unsigned long autoThreads = PvUtilityColorThreadsFor(&probe, PV_COLOR_THREADS_AUTO);
    khost::portWriteInt32(kPort, "IMAGE_MODE", ADImageContinuous);
    khost::portWriteInt32(kPort, "ACQUIRE", 1);

    struct Setting {
        const char *name;
        int bayerConvert;
        int threads;
        std::vector<double> fps;
        double colourShare = 0;
    };
    std::vector<Setting> settings = {{"raw", 0, 1, {}}, {"rgb1_1thread", 1, 1, {}}, {"rgb1_auto", 1, 0, {}}};
    const int rounds = 7;
    for (auto _ : state)
        for (int r = 0; r < rounds; ++r)
            for (Setting &s : settings) {
                khost::portWriteInt32(kPort, "KV_BAYER_CONVERT", s.bayerConvert);
                khost::portWriteInt32(kPort, "KV_CONVERT_THREADS", s.threads);
                double share = 0;
                s.fps.push_back(window(*c, 0.25, &share));
                s.colourShare = share;
            }
    khost::portWriteInt32(kPort, "ACQUIRE", 0);

    const double raw = median(settings[0].fps), one = median(settings[1].fps), automatic = median(settings[2].fps);
    state.counters["raw_fps"] = raw;
    state.counters["one_thread_fps"] = one;
    state.counters["auto_fps"] = automatic;
    state.counters["auto_threads"] = double(autoThreads);
    const char *heading = "Stream, 2448 x 2048 Bayer8 fast=1 camera through the driver (median of 7 windows of 0.25 s):";
    char line[400];
    std::snprintf(line, sizeof line, "stream raw (the camera's own rate, no conversion) = %.0f frames/s", raw);
    kbench::addSummary(heading, line);
    std::snprintf(line, sizeof line,
                  "stream rgb1 KV_CONVERT_THREADS=1 = %.0f frames/s (%.2f of raw; RGB share %.2f)", one,
                  raw > 0 ? one / raw : 0, settings[1].colourShare);
    kbench::addSummary(heading, line);
    std::snprintf(line, sizeof line,
                  "stream rgb1 KV_CONVERT_THREADS=0 (automatic: %lu threads on %u usable cores) = %.0f frames/s "
                  "(%.2f of raw, %.2f x one thread; RGB share %.2f)",
                  autoThreads, usableCores(), automatic, raw > 0 ? automatic / raw : 0,
                  one > 0 ? automatic / one : 0, settings[2].colourShare);
    kbench::addSummary(heading, line);
}

BENCHMARK(BM_conversionStream_bayer8_5MP_rgb1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

}  // namespace
