// GigE Vision frame rate: frames per second the driver delivers from an
// aravis fake camera on the GigE backend, against aravis's own
// arv-camera-test-0.8 on the same camera, size and rate, in the same run;
// with the CPU time each spends per frame; with 16 frame slots and with
// korvaneConfig's default. And discovery with 300 addresses that answer
// "unreachable" besides the camera: how long gigeCameraList takes and how
// long exit takes after the driver's disconnect. Run alone and as root:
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
#include <algorithm>
#include <chrono>
#include <map>
#include <poll.h>
#include <vector>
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
constexpr double warmUpSeconds = 0.5;
constexpr double measureSeconds = 2.0;
constexpr int manySlots = 16;
constexpr int unreachableAddresses = 300;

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

    // slots: the driver's maxPvAPIFrames (0: korvaneConfig's default).
    Measurement driver(int width, int height, int slots);
    Measurement aravis(int width, int height);
    // The other drivers let go of the camera first.
    void releaseCamera(const char *except = nullptr);

private:
    Bench() { why_ = setUp(); }
    std::string setUp();
    const char *connectDriver(int slots);

    std::string why_;
    pid_t fake_ = -1;
    std::map<int, korvane *> drivers_; // by slots
};

std::string portFor(int slots) { return "GIGEBENCH" + std::to_string(slots); }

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

void Bench::releaseCamera(const char *except)
{
    for (const auto &d : drivers_) {
        std::string port = portFor(d.first);
        if ((!except || port != except) && khost::portIsConnected(port.c_str()) == 1)
            khost::portDisconnect(port.c_str());
    }
}

const char *Bench::connectDriver(int slots)
{
    static std::map<int, std::string> names;
    names[slots] = portFor(slots);
    const char *port = names[slots].c_str();
    releaseCamera(port); // the camera has one controller
    if (!drivers_.count(slots)) {
        if (korvaneConfig(port, cameraAddress, 0, 0, 0, 0, slots) != 0)
            return nullptr;
        drivers_[slots] = dynamic_cast<korvane *>(findAsynPortDriver(port));
    } else if (khost::portIsConnected(port) != 1) {
        khost::portConnect(port);
    }
    return drivers_[slots] && khost::portIsConnected(port) == 1 ? port : nullptr;
}

Measurement Bench::driver(int width, int height, int slots)
{
    Measurement m;
    const char *benchPort = connectDriver(slots);
    if (!benchPort)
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
    releaseCamera(); // the camera has one controller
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

// CPU time per frame of every run, by benchmark name, for the ratio lines.
std::map<std::string, std::vector<double>> &cpuRuns()
{
    static std::map<std::string, std::vector<double>> runs;
    return runs;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// slots < 0: aravis's own tool.
void gigeCase(benchmark::State &state, int slots, std::string name)
{
    Bench &bench = Bench::instance();
    if (!bench.ready().empty()) {
        state.SkipWithError(bench.ready().c_str());
        return;
    }
    const int width = int(state.range(0)), height = int(state.range(1));
    double fps = 0, cpu = 0;
    for (auto _ : state) {
        Measurement m = slots >= 0 ? bench.driver(width, height, slots) : bench.aravis(width, height);
        if (m.fps <= 0) {
            state.SkipWithError("no frames");
            return;
        }
        state.SetIterationTime(1.0 / m.fps); // seconds per frame
        fps = m.fps;
        cpu = m.cpuPerFrame;
    }
    cpuRuns()[name].push_back(cpu);
    state.counters["fps"] = fps;
    state.counters["cpu_us_per_frame"] = cpu * 1e6;
}

struct CpuRatio {
    std::string name, driver, aravis;
};

std::vector<CpuRatio> &cpuRatios()
{
    static std::vector<CpuRatio> list;
    return list;
}

void printCpuRatios()
{
    for (const CpuRatio &r : cpuRatios()) {
        double driver = median(cpuRuns()[r.driver]), aravis = median(cpuRuns()[r.aravis]);
        if (driver <= 0 || aravis <= 0)
            continue;
        char line[200];
        std::snprintf(line, sizeof line, "ratio %s = %.2f  (driver %.0f us, aravis %.0f us per frame, medians)",
                      r.name.c_str(), driver / aravis, driver * 1e6, aravis * 1e6);
        kbench::addSummary("GigE CPU time per frame (driver over arv-camera-test-0.8):", line);
    }
}

// One korvane-ioc, its output read line by line as it comes, each line
// with the time it came.
struct TimedLine {
    double at;
    std::string text;
};

std::string iocPath()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "korvane-ioc";
    self[n] = 0;
    std::string path = self;
    return path.substr(0, path.rfind('/')) + "/korvane-ioc";
}

// Runs the script through korvane-ioc with these addresses to discover;
// the lines it printed, timed from the start. Waits at most `limit`.
std::vector<TimedLine> runIoc(const std::string &script, const std::string &addresses, double limit, double *ended)
{
    std::vector<TimedLine> lines;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return lines;
    std::string ioc = iocPath();
    pid_t child = fork();
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[1]);
        close(out[0]);
        setenv("KORVANE_PVAPI_BACKEND", "gige", 1);
        setenv("KORVANE_GIGE_ADDRESSES", addresses.c_str(), 1);
        execlp("stdbuf", "stdbuf", "-oL", "-eL", ioc.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    auto t0 = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    if (write(in[1], script.data(), script.size()) != ssize_t(script.size()))
        std::fprintf(stderr, "gige bench: the ioc did not take its script\n");
    close(in[1]);
    std::string partial;
    *ended = -1;
    while (since() < limit) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            *ended = since();
            break;
        }
        double at = since();
        partial.append(buffer, size_t(n));
        size_t eol;
        while ((eol = partial.find('\n')) != std::string::npos) {
            lines.push_back({at, partial.substr(0, eol)});
            partial.erase(0, eol + 1);
        }
    }
    if (*ended < 0)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(out[0]);
    return lines;
}

double timeOf(const std::vector<TimedLine> &lines, const std::string &text, size_t from = 0)
{
    for (size_t i = from; i < lines.size(); i++)
        if (lines[i].text.find(text) != std::string::npos)
            return lines[i].at;
    return -1;
}

// Discovery and exit with the camera among 300 addresses of this namespace
// where nothing listens: each answers with ICMP "port unreachable", as a
// host that is not a camera does.
void gigeUnreachableCase(benchmark::State &state)
{
    Bench &bench = Bench::instance();
    if (!bench.ready().empty()) {
        state.SkipWithError(bench.ready().c_str());
        return;
    }
    std::string addresses;
    for (int i = 0; i < unreachableAddresses; i++)
        addresses += "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250) + " ";
    addresses += cameraAddress;
    const std::string script = std::string("gigeCameraList\n") + "korvaneConfig KVU " + cameraAddress +
                               " 0 0 0 0 0\n" + "asynReport 1 KVU\n" + "exit\n";
    double list = 0, exitAfterDisconnect = 0;
    for (auto _ : state) {
        bench.releaseCamera();
        double ended = -1;
        std::vector<TimedLine> lines = runIoc(script, addresses, 60.0, &ended);
        double listStart = timeOf(lines, "gigeCameraList");
        double listEnd = timeOf(lines, "korvaneConfig KVU");
        double disconnect = timeOf(lines, "Disconnecting camera");
        bool connected = timeOf(lines, "Cannot find") < 0 && timeOf(lines, "onnected") >= 0;
        if (listStart < 0 || listEnd < 0 || disconnect < 0 || ended < 0 || !connected) {
            state.SkipWithError("the ioc did not list, connect and exit");
            return;
        }
        list = listEnd - listStart;
        exitAfterDisconnect = ended - disconnect;
        state.SetIterationTime(list);
    }
    char line[200];
    std::snprintf(line, sizeof line,
                  "gige_300_unreachable gigeCameraList = %.2f s (goal <= 3), exit after the last disconnect = "
                  "%.2f s (goal <= 1)",
                  list, exitAfterDisconnect);
    kbench::addSummary("GigE discovery among 300 non-camera addresses (last run):", line);
    state.counters["list_s"] = list;
    state.counters["exit_after_disconnect_s"] = exitAfterDisconnect;
}

int registerGigeCases()
{
    const struct {
        const char *size;
        int width, height;
        int slots;
        const char *ratio; // empty: the 16-slot line's own name
    } cases[] = {
        {"512x512_mono8", 512, 512, manySlots, ""},
        {"2048x2048_mono8", 2048, 2048, manySlots, ""},
        {"640x480_mono8", 640, 480, 0, "gige_fps_vs_aravis_default_slots_640x480"},
        {"2048x2048_mono8", 2048, 2048, 0, "gige_fps_vs_aravis_default_slots_2048x2048"},
    };
    std::vector<std::string> aravisDone;
    for (const auto &c : cases) {
        std::string aravis = std::string("gige/aravis_") + c.size;
        std::string driver = std::string(c.slots ? "gige/driver_" : "gige/driver_default_slots_") + c.size;
        if (std::find(aravisDone.begin(), aravisDone.end(), aravis) == aravisDone.end()) {
            aravisDone.push_back(aravis);
            kbench::withSpread(benchmark::RegisterBenchmark(aravis.c_str(), gigeCase, -1, aravis))
                ->Args({c.width, c.height})
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMicrosecond);
        }
        kbench::withSpread(benchmark::RegisterBenchmark(driver.c_str(), gigeCase, c.slots, driver))
            ->Args({c.width, c.height})
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMicrosecond);
        // Time per frame of aravis over the driver's: the driver's frame rate over aravis's.
        std::string ratio = *c.ratio ? c.ratio : std::string("gige_fps_vs_aravis_") + c.size;
        kbench::compare(ratio, aravis, driver, "aravis", "driver");
        if (!c.slots && c.width == 640)
            cpuRatios().push_back({"gige_cpu_per_frame_vs_aravis_640x480", driver, aravis});
    }
    benchmark::RegisterBenchmark("gige/discovery_300_unreachable", gigeUnreachableCase)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    kbench::beforeSummary().push_back(printCpuRatios);
    return 0;
}

const int registered = registerGigeCases();

} // namespace
