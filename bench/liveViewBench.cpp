// What the live view costs: per frame with one client watching (the frame handed over,
// shown, encoded and sent over loopback), against tiffSave writing the same frame; and the
// driver's frame rate from a camera sending as fast as it can while ten clients that never
// read are connected, against none.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include <ADDriver.h>
#include <NDArrayConsumer.h>
#include <asynPortDriver.h>
#include <khostPort.h>

#include "PvSim.h"
#include "benchCompare.h"
#include "korvane.h"
#include "liveView.h"
#include "pluginFixture.h"
#include "stalledStreamClient.h"
#include "tiffWriter.h"

namespace {

struct Frame {
    const char *name;
    NDColorMode_t mode;
    size_t width, height;
};
const Frame frames[] = {{"rgb1_5MP", NDColorModeRGB1, 2448, 2048}, {"mono8_640x480", NDColorModeMono, 640, 480}};

// A scene-like pattern, so the JPEG is of a realistic size.
uint32_t pattern(size_t x, size_t y, size_t c)
{
    // Integer division gives flat 8 x 8 blocks, the c term shifts each colour by 90, and the xor
    // adds fine texture. For x = 9, y = 17, c = 1: 13 + 14 + 90 + ((9 ^ 17) & 15 = 8) = 125. The
    // mask wraps the sum into 8 bits.
    return static_cast<uint32_t>((x / 8 * 13 + y / 8 * 7 + c * 90 + ((x ^ y) & 15)) & 255);
}

// One stream client that reads everything, counting the pictures.
class StreamReader {
public:
    // The request runs on its own thread because Get returns only when the stream ends. The thread
    // starts in the constructor body, when the members it uses already exist.
    explicit StreamReader(int port)
    {
        thread_ = std::thread([this, port] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(30, 0);
            c.Get("/stream.mjpg", [this](const char *data, size_t n) {
                // The boundary may be split over reads: count it on the joined tail.
                tail_.append(data, n);
                size_t at = 0, found;
                // The marker is 14 characters long, which is where the 14s below come from. One
                // read may hold several markers, so the search goes on behind each one found.
                while ((found = tail_.find("--korvaneframe", at)) != std::string::npos) {
                    std::lock_guard<std::mutex> g(m_);
                    pictures_++;
                    cv_.notify_all();
                    at = found + 14;
                }
                // Keeps at most the last 14 bytes, enough for a marker cut off by the end of a
                // read, so the tail stays small. Taking the larger offset drops a marker already
                // counted: with 100 bytes and a marker at 80, at is 94 and not 86, so 6 bytes stay
                // and nothing is counted twice.
                tail_.erase(0, std::max(at, tail_.size() > 14 ? tail_.size() - 14 : 0));
                // Returning false makes httplib end the request, so done_ takes effect when the
                // next data arrives.
                return !done_;
            });
        });
    }
    ~StreamReader()
    {
        // Must be set before the join, or the callback would go on asking for data and the join
        // would wait on an open stream.
        done_ = true;
        thread_.join();
    }
    bool waitFor(long n)
    {
        std::unique_lock<std::mutex> g(m_);
        // The count only grows and is compared with a total, so a picture that came before this
        // call still satisfies it. False means 30 s passed without reaching n.
        return cv_.wait_for(g, std::chrono::seconds(30), [&] { return pictures_ >= n; });
    }
    long pictures()
    {
        std::lock_guard<std::mutex> g(m_);
        return pictures_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    long pictures_ = 0;
    std::string tail_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

void viewCost(benchmark::State &state, const Frame &f)
{
    static int n = 0;
    // The library may call this function several times to settle the iteration count, and each
    // call builds a new driver, so each gets its own port name.
    const std::string port = "BENCHLV" + std::to_string(n++);
    TestArrayDriver driver(port.c_str());
    kplugins::LiveViewOptions options;
    options.port = port;
    // Port 0 lets the system choose a free one; boundPort() below tells the reader which.
    options.httpPort = 0;
    std::string error;
    auto view = kplugins::LiveView::start(options, &error);
    if (!view) {
        state.SkipWithError(error.c_str());
        return;
    }
    NDArray *image = makeImage(driver.pNDArrayPool, f.mode, NDUInt8, f.width, f.height, pattern);
    {
        StreamReader reader(view->boundPort());
        while (view->counts().streamClients == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Pictures may have arrived before the timing starts, so the target counts on from here:
        // with 1 already seen, the first pass waits for 2.
        long want = reader.pictures();
        for (auto _ : state) {
            // One frame at a time, until the client has it: the whole cost of one frame.
            image->reserve();
            driver.deliver(image);
            if (!reader.waitFor(++want)) {
                state.SkipWithError("the client got no picture for 30 s");
                break;
            }
        }
    }
    view->stop();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void tiffCost(benchmark::State &state, const Frame &f)
{
    TestArrayDriver driver("BENCHTIFF");
    NDArray *image = makeImage(driver.pNDArrayPool, f.mode, NDUInt8, f.width, f.height, pattern);
    // A writable array, because mkdtemp puts the chosen name over the X characters.
    char dir[] = "/tmp/korvaneBenchTiffXXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string path = std::string(dir) + "/frame.tif";
    std::string error;
    for (auto _ : state) {
        if (!kplugins::writeTiff(image, path, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        // Removing the file is not timed. It makes each pass create a new file, and leaves the
        // directory empty for rmdir.
        state.PauseTiming();
        unlink(path.c_str());
        state.ResumeTiming();
    }
    image->release();
    rmdir(dir);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_liveView_oneClient_rgb1_5MP(benchmark::State &s) { viewCost(s, frames[0]); }
void BM_tiffSave_write_rgb1_5MP(benchmark::State &s) { tiffCost(s, frames[0]); }
void BM_liveView_oneClient_mono8_640x480(benchmark::State &s) { viewCost(s, frames[1]); }
void BM_tiffSave_write_mono8_640x480(benchmark::State &s) { tiffCost(s, frames[1]); }
// Real time, since the encoding and sending need not run on the benchmark's own thread, whose CPU
// time would miss them.
BENCHMARK(BM_liveView_oneClient_rgb1_5MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_tiffSave_write_rgb1_5MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_liveView_oneClient_mono8_640x480)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_tiffSave_write_mono8_640x480)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

const bool registered = [] {
    kbench::compare("liveview_vs_tiffsave_rgb1_5MP", "BM_liveView_oneClient_rgb1_5MP", "BM_tiffSave_write_rgb1_5MP");
    kbench::compare("liveview_vs_tiffsave_mono8_640x480", "BM_liveView_oneClient_mono8_640x480",
                    "BM_tiffSave_write_mono8_640x480");
    return true;
}();

// Takes a copy, so sorting leaves the caller's order alone. Five values give the one at index 2;
// an even number gives the upper of the middle two, and none gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The frames/s the driver delivers to its plug-ins over a window of wall time.
double window(std::atomic<long> &frames, double seconds)
{
    const long start = frames;
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long got = frames - start;
    // Divides by the time measured, as a sleep can overrun: 200 frames in 0.41 s are 488 frames/s,
    // not the 500 that 0.4 s would give.
    return got / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_liveView_stalledClients_bayer8_1MP_rgb1(benchmark::State &state)
{
    const char *port = "BENCHLVSTALL";
    std::string error;
    if (pvsim::addCamera(4200, "127.0.0.42",
                         "sensor=Bayer bits=8 width=1024 height=1024 format=Bayer8 pattern=scene fast=1", &error) != 0 ||
        korvaneConfig(port, "4200", 0, 0, 0, 0, 8) != 0) {
        state.SkipWithError(("camera: " + error).c_str());
        return;
    }
    std::atomic<long> frames{0};
    // The callback refers to frames, which is declared first and so outlives the subscription.
    auto counter = khost::subscribeArrays(port, [&frames](NDArray *) { frames++; });
    kplugins::LiveViewOptions options;
    options.port = port;
    options.httpPort = 0;
    auto view = kplugins::LiveView::start(options, &error);
    if (!view || !counter) {
        state.SkipWithError(error.c_str());
        return;
    }
    khost::portWriteInt32(port, "KV_BAYER_CONVERT", 1);
    khost::portWriteInt32(port, "IMAGE_MODE", ADImageContinuous);
    khost::portWriteInt32(port, "ACQUIRE", 1);
    std::vector<double> none, stalled;
    unsigned long long skipped = 0;
    for (auto _ : state) {
        // Windows without and with clients alternate, so a slow drift of the machine touches both
        // medians alike.
        for (int round = 0; round < 5; round++) {
            none.push_back(window(frames, 0.4));
            std::vector<int> fds;
            for (int i = 0; i < 10; i++)
                fds.push_back(stalledStreamClient(view->boundPort()));
            // Gives the clients about 5 s to be counted, so the window does not begin while they
            // are still connecting.
            for (int i = 0; i < 5000 && view->counts().streamClients < 10; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // streamSkipped is a running total, so only its growth during the stalled window is
            // added.
            const unsigned long long before = view->counts().streamSkipped;
            stalled.push_back(window(frames, 0.4));
            skipped += view->counts().streamSkipped - before;
            for (int fd : fds)
                if (fd >= 0)
                    close(fd);
            // Until the view has let them go.
            for (int i = 0; i < 10000 && view->counts().streamClients > 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    khost::portWriteInt32(port, "ACQUIRE", 0);
    view->stop();
    const double a = median(none), b = median(stalled);
    state.counters["fps_none"] = a;
    state.counters["fps_ten_stalled"] = b;
    char line[300];
    std::snprintf(line, sizeof line,
                  "driver frame rate, 1024 x 1024 Bayer8 fast=1 camera to RGB1: %.0f frames/s with no view client, "
                  "%.0f with ten that never read = %.3f (goal >= 0.98); %llu pictures not sent to them",
                  a, b, a > 0 ? b / a : 0, skipped);
    kbench::addSummary("Live view (median of 5 windows of 0.4 s each way):", line);
}
// One iteration, because the camera and port names are fixed and the loop body already takes its
// own five rounds, about 5 x 2 x 0.4 = 4 s of windows.
BENCHMARK(BM_liveView_stalledClients_bayer8_1MP_rgb1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

}  // namespace
