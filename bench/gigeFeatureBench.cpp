// Listing a GigE Vision camera's own features: the first list of a freshly
// opened connection (walking its GenICam tree, then every feature's type,
// access, range and entries) on an aravis fake camera whose description
// has 500 generated features of every kind besides the tests' extras, and
// a second list on the same connection. The goal is at most 100 ms for the
// first. Run alone and as root:
//   korvane-bench --benchmark_filter=^gige_feature
// NETWORK SAFETY: the cases first move the process into a private network
// namespace (unshare(CLONE_NEWNET), as `unshare -n`) holding only lo with
// 127.0.0.2, where the fake camera runs; without root they do nothing.
#include "benchCompare.h"
#include "benchFakeCamera.h"
#include "featureFakeXml.h"

#include "PvBackend.h"
#include "cameraBackend.h"

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

namespace {

const char *const cameraAddress = "127.0.0.2";
constexpr int generatedFeatures = 500;

class FeatureBench {
public:
    static FeatureBench &instance()
    {
        static FeatureBench *b = new FeatureBench; // never destroyed: the backend outlives the cases
        return *b;
    }
    const std::string &ready() const { return why_; }
    unsigned long address() const
    {
        in_addr a{};
        inet_pton(AF_INET, cameraAddress, &a);
        return a.s_addr;
    }

private:
    FeatureBench() { why_ = setUp(); }
    std::string setUp()
    {
        return kbench::startFakeCamera({"gige_feature", cameraAddress, "6101", [] {
                                            return gigenet::writeFeatureFakeXml(
                                                kbench::gigeTestFile("korvaneFakeCamera.xml"),
                                                kbench::gigeTestFile("featureFakeExtras.xml"), generatedFeatures);
                                        }});
    }
    std::string why_;
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void listCase(benchmark::State &state)
{
    FeatureBench &bench = FeatureBench::instance();
    if (!bench.ready().empty()) {
        state.SkipWithError(bench.ready().c_str());
        return;
    }
    double again = 0;
    std::size_t listed = 0;
    for (auto _ : state) {
        // Opening is the connection's cost, not the list's: outside the time.
        std::unique_ptr<pvapi::CameraDevice> device;
        if (pvapi::activeBackend().openByAddress(bench.address(), ePvAccessMaster, &device) != ePvErrSuccess ||
            !device->features()) {
            state.SkipWithError("cannot open the fake camera");
            return;
        }
        std::vector<pvapi::FeatureInfo> features;
        auto t0 = std::chrono::steady_clock::now();
        tPvErr e = device->features()->list(&features);
        auto t1 = std::chrono::steady_clock::now();
        tPvErr second = device->features()->list(&features);
        auto t2 = std::chrono::steady_clock::now();
        device->close();
        if (e != ePvErrSuccess || second != ePvErrSuccess || features.size() < std::size_t(generatedFeatures)) {
            state.SkipWithError("the list failed or missed features");
            return;
        }
        state.SetIterationTime(seconds(t1 - t0));
        again = seconds(t2 - t1);
        listed = features.size();
    }
    state.counters["features"] = double(listed);
    state.counters["second_list_ms"] = again * 1e3;
}

const bool registered = [] {
    kbench::withSpread(benchmark::RegisterBenchmark("gige_feature_list_500", listCase))
        ->UseManualTime()
        ->Iterations(10)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
