// GigE Vision frame rate: frames per second the driver delivers from an
// aravis fake camera on the GigE backend, against aravis's own
// arv-camera-test-0.8 on the same camera, size and rate, in the same run;
// with the CPU time each spends per frame. Run alone and as root:
//   korvane-bench --benchmark_filter=^gige
// NETWORK SAFETY: the cases first move the process into a private network
// namespace (unshare(CLONE_NEWNET), as `unshare -n`) holding only lo with
// 127.0.0.2, where the fake camera runs; without root they do nothing.
#include "benchCompare.h"
#include "privateNetwork.h"

#include "PvBackend.h"
#include "korvane.h"

#include <NDArray.h>
#include <NDArrayConsumer.h>
#include <khostPort.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const char *const cameraAddress = "127.0.0.2";
const char *const benchPort = "GIGEBENCH";
constexpr double warmUpSeconds = 0.5;
constexpr double measureSeconds = 2.0;
constexpr int driverSlots = 16;

struct Measurement {
    double fps = 0;
    double cpuPerFrame = 0; // seconds
};

double cpuSeconds(const rusage &r)
{
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

// The tests' description, found from this source file's place in the tree.
std::string fakeXml()
{
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../tests/gige/korvaneFakeCamera.xml";
}

bool filterIsGigeOnly()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0'))
        if (arg.rfind("--benchmark_filter=", 0) == 0) {
            std::string f = arg.substr(19);
            return f.rfind("^gige", 0) == 0 || f.rfind("gige", 0) == 0;
        }
    return false;
}

class Bench {
public:
    static Bench &instance()
    {
        static Bench *b = new Bench; // never destroyed: the driver's exit hooks run late
        return *b;
    }
    // Empty when the cases can run, else why not.
    const std::string &ready() { return why_; }

    Measurement driver(int width, int height);
    Measurement aravis(int width, int height);

private:
    Bench() { why_ = setUp(); }
    std::string setUp();
    bool connectDriver();

    std::string why_;
    pid_t fake_ = -1;
    korvane *driver_ = nullptr;
};

std::string Bench::setUp()
{
    if (!filterIsGigeOnly())
        return "run alone: korvane-bench --benchmark_filter=^gige";
    if (!pvapi::gigeBackendBuilt())
        return "built without aravis";
    std::string why = gigenet::enterPrivateNetwork(2);
    if (!why.empty())
        return why;
    fake_ = gigenet::startFakeCamera("arv-fake-gv-camera-0.8", cameraAddress, "6001", fakeXml());
    std::string error;
    if (pvapi::selectBackend("gige", {cameraAddress}, &error) != 0)
        return error;
    // Wait: until discovery sees the fake (a round at a time), at most 20 s.
    for (int round = 0; round < 40; round++) {
        std::string table;
        if (pvapi::gigeCameraList(&table, &error) == 0 && table.find(cameraAddress) != std::string::npos)
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return "the fake camera did not come up";
}

bool Bench::connectDriver()
{
    if (!driver_) {
        if (korvaneConfig(benchPort, cameraAddress, 0, 0, 0, 0, driverSlots) != 0)
            return false;
        driver_ = dynamic_cast<korvane *>(findAsynPortDriver(benchPort));
    } else if (khost::portIsConnected(benchPort) != 1) {
        khost::portConnect(benchPort);
    }
    return driver_ && khost::portIsConnected(benchPort) == 1;
}

Measurement Bench::driver(int width, int height)
{
    Measurement m;
    if (!connectDriver())
        return m;
    khost::portWriteInt32(benchPort, "SIZE_X", width);
    khost::portWriteInt32(benchPort, "SIZE_Y", height);
    khost::portWriteFloat64(benchPort, "ACQ_PERIOD", 0.001); // the fake's fastest
    khost::portWriteInt32(benchPort, "IMAGE_MODE", ADImageContinuous);
    std::atomic<long> frames{0};
    auto sub = khost::subscribeArrays(benchPort, [&](NDArray *) { frames++; });
    khost::portWriteInt32(benchPort, "ACQUIRE", 1);
    std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    long start = frames.load();
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(measureSeconds));
    long n = frames.load() - start;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &after);
    khost::portWriteInt32(benchPort, "ACQUIRE", 0);
    sub.reset();
    if (n > 0) {
        m.fps = n / elapsed;
        m.cpuPerFrame = (cpuSeconds(after) - cpuSeconds(before)) / n;
    }
    return m;
}

Measurement Bench::aravis(int width, int height)
{
    Measurement m;
    // The camera has one controller: the driver lets go meanwhile.
    if (driver_ && khost::portIsConnected(benchPort) == 1)
        khost::portDisconnect(benchPort);
    // Its output is block-buffered into a file: read once it has ended.
    char path[] = "/tmp/korvane-gige-bench-XXXXXX";
    int file = mkstemp(path);
    if (file < 0)
        return m;
    unlink(path);
    std::string w = std::to_string(width), h = std::to_string(height);
    pid_t child = fork();
    if (child == 0) {
        dup2(file, 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 2);
        execlp("arv-camera-test-0.8", "arv-camera-test-0.8", "-n", cameraAddress, "-f", "1000", "-w", w.c_str(),
               "-h", h.c_str(), (char *)nullptr);
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(1.0 + warmUpSeconds + measureSeconds));
    kill(child, SIGINT);
    rusage usage{};
    int status = 0;
    wait4(child, &status, 0, &usage);
    lseek(file, 0, SEEK_SET);
    FILE *lines = fdopen(file, "r");
    // One "N frames/s" line a second; the first is the start-up.
    char line[256];
    double sum = 0;
    int seconds = 0, seen = 0;
    long completed = 0;
    while (fgets(line, sizeof line, lines)) {
        double fps = 0;
        if (std::strstr(line, "frames/s") && std::sscanf(line, "%lf", &fps) == 1 && seen++ > 0) {
            sum += fps;
            seconds++;
        }
        std::sscanf(line, "n_completed_buffers = %ld", &completed);
    }
    fclose(lines);
    if (seconds > 0 && completed > 0) {
        m.fps = sum / seconds;
        m.cpuPerFrame = cpuSeconds(usage) / completed; // its whole run, set-up included
    }
    return m;
}

void gigeCase(benchmark::State &state, bool throughDriver)
{
    Bench &bench = Bench::instance();
    if (!bench.ready().empty()) {
        state.SkipWithError(bench.ready().c_str());
        return;
    }
    const int width = int(state.range(0)), height = int(state.range(1));
    double fps = 0, cpu = 0;
    for (auto _ : state) {
        Measurement m = throughDriver ? bench.driver(width, height) : bench.aravis(width, height);
        if (m.fps <= 0) {
            state.SkipWithError("no frames");
            return;
        }
        state.SetIterationTime(1.0 / m.fps); // seconds per frame
        fps = m.fps;
        cpu = m.cpuPerFrame;
    }
    state.counters["fps"] = fps;
    state.counters["cpu_us_per_frame"] = cpu * 1e6;
}

int registerGigeCases()
{
    const struct {
        const char *name;
        int width, height;
    } sizes[] = {{"512x512_mono8", 512, 512}, {"2048x2048_mono8", 2048, 2048}};
    for (const auto &s : sizes) {
        std::string ours = std::string("gige/driver_") + s.name, theirs = std::string("gige/aravis_") + s.name;
        for (bool driver : {false, true})
            kbench::withSpread(benchmark::RegisterBenchmark((driver ? ours : theirs).c_str(), gigeCase, driver))
                ->Args({s.width, s.height})
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMicrosecond);
        // Time per frame of aravis over ours: the driver's frame rate over aravis's.
        kbench::compare(std::string("gige_fps_vs_aravis_") + s.name, theirs, ours);
    }
    return 0;
}

const int registered = registerGigeCases();

} // namespace
