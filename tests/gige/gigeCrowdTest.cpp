// Discovery among 300 addresses that are not cameras: local addresses of the
// test's namespace where nothing listens, so each answers "port unreachable"
// as a host that is not a camera does. The bounds are loose enough for two
// loaded cores; the figures themselves are the benchmark's.
#include "gigeTestSupport.h"

#include "PvApi.h"
#include "PvBackend.h"

#include <khostPort.h>

#include "korvane.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace gigetest;
using namespace std::chrono_literals;

namespace {

const char *port = "GIGECROWD";
constexpr unsigned long cameraId = 7070;

std::vector<std::string> crowd()
{
    std::vector<std::string> a;
    for (int i = 0; i < 300; i++)
        a.push_back("127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250));
    a.push_back("127.0.0.2"); // the camera, last
    return a;
}

double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::atomic<int> frames{0};
tPvHandle streaming = nullptr;

void requeue(tPvFrame *f)
{
    frames++;
    if (f->Status == ePvErrSuccess)
        PvCaptureQueueFrame(streaming, f, requeue);
}

class GigeCrowd : public ::testing::Test {
protected:
    void SetUp() override { GIGE_REQUIRE_PRIVATE_NETWORK(); }
    void TearDown() override
    {
        if (configured_)
            khost::portDisconnect(port);
        fake.clear();
    }
    FakeCameras fake;
    bool configured_ = false;
};

TEST_F(GigeCrowd, ListsAndConnectsAtOnceAndReconnectsAfterAFreeze)
{
    FakeCamera &camera = fake("127.0.0.2", std::to_string(cameraId), korvaneXml());
    ASSERT_TRUE(camera.started());
    std::string error;
    ASSERT_EQ(0, pvapi::selectBackend("gige", crowd(), &error)) << error;

    auto t0 = std::chrono::steady_clock::now();
    std::string table;
    ASSERT_EQ(0, pvapi::gigeCameraList(&table, &error)) << error;
    EXPECT_LT(secondsSince(t0), 10.0) << "one round asks every address at once";
    EXPECT_NE(std::string::npos, table.find(std::to_string(cameraId))) << table;

    // The first attempt, right after PvAPI starts, finds the camera.
    ASSERT_EQ(0, korvaneConfig(port, std::to_string(cameraId).c_str(), 0, 0, 0, 0, 0));
    configured_ = true;
    EXPECT_EQ(1, khost::portIsConnected(port)) << "korvaneConfig connects on its first attempt";

    // Frozen until aravis reports the control channel lost, then resumed:
    // back within two discovery rounds (and the connection's own time).
    camera.freeze(true);
    ASSERT_TRUE(waitFor([&] { return khost::portIsConnected(port) != 1; })) << "the loss is noticed";
    camera.freeze(false);
    auto resumed = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return khost::portIsConnected(port) == 1; })) << "reconnected";
    EXPECT_LT(secondsSince(resumed), 10.0) << "two rounds of one probe wait each, and the connection";
}

// Releasing a camera that froze in the middle of a stream, with the crowd
// in the list: clear, end, close and PvUnInitialize take a bounded time.
TEST_F(GigeCrowd, AFrozenCameraIsReleasedQuickly)
{
    FakeCamera &camera = fake("127.0.0.2", std::to_string(cameraId), korvaneXml());
    ASSERT_TRUE(camera.started());
    std::string error;
    ASSERT_EQ(0, pvapi::selectBackend("gige", crowd(), &error)) << error;
    ASSERT_EQ(ePvErrSuccess, PvInitialize());
    tPvHandle handle = nullptr;
    tPvCameraInfoEx info;
    ASSERT_TRUE(waitFor([&] { return PvCameraInfoEx(cameraId, &info, sizeof info) == ePvErrSuccess; }));
    ASSERT_EQ(ePvErrSuccess, PvCameraOpen(cameraId, ePvAccessMaster, &handle));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle, "Width", 64));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle, "Height", 16));
    ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Set(handle, "FrameRate", 200.0f));
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(handle, "AcquisitionMode", "Continuous"));
    ASSERT_EQ(ePvErrSuccess, PvCaptureStart(handle));
    frames = 0;
    streaming = handle;
    std::vector<std::vector<unsigned char>> memory(2, std::vector<unsigned char>(64 * 16));
    std::vector<tPvFrame> slot(2);
    for (size_t i = 0; i < slot.size(); i++) {
        slot[i] = tPvFrame{};
        slot[i].ImageBuffer = memory[i].data();
        slot[i].ImageBufferSize = memory[i].size();
        ASSERT_EQ(ePvErrSuccess, PvCaptureQueueFrame(handle, &slot[i], requeue));
    }
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(handle, "AcquisitionStart"));
    ASSERT_TRUE(waitFor([&] { return frames > 0; }));

    camera.freeze(true);
    std::this_thread::sleep_for(300ms); // frozen for a moment, as a user would find it
    auto t0 = std::chrono::steady_clock::now();
    PvCommandRun(handle, "AcquisitionStop");
    PvCaptureQueueClear(handle);
    PvCaptureEnd(handle);
    PvCameraClose(handle);
    PvUnInitialize();
    EXPECT_LT(secondsSince(t0), 5.0) << "no wait for aravis's timeouts on a frozen camera";
    camera.freeze(false);
}

} // namespace
