// The unchanged driver on a camera whose 12-bit formats are Mono12p and
// Mono12 (no Mono16): a 16-bit data type streams packed or not as
// KV_PACKED_PIXELS says, and either way the images are 16-bit with 12 bits
// per element and the full frame's bytes.
#include "gigeDriverSupport.h"
#include "packedFakeXml.h"

#include <asynDriver.h>
#include <NDArray.h>
#include <NDArrayConsumer.h>
#include <khostPort.h>

#include "korvane.h"

#include <mutex>
#include <unistd.h>

using namespace gigetest;

namespace {

struct Images : DeliveredCount {
    int wrong = 0; // images not 64 x 48 UInt16 of 12 bits
};

class GigePackedDriver : public GigeDriverFixture {
protected:
    GigePackedDriver() : GigeDriverFixture("GIGEP") {}
    void SetUp() override
    {
        GIGE_REQUIRE_PRIVATE_NETWORK();
        xml_ = gigenet::writePackedFakeXml(korvaneXml(), false);
        ASSERT_FALSE(xml_.empty());
        ASSERT_TRUE(fake("127.0.0.2", "4101", xml_).started());
    }
    void TearDown() override
    {
        GigeDriverFixture::TearDown();
        if (!xml_.empty())
            unlink(xml_.c_str());
    }
    std::string xml_;
};

} // namespace

TEST_F(GigePackedDriver, SixteenBitImagesOfA12BitCameraCarryTheirTrueDepthPackedOrNot)
{
    ASSERT_NO_FATAL_FAILURE(configure("4101", {"127.0.0.2"}));
    ASSERT_TRUE(connected());
    CameraReader reader("127.0.0.2");
    ASSERT_TRUE(reader.ok());
    writeInt("SIZE_X", 64);
    writeInt("SIZE_Y", 48);
    writeFloat("ACQ_PERIOD", 0.01);
    EXPECT_EQ(1, readInt("KV_PACKED_PIXELS"));
    writeInt("DATA_TYPE", NDUInt16);
    const struct {
        int packed;
        const char *wire;
    } cases[] = {{1, "Mono12p"}, {0, "Mono12"}, {1, "Mono12p"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wire);
        writeInt("KV_PACKED_PIXELS", c.packed);
        EXPECT_EQ(c.packed, readInt("KV_PACKED_PIXELS"));
        EXPECT_EQ(c.wire, reader.text("PixelFormat"));
        EXPECT_EQ(NDUInt16, readInt("DATA_TYPE"));
        Images images;
        auto sub = khost::subscribeArrays(port, [&images](NDArray *a) {
            NDArrayInfo info;
            a->getInfo(&info);
            std::lock_guard<std::mutex> lock(images.mutex);
            if (a->dataType != NDUInt16 || a->bitsPerElement != 12 || a->ndims != 2 || a->dims[0].size != 64 ||
                a->dims[1].size != 48 || info.totalBytes != 64 * 48 * 2)
                images.wrong++;
            images.counted();
        });
        writeInt("IMAGE_MODE", ADImageMultiple);
        writeInt("NIMAGES", 5);
        writeInt("ACQUIRE", 1);
        ASSERT_TRUE(images.waitCount(5));
        ASSERT_TRUE(waitFor([&] { return readInt("ACQUIRE") == 0; }));
        sub.reset();
        std::lock_guard<std::mutex> lock(images.mutex);
        EXPECT_EQ(0, images.wrong);
        EXPECT_EQ(0, readInt("KV_BAD_FRAME_COUNTER"));
    }
    // Every frame counted as completed, and the counters an operator watches stayed clean.
    // (the backend samples its counters a few times a second)
    EXPECT_TRUE(waitFor([&] {
        writeInt("KV_READ_STATISTICS", 1);
        return readInt("KV_FRAMES_COMPLETED") >= 15;
    })) << readInt("KV_FRAMES_COMPLETED");
    EXPECT_EQ(0, readInt("KV_FRAMES_SIZE_MISMATCH"));
    EXPECT_EQ(0, readInt("KV_FRAMES_TIMED_OUT"));
}
