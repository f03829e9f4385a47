#include "gigeTestSupport.h"

#include "gvcpProbe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace gigetest {

namespace {

std::string &unavailable()
{
    static std::string reason = "the private network was not set up";
    return reason;
}

// The namespace must hold nothing but lo: otherwise stop, never send.
bool onlyLoopback()
{
    std::ifstream in("/proc/net/dev");
    std::string line;
    int count = 0;
    bool onlyLo = true;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        count++;
        onlyLo = onlyLo && name == "lo";
    }
    return count == 1 && onlyLo;
}

} // namespace

const std::string &networkUnavailable() { return unavailable(); }

void enterPrivateNetwork()
{
    if (geteuid() != 0) {
        unavailable() = "needs root: the test makes a private network namespace (unshare -n) for its fake cameras";
        return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        unavailable() = std::string("cannot make a private network namespace: ") + std::strerror(errno);
        return;
    }
    if (!onlyLoopback()) {
        unavailable() = "the new network namespace has interfaces other than lo; refusing to send anything";
        return;
    }
    std::string commands = "ip link set lo up";
    for (int n = 2; n <= 6; n++)
        commands += " && ip addr add 127.0.0." + std::to_string(n) + "/8 dev lo";
    if (std::system(commands.c_str()) != 0) {
        unavailable() = "cannot bring up lo in the private namespace (is iproute2 installed?)";
        return;
    }
    unavailable().clear();
}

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
    : address_(address)
{
    if (address.compare(0, 8, "127.0.0.") != 0 || !networkUnavailable().empty()) {
        ADD_FAILURE() << "fake cameras only on 127.0.0.N inside the private namespace, not " << address;
        return;
    }
    std::string loss = std::to_string(lostPerThousand);
    pid_ = fork();
    if (pid_ == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<const char *> args = {KORVANE_ARV_FAKE_CAMERA, "-i", address.c_str(), "-s", serial.c_str()};
        if (!xml.empty()) {
            args.push_back("-g");
            args.push_back(xml.c_str());
        }
        if (lostPerThousand > 0) {
            args.push_back("-r");
            args.push_back(loss.c_str());
        }
        args.push_back(nullptr);
        execv(args[0], const_cast<char *const *>(args.data()));
        _exit(127);
    }
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return;
    }
    uint32_t ip = uint32_t(ipOf(address.c_str()));
    answering_ = waitFor([&] {
        pvgige::ProbeResult r;
        return pvgige::probeCamera(ip, std::chrono::milliseconds(200), &r);
    });
    EXPECT_TRUE(answering_) << "the fake camera at " << address << " does not answer";
}

void FakeCamera::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

FakeCamera::~FakeCamera()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // It ends within a second of SIGTERM; a stuck one is killed.
    for (int i = 0; i < 300; i++) {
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
    GError *error = nullptr;
    long long v = arv_device_get_integer_feature_value(device_, feature, &error);
    EXPECT_EQ(nullptr, error) << feature << ": " << (error ? error->message : "");
    if (error)
        g_error_free(error);
    return v;
}

double CameraReader::number(const char *feature)
{
    GError *error = nullptr;
    double v = arv_device_get_float_feature_value(device_, feature, &error);
    EXPECT_EQ(nullptr, error) << feature << ": " << (error ? error->message : "");
    if (error)
        g_error_free(error);
    return v;
}

std::string CameraReader::text(const char *feature)
{
    GError *error = nullptr;
    const char *v = arv_device_get_string_feature_value(device_, feature, &error);
    EXPECT_EQ(nullptr, error) << feature << ": " << (error ? error->message : "");
    if (error)
        g_error_free(error);
    return v ? v : "";
}

bool CameraReader::boolean(const char *feature)
{
    GError *error = nullptr;
    bool v = arv_device_get_boolean_feature_value(device_, feature, &error);
    EXPECT_EQ(nullptr, error) << feature << ": " << (error ? error->message : "");
    if (error)
        g_error_free(error);
    return v;
}

} // namespace gigetest
