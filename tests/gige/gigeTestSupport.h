// Helpers of the GigE Vision backend tests: a private network namespace for
// the test process, aravis fake cameras started and stopped by PID, and a
// second (monitoring) aravis connection to read what a camera really holds.
//
// NETWORK SAFETY: every test here that discovers cameras or talks to a fake
// camera runs inside a private network namespace the test process makes for
// itself (unshare(CLONE_NEWNET), the same as `unshare -n`): only `lo` exists
// there, with one 127.0.0.N/8 address per fake camera. Outside one, nothing
// here sends a packet: the tests are skipped. Nothing is ever sent to an
// address outside 127.0.0.0/8.
#ifndef GIGE_TEST_SUPPORT_H
#define GIGE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <arv.h>

#include "PvApi.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <sys/types.h>

namespace gigetest {

// Why the tests cannot run here (empty: they can). Set by main().
const std::string &networkUnavailable();
// Enters the private namespace; called once by main() before anything starts threads.
void enterPrivateNetwork();

#define GIGE_REQUIRE_PRIVATE_NETWORK()                                                                      \
    do {                                                                                                    \
        if (!gigetest::networkUnavailable().empty())                                                        \
            GTEST_SKIP() << gigetest::networkUnavailable();                                                 \
    } while (0)

// Polls until pred holds; false after the (generous) limit. Only against hangs.
bool waitFor(const std::function<bool()> &pred, std::chrono::milliseconds limit = std::chrono::seconds(30));

// One arv-fake-gv-camera-0.8 process, by PID. Only 127.0.0.N addresses.
class FakeCamera {
public:
    // xml: empty for the fake's own description; otherwise a file path.
    FakeCamera(const std::string &address, const std::string &serial, const std::string &xml,
               int lostPerThousand = 0);
    ~FakeCamera();
    FakeCamera(const FakeCamera &) = delete;
    FakeCamera &operator=(const FakeCamera &) = delete;

    // True once it answers on the network.
    bool started() const { return answering_; }
    // Ends it at once (a camera losing power); waits for the process.
    void kill();
    // After kill(): the camera back as a new process, its registers at their
    // defaults. True once it answers.
    bool restart();
    // Freezes it (SIGSTOP: it neither answers nor sends) or lets it go on.
    void freeze(bool frozen);
    const std::string &address() const { return address_; }

private:
    void start();

    std::string address_, serial_, xml_;
    int lostPerThousand_;
    pid_t pid_ = -1;
    bool answering_ = false;
};

// The fake cameras of one test, ended (by PID) when it is cleared.
class FakeCameras {
public:
    FakeCamera &operator()(const std::string &address, const std::string &serial, const std::string &xml,
                           int lostPerThousand = 0)
    {
        cameras_.push_back(std::make_unique<FakeCamera>(address, serial, xml, lostPerThousand));
        return *cameras_.back();
    }
    void clear() { cameras_.clear(); }

private:
    std::vector<std::unique_ptr<FakeCamera>> cameras_;
};

// The description with the driver's names, kept in tests/gige.
std::string korvaneXml();

// A monitoring connection to a fake camera: reads through aravis what the
// camera holds, independently of PvAPI.
class CameraReader {
public:
    explicit CameraReader(const std::string &address);
    ~CameraReader();
    bool ok() const { return device_ != nullptr; }
    long long integer(const char *feature);
    double number(const char *feature);
    std::string text(const char *feature);
    bool boolean(const char *feature);

private:
    ArvDevice *device_ = nullptr;
};

unsigned long ipOf(const char *dotted);

// An attribute of an open camera through PvAPI; a failed read fails the test.
tPvUint32 attrUint32(tPvHandle handle, const char *name);
std::string attrEnum(tPvHandle handle, const char *name);
std::string attrString(tPvHandle handle, const char *name);

// Images delivered on another thread, counted under the mutex, which also
// guards what a test's own struct deriving from this records of them.
struct DeliveredCount {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    // Under the mutex, from the delivering thread.
    void counted()
    {
        count++;
        cv.notify_all();
    }
    // Until n have come; false after the (generous) limit.
    bool waitCount(int n, std::chrono::milliseconds limit = std::chrono::seconds(30));
};

} // namespace gigetest

#endif
