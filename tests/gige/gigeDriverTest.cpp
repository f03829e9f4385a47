// The unchanged driver on the GigE Vision backend, against aravis fake
// cameras in a private network namespace (see gigeTestSupport.h).
#include "gigeTestSupport.h"

#include "PvApi.h"
#include "PvBackend.h"

#include <asynDriver.h>
#include <asynPortDriver.h>
#include <NDArray.h>
#include <NDArrayConsumer.h>
#include <khostPort.h>

#include "korvane.h"
#include "korvaneTestAccess.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace gigetest;
using namespace std::chrono_literals;
using A = korvaneTestAccess;

namespace {

const char *port = "GIGE1";

// What one delivered image held, checked on the way.
struct Delivered {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    int patternFaults = 0;
    std::vector<unsigned char> last;
    size_t lastDims[3] = {0, 0, 0};
    int lastNdims = 0;
};

// The fake's pattern at exposure 10 ms and gain 0: (x + y + frame id) mod 255.
bool isRamp(const unsigned char *p, size_t width, size_t height)
{
    unsigned base = p[0];
    for (size_t y = 0; y < height; y++)
        for (size_t x = 0; x < width; x++)
            if (p[y * width + x] != (base + x + y) % 255)
                return false;
    return true;
}

class GigeDriver : public ::testing::Test {
protected:
    korvane *drv = nullptr;

    FakeCameras fake;

    void SetUp() override { GIGE_REQUIRE_PRIVATE_NETWORK(); }
    void TearDown() override
    {
        // The driver lets go of the camera before the camera goes away.
        if (drv)
            khost::portDisconnect(port);
        fake.clear();
    }

    void configure(const char *cameraId, std::vector<std::string> addresses, int slots = 4)
    {
        std::string error;
        ASSERT_EQ(0, pvapi::selectBackend("gige", addresses, &error)) << error;
        ASSERT_EQ(0, korvaneConfig(port, cameraId, 0, 0, 0, 0, slots));
        drv = dynamic_cast<korvane *>(findAsynPortDriver(port));
        ASSERT_NE(nullptr, drv);
    }
    bool connected() { return khost::portIsConnected(port) == 1; }
    void write(const char *drvInfo, int value)
    {
        std::string message;
        EXPECT_EQ(asynSuccess, khost::portWriteInt32(port, drvInfo, value, &message)) << drvInfo << ": " << message;
    }
    asynStatus writeNumber(const char *drvInfo, double value)
    {
        return khost::portWriteFloat64(port, drvInfo, value, nullptr);
    }
    int getInt(const char *drvInfo)
    {
        epicsInt32 v = -999;
        EXPECT_EQ(asynSuccess, khost::portReadInt32(port, drvInfo, &v)) << drvInfo;
        return v;
    }
    double getNumber(const char *drvInfo)
    {
        epicsFloat64 v = -999;
        EXPECT_EQ(asynSuccess, khost::portReadFloat64(port, drvInfo, &v)) << drvInfo;
        return v;
    }
    // Small frames, the fake's plain ramp, a quick rate.
    void smallFrames(int width, int height)
    {
        write("SIZE_X", width);
        write("SIZE_Y", height);
        EXPECT_EQ(asynSuccess, writeNumber("ACQ_TIME", 0.01));
        EXPECT_EQ(asynSuccess, writeNumber("GAIN", 0));
        EXPECT_EQ(asynSuccess, writeNumber("ACQ_PERIOD", 0.01));
    }
    std::unique_ptr<khost::ArraySubscription> collect(Delivered &d, size_t width, size_t height)
    {
        return khost::subscribeArrays(port, [&d, width, height](NDArray *a) {
            std::lock_guard<std::mutex> lock(d.mutex);
            d.count++;
            if (a->ndims == 2 && !isRamp(static_cast<const unsigned char *>(a->pData), width, height))
                d.patternFaults++;
            d.lastNdims = a->ndims;
            for (int i = 0; i < a->ndims && i < 3; i++)
                d.lastDims[i] = a->dims[i].size;
            size_t bytes = 1;
            for (int i = 0; i < a->ndims; i++)
                bytes *= a->dims[i].size;
            const unsigned char *p = static_cast<const unsigned char *>(a->pData);
            d.last.assign(p, p + bytes);
            d.cv.notify_all();
        });
    }
    bool waitCount(Delivered &d, int n, std::chrono::seconds limit = 30s)
    {
        std::unique_lock<std::mutex> lock(d.mutex);
        return d.cv.wait_for(lock, limit, [&] { return d.count >= n; });
    }
};

} // namespace

TEST_F(GigeDriver, ConnectsByUniqueIdAndReportsTheBackend)
{
    FakeCamera &camera = fake("127.0.0.2", "31337", korvaneXml());
    ASSERT_TRUE(camera.started());
    configure("31337", {"127.0.0.2"});
    ASSERT_TRUE(connected());
    EXPECT_STREQ("127.0.0.2", A::IPAddress(drv));
    EXPECT_STREQ("Bayer", A::sensorType(drv));
    EXPECT_EQ(2048u, A::sensorWidth(drv));
    char *text = nullptr;
    size_t size = 0;
    FILE *fp = open_memstream(&text, &size);
    drv->report(fp, 1);
    fclose(fp);
    std::string report(text, size);
    free(text);
    EXPECT_NE(std::string::npos, report.find("Model:             Fake")) << report;
    EXPECT_NE(std::string::npos, report.find("PvAPI backend: gige")) << report;
}

TEST_F(GigeDriver, ConnectsByAddress)
{
    FakeCamera &camera = fake("127.0.0.3", "31338", korvaneXml());
    ASSERT_TRUE(camera.started());
    configure("127.0.0.3", {"127.0.0.3"});
    ASSERT_TRUE(connected());
    EXPECT_EQ(31338ul, A::uniqueId(drv));
}

TEST_F(GigeDriver, CountedAcquisitionDeliversExactlyNMonoImages)
{
    FakeCamera &camera = fake("127.0.0.2", "4001", korvaneXml());
    ASSERT_TRUE(camera.started());
    configure("4001", {"127.0.0.2"});
    ASSERT_TRUE(connected());
    smallFrames(64, 48);
    Delivered d;
    auto sub = collect(d, 64, 48);
    write("IMAGE_MODE", ADImageMultiple);
    write("NIMAGES", 7);
    write("ACQUIRE", 1);
    ASSERT_TRUE(waitCount(d, 7));
    ASSERT_TRUE(waitFor([&] { return getInt("ACQUIRE") == 0; }));
    std::this_thread::sleep_for(300ms); // a frame too many would arrive meanwhile
    std::lock_guard<std::mutex> lock(d.mutex);
    EXPECT_EQ(7, d.count);
    EXPECT_EQ(0, d.patternFaults) << "every pixel follows the fake's ramp";
    EXPECT_EQ(2, d.lastNdims);
    EXPECT_EQ(64u, d.lastDims[0]);
    EXPECT_EQ(48u, d.lastDims[1]);
    EXPECT_EQ(0, getInt("KV_BAD_FRAME_COUNTER"));
}

TEST_F(GigeDriver, BayerFramesConvertToRgb)
{
    FakeCamera &camera = fake("127.0.0.2", "4002", korvaneXml());
    ASSERT_TRUE(camera.started());
    configure("4002", {"127.0.0.2"});
    ASSERT_TRUE(connected());
    smallFrames(32, 16);
    write("COLOR_MODE", NDColorModeBayer);
    write("KV_BAYER_CONVERT", 1); // RGB1
    CameraReader reader("127.0.0.2");
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ("BayerRG8", reader.text("PixelFormat"));
    Delivered d;
    auto sub = collect(d, 32, 16);
    write("IMAGE_MODE", ADImageSingle);
    write("ACQUIRE", 1);
    ASSERT_TRUE(waitCount(d, 1));
    std::lock_guard<std::mutex> lock(d.mutex);
    ASSERT_EQ(3, d.lastNdims);
    ASSERT_EQ(3u, d.lastDims[0]);
    ASSERT_EQ(32u * 16u * 3u, d.last.size());
    // An RGGB site keeps its own colour as sampled: that gives the raw mosaic back.
    std::vector<unsigned char> raw(32 * 16);
    for (size_t y = 0; y < 16; y++)
        for (size_t x = 0; x < 32; x++) {
            int colour = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            raw[y * 32 + x] = d.last[(y * 32 + x) * 3 + colour];
        }
    // The mosaic is one the fake camera itself makes at these settings...
    ArvFakeCamera *fake = arv_fake_camera_new("4002");
    arv_fake_camera_write_register(fake, 0x100, 32);
    arv_fake_camera_write_register(fake, 0x104, 16);
    arv_fake_camera_write_register(fake, 0x128, 0x01080009); // BayerRG8
    arv_fake_camera_write_register(fake, 0x120, 10000);
    arv_fake_camera_write_register(fake, 0x110, 0);
    ArvBuffer *buffer = arv_buffer_new(raw.size(), nullptr);
    bool madeByTheFake = false;
    for (int frame = 0; frame < 3000 && !madeByTheFake; frame++) {
        arv_fake_camera_fill_buffer(fake, buffer, nullptr);
        size_t size = 0;
        const void *data = arv_buffer_get_data(buffer, &size);
        madeByTheFake = size == raw.size() && std::memcmp(data, raw.data(), size) == 0;
    }
    g_object_unref(buffer);
    g_object_unref(fake);
    EXPECT_TRUE(madeByTheFake) << "the delivered colours do not come from the fake's Bayer pattern";
    // ...and every pixel of the image is PvAPI's demosaic of it.
    tPvFrame f{};
    f.ImageBuffer = raw.data();
    f.ImageBufferSize = raw.size();
    f.Width = 32;
    f.Height = 16;
    f.Format = ePvFmtBayer8;
    f.BayerPattern = ePvBayerRGGB;
    f.BitDepth = 8;
    std::vector<unsigned char> expected(32 * 16 * 3);
    ASSERT_EQ(ePvErrSuccess, PvUtilityColorInterpolate(&f, &expected[0], &expected[1], &expected[2], 2, 0));
    EXPECT_EQ(expected, d.last);
}

TEST_F(GigeDriver, SettingsReachTheCameraAndComeBack)
{
    FakeCamera &camera = fake("127.0.0.2", "4003", korvaneXml());
    ASSERT_TRUE(camera.started());
    configure("4003", {"127.0.0.2"});
    ASSERT_TRUE(connected());
    CameraReader reader("127.0.0.2");
    ASSERT_TRUE(reader.ok());

    EXPECT_EQ(asynSuccess, writeNumber("ACQ_TIME", 0.025));
    EXPECT_DOUBLE_EQ(25000.0, reader.number("ExposureTimeAbs"));
    EXPECT_DOUBLE_EQ(0.025, getNumber("ACQ_TIME"));
    EXPECT_EQ(asynSuccess, writeNumber("GAIN", 3));
    EXPECT_EQ(3, reader.integer("GainRaw"));
    EXPECT_EQ(asynSuccess, writeNumber("ACQ_PERIOD", 0.05));
    EXPECT_NEAR(20.0, reader.number("AcquisitionFrameRate"), 1e-6);
    EXPECT_NEAR(0.05, getNumber("ACQ_PERIOD"), 1e-9);
    write("BIN_X", 2);
    EXPECT_EQ(2, reader.integer("BinningHorizontal"));
    write("BIN_Y", 2);
    write("MIN_Y", 100);
    write("SIZE_Y", 200);
    EXPECT_EQ(50, reader.integer("OffsetY")) << "region in binned pixels";
    EXPECT_EQ(100, reader.integer("Height"));
    write("TRIGGER_MODE", 6); // Software
    EXPECT_EQ("On", reader.text("TriggerMode"));
    EXPECT_EQ("Software", reader.text("TriggerSource"));
    EXPECT_EQ(6, getInt("TRIGGER_MODE"));
    write("KV_TRIGGER_EVENT", 1); // EdgeFalling
    EXPECT_EQ("FallingEdge", reader.text("TriggerActivation"));
    write("KV_SYNC_OUT_1_INVERT", 1);
    EXPECT_TRUE(reader.boolean("SyncOut1Invert"));
    write("KV_SYNC_OUT_2_MODE", 4); // Exposing
    EXPECT_EQ("Exposing", reader.text("SyncOut2Mode"));
    write("KV_BYTE_RATE", 50000000);
    EXPECT_EQ(50000000, reader.integer("StreamBytesPerSecond"));
    write("KV_READ_STATISTICS", 1);
    EXPECT_EQ(1, getInt("KV_TRIGGER_EVENT"));
    EXPECT_EQ(1, getInt("KV_SYNC_OUT_1_INVERT"));
    EXPECT_EQ(4, getInt("KV_SYNC_OUT_2_MODE"));
    EXPECT_EQ(50000000, getInt("KV_BYTE_RATE"));

    // Refused by the camera's own limits: the readback shows what it holds.
    EXPECT_NE(asynSuccess, writeNumber("GAIN", 50));
    EXPECT_EQ(3, reader.integer("GainRaw"));
    EXPECT_DOUBLE_EQ(3.0, getNumber("GAIN"));
    EXPECT_NE(asynSuccess, khost::portWriteInt32(port, "KV_SYNC_OUT_1_MODE", 15)) << "Strobe4: not on this camera";
    write("KV_READ_STATISTICS", 1);
    EXPECT_EQ(0, getInt("KV_SYNC_OUT_1_MODE"));
}

TEST_F(GigeDriver, MissingPacketsGiveBadFramesAndTheStreamGoesOn)
{
    FakeCamera &camera = fake("127.0.0.2", "4004", korvaneXml(), 30);
    ASSERT_TRUE(camera.started());
    configure("4004", {"127.0.0.2"});
    ASSERT_TRUE(connected());
    smallFrames(256, 64); // about a dozen packets a frame
    Delivered d;
    auto sub = collect(d, 256, 64);
    write("IMAGE_MODE", ADImageContinuous);
    write("ACQUIRE", 1);
    ASSERT_TRUE(waitFor([&] { return getInt("KV_BAD_FRAME_COUNTER") >= 3; }));
    ASSERT_TRUE(waitCount(d, 20)) << "good frames keep coming between the bad ones";
    int bad = getInt("KV_BAD_FRAME_COUNTER");
    int good = 0;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        good = d.count;
        EXPECT_EQ(0, d.patternFaults) << "no damaged frame is delivered";
    }
    ASSERT_TRUE(waitCount(d, good + 10));
    write("ACQUIRE", 0);
    write("KV_READ_STATISTICS", 1);
    EXPECT_GT(getInt("KV_PACKETS_MISSED"), 0);
    EXPECT_GE(getInt("KV_FRAMES_COMPLETED"), good);
    EXPECT_GT(getInt("KV_PACKETS_RECEIVED"), 12 * good);
    EXPECT_GE(getInt("KV_BAD_FRAME_COUNTER"), bad);
}

TEST_F(GigeDriver, ALostCameraDisconnectsAndANewOneReconnects)
{
    FakeCamera *camera = &fake("127.0.0.2", "4005", korvaneXml());
    ASSERT_TRUE(camera->started());
    configure("4005", {"127.0.0.2"});
    ASSERT_TRUE(connected());
    // The new camera gets this IOC's frame size back before the stream resumes.
    write("KV_SETTINGS_MASTER", 1);
    smallFrames(64, 48);
    Delivered d;
    auto sub = collect(d, 64, 48);
    write("IMAGE_MODE", ADImageContinuous);
    write("ACQUIRE", 1);
    ASSERT_TRUE(waitCount(d, 5));
    camera->kill();
    ASSERT_TRUE(waitFor([&] { return !connected(); }, 20s)) << "no link loss";
    // The port is marked disconnected first; the camera is closed after.
    EXPECT_TRUE(waitFor([&] {
        drv->lock();
        bool closed = A::PvHandle(drv) == nullptr;
        drv->unlock();
        return closed;
    }, 20s));
    camera = &fake("127.0.0.2", "4005", korvaneXml());
    ASSERT_TRUE(camera->started());
    ASSERT_TRUE(waitFor([&] { return connected(); }, 20s)) << "the driver did not reconnect by itself";
    // The acquisition resumes by itself: nobody writes ACQUIRE again.
    int before = 0;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        before = d.count;
    }
    ASSERT_TRUE(waitCount(d, before + 5)) << "the acquisition did not resume";
    EXPECT_EQ(1, getInt("ACQUIRE"));
    std::lock_guard<std::mutex> lock(d.mutex);
    EXPECT_EQ(0, d.patternFaults);
}
