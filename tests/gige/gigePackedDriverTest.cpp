// The unchanged driver on a camera whose 12-bit formats are Mono12p and
// Mono12 (no Mono16): a 16-bit data type streams packed or not as
// KV_PACKED_PIXELS says, and either way the images are 16-bit with 12 bits
// per element and the full frame's bytes.
#include "gigeTestSupport.h"
#include "packedFakeXml.h"

#include "PvBackend.h"

#include <asynDriver.h>
#include <asynPortDriver.h>
#include <NDArray.h>
#include <NDArrayConsumer.h>
#include <khostPort.h>

#include "korvane.h"

#include <condition_variable>
#include <mutex>
#include <unistd.h>

using namespace gigetest;
using namespace std::chrono_literals;

namespace {

const char *port = "GIGEP";

struct Images {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    int wrong = 0; // images not 64 x 48 UInt16 of 12 bits
};

class GigePackedDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        GIGE_REQUIRE_PRIVATE_NETWORK();
        xml_ = gigenet::writePackedFakeXml(korvaneXml(), false);
        ASSERT_FALSE(xml_.empty());
        ASSERT_TRUE(fake("127.0.0.2", "4101", xml_).started());
    }
    void TearDown() override
    {
        if (configured_)
            khost::portDisconnect(port);
        fake.clear();
        if (!xml_.empty())
            unlink(xml_.c_str());
    }
    void write(const char *drvInfo, int value)
    {
        std::string message;
        EXPECT_EQ(asynSuccess, khost::portWriteInt32(port, drvInfo, value, &message)) << drvInfo << ": " << message;
    }
    int getInt(const char *drvInfo)
    {
        epicsInt32 v = -999;
        EXPECT_EQ(asynSuccess, khost::portReadInt32(port, drvInfo, &v)) << drvInfo;
        return v;
    }
    FakeCameras fake;
    std::string xml_;
    bool configured_ = false;
};

} // namespace

TEST_F(GigePackedDriver, SixteenBitImagesOfA12BitCameraCarryTheirTrueDepthPackedOrNot)
{
    std::string error;
    ASSERT_EQ(0, pvapi::selectBackend("gige", {"127.0.0.2"}, &error)) << error;
    ASSERT_EQ(0, korvaneConfig(port, "4101", 0, 0, 0, 0, 4));
    configured_ = true;
    ASSERT_EQ(1, khost::portIsConnected(port));
    CameraReader reader("127.0.0.2");
    ASSERT_TRUE(reader.ok());
    write("SIZE_X", 64);
    write("SIZE_Y", 48);
    EXPECT_EQ(asynSuccess, khost::portWriteFloat64(port, "ACQ_PERIOD", 0.01, nullptr));
    EXPECT_EQ(1, getInt("KV_PACKED_PIXELS"));
    write("DATA_TYPE", NDUInt16);
    const struct {
        int packed;
        const char *wire;
    } cases[] = {{1, "Mono12p"}, {0, "Mono12"}, {1, "Mono12p"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wire);
        write("KV_PACKED_PIXELS", c.packed);
        EXPECT_EQ(c.packed, getInt("KV_PACKED_PIXELS"));
        EXPECT_EQ(c.wire, reader.text("PixelFormat"));
        EXPECT_EQ(NDUInt16, getInt("DATA_TYPE"));
        Images images;
        auto sub = khost::subscribeArrays(port, [&images](NDArray *a) {
            NDArrayInfo info;
            a->getInfo(&info);
            std::lock_guard<std::mutex> lock(images.mutex);
            images.count++;
            if (a->dataType != NDUInt16 || a->bitsPerElement != 12 || a->ndims != 2 || a->dims[0].size != 64 ||
                a->dims[1].size != 48 || info.totalBytes != 64 * 48 * 2)
                images.wrong++;
            images.cv.notify_all();
        });
        write("IMAGE_MODE", ADImageMultiple);
        write("NIMAGES", 5);
        write("ACQUIRE", 1);
        {
            std::unique_lock<std::mutex> lock(images.mutex);
            ASSERT_TRUE(images.cv.wait_for(lock, 30s, [&] { return images.count >= 5; }));
        }
        ASSERT_TRUE(waitFor([&] { return getInt("ACQUIRE") == 0; }));
        sub.reset();
        std::lock_guard<std::mutex> lock(images.mutex);
        EXPECT_EQ(0, images.wrong);
        EXPECT_EQ(0, getInt("KV_BAD_FRAME_COUNTER"));
    }
    // Every frame counted as completed, and the counters an operator watches stayed clean.
    // (the backend samples its counters a few times a second)
    EXPECT_TRUE(waitFor([&] {
        write("KV_READ_STATISTICS", 1);
        return getInt("KV_FRAMES_COMPLETED") >= 15;
    })) << getInt("KV_FRAMES_COMPLETED");
    EXPECT_EQ(0, getInt("KV_FRAMES_SIZE_MISMATCH"));
    EXPECT_EQ(0, getInt("KV_FRAMES_TIMED_OUT"));
}
