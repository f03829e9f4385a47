// The unchanged driver on the GigE Vision backend, against aravis fake
// cameras in a private network namespace (see gigeTestSupport.h).
#include "gigeDriverSupport.h"

#include "PvApi.h"

#include <asynDriver.h>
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
using kvtest::linkLost;
using kvtest::reconnected;

namespace {

// What one delivered image held, checked on the way.
struct Delivered : DeliveredCount {
    // Counts images, not pixels, that broke the ramp; collect checks only two-dimensional images,
    // so RGB ones never add to it.
    int patternFaults = 0;
    // A copy of the newest image's bytes, readable after the callback has returned; like the other
    // fields it is written under the mutex.
    std::vector<unsigned char> last;
    size_t lastDims[3] = {0, 0, 0};
    int lastNdims = 0;
};

// The fake's pattern at exposure 10 ms and gain 0: (x + y + frame id) mod 255.
bool isRamp(const unsigned char *p, size_t width, size_t height)
{
    // The first pixel stands in for the frame id, which the test does not know. With p[0] = 250,
    // the pixel at x = 6, y = 1 must be 257 mod 255 = 2.
    unsigned base = p[0];
    for (size_t y = 0; y < height; y++)
        for (size_t x = 0; x < width; x++)
            if (p[y * width + x] != (base + x + y) % 255)
                return false;
    return true;
}

class GigeDriver : public GigeDriverFixture {
protected:
    // The tests here share one port name, so each relies on TearDown having disconnected the port
    // before it.
    GigeDriver() : GigeDriverFixture("GIGE1") {}

    // Small frames, the fake's plain ramp, a quick rate.
    void smallFrames(int width, int height)
    {
        writeInt("SIZE_X", width);
        writeInt("SIZE_Y", height);
        // This exposure and a gain of 0 are what isRamp depends on; a test that changes either
        // cannot expect patternFaults to stay 0.
        writeFloat("ACQ_TIME", 0.01);
        writeFloat("GAIN", 0);
        writeFloat("ACQ_PERIOD", 0.01);
    }
    // The callback holds d by reference, so d must outlive the subscription: tests declare d first
    // and the subscription after it. Width and height must be those given to smallFrames, because
    // the ramp check steps through the data with them.
    std::unique_ptr<khost::ArraySubscription> collect(Delivered &d, size_t width, size_t height)
    {
        return khost::subscribeArrays(port, [&d, width, height](NDArray *a) {
            std::lock_guard<std::mutex> lock(d.mutex);
            if (a->ndims == 2 && !isRamp(static_cast<const unsigned char *>(a->pData), width, height))
                d.patternFaults++;
            d.lastNdims = a->ndims;
            // Stops at three because lastDims has three entries; the byte count below still
            // multiplies every dimension.
            for (int i = 0; i < a->ndims && i < 3; i++)
                d.lastDims[i] = a->dims[i].size;
            // Takes one byte per element: 64 x 48 gives 3072 bytes, and 3 x 32 x 16 gives 1536.
            size_t bytes = 1;
            for (int i = 0; i < a->ndims; i++)
                bytes *= a->dims[i].size;
            const unsigned char *p = static_cast<const unsigned char *>(a->pData);
            d.last.assign(p, p + bytes);
            // Comes last, with the mutex still held, so an image is counted only once its bytes
            // and dimensions are stored.
            d.counted();
        });
    }
};

} // namespace

TEST_F(GigeDriver, ConnectsByUniqueIdAndReportsTheBackend)
{
    ASSERT_NO_FATAL_FAILURE(startCamera("127.0.0.2", "31337"));
    EXPECT_STREQ("127.0.0.2", A::IPAddress(drv));
    EXPECT_STREQ("Bayer", A::sensorType(drv));
    EXPECT_EQ(2048u, A::sensorWidth(drv));
    char *text = nullptr;
    size_t size = 0;
    // The stream sets text and size when it is flushed or closed, so both are read only after
    // fclose, and the buffer is then the test's to free.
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
    ASSERT_TRUE(fake("127.0.0.3", "31338", korvaneXml()).started());
    configure("127.0.0.3", {"127.0.0.3"});
    ASSERT_TRUE(connected());
    // The driver was given only the address, so this ID has to come from the camera, whose serial
    // it is.
    EXPECT_EQ(31338ul, A::uniqueId(drv));
}

TEST_F(GigeDriver, CountedAcquisitionDeliversExactlyNMonoImages)
{
    ASSERT_NO_FATAL_FAILURE(startCamera("127.0.0.2", "4001"));
    smallFrames(64, 48);
    Delivered d;
    auto sub = collect(d, 64, 48);
    writeInt("IMAGE_MODE", ADImageMultiple);
    writeInt("NIMAGES", 7);
    writeInt("ACQUIRE", 1);
    ASSERT_TRUE(d.waitCount(7));
    // Nobody writes 0 here: the acquisition has to end by itself after the seventh image.
    ASSERT_TRUE(waitFor([&] { return readInt("ACQUIRE") == 0; }));
    std::this_thread::sleep_for(300ms); // a frame too many would arrive meanwhile
    // The subscription is still live, so the fields are read under the lock. Declared after sub,
    // the lock is also released before the subscription is destroyed.
    std::lock_guard<std::mutex> lock(d.mutex);
    EXPECT_EQ(7, d.count);
    EXPECT_EQ(0, d.patternFaults) << "every pixel follows the fake's ramp";
    EXPECT_EQ(2, d.lastNdims);
    EXPECT_EQ(64u, d.lastDims[0]);
    EXPECT_EQ(48u, d.lastDims[1]);
    EXPECT_EQ(0, readInt("KV_BAD_FRAME_COUNTER"));
}

TEST_F(GigeDriver, BayerFramesConvertToRgb)
{
    ASSERT_NO_FATAL_FAILURE(startCamera("127.0.0.2", "4002"));
    smallFrames(32, 16);
    writeInt("COLOR_MODE", NDColorModeBayer);
    writeInt("KV_BAYER_CONVERT", 1); // RGB1
    CameraReader reader("127.0.0.2");
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ("BayerRG8", reader.text("PixelFormat"));
    Delivered d;
    auto sub = collect(d, 32, 16);
    writeInt("IMAGE_MODE", ADImageSingle);
    writeInt("ACQUIRE", 1);
    ASSERT_TRUE(d.waitCount(1));
    std::lock_guard<std::mutex> lock(d.mutex);
    // Colour is the first and fastest dimension, so a pixel's three bytes lie together at (y * 32
    // + x) * 3.
    ASSERT_EQ(3, d.lastNdims);
    ASSERT_EQ(3u, d.lastDims[0]);
    ASSERT_EQ(32u * 16u * 3u, d.last.size());
    // An RGGB site keeps its own colour as sampled: that gives the raw mosaic back.
    std::vector<unsigned char> raw(32 * 16);
    for (size_t y = 0; y < 16; y++)
        for (size_t x = 0; x < 32; x++) {
            // Even rows run red, green and odd rows green, blue. The pixel at x = 1, y = 1 takes
            // colour 2, so raw[33] comes from last[101].
            int colour = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            raw[y * 32 + x] = d.last[(y * 32 + x) * 3 + colour];
        }
    // The mosaic is one the fake camera itself makes at these settings...
    ArvFakeCamera *fake = arv_fake_camera_new("4002");
    // The registers repeat what smallFrames and the driver set on the camera: 32 by 16 pixels,
    // BayerRG8, 0.01 s written as 10000, and gain 0. With other values no frame would match.
    arv_fake_camera_write_register(fake, 0x100, 32);
    arv_fake_camera_write_register(fake, 0x104, 16);
    arv_fake_camera_write_register(fake, 0x128, 0x01080009); // BayerRG8
    arv_fake_camera_write_register(fake, 0x120, 10000);
    arv_fake_camera_write_register(fake, 0x110, 0);
    ArvBuffer *buffer = arv_buffer_new(raw.size(), nullptr);
    bool madeByTheFake = false;
    // Which of the fake's frames was delivered is not known, so successive ones are made until one
    // matches byte for byte, 3000 at most.
    for (int frame = 0; frame < 3000 && !madeByTheFake; frame++) {
        arv_fake_camera_fill_buffer(fake, buffer, nullptr);
        size_t size = 0;
        const void *data = arv_buffer_get_data(buffer, &size);
        // The size is compared first, so memcmp never reads past the end of either block.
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
    // Red, green and blue start one byte apart and 2 bytes are skipped after each sample, which
    // interleaves them as RGB: the second pixel's red lands in expected[3].
    ASSERT_EQ(ePvErrSuccess, PvUtilityColorInterpolate(&f, &expected[0], &expected[1], &expected[2], 2, 0));
    EXPECT_EQ(expected, d.last);
}

TEST_F(GigeDriver, SettingsReachTheCameraAndComeBack)
{
    ASSERT_NO_FATAL_FAILURE(startCamera("127.0.0.2", "4003"));
    CameraReader reader("127.0.0.2");
    ASSERT_TRUE(reader.ok());

    writeFloat("ACQ_TIME", 0.025);
    // The driver takes seconds and the camera microseconds: 0.025 s is 25000.
    EXPECT_DOUBLE_EQ(25000.0, reader.number("ExposureTimeAbs"));
    EXPECT_DOUBLE_EQ(0.025, readFloat("ACQ_TIME"));
    writeFloat("GAIN", 3);
    EXPECT_EQ(3, reader.integer("GainRaw"));
    writeFloat("ACQ_PERIOD", 0.05);
    // The camera holds a rate, the driver a period: 1 / 0.05 s = 20 frames a second. The
    // conversion may round, hence the tolerance here and in the readback.
    EXPECT_NEAR(20.0, reader.number("AcquisitionFrameRate"), 1e-6);
    EXPECT_NEAR(0.05, readFloat("ACQ_PERIOD"), 1e-9);
    writeInt("BIN_X", 2);
    EXPECT_EQ(2, reader.integer("BinningHorizontal"));
    writeInt("BIN_Y", 2);
    writeInt("MIN_Y", 100);
    writeInt("SIZE_Y", 200);
    // MIN_Y and SIZE_Y are in unbinned rows, so with BIN_Y at 2 the offset 100 becomes 50 and the
    // height 200 becomes 100.
    EXPECT_EQ(50, reader.integer("OffsetY")) << "region in binned pixels";
    EXPECT_EQ(100, reader.integer("Height"));
    writeInt("TRIGGER_MODE", 6); // Software
    EXPECT_EQ("On", reader.text("TriggerMode"));
    EXPECT_EQ("Software", reader.text("TriggerSource"));
    EXPECT_EQ(6, readInt("TRIGGER_MODE"));
    writeInt("KV_TRIGGER_EVENT", 1); // EdgeFalling
    EXPECT_EQ("FallingEdge", reader.text("TriggerActivation"));
    writeInt("KV_SYNC_OUT_1_INVERT", 1);
    EXPECT_TRUE(reader.boolean("SyncOut1Invert"));
    writeInt("KV_SYNC_OUT_2_MODE", 4); // Exposing
    EXPECT_EQ("Exposing", reader.text("SyncOut2Mode"));
    writeInt("KV_BYTE_RATE", 50000000);
    EXPECT_EQ(50000000, reader.integer("StreamBytesPerSecond"));
    writeInt("KV_READ_STATISTICS", 1);
    EXPECT_EQ(1, readInt("KV_TRIGGER_EVENT"));
    EXPECT_EQ(1, readInt("KV_SYNC_OUT_1_INVERT"));
    EXPECT_EQ(4, readInt("KV_SYNC_OUT_2_MODE"));
    EXPECT_EQ(50000000, readInt("KV_BYTE_RATE"));

    // Refused by the camera's own limits: the readback shows what it holds.
    EXPECT_NE(asynSuccess, khost::portWriteFloat64(port, "GAIN", 50, nullptr));
    // The gain of 3 written earlier survives the refused 50, both in the camera and in the
    // parameter.
    EXPECT_EQ(3, reader.integer("GainRaw"));
    EXPECT_DOUBLE_EQ(3.0, readFloat("GAIN"));
    EXPECT_NE(asynSuccess, khost::portWriteInt32(port, "KV_SYNC_OUT_1_MODE", 15)) << "Strobe4: not on this camera";
    writeInt("KV_READ_STATISTICS", 1);
    EXPECT_EQ(0, readInt("KV_SYNC_OUT_1_MODE"));
}

TEST_F(GigeDriver, MissingPacketsGiveBadFramesAndTheStreamGoesOn)
{
    // Loses 30 packets in a thousand. If losses are independent, a frame of twelve packets arrives
    // whole with probability 0.97^12, about 0.69, so good and bad frames both turn up soon.
    ASSERT_NO_FATAL_FAILURE(startCamera("127.0.0.2", "4004", 30));
    smallFrames(256, 64); // about a dozen packets a frame
    Delivered d;
    auto sub = collect(d, 256, 64);
    writeInt("IMAGE_MODE", ADImageContinuous);
    writeInt("ACQUIRE", 1);
    ASSERT_TRUE(waitFor([&] { return readInt("KV_BAD_FRAME_COUNTER") >= 3; }));
    ASSERT_TRUE(d.waitCount(20)) << "good frames keep coming between the bad ones";
    // Both figures are snapshots of a running stream, so the checks at the end use them as lower
    // bounds, not exact values.
    int bad = readInt("KV_BAD_FRAME_COUNTER");
    int good = 0;
    {
        // Held only for this block: the callback needs the mutex to count the further images
        // awaited below.
        std::lock_guard<std::mutex> lock(d.mutex);
        good = d.count;
        EXPECT_EQ(0, d.patternFaults) << "no damaged frame is delivered";
    }
    ASSERT_TRUE(d.waitCount(good + 10));
    writeInt("ACQUIRE", 0);
    writeInt("KV_READ_STATISTICS", 1);
    EXPECT_GT(readInt("KV_PACKETS_MISSED"), 0);
    EXPECT_GE(readInt("KV_FRAMES_COMPLETED"), good);
    // Uses the rough dozen packets a frame: 20 good frames call for more than 240 packets.
    EXPECT_GT(readInt("KV_PACKETS_RECEIVED"), 12 * good);
    EXPECT_GE(readInt("KV_BAD_FRAME_COUNTER"), bad);
}

TEST_F(GigeDriver, ALostCameraDisconnectsAndANewOneReconnects)
{
    ASSERT_NO_FATAL_FAILURE(startCamera("127.0.0.2", "4005"));
    // The new camera gets this IOC's frame size back before the stream resumes.
    writeInt("KV_SETTINGS_MASTER", 1);
    smallFrames(64, 48);
    Delivered d;
    auto sub = collect(d, 64, 48);
    writeInt("IMAGE_MODE", ADImageContinuous);
    writeInt("ACQUIRE", 1);
    ASSERT_TRUE(d.waitCount(5));
    camera->kill();
    ASSERT_TRUE(linkLost(port, 20s));
    // The port is marked disconnected first; the camera is closed after.
    EXPECT_TRUE(waitFor([&] {
        // The handle is read under the driver's lock, which is released before waitFor polls again
        // so that the driver can get on with closing the camera.
        drv->lock();
        bool closed = A::PvHandle(drv) == nullptr;
        drv->unlock();
        return closed;
    }, 20s));
    // Restarted only once the old handle is gone, so the connection awaited next is a newly opened
    // one.
    ASSERT_TRUE(camera->restart());
    ASSERT_TRUE(reconnected(port, 20s)) << "by itself";
    // The acquisition resumes by itself: nobody writes ACQUIRE again.
    int before = 0;
    {
        // Taken after the reconnect, so images delivered before the loss cannot satisfy the wait
        // below.
        std::lock_guard<std::mutex> lock(d.mutex);
        before = d.count;
    }
    ASSERT_TRUE(d.waitCount(before + 5)) << "the acquisition did not resume";
    EXPECT_EQ(1, readInt("ACQUIRE"));
    std::lock_guard<std::mutex> lock(d.mutex);
    // Covers the images after the reconnect too: a camera back at another width would break the
    // ramp, which is checked in rows of 64.
    EXPECT_EQ(0, d.patternFaults);
}
