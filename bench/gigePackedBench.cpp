// Packed 12-bit pixels on a link that is the limit: frames per second the
// driver delivers from an aravis fake camera streaming Mono12p, against the
// same camera streaming Mono12 (16 bits a pixel on the wire, as Mono16),
// 2048 x 2048 at the fake's fastest rate, chosen by the driver's own
// KV_PACKED_PIXELS. Run alone and as root:
//   korvane-bench --benchmark_filter=^gige_packed
// NETWORK SAFETY: the cases first move the process into a private network
// namespace (unshare(CLONE_NEWNET), as `unshare -n`) holding only lo with
// 127.0.0.2, where the fake camera runs; without root they do nothing.
#include "benchCompare.h"
#include "benchFakeCamera.h"
#include "packedFakeXml.h"

#include "PvBackend.h"
#include "korvane.h"

#include <NDArray.h>
#include <NDArrayConsumer.h>
#include <khostPort.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

const char *const cameraAddress = "127.0.0.2";
const char *const benchPort = "GIGEPACKED";
constexpr double warmUpSeconds = 1.0;
constexpr double measureSeconds = 3.0;

class PackedBench {
public:
    static PackedBench &instance()
    {
        static PackedBench *b = new PackedBench; // never destroyed: the driver's exit hooks run late
        return *b;
    }
    const std::string &ready() const { return why_; }
    double framesPerSecond(bool packed);

private:
    PackedBench() { why_ = setUp(); }
    std::string setUp();
    std::string why_;
};

std::string PackedBench::setUp()
{
    std::string why = kbench::startFakeCamera(
        {"gige_packed", cameraAddress, "6101",
         [] { return gigenet::writePackedFakeXml(kbench::gigeTestFile("korvaneFakeCamera.xml"), false); }});
    if (!why.empty())
        return why;
    if (korvaneConfig(benchPort, cameraAddress, 0, 0, 0, 0, 16) != 0 || khost::portIsConnected(benchPort) != 1)
        return "the driver did not connect";
    return "";
}

double PackedBench::framesPerSecond(bool packed)
{
    khost::portWriteInt32(benchPort, "KV_PACKED_PIXELS", packed ? 1 : 0);
    khost::portWriteInt32(benchPort, "DATA_TYPE", NDUInt16);
    khost::portWriteInt32(benchPort, "COLOR_MODE", NDColorModeMono);
    khost::portWriteInt32(benchPort, "SIZE_X", 2048);
    khost::portWriteInt32(benchPort, "SIZE_Y", 2048);
    khost::portWriteFloat64(benchPort, "ACQ_PERIOD", 0.001); // faster than the link carries
    khost::portWriteInt32(benchPort, "IMAGE_MODE", ADImageContinuous);
    std::atomic<long> frames{0}, bits{0};
    auto sub = khost::subscribeArrays(benchPort, [&](NDArray *a) {
        frames++;
        bits = a->bitsPerElement;
    });
    khost::portWriteInt32(benchPort, "ACQUIRE", 1);
    std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds));
    const long start = frames.load();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(measureSeconds));
    const long n = frames.load() - start;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    khost::portWriteInt32(benchPort, "ACQUIRE", 0);
    sub.reset();
    if (bits.load() != 12)
        return 0; // not the 12-bit frames this compares
    return n / elapsed;
}

void packedCase(benchmark::State &state, bool packed)
{
    PackedBench &bench = PackedBench::instance();
    if (!bench.ready().empty()) {
        state.SkipWithError(bench.ready().c_str());
        return;
    }
    double fps = 0;
    for (auto _ : state) {
        fps = bench.framesPerSecond(packed);
        if (fps <= 0) {
            state.SkipWithError("no 12-bit frames");
            return;
        }
        state.SetIterationTime(1.0 / fps);
    }
    state.counters["fps"] = fps;
}

const bool registered = [] {
    const std::string packed = "gige_packed/driver_mono12p_2048x2048", wide = "gige_packed/driver_mono12_2048x2048";
    for (bool p : {true, false})
        kbench::withSpread(benchmark::RegisterBenchmark((p ? packed : wide).c_str(), packedCase, p))
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    // Time per frame of 16-bit over 12-bit packed: the packed frame rate over the unpacked one.
    kbench::compare("gige_packed_fps_mono12p_over_mono12_2048x2048", wide, packed);
    return true;
}();

} // namespace
