// With the IOC as settings master on the GigE Vision backend: a camera that
// dies, and a write (or a statistics read) made before the driver has noticed
// the loss; the camera that comes back gets the IOC's settings, not what the
// failed write or read left. Against aravis fake cameras in a private network
// namespace (see gigeTestSupport.h).
#include "gigeDriverSupport.h"

#include <asynDriver.h>
#include <khostPort.h>

#include "korvane.h"

using namespace gigetest;
using namespace std::chrono_literals;
using kvtest::linkLost;
using kvtest::reconnected;

namespace {

class GigeSettingsMaster : public GigeDriverFixture {
protected:
    GigeSettingsMaster() : GigeDriverFixture("GIGESM") {}
};

TEST_F(GigeSettingsMaster, AWriteOrReadBeforeTheLossIsNoticedKeepsTheIocsSettings)
{
    const struct {
        const char *name;
        bool statisticsRead;
    } rows[] = {{"a gain write", false}, {"a statistics read", true}};
    ASSERT_NO_FATAL_FAILURE(startCamera("127.0.0.2", "4011"));

    writeInt("KV_SETTINGS_MASTER", KVSettingsMasterIOC);
    writeFloat("ACQ_TIME", 0.003);
    writeFloat("ACQ_PERIOD", 0.05);
    writeInt("BIN_X", 2);
    writeInt("SIZE_X", 300);
    writeFloat("GAIN", 5);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        camera->kill();
        // At once, before the loss is known: the camera no longer answers.
        std::string message;
        if (row.statisticsRead)
            khost::portWriteInt32(port, "KV_READ_STATISTICS", 1, &message);
        else
            EXPECT_NE(asynSuccess, khost::portWriteFloat64(port, "GAIN", 11, &message));
        ASSERT_TRUE(linkLost(port, 30s));
        ASSERT_TRUE(camera->restart());
        ASSERT_TRUE(reconnected(port, 30s));

        CameraReader reader("127.0.0.2");
        ASSERT_TRUE(reader.ok());
        EXPECT_DOUBLE_EQ(3000.0, reader.number("ExposureTimeAbs"));
        EXPECT_NEAR(20.0, reader.number("AcquisitionFrameRate"), 1e-6);
        EXPECT_EQ(2, reader.integer("BinningHorizontal"));
        EXPECT_EQ(150, reader.integer("Width"));
        EXPECT_EQ(5, reader.integer("GainRaw"));
        expectInts({{"BIN_X", 2}, {"SIZE_X", 300}});
        expectFloats({{"ACQ_TIME", 0.003}, {"GAIN", 5.0}});
        EXPECT_NEAR(0.05, readFloat("ACQ_PERIOD"), 1e-6);
    }
}

} // namespace
