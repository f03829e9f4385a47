/*
 * Runs fake cameras as child processes and reads camera state back by two routes, aravis and
 * PvAPI, so that tests can compare them. One shared reason string decides whether a camera may
 * start: entering the private namespace has to empty it first. A camera counts as started only
 * once it answers a probe, and its stored PID ties later signals to the child that was forked.
 */
#include "gigeTestSupport.h"

#include "gvcpProbe.h"
#include "privateNetwork.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <thread>

namespace gigetest {

namespace {

// The reason starts non-empty, so tests skip and cameras refuse to start until
// enterPrivateNetwork() has succeeded and stored an empty string.
std::string &unavailable()
{
    static std::string reason = "the private network was not set up";
    return reason;
}

// One feature read through aravis; an error fails the test.
template <typename Get>
auto readFeature(ArvDevice *device, const char *feature, Get get)
{
    GError *error = nullptr;
    auto v = get(device, feature, &error);
    EXPECT_EQ(nullptr, error) << feature << ": " << (error ? error->message : "");
    if (error)
        g_error_free(error);
    return v;
}

} // namespace

const std::string &networkUnavailable() { return unavailable(); }

void enterPrivateNetwork() { unavailable() = gigenet::enterPrivateNetwork(6); }

// pred is tried before the clock is checked, so it runs at least once even with a zero limit. The
// limit is looked at only between calls: a slow pred can overrun it.
bool waitFor(const std::function<bool()> &pred, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

unsigned long ipOf(const char *dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

std::string korvaneXml() { return KORVANE_GIGE_TEST_DIR "/korvaneFakeCamera.xml"; }

FakeCamera::FakeCamera(const std::string &address, const std::string &serial, const std::string &xml,
                       int lostPerThousand)
    : address_(address), serial_(serial), xml_(xml), lostPerThousand_(lostPerThousand)
{
    start();
}

void FakeCamera::start()
{
    answering_ = false;
    if (address_.compare(0, 8, "127.0.0.") != 0 || !networkUnavailable().empty()) {
        ADD_FAILURE() << "fake cameras only on 127.0.0.N inside the private namespace, not " << address_;
        return;
    }
    pid_ = gigenet::startFakeCamera(KORVANE_ARV_FAKE_CAMERA, address_, serial_, xml_, lostPerThousand_);
    // The address already passed the prefix check above, so a negative PID here comes from fork,
    // and errno is its reason.
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return;
    }
    uint32_t ip = uint32_t(ipOf(address_.c_str()));
    // The child may still be starting, so the probe is repeated until waitFor's default 30 seconds
    // are over. A failed exec shows up here too, as a camera that never answers.
    answering_ = waitFor([&] {
        pvgige::ProbeResult r;
        return pvgige::probeCamera(ip, std::chrono::milliseconds(200), &r);
    });
    EXPECT_TRUE(answering_) << "the fake camera at " << address_ << " does not answer";
}

bool FakeCamera::restart()
{
    if (pid_ > 0) {
        ADD_FAILURE() << "the fake camera at " << address_ << " still runs";
        return false;
    }
    start();
    return answering_;
}

void FakeCamera::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    // Reaping the child releases its PID, so pid_ is cleared at once: later signals cannot hit an
    // unrelated process, and restart() is allowed again.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void FakeCamera::freeze(bool frozen)
{
    if (pid_ > 0)
        ::kill(pid_, frozen ? SIGSTOP : SIGCONT);
}

FakeCamera::~FakeCamera()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT); // a frozen one, too
    // It ends within a second of SIGTERM; a stuck one is killed.
    for (int i = 0; i < 300; i++) {
        // WNOHANG returns 0 while the child still runs, so this polls for about 300 x 10 ms = 3
        // seconds before falling back to SIGKILL.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill();
}

CameraReader::CameraReader(const std::string &address)
{
    GInetAddress *dev = g_inet_address_new_from_string(address.c_str());
    GError *error = nullptr;
    // The camera's address serves as the interface address too, since both ends are on lo. A
    // failed connection fails no test here: check ok() before reading.
    device_ = arv_gv_device_new(dev, dev, &error);
    g_object_unref(dev);
    if (error)
        g_error_free(error);
}

CameraReader::~CameraReader()
{
    if (device_)
        g_object_unref(device_);
}

long long CameraReader::integer(const char *feature)
{
    return readFeature(device_, feature, arv_device_get_integer_feature_value);
}

double CameraReader::number(const char *feature)
{
    return readFeature(device_, feature, arv_device_get_float_feature_value);
}

std::string CameraReader::text(const char *feature)
{
    const char *v = readFeature(device_, feature, arv_device_get_string_feature_value);
    return v ? v : "";
}

bool CameraReader::boolean(const char *feature)
{
    return readFeature(device_, feature, arv_device_get_boolean_feature_value);
}

tPvUint32 attrUint32(tPvHandle handle, const char *name)
{
    tPvUint32 v = 0;
    EXPECT_EQ(ePvErrSuccess, PvAttrUint32Get(handle, name, &v)) << name;
    return v;
}

std::string attrEnum(tPvHandle handle, const char *name)
{
    char text[64] = "";
    EXPECT_EQ(ePvErrSuccess, PvAttrEnumGet(handle, name, text, sizeof text, nullptr)) << name;
    return text;
}

std::string attrString(tPvHandle handle, const char *name)
{
    char text[2048] = "";
    EXPECT_EQ(ePvErrSuccess, PvAttrStringGet(handle, name, text, sizeof text, nullptr)) << name;
    return text;
}

bool DeliveredCount::waitCount(int n, std::chrono::milliseconds limit)
{
    // The predicate is tested under the lock before the first wait, so images counted earlier are
    // not missed.
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, limit, [&] { return count >= n; });
}

} // namespace gigetest
