// The GigE Vision backend through PvAPI's own calls: choosing it, unique
// IDs, discovery, attribute translation on the fake camera's own
// description, and frames handed back exactly once.
#include "gigeTestSupport.h"

#include "PvApi.h"
#include "PvBackend.h"
#include "gigeUniqueId.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace gigetest;
using namespace std::chrono_literals;

namespace {

// Asks PvAPI for the cameras known at this moment, at most 8; the tests here run one or two at a
// time.
std::vector<tPvCameraInfoEx> listCameras()
{
    tPvCameraInfoEx list[8];
    unsigned long seen = 0;
    unsigned long n = PvCameraListEx(list, 8, &seen, sizeof(tPvCameraInfoEx));
    return std::vector<tPvCameraInfoEx>(list, list + n);
}

// Takes a new list on each call, so that waitFor can poll it while discovery is still going on.
bool listed(unsigned long id)
{
    for (const auto &c : listCameras())
        if (c.UniqueId == id)
            return true;
    return false;
}

// PvAPI started on the gige backend, discovery unicast to the addresses.
class GigeApi : public ::testing::Test {
protected:
    void SetUp() override { GIGE_REQUIRE_PRIVATE_NETWORK(); }
    // Undoes the test in the reverse order: handle, PvAPI, cameras. A test that closes the camera
    // itself must set handle_ to null, or it would be closed a second time here and the check
    // would fail.
    void TearDown() override
    {
        if (handle_) {
            EXPECT_EQ(ePvErrSuccess, PvCameraClose(handle_));
        }
        if (started_)
            PvUnInitialize();
        fake.clear(); // after the close: a camera is not taken away under an open handle
    }
    FakeCameras fake;
    // The backend has to be chosen before PvInitialize, as the choice is fixed while PvAPI runs.
    // No addresses means discovery by broadcast. started_ is set only after success, so TearDown
    // does not end what never began.
    void start(std::vector<std::string> addresses)
    {
        std::string error;
        ASSERT_EQ(0, pvapi::selectBackend("gige", addresses, &error)) << error;
        ASSERT_EQ(ePvErrSuccess, PvInitialize());
        started_ = true;
    }
    // Waits for discovery first, since a camera that has just started is not known to PvAPI yet.
    // The handle goes into handle_, where TearDown finds it.
    void open(unsigned long id, tPvAccessFlags access = ePvAccessMaster)
    {
        ASSERT_TRUE(waitFor([&] { return listed(id); })) << "discovery never found camera " << id;
        ASSERT_EQ(ePvErrSuccess, PvCameraOpen(id, access, &handle_));
    }
    tPvUint32 u(const char *name) { return attrUint32(handle_, name); }
    std::string e(const char *name) { return attrEnum(handle_, name); }
    // One fake camera, opened and capturing 64 x 16 frames at 400 frames/s, one packet each.
    void startSmallFrames(const char *serial)
    {
        FakeCamera &camera = fake("127.0.0.2", serial, "");
        ASSERT_TRUE(camera.started());
        start({"127.0.0.2"});
        // A serial of digits is also the camera's unique ID, so the text can be turned into the ID
        // to open.
        open(std::stoul(serial));
        ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Width", 64));
        ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Height", 16));
        ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Set(handle_, "FrameRate", 400.0f));
        // An image of 64 x 16 bytes is 1024 bytes, which leaves plenty of room in one packet of
        // this size.
        ASSERT_EQ(ePvErrSuccess, PvCaptureAdjustPacketSize(handle_, 8228));
        // Starts the host's side only. The tests queue their frames first and then send
        // AcquisitionStart, so the first images find memory waiting.
        ASSERT_EQ(ePvErrSuccess, PvCaptureStart(handle_));
    }
    tPvHandle handle_ = nullptr;
    bool started_ = false;
};

} // namespace

// Goes down the order of sources: a serial that is a number from 1 to 2147483647, then the MAC
// address, then a hash of the texts. Every result must be positive as a signed 32-bit number.
TEST(GigeUniqueId, SerialDigitsElseMacElseHash)
{
    const uint8_t zero[6] = {0, 0, 0, 0, 0, 0};
    const uint8_t mac[6] = {0x00, 0x0f, 0x31, 0x02, 0x5a, 0x7c};
    EXPECT_EQ(12345UL, pvgige::gigeUniqueId("12345", mac, "V", "M"));
    EXPECT_EQ(2147483647UL, pvgige::gigeUniqueId("2147483647", zero, "V", "M"));
    // The driver reads IDs as signed 32-bit numbers: larger serials use the MAC.
    EXPECT_EQ(0x31025a7cUL, pvgige::gigeUniqueId("2147483648", mac, "V", "M"));
    EXPECT_EQ(0x31025a7cUL, pvgige::gigeUniqueId("GX-0042", mac, "V", "M"));
    EXPECT_EQ(0x31025a7cUL, pvgige::gigeUniqueId("0", mac, "V", "M"));
    // Here the third byte is b1, that is 31 with the top bit set. Dropping that bit gives the same
    // ID as the other MAC.
    const uint8_t highBit[6] = {0x00, 0x0f, 0xb1, 0x02, 0x5a, 0x7c};
    EXPECT_EQ(0x31025a7cUL, pvgige::gigeUniqueId("", highBit, "V", "M")) << "only the low 31 bits";
    // No MAC either: stable, in range, and telling cameras apart.
    unsigned long a = pvgige::gigeUniqueId("GV01", zero, "Aravis", "Fake");
    EXPECT_EQ(a, pvgige::gigeUniqueId("GV01", zero, "Aravis", "Fake"));
    EXPECT_NE(a, pvgige::gigeUniqueId("GV02", zero, "Aravis", "Fake"));
    EXPECT_GT(a, 0UL);
    EXPECT_LE(a, 2147483647UL);
}

// Begins with the default backend, so it needs a process in which nothing has chosen another yet.
// Each refused call must leave that default in place.
TEST(GigeBackendChoice, RefusesBadInputAndChangesNothing)
{
    std::string error;
    EXPECT_EQ("sim", pvapi::backendName());
    EXPECT_NE(0, pvapi::selectBackend("usb", {}, &error));
    EXPECT_NE(std::string::npos, error.find("usb")) << error;
    // One bad address refuses the whole list, including the good one before it.
    EXPECT_NE(0, pvapi::selectBackend("gige", {"127.0.0.2", "not an address!"}, &error));
    // Well formed, but a broadcast address cannot be the target of unicast discovery.
    EXPECT_NE(0, pvapi::selectBackend("gige", {"255.255.255.255"}, &error));
    // The simulation has no network, so addresses given with it are refused rather than ignored.
    EXPECT_NE(0, pvapi::selectBackend("sim", {"127.0.0.2"}, &error));
    EXPECT_EQ("sim", pvapi::backendName());
    // Once PvAPI runs, the choice stays.
    ASSERT_EQ(ePvErrSuccess, PvInitialize());
    EXPECT_NE(0, pvapi::selectBackend("gige", {"127.0.0.2"}, &error));
    EXPECT_NE(std::string::npos, error.find("before the first korvaneConfig")) << error;
    PvUnInitialize();
    EXPECT_EQ("sim", pvapi::backendName());
    // Accepted now, because PvUnInitialize has ended the run that fixed the choice.
    ASSERT_EQ(0, pvapi::selectBackend("gige", {"127.0.0.2", "127.0.0.3"}, &error)) << error;
    EXPECT_EQ("gige", pvapi::backendName());
    EXPECT_NE(std::string::npos, pvapi::backendDescription().find("unicast to 127.0.0.2 127.0.0.3"));
}

// No selectBackend here: asking for the name is enough to make the variables count. The addresses
// are separated by commas there and shown with spaces in the description.
TEST(GigeBackendChoice, FromTheEnvironment)
{
    setenv("KORVANE_PVAPI_BACKEND", "gige", 1);
    setenv("KORVANE_GIGE_ADDRESSES", "127.0.0.4,127.0.0.5", 1);
    EXPECT_EQ("gige", pvapi::backendName());
    EXPECT_NE(std::string::npos, pvapi::backendDescription().find("unicast to 127.0.0.4 127.0.0.5"));
}

// The backend's name is right, but its address is no camera's, so the request as a whole is
// dropped and the default remains.
TEST(GigeBackendChoice, ABadEnvironmentKeepsTheSimulation)
{
    setenv("KORVANE_PVAPI_BACKEND", "gige", 1);
    setenv("KORVANE_GIGE_ADDRESSES", "0.0.0.0", 1);
    EXPECT_EQ("sim", pvapi::backendName());
}

// Two cameras, one with a number as serial and one without, followed through listing, look-up by
// address, opening and closing.
TEST_F(GigeApi, UnicastDiscoveryListsTheCamerasAndFollowsThem)
{
    FakeCamera &numeric = fake("127.0.0.2", "4242", "");
    FakeCamera &named = fake("127.0.0.3", "GV-ABC", "");
    ASSERT_TRUE(numeric.started() && named.started());
    uint8_t zero[6] = {};
    // The ID is worked out here with an all-zero MAC, so finding it in the list shows that the
    // camera without a numeric serial went the way of the hash.
    unsigned long namedId = pvgige::gigeUniqueId("GV-ABC", zero, "Aravis", "Fake");
    // Nothing answers at the third address; it must add no entry to the list, and the look-up by
    // address further down must not find it.
    start({"127.0.0.2", "127.0.0.3", "127.0.0.6"});
    // Waits for both, since the answers may arrive one after the other and the list is compared by
    // size and position next.
    ASSERT_TRUE(waitFor([&] { return listed(4242) && listed(namedId); }));
    auto cams = listCameras();
    ASSERT_EQ(2u, cams.size());
    EXPECT_STREQ("4242", cams[0].SerialNumber);
    EXPECT_STREQ("Fake", cams[0].ModelName);
    EXPECT_EQ(unsigned(ePvAccessMaster | ePvAccessMonitor), cams[0].PermittedAccess);
    tPvIpSettings ip;
    ASSERT_EQ(ePvErrSuccess, PvCameraIpSettingsGet(4242, &ip));
    EXPECT_EQ(ipOf("127.0.0.2"), ip.CurrentIpAddress);
    tPvCameraInfoEx info;
    ASSERT_EQ(ePvErrSuccess, PvCameraInfoByAddrEx(ipOf("127.0.0.3"), &info, &ip, sizeof info));
    EXPECT_EQ(namedId, info.UniqueId);
    EXPECT_EQ(ePvErrNotFound, PvCameraInfoByAddrEx(ipOf("127.0.0.6"), &info, &ip, sizeof info));

    std::string table, error;
    ASSERT_EQ(0, pvapi::gigeCameraList(&table, &error));
    EXPECT_NE(std::string::npos, table.find("127.0.0.2")) << table;
    EXPECT_NE(std::string::npos, table.find(std::to_string(namedId))) << table;

    // Control taken: the record shows it; a second master is refused.
    open(4242);
    ASSERT_EQ(ePvErrSuccess, PvCameraInfoEx(4242, &info, sizeof info));
    EXPECT_EQ(0u, info.PermittedAccess & ePvAccessMaster);
    tPvHandle second = nullptr;
    EXPECT_EQ(ePvErrAccessDenied, PvCameraOpen(4242, ePvAccessMaster, &second));
    // Closed by hand to see control come free again; the handle is cleared so that TearDown leaves
    // it alone.
    EXPECT_EQ(ePvErrSuccess, PvCameraClose(handle_));
    handle_ = nullptr;
    // Polled, because the record of the camera may show the freed control only some time after the
    // close.
    ASSERT_TRUE(waitFor([&] {
        return PvCameraInfoEx(4242, &info, sizeof info) == ePvErrSuccess && (info.PermittedAccess & ePvAccessMaster);
    }));
}

TEST_F(GigeApi, BroadcastDiscoveryInsideTheNamespace)
{
    FakeCamera &camera = fake("127.0.0.2", "5151", "");
    ASSERT_TRUE(camera.started());
    // With no addresses given, the backend has to find the camera by broadcast.
    start({});
    EXPECT_TRUE(waitFor([&] { return listed(5151); })) << "broadcast discovery on lo found nothing";
}

// Sets PvAPI attributes and looks at the camera's own features to see what arrived, then reads the
// attributes back to test the translation in the other direction.
TEST_F(GigeApi, AttributesTranslateToTheStandardFeatures)
{
    FakeCamera &camera = fake("127.0.0.2", "777", "");
    ASSERT_TRUE(camera.started());
    start({"127.0.0.2"});
    open(777);
    // Read at connection.
    EXPECT_EQ("Bayer", e("SensorType")) << "the fake offers Bayer formats";
    EXPECT_EQ(16u, u("SensorBits")) << "its deepest format is Mono16";
    EXPECT_EQ(2048u, u("SensorWidth"));
    EXPECT_EQ(1000000000u, u("TimeStampFrequency")) << "from the bootstrap registers";
    char ip[32];
    ASSERT_EQ(ePvErrSuccess, PvAttrStringGet(handle_, "DeviceIPAddress", ip, sizeof ip, nullptr));
    EXPECT_STREQ("127.0.0.2", ip);

    // Reads the camera by its standard feature names, apart from the PvAPI handle. Reading back
    // through PvAPI alone could hide two errors that cancel out.
    CameraReader reader("127.0.0.2");
    ASSERT_TRUE(reader.ok());
    // Integer microseconds against the float exposure; binning, region.
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "ExposureValue", 20500));
    EXPECT_DOUBLE_EQ(20500.0, reader.number("ExposureTimeAbs"));
    EXPECT_EQ(20500u, u("ExposureValue"));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "GainValue", 4));
    EXPECT_EQ(4, reader.integer("GainRaw"));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "BinningX", 2));
    EXPECT_EQ(2, reader.integer("BinningHorizontal"));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "RegionY", 10));
    EXPECT_EQ(10, reader.integer("OffsetY"));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Width", 128));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Height", 32));
    // 128 x 32 pixels of one byte make 4096. The value follows the width and height just set.
    EXPECT_EQ(128u * 32u, u("TotalBytesPerFrame")) << "PayloadSize, Mono8";
    ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Set(handle_, "FrameRate", 50.0f));
    // The rate passes through a 32-bit float, hence a tolerance and not an exact comparison.
    EXPECT_NEAR(50.0, reader.number("AcquisitionFrameRate"), 1e-3);
    tPvFloat32 rate = 0;
    ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Get(handle_, "FrameRate", &rate));
    EXPECT_NEAR(50.0f, rate, 1e-3);

    // Pixel formats by their PvAPI names.
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(handle_, "PixelFormat", "Bayer8"));
    EXPECT_EQ("BayerRG8", reader.text("PixelFormat"));
    EXPECT_EQ("Bayer8", e("PixelFormat"));
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(handle_, "PixelFormat", "Rgb24"));
    EXPECT_EQ("RGB8", reader.text("PixelFormat"));
    EXPECT_EQ(ePvErrOutOfRange, PvAttrEnumSet(handle_, "PixelFormat", "Bayer16"));
    EXPECT_EQ("Rgb24", e("PixelFormat")) << "a refused format changes nothing";
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(handle_, "PixelFormat", "Mono8"));

    // The composite trigger mode.
    struct {
        const char *mode, *triggerMode, *source;
    } modes[] = {{"Software", "On", "Software"}, {"SyncIn1", "On", "Line0"}, {"Freerun", "Off", nullptr}};
    for (const auto &m : modes) {
        ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(handle_, "FrameStartTriggerMode", m.mode)) << m.mode;
        EXPECT_EQ(m.triggerMode, reader.text("TriggerMode")) << m.mode;
        if (m.source) {
            EXPECT_EQ(m.source, reader.text("TriggerSource")) << m.mode;
        }
        EXPECT_EQ(m.mode, e("FrameStartTriggerMode"));
    }
    EXPECT_EQ(ePvErrOutOfRange, PvAttrEnumSet(handle_, "FrameStartTriggerMode", "SyncIn3"))
        << "the fake has one input line";
    EXPECT_EQ("EdgeRising", e("FrameStartTriggerEvent")) << "TriggerActivation RisingEdge";
    EXPECT_EQ(ePvErrOutOfRange, PvAttrEnumSet(handle_, "FrameStartTriggerEvent", "EdgeAny"));

    // Refusals carry the PvAPI statuses.
    EXPECT_EQ(ePvErrOutOfRange, PvAttrUint32Set(handle_, "GainValue", 11));
    EXPECT_EQ(4, reader.integer("GainRaw")) << "a refused value never reaches the camera";
    tPvUint32 v = 0;
    EXPECT_EQ(ePvErrNotFound, PvAttrUint32Get(handle_, "NoSuchAttribute", &v));
    // The attribute exists but is an enumeration, which is a different answer from the unknown
    // name before it.
    EXPECT_EQ(ePvErrWrongType, PvAttrUint32Get(handle_, "PixelFormat", &v));
    EXPECT_EQ(ePvErrNotFound, PvAttrUint32Get(handle_, "Strobe1Delay", &v)) << "no standard equivalent";
    EXPECT_EQ(ePvErrSuccess, PvCommandRun(handle_, "AcquisitionAbort")) << "AcquisitionStop stands in";
    // Host-side resend policy.
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "GvspRetries", 0));
    EXPECT_EQ(0u, u("GvspRetries"));
    EXPECT_EQ(ePvErrOutOfRange, PvAttrUint32Set(handle_, "GvspLookbackWindow", 0));
}

// A camera opened as monitor must refuse every call that would change it, and must not keep others
// from taking control.
TEST_F(GigeApi, AMonitorReadsButCannotChange)
{
    FakeCamera &camera = fake("127.0.0.2", "778", "");
    ASSERT_TRUE(camera.started());
    start({"127.0.0.2"});
    open(778, ePvAccessMonitor);
    EXPECT_EQ(2048u, u("SensorHeight"));
    EXPECT_EQ(ePvErrAccessDenied, PvAttrUint32Set(handle_, "Width", 64));
    EXPECT_EQ(ePvErrAccessDenied, PvCommandRun(handle_, "AcquisitionStart"));
    EXPECT_EQ(ePvErrAccessDenied, PvCaptureStart(handle_));
    // The monitor left control free.
    tPvHandle master = nullptr;
    EXPECT_EQ(ePvErrSuccess, PvCameraOpen(778, ePvAccessMaster, &master));
    EXPECT_EQ(ePvErrSuccess, PvCameraClose(master));
}

namespace {

// Counts how often each frame came back, and with which status.
struct Returns {
    std::mutex mutex;
    std::map<tPvFrame *, int> count;
    std::map<tPvErr, int> statuses;
    std::atomic<bool> requeue{true};
    tPvHandle handle = nullptr;
    std::atomic<int> total{0};
};
// The callback receives nothing but the frame, so it reaches the test's data through this pointer.
// It must be set before the first frame is queued.
Returns *returns = nullptr;

// Counts the return and puts a good frame back in the queue. The frame may return again before the
// decrement is reached; its count is then 2 for a moment and settles at 1.
void onFrame(tPvFrame *frame)
{
    {
        std::lock_guard<std::mutex> lock(returns->mutex);
        returns->count[frame]++;
        returns->statuses[frame->Status]++;
    }
    returns->total++;
    // Frames cancelled by a clear or a close are not queued again, otherwise the queue would fill
    // up again while it is being emptied.
    if (returns->requeue && frame->Status == ePvErrSuccess)
        if (PvCaptureQueueFrame(returns->handle, frame, onFrame) == ePvErrSuccess) {
            std::lock_guard<std::mutex> lock(returns->mutex);
            returns->count[frame]--; // queued again: owes one more return
        }
}

} // namespace

TEST_F(GigeApi, ClearAndCloseGiveEveryFrameBackOnce)
{
    // An ASSERT that fails inside a helper only leaves the helper; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(startSmallFrames("779"));
    Returns r;
    returns = &r;
    r.handle = handle_;
    const int frames = 8;
    std::vector<std::vector<unsigned char>> memory(frames, std::vector<unsigned char>(64 * 16));
    std::vector<tPvFrame> slot(frames);
    // Wipes each frame before it is filled in, so the second round carries no status or size over
    // from the first.
    auto queueAll = [&] {
        for (int i = 0; i < frames; i++) {
            slot[i] = tPvFrame{};
            slot[i].ImageBuffer = memory[i].data();
            slot[i].ImageBufferSize = memory[i].size();
            ASSERT_EQ(ePvErrSuccess, PvCaptureQueueFrame(handle_, &slot[i], onFrame));
        }
    };
    // Clears the counts at the end, so that the next round starts from zero.
    auto everyFrameOnce = [&](const char *when) {
        std::lock_guard<std::mutex> lock(r.mutex);
        for (int i = 0; i < frames; i++)
            EXPECT_EQ(1, r.count[&slot[i]]) << when << ": frame " << i;
        r.count.clear();
    };
    queueAll();
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(handle_, "AcquisitionStart"));
    // More than 50 returns from 8 frames means that the frames have gone round several times.
    ASSERT_TRUE(waitFor([&] { return r.total > 50; }));
    // Switched off before the clear, so good frames that come back meanwhile stay out of the
    // queue.
    r.requeue = false;
    ASSERT_EQ(ePvErrSuccess, PvCaptureQueueClear(handle_));
    int after = r.total;
    everyFrameOnce("clear");
    // At 400 frames/s this is the time of about 20 images, enough for a late return to show up in
    // the total.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(after, r.total.load()) << "nothing is pending once the clear returns";

    // The camera has not been stopped and capture is still on, so queueing alone gets the images
    // going again.
    r.requeue = true;
    queueAll();
    ASSERT_TRUE(waitFor([&] { return r.total > after + 50; }));
    r.requeue = false;
    // This time the frames are still queued when the camera is closed, and the close itself has to
    // give them back.
    ASSERT_EQ(ePvErrSuccess, PvCameraClose(handle_));
    handle_ = nullptr;
    after = r.total;
    everyFrameOnce("close");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(after, r.total.load());
    std::lock_guard<std::mutex> lock(r.mutex);
    EXPECT_GT(r.statuses[ePvErrSuccess], 100);
    EXPECT_GT(r.statuses[ePvErrCancelled], 0);
    returns = nullptr;
}

namespace {

// Frames moved from memory to memory between returns, as a driver moves its
// slots to fresh arrays: each frame must be filled in the memory it carries
// this time, within the size it gives, and no other memory touched.
constexpr unsigned char poison = 0xa5;
// Each memory is longer than an image by the guard, so writing past the end hits poison that
// belongs to no image and shows up.
constexpr size_t frameBytes = 64 * 16, guardBytes = 64;

// The mutex covers everything here but requeue. carried maps each queued frame to the index of its
// memory; a frame leaves it when it returns and enters it again before it is queued.
struct Rotation {
    std::mutex mutex;
    std::vector<std::vector<unsigned char>> memory;
    std::map<tPvFrame *, size_t> carried; // by the frames queued
    size_t next = 0;
    unsigned long size = frameBytes; // what the frames give from the next queueing on
    std::atomic<bool> requeue{true};
    tPvHandle handle = nullptr;
    std::map<tPvErr, int> statuses;
    int emptyGood = 0;    // a good frame that left its memory as it was
    int overrun = 0;      // written past the size the frame gave
    int strayWrites = 0;  // a memory no frame carried was written
    int wrongSize = 0;    // a frame that gave too little came back good
};
Rotation *rotation = nullptr;

// True when every byte from from up to, but not including, to is poison. An image may contain that
// value in places; only a stretch made of nothing else counts as unwritten.
bool allPoison(const std::vector<unsigned char> &m, size_t from, size_t to)
{
    return std::all_of(m.begin() + from, m.begin() + to, [](unsigned char c) { return c == poison; });
}

// Checks the returned frame's memory and all idle ones, then sends the frame off with another
// memory. The lock is held throughout, so no other callback sees carried half changed. As the
// mutex is not recursive, the queueing call below must not call back on the same thread before it
// returns.
void onRotatedFrame(tPvFrame *frame)
{
    Rotation &r = *rotation;
    std::lock_guard<std::mutex> lock(r.mutex);
    const size_t at = r.carried[frame];
    // Taken out before the scan, so carried then lists just the memories that may be written at
    // this moment.
    r.carried.erase(frame);
    std::vector<unsigned char> &m = r.memory[at];
    r.statuses[frame->Status]++;
    if (frame->Status == ePvErrSuccess && allPoison(m, 0, frame->ImageSize))
        r.emptyGood++;
    if (frame->Status == ePvErrSuccess && frame->ImageBufferSize < frameBytes)
        r.wrongSize++;
    // Starts at the size the frame gave, not at the image size: for a full frame this is the 64
    // guard bytes, for a half one the 512 bytes after it and the guard.
    if (!allPoison(m, frame->ImageBufferSize, m.size()))
        r.overrun++;
    // Memories under a queued frame are skipped, as they may be filled right now. All others were
    // poisoned when their frame returned and must still be so.
    for (size_t i = 0; i < r.memory.size(); i++) {
        bool inUse = false;
        for (const auto &c : r.carried)
            inUse = inUse || c.second == i;
        if (i != at && !inUse && !allPoison(r.memory[i], 0, r.memory[i].size()))
            r.strayWrites++;
    }
    // Done after the checks and before the memory can be used again, so old image data is never
    // taken for a new write.
    std::fill(m.begin(), m.end(), poison);
    if (!r.requeue)
        return;
    // The next memory no queued frame carries.
    size_t pick = r.next;
    // Always finds a place: of five memories at most one belongs to the other frame and one is the
    // memory just returned. Leaving that one out makes sure the address really changes, so a
    // backend that kept the old one would be noticed.
    for (size_t tries = 0; tries < r.memory.size(); tries++, pick = (pick + 1) % r.memory.size()) {
        bool inUse = false;
        for (const auto &c : r.carried)
            inUse = inUse || c.second == pick;
        if (!inUse && pick != at)
            break;
    }
    r.next = (pick + 1) % r.memory.size();
    frame->ImageBuffer = r.memory[pick].data();
    frame->ImageBufferSize = r.size;
    // Entered before the call, because the memory may be written as soon as the frame is queued.
    // If the call is refused, the entry is taken back.
    r.carried[frame] = pick;
    if (PvCaptureQueueFrame(r.handle, frame, onRotatedFrame) != ePvErrSuccess)
        r.carried.erase(frame);
}

} // namespace

// Runs two frames through five memories in three phases, with full, halved and again full sizes,
// and counts every write in a wrong place.
TEST_F(GigeApi, EachFrameIsFilledInTheMemoryItCarriesThisTime)
{
    ASSERT_NO_FATAL_FAILURE(startSmallFrames("781"));
    Rotation r;
    rotation = &r;
    r.handle = handle_;
    r.memory.assign(5, std::vector<unsigned char>(frameBytes + guardBytes, poison));
    tPvFrame slot[2] = {};
    {
        // Callbacks wait on this lock until both frames are entered, so neither is taken for a
        // stray write.
        std::lock_guard<std::mutex> lock(r.mutex);
        for (int i = 0; i < 2; i++) {
            slot[i].ImageBuffer = r.memory[i].data();
            slot[i].ImageBufferSize = frameBytes;
            r.carried[&slot[i]] = i;
            // Ends at 2, so the first frame to return moves on to a memory that has not been used
            // yet.
            r.next = i + 1;
            ASSERT_EQ(ePvErrSuccess, PvCaptureQueueFrame(handle_, &slot[i], onRotatedFrame));
        }
    }
    // Takes the lock itself, so it must not be called where r.mutex is already held.
    auto count = [&](tPvErr status) {
        std::lock_guard<std::mutex> lock(r.mutex);
        return r.statuses[status];
    };
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(handle_, "AcquisitionStart"));
    // Full size, then the same memories given as too small, then full size again.
    ASSERT_TRUE(waitFor([&] { return count(ePvErrSuccess) > 40; })) << "good frames: " << count(ePvErrSuccess);
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // The memories keep their real length; the frames merely claim 512 bytes for an image of
        // 1024. Such a frame must come back as too small, with the second half untouched.
        r.size = frameBytes / 2;
    }
    ASSERT_TRUE(waitFor([&] { return count(ePvErrBufferTooSmall) > 10; }))
        << "frames too big for the memory given: " << count(ePvErrBufferTooSmall);
    // Taken before the size goes back up, so the wait below counts only new good frames.
    const int goodBefore = count(ePvErrSuccess);
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.size = frameBytes;
    }
    ASSERT_TRUE(waitFor([&] { return count(ePvErrSuccess) > goodBefore + 40; }));
    r.requeue = false;
    ASSERT_EQ(ePvErrSuccess, PvCaptureQueueClear(handle_));
    // Locked only after the clear has returned: its callbacks need the same mutex to give the last
    // frames back.
    std::lock_guard<std::mutex> lock(r.mutex);
    EXPECT_EQ(0, r.emptyGood) << "a good frame whose memory was never written";
    EXPECT_EQ(0, r.overrun) << "written past the size the frame gave";
    EXPECT_EQ(0, r.strayWrites) << "a memory no queued frame carried was written";
    EXPECT_EQ(0, r.wrongSize) << "a frame that gave half the bytes came back good";
    rotation = nullptr;
}

namespace {

// Atomic because link events arrive while the test waits. They are shared by the two tests below.
std::atomic<int> removals{0}, additions{0};
std::atomic<unsigned long> linkCamera{0};

// Counts only events of the camera under test; any event that is not a removal is an addition,
// since only these two kinds are registered.
void onLink(void *, tPvInterface, tPvLinkEvent event, unsigned long id)
{
    if (id != linkCamera)
        return;
    (event == ePvLinkRemove ? removals : additions)++;
}

} // namespace

// Takes the camera away while frames are queued and checks three things: calls fail at once, each
// frame comes back once, and the same camera can be opened again later.
TEST_F(GigeApi, ALostCameraFailsFastAndGivesItsFramesBack)
{
    // The camera appears once the callbacks are in: an add event raised
    // before registration would reach no one.
    start({"127.0.0.2"});
    linkCamera = 780;
    ASSERT_EQ(ePvErrSuccess, PvLinkCallbackRegister(onLink, ePvLinkAdd, nullptr));
    ASSERT_EQ(ePvErrSuccess, PvLinkCallbackRegister(onLink, ePvLinkRemove, nullptr));
    FakeCamera &camera = fake("127.0.0.2", "780", "");
    ASSERT_TRUE(camera.started());
    open(780);
    ASSERT_TRUE(waitFor([&] { return additions.load() == 1; }));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Width", 64));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Height", 16));
    ASSERT_EQ(ePvErrSuccess, PvCaptureStart(handle_));
    Returns r;
    returns = &r;
    r.handle = handle_;
    // Every frame should come back just once here, so none may be queued again.
    r.requeue = false;
    std::vector<std::vector<unsigned char>> memory(4, std::vector<unsigned char>(64 * 16));
    std::vector<tPvFrame> slot(4);
    for (int i = 0; i < 4; i++) {
        slot[i].ImageBuffer = memory[i].data();
        slot[i].ImageBufferSize = memory[i].size();
        // AcquisitionStart is not sent, so no image uses up a frame and all four are still queued
        // when the camera goes.
        ASSERT_EQ(ePvErrSuccess, PvCaptureQueueFrame(handle_, &slot[i], onFrame));
    }
    camera.kill();
    ASSERT_TRUE(waitFor([&] { return removals.load() == 1; })) << "no remove event";
    tPvUint32 v = 0;
    EXPECT_EQ(ePvErrUnplugged, PvAttrUint32Get(handle_, "Width", &v)) << "answered without asking the camera";
    // A refused frame must not be called back for this attempt; the count of slot 0 below has to
    // stay at 1.
    EXPECT_EQ(ePvErrUnplugged, PvCaptureQueueFrame(handle_, &slot[0], onFrame));
    // Closing must succeed although the camera no longer answers. Only after it are the frames
    // counted, so they may return at the loss or at the close.
    EXPECT_EQ(ePvErrSuccess, PvCameraClose(handle_));
    handle_ = nullptr;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(1, r.count[&slot[i]]) << "frame " << i;
    }
    returns = nullptr;
    // The camera comes back: an add event, and it opens again.
    FakeCamera &again = fake("127.0.0.2", "780", "");
    ASSERT_TRUE(again.started());
    ASSERT_TRUE(waitFor([&] { return additions.load() == 2; })) << "no add event";
    // The handle of this second opening is closed by TearDown.
    open(780);
}

TEST_F(GigeApi, ACameraRestartedAtOnceIsALossAndAReturn)
{
    // Discovery never misses it: the heartbeat's "control-lost" reports the loss.
    start({"127.0.0.2"});
    linkCamera = 781;
    // The counters live as long as the process, so a test that ran before could have left its
    // events in them.
    removals = 0;
    additions = 0;
    ASSERT_EQ(ePvErrSuccess, PvLinkCallbackRegister(onLink, ePvLinkAdd, nullptr));
    ASSERT_EQ(ePvErrSuccess, PvLinkCallbackRegister(onLink, ePvLinkRemove, nullptr));
    // As above, the camera appears after registration.
    FakeCamera *camera = &fake("127.0.0.2", "781", "");
    ASSERT_TRUE(camera->started());
    open(781);
    ASSERT_TRUE(waitFor([&] { return additions.load() == 1; }));
    camera->kill();
    // The same address and serial, so it has the same ID, and discovery cannot tell it from the
    // camera that was killed.
    camera = &fake("127.0.0.2", "781", "");
    ASSERT_TRUE(camera->started());
    ASSERT_TRUE(waitFor([&] { return removals.load() == 1; })) << "the restart went unnoticed";
    tPvUint32 v = 0;
    // The new camera knows nothing of the old connection, so the old handle stays unplugged even
    // though a camera answers at that address.
    EXPECT_EQ(ePvErrUnplugged, PvAttrUint32Get(handle_, "Width", &v));
    ASSERT_TRUE(waitFor([&] { return additions.load() == 2; })) << "no add event after the loss";
    EXPECT_EQ(ePvErrSuccess, PvCameraClose(handle_));
    handle_ = nullptr;
    // Only a fresh handle reaches the restarted camera, as the successful read after it confirms.
    open(781);
    EXPECT_EQ(ePvErrSuccess, PvAttrUint32Get(handle_, "Width", &v));
}
