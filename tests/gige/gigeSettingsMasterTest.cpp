// With the IOC as settings master on the GigE Vision backend: a camera that
// dies, and a write (or a statistics read) made before the driver has noticed
// the loss; the camera that comes back gets the IOC's settings, not what the
// failed write or read left. Against aravis fake cameras in a private network
// namespace (see gigeTestSupport.h).
#include "gigeTestSupport.h"

#include "PvBackend.h"

#include <asynDriver.h>
#include <asynPortDriver.h>
#include <khostPort.h>

#include "korvane.h"

using namespace gigetest;
using namespace std::chrono_literals;

namespace {

const char *port = "GIGESM";

class GigeSettingsMaster : public ::testing::Test {
protected:
    korvane *drv = nullptr;
    FakeCameras fake;

    void SetUp() override { GIGE_REQUIRE_PRIVATE_NETWORK(); }
    void TearDown() override
    {
        if (drv)
            khost::portDisconnect(port);
        fake.clear();
    }
    bool connected() { return khost::portIsConnected(port) == 1; }
    void writeInt(const char *drvInfo, int value)
    {
        std::string message;
        EXPECT_EQ(asynSuccess, khost::portWriteInt32(port, drvInfo, value, &message)) << drvInfo << ": " << message;
    }
    void writeNumber(const char *drvInfo, double value)
    {
        std::string message;
        EXPECT_EQ(asynSuccess, khost::portWriteFloat64(port, drvInfo, value, &message)) << drvInfo << ": " << message;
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
};

TEST_F(GigeSettingsMaster, AWriteOrReadBeforeTheLossIsNoticedKeepsTheIocsSettings)
{
    const struct {
        const char *name;
        bool statisticsRead;
    } rows[] = {{"a gain write", false}, {"a statistics read", true}};
    FakeCamera *camera = &fake("127.0.0.2", "4011", korvaneXml());
    ASSERT_TRUE(camera->started());
    std::string error;
    ASSERT_EQ(0, pvapi::selectBackend("gige", {"127.0.0.2"}, &error)) << error;
    ASSERT_EQ(0, korvaneConfig(port, "4011", 0, 0, 0, 0, 4));
    drv = dynamic_cast<korvane *>(findAsynPortDriver(port));
    ASSERT_NE(nullptr, drv);
    ASSERT_TRUE(connected());

    writeInt("KV_SETTINGS_MASTER", KVSettingsMasterIOC);
    writeNumber("ACQ_TIME", 0.003);
    writeNumber("ACQ_PERIOD", 0.05);
    writeInt("BIN_X", 2);
    writeInt("SIZE_X", 300);
    writeNumber("GAIN", 5);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        camera->kill();
        // At once, before the loss is known: the camera no longer answers.
        std::string message;
        if (row.statisticsRead)
            khost::portWriteInt32(port, "KV_READ_STATISTICS", 1, &message);
        else
            EXPECT_NE(asynSuccess, khost::portWriteFloat64(port, "GAIN", 11, &message));
        ASSERT_TRUE(waitFor([&] { return !connected(); }, 30s)) << "no link loss";
        fake.clear();
        camera = &fake("127.0.0.2", "4011", korvaneXml());
        ASSERT_TRUE(camera->started());
        ASSERT_TRUE(waitFor([&] { return connected(); }, 30s)) << "the driver did not reconnect";

        CameraReader reader("127.0.0.2");
        ASSERT_TRUE(reader.ok());
        EXPECT_DOUBLE_EQ(3000.0, reader.number("ExposureTimeAbs"));
        EXPECT_NEAR(20.0, reader.number("AcquisitionFrameRate"), 1e-6);
        EXPECT_EQ(2, reader.integer("BinningHorizontal"));
        EXPECT_EQ(150, reader.integer("Width"));
        EXPECT_EQ(5, reader.integer("GainRaw"));
        EXPECT_DOUBLE_EQ(0.003, getNumber("ACQ_TIME"));
        EXPECT_NEAR(0.05, getNumber("ACQ_PERIOD"), 1e-6);
        EXPECT_EQ(2, getInt("BIN_X"));
        EXPECT_EQ(300, getInt("SIZE_X"));
        EXPECT_DOUBLE_EQ(5.0, getNumber("GAIN"));
    }
}

} // namespace
