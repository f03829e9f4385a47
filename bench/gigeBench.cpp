// GigE Vision frame rate: frames per second the driver delivers from an
// aravis fake camera on the GigE backend, against aravis's own
// arv-camera-test-0.8 on the same camera, size, rate and packet size, in
// pairs of runs back to back; with the CPU time each spends per frame (every thread of each
// process, from /proc/PID/task/*/schedstat, over the same streaming window:
// 5 s after 1 s of warm-up), also by thread; with 16 frame slots and with
// korvaneConfig's default. And discovery with 300 addresses that answer
// "unreachable" besides the camera: how long gigeCameraList takes and how
// long exit takes after the driver's disconnect. Run alone and as root:
//   korvane-bench --benchmark_filter=^gige
// NETWORK SAFETY: the cases first move the process into a private network
// namespace (unshare(CLONE_NEWNET), as `unshare -n`) holding only lo with
// 127.0.0.2, where the fake camera runs; without root they do nothing.
#include "benchCompare.h"
#include "benchFakeCamera.h"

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
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <dirent.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const char *const cameraAddress = "127.0.0.2";
// Both sides are measured over the same kind of window: streaming only, after
// this much warm-up, for this long, every thread of the process counted.
constexpr double warmUpSeconds = 1.0;
constexpr int measureSeconds = 5;
constexpr int manySlots = 16;
constexpr int unreachableAddresses = 300;

// CPU time each thread of a process has run, by thread id, with its name.
struct ThreadSample {
    struct Thread {
        std::string name;
        uint64_t ns = 0;
        uint64_t slices = 0; // times it was put on a CPU: wake-ups, mostly
    };
    std::map<long, Thread> threads;
    std::chrono::steady_clock::time_point at;
};

// From /proc/PID/task/*/schedstat (run time in ns, finer than stat's ticks).
ThreadSample sampleThreads(pid_t pid)
{
    ThreadSample s;
    s.at = std::chrono::steady_clock::now();
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return s;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::ifstream stat(dir + "/" + e->d_name + "/schedstat"), comm(dir + "/" + e->d_name + "/comm");
        ThreadSample::Thread t;
        uint64_t waited = 0;
        if (!(stat >> t.ns >> waited >> t.slices))
            continue;
        std::getline(comm, t.name);
        s.threads[std::atol(e->d_name)] = t;
    }
    closedir(d);
    return s;
}

struct ThreadUse {
    double seconds = 0;
    uint64_t slices = 0;
};

// CPU seconds and times on a CPU between two samples, by thread name
// (threads of one name summed; one that started in between counts whole,
// one that ended is lost: none start or end while a stream runs).
std::map<std::string, ThreadUse> cpuBetween(const ThreadSample &a, const ThreadSample &b)
{
    std::map<std::string, ThreadUse> byName;
    for (const auto &t : b.threads) {
        auto before = a.threads.find(t.first);
        const bool known = before != a.threads.end();
        ThreadUse &u = byName[t.second.name];
        u.seconds += (t.second.ns - (known ? std::min(before->second.ns, t.second.ns) : 0)) * 1e-9;
        u.slices += t.second.slices - (known ? std::min(before->second.slices, t.second.slices) : 0);
    }
    return byName;
}

struct Measurement {
    double fps = 0;
    double cpuPerFrame = 0; // seconds, every thread of the process
    long frames = 0;        // in the window
    int packetSize = 0;     // bytes, as the stream used it
    long dropped = 0;       // frames the camera sent that the driver never received, in the window
    std::map<std::string, double> perThread; // seconds per frame, by thread name
    std::map<std::string, double> slicesPerFrame; // times on a CPU per frame, by thread name
    double fakePerFrame = 0; // the fake camera's CPU seconds per frame (sending runs the loopback's delivery too)
};

double cpuSeconds(const ThreadSample &a, const ThreadSample &b)
{
    double total = 0;
    for (const auto &t : cpuBetween(a, b))
        total += t.second.seconds;
    return total;
}

void account(Measurement *m, const ThreadSample &a, const ThreadSample &b, long frames)
{
    double elapsed = std::chrono::duration<double>(b.at - a.at).count();
    if (frames <= 0 || elapsed <= 0)
        return;
    m->frames = frames;
    m->fps = frames / elapsed;
    double total = 0;
    for (const auto &t : cpuBetween(a, b)) {
        m->perThread[t.first] = t.second.seconds / frames;
        m->slicesPerFrame[t.first] = double(t.second.slices) / frames;
        total += t.second.seconds;
    }
    m->cpuPerFrame = total / frames;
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
    // rate: frames/s asked of the camera (0: the fake's fastest).
    Measurement driver(int width, int height, int slots, int rate = 0);
    Measurement aravis(int width, int height, int rate = 0);
    // The other drivers let go of the camera first.
    void releaseCamera(const char *except = nullptr);

private:
    Bench() { why_ = setUp(); }
    std::string setUp();
    const char *connectDriver(int slots);
    int packetSize();

    std::string why_;
    pid_t fake_ = -1;
    int packetSize_ = 0;
    std::map<int, korvane *> drivers_; // by slots
};

std::string portFor(int slots) { return "GIGEBENCH" + std::to_string(slots); }

std::string Bench::setUp()
{
    return kbench::startFakeCamera(
        {"gige", cameraAddress, "6001", [] { return kbench::gigeTestFile("korvaneFakeCamera.xml"); }, false}, &fake_);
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

Measurement Bench::driver(int width, int height, int slots, int rate)
{
    Measurement m;
    const char *benchPort = connectDriver(slots);
    if (!benchPort)
        return m;
    khost::portWriteInt32(benchPort, "SIZE_X", width);
    khost::portWriteInt32(benchPort, "SIZE_Y", height);
    khost::portWriteFloat64(benchPort, "ACQ_PERIOD", rate > 0 ? 1.0 / rate : 0.001); // 1 ms: the fake's fastest
    khost::portWriteInt32(benchPort, "IMAGE_MODE", ADImageContinuous);
    epicsInt32 packet = 0;
    khost::portReadInt32(benchPort, "KV_PACKET_SIZE", &packet);
    m.packetSize = packet;
    std::atomic<long> frames{0};
    auto sub = khost::subscribeArrays(benchPort, [&](NDArray *) { frames++; });
    khost::portWriteInt32(benchPort, "ACQUIRE", 1);
    std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds));
    long start = frames.load();
    epicsInt32 droppedBefore = 0, droppedAfter = 0;
    khost::portReadInt32(benchPort, "KV_FRAMES_DROPPED", &droppedBefore);
    ThreadSample before = sampleThreads(getpid()), fakeBefore = sampleThreads(fake_);
    std::this_thread::sleep_for(std::chrono::seconds(measureSeconds));
    long n = frames.load() - start;
    ThreadSample after = sampleThreads(getpid()), fakeAfter = sampleThreads(fake_);
    khost::portReadInt32(benchPort, "KV_FRAMES_DROPPED", &droppedAfter);
    m.dropped = droppedAfter - droppedBefore;
    khost::portWriteInt32(benchPort, "ACQUIRE", 0);
    sub.reset();
    account(&m, before, after, n);
    if (n > 0)
        m.fakePerFrame = cpuSeconds(fakeBefore, fakeAfter) / n;
    return m;
}

int Bench::packetSize()
{
    // The size the driver settles on at connection: aravis's tool is given
    // the same, since packets per frame set most of either side's cost.
    if (packetSize_ == 0) {
        const char *port = connectDriver(0);
        epicsInt32 packet = 0;
        if (port && khost::portReadInt32(port, "KV_PACKET_SIZE", &packet) == asynSuccess)
            packetSize_ = packet;
    }
    return packetSize_;
}

Measurement Bench::aravis(int width, int height, int rate)
{
    Measurement m;
    const int packet = packetSize();
    releaseCamera(); // the camera has one controller
    int out[2];
    if (pipe(out) != 0)
        return m;
    std::string w = std::to_string(width), h = std::to_string(height), f = std::to_string(rate > 0 ? rate : 1000);
    std::string size = std::to_string(packet > 0 ? packet : 1400);
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 2);
        close(out[0]);
        close(out[1]);
        // Line-buffered: each second's count is read as it comes.
        execlp("stdbuf", "stdbuf", "-oL", "arv-camera-test-0.8", "-n", cameraAddress, "-f", f.c_str(), "-w",
               w.c_str(), "-h", h.c_str(), "-i", size.c_str(), "-j", "never", (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    // One "N frames/s" line a second, from the tool's own timer. The window
    // opens at the line that ends the warm-up and closes measureSeconds
    // lines later; its frames are those of the lines in between.
    const int openAt = int(std::ceil(warmUpSeconds));
    auto t0 = std::chrono::steady_clock::now();
    ThreadSample before, fakeBefore;
    long frames = 0;
    int seen = 0;
    std::string partial;
    while (seen <= openAt + measureSeconds &&
           std::chrono::steady_clock::now() - t0 < std::chrono::seconds(openAt + measureSeconds + 10)) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        partial.append(buffer, size_t(got));
        size_t eol;
        while ((eol = partial.find('\n')) != std::string::npos) {
            std::string line = partial.substr(0, eol);
            partial.erase(0, eol + 1);
            long count = 0;
            int bytes = 0;
            if (std::sscanf(line.c_str(), "gv packet size = %d", &bytes) == 1)
                m.packetSize = bytes;
            if (line.find("frames/s") == std::string::npos || std::sscanf(line.c_str(), "%ld", &count) != 1)
                continue;
            seen++;
            if (seen == openAt) {
                before = sampleThreads(child);
                fakeBefore = sampleThreads(fake_);
            } else if (seen > openAt && seen <= openAt + measureSeconds)
                frames += count;
            if (seen == openAt + measureSeconds) {
                account(&m, before, sampleThreads(child), frames);
                if (frames > 0)
                    m.fakePerFrame = cpuSeconds(fakeBefore, sampleThreads(fake_)) / frames;
            }
        }
    }
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    close(out[0]);
    return m;
}

// Every run's measurement, by benchmark name, for the summary lines.
std::map<std::string, std::vector<Measurement>> &runs()
{
    static std::map<std::string, std::vector<Measurement>> all;
    return all;
}

// The run whose CPU per frame is the median one (the lower middle of an
// even count); null for none.
const Measurement *medianRun(const std::string &name)
{
    std::vector<const Measurement *> v;
    for (const Measurement &m : runs()[name])
        v.push_back(&m);
    if (v.empty())
        return nullptr;
    std::sort(v.begin(), v.end(), [](const Measurement *a, const Measurement *b) {
        return a->cpuPerFrame < b->cpuPerFrame;
    });
    return v[(v.size() - 1) / 2];
}

// "name 12.3 (1.02 on CPU)": the threads of the run, costliest first, in us
// per frame, with how often a frame each was put on a CPU.
std::string breakdown(const Measurement &m)
{
    std::vector<std::pair<double, std::string>> v;
    for (const auto &t : m.perThread)
        v.push_back({t.second, t.first});
    std::sort(v.rbegin(), v.rend());
    std::string text;
    double rest = 0;
    for (size_t i = 0; i < v.size(); i++) {
        if (i >= 8 || v[i].first < 0.05e-6) {
            rest += v[i].first;
            continue;
        }
        char part[128];
        auto slices = m.slicesPerFrame.find(v[i].second);
        std::snprintf(part, sizeof part, "%s%s %.1f (%.2f on CPU)", text.empty() ? "" : ", ", v[i].second.c_str(),
                      v[i].first * 1e6, slices != m.slicesPerFrame.end() ? slices->second : 0.0);
        text += part;
    }
    if (rest > 0) {
        char part[64];
        std::snprintf(part, sizeof part, ", others %.1f", rest * 1e6);
        text += part;
    }
    return text;
}

// One comparison: pairs of runs, the driver's and aravis's tool back to
// back on the same camera, size and rate, the order swapped every pair, so
// that the fake's own rate (it drifts from run to run) and the machine's
// load change less within a pair than between separate cases. Each pair
// gives the driver's frame rate over aravis's and, where asked, its CPU per
// frame over aravis's; the printout is the median pair.
struct Comparison {
    std::string label; // the runs' name in the per-thread lines
    int width, height;
    int slots; // the driver's maxPvAPIFrames (0: korvaneConfig's default)
    int rate;  // frames/s asked of both (0: the fake's fastest)
    int pairs;
    std::string fpsRatio, cpuRatio; // empty: not printed
    std::vector<double> fps, cpu;   // the pairs' ratios
};

std::vector<Comparison> &comparisonList()
{
    static std::vector<Comparison> list;
    return list;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void gigePairs(benchmark::State &state, size_t index)
{
    Bench &bench = Bench::instance();
    if (!bench.ready().empty()) {
        state.SkipWithError(bench.ready().c_str());
        return;
    }
    Comparison &c = comparisonList()[index];
    double seconds = 0;
    int counted = 0;
    for (auto _ : state) {
        for (int i = 0; i < c.pairs; i++) {
            Measurement a, d;
            if (i % 2 == 0) {
                a = bench.aravis(c.width, c.height, c.rate);
                d = bench.driver(c.width, c.height, c.slots, c.rate);
            } else {
                d = bench.driver(c.width, c.height, c.slots, c.rate);
                a = bench.aravis(c.width, c.height, c.rate);
            }
            if (a.fps <= 0 || d.fps <= 0)
                continue;
            c.fps.push_back(d.fps / a.fps);
            if (a.cpuPerFrame > 0 && d.cpuPerFrame > 0)
                c.cpu.push_back(d.cpuPerFrame / a.cpuPerFrame);
            runs()[c.label + ", driver"].push_back(d);
            runs()[c.label + ", arv-camera-test-0.8"].push_back(a);
            seconds += 1.0 / d.fps;
            counted++;
        }
        state.SetIterationTime(counted ? seconds / counted : 1e-6); // the driver's mean time per frame
    }
    if (c.fps.empty()) {
        state.SkipWithError("no frames");
        return;
    }
    state.counters["median_fps_ratio"] = median(c.fps);
    if (!c.cpu.empty())
        state.counters["median_cpu_ratio"] = median(c.cpu);
}

double medianOf(const std::vector<Measurement> &v, double Measurement::*field)
{
    std::vector<double> x;
    for (const Measurement &m : v)
        x.push_back(m.*field);
    return median(x);
}

void printComparisons()
{
    char line[1024];
    auto pairLine = [&](const char *heading, const std::string &name, const std::vector<double> &pairs,
                        double driver, double aravis, const char *unit) {
        std::snprintf(line, sizeof line,
                      "ratio %s = %.2f  (median of %zu pairs of runs back to back, the order swapped each pair; "
                      "pairs from %.2f to %.2f; medians: driver %.0f, arv-camera-test-0.8 %.0f %s)",
                      name.c_str(), median(pairs), pairs.size(), *std::min_element(pairs.begin(), pairs.end()),
                      *std::max_element(pairs.begin(), pairs.end()), driver, aravis, unit);
        kbench::addSummary(heading, line);
    };
    for (const Comparison &c : comparisonList()) {
        const std::vector<Measurement> &d = runs()[c.label + ", driver"];
        const std::vector<Measurement> &a = runs()[c.label + ", arv-camera-test-0.8"];
        if (!c.fpsRatio.empty() && !c.fps.empty())
            pairLine("GigE frame rate (driver over arv-camera-test-0.8):", c.fpsRatio, c.fps,
                     medianOf(d, &Measurement::fps), medianOf(a, &Measurement::fps), "frames/s");
        if (!c.cpuRatio.empty() && !c.cpu.empty())
            pairLine("GigE CPU time per frame (driver over arv-camera-test-0.8):", c.cpuRatio, c.cpu,
                     medianOf(d, &Measurement::cpuPerFrame) * 1e6, medianOf(a, &Measurement::cpuPerFrame) * 1e6,
                     "us per frame");
    }
    // Where each side's time goes, in its median run; both sides count every
    // thread of their process over the same streaming window.
    for (const auto &r : runs()) {
        const Measurement *m = medianRun(r.first);
        if (!m)
            continue;
        std::snprintf(line, sizeof line,
                      "%s: %.0f us per frame at %.0f frames/s (%ld dropped), %d-byte packets; us per frame by thread: %s; "
                      "the fake camera %.0f",
                      r.first.c_str(), m->cpuPerFrame * 1e6, m->fps, m->dropped, m->packetSize, breakdown(*m).c_str(),
                      m->fakePerFrame * 1e6);
        kbench::addSummary(std::string("GigE CPU per frame by thread (median run of each, ") +
                               std::to_string(measureSeconds) + " s of streaming after " +
                               std::to_string(int(warmUpSeconds)) + " s):",
                           line);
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
    const Comparison cases[] = {
        {"gige/512x512_mono8_16_slots", 512, 512, manySlots, 0, 5, "gige_fps_vs_aravis_512x512_mono8", "", {}, {}},
        {"gige/2048x2048_mono8_16_slots", 2048, 2048, manySlots, 0, 5, "gige_fps_vs_aravis_2048x2048_mono8", "", {}, {}},
        {"gige/640x480_mono8_default_slots", 640, 480, 0, 0, 6, "gige_fps_vs_aravis_default_slots_640x480",
         "gige_cpu_per_frame_vs_aravis_640x480", {}, {}},
        {"gige/2048x2048_mono8_default_slots", 2048, 2048, 0, 0, 5, "gige_fps_vs_aravis_default_slots_2048x2048", "",
         {}, {}},
        // At a rate both sides reach in every run: the fake's top rate
        // varies, and with it how many frames each wake-up finds.
        {"gige/640x480_mono8_default_slots_200fps", 640, 480, 0, 200, 6, "",
         "gige_cpu_per_frame_vs_aravis_640x480_at_200fps", {}, {}},
    };
    for (const Comparison &c : cases) {
        comparisonList().push_back(c);
        benchmark::RegisterBenchmark((c.label + "_pairs").c_str(), gigePairs, comparisonList().size() - 1)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(1)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("gige/discovery_300_unreachable", gigeUnreachableCase)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    kbench::beforeSummary().push_back(printComparisons);
    return 0;
}

const int registered = registerGigeCases();

} // namespace
