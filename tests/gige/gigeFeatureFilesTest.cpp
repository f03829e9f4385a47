// featureDb through the driver on the fake GigE Vision camera whose description has features
// the driver has never heard of (featureFakeExtras.xml): the files parse and agree, the
// enumeration of more than 16 entries is written by name, the read-only float has only its
// readback, the long name gets a short record name, and every link reaches the driver.
#include "gigeTestSupport.h"

#include "featureFakeXml.h"

#include "PvBackend.h"

#include <asynPortDriver.h>
#include <epicsExport.h>
#include <iocsh.h>
#include <khostPort.h>

#include "featureFilesCheck.h"
#include "korvane.h"
#include "korvaneFeatureFiles.h"
#include "korvaneFeatureSnapshot.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern "C" REGISTRAR pvar_func_korvaneFeatureRegister;

using namespace gigetest;

namespace {

const char *port = "GIGEFD";
const char *longName = "VendorSpecificCalibrationOffsetForTheSecondReadoutChannelInDigitalNumbers";

std::string readAll(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const DbRecord *find(const std::vector<DbRecord> &records, const std::string &name)
{
    for (const DbRecord &r : records)
        if (r.name == name)
            return &r;
    return nullptr;
}

class GigeFeatureFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        GIGE_REQUIRE_PRIVATE_NETWORK();
        xml_ = gigenet::writeFeatureFakeXml(korvaneXml(), KORVANE_GIGE_TEST_DIR "/featureFakeExtras.xml");
        ASSERT_FALSE(xml_.empty());
        ASSERT_TRUE(fake(address, "51", xml_).started());
        std::string error;
        ASSERT_EQ(0, pvapi::selectBackend("gige", {address}, &error)) << error;
        ASSERT_EQ(0, korvaneConfig(port, address, 0, 0, 0, 0, 4));
        driver_ = findAsynPortDriver(port);
        ASSERT_NE(nullptr, driver_);
        ASSERT_TRUE(waitFor([] { return khost::portIsConnected(port) == 1; })) << "the fake camera did not connect";
        char dir[] = "/tmp/gigefeaturedbXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        dir_ = dir;
    }
    void TearDown() override
    {
        // The driver lets go of the camera before the camera goes away.
        if (driver_)
            khost::portDisconnect(port);
        fake.clear();
        if (!xml_.empty())
            unlink(xml_.c_str());
        if (!dir_.empty()) {
            std::string cmd = "rm -rf '" + dir_ + "'";
            EXPECT_EQ(0, system(cmd.c_str()));
        }
    }
    static constexpr const char *address = "127.0.0.2";
    FakeCameras fake;
    std::string xml_, dir_;
    asynPortDriver *driver_ = nullptr;
};

TEST_F(GigeFeatureFiles, FeatureDbWritesValidFilesForTheCamerasOwnFeatures)
{
    // featureList as the operator sees it (kept in the test's log).
    pvar_func_korvaneFeatureRegister();
    testing::internal::CaptureStdout();
    iocshCmd((std::string("featureList ") + port).c_str());
    std::string listing = testing::internal::GetCapturedStdout();
    std::cout << listing;
    EXPECT_NE(listing.find("LutPreset"), std::string::npos) << listing;

    const std::string prefix = dir_ + "/fake";
    std::string message;
    ASSERT_EQ(0, kvFeatureDb(port, prefix.c_str(), korvaneFeatureSnapshot, &message, kvFeaturesTheDriverWrites()))
        << message;
    std::cout << message << "\n";
    EXPECT_NE(message.find("featureDb: wrote " + prefix + ".template ("), std::string::npos) << message;
    std::vector<DbRecord> records;
    ASSERT_EQ("", featureFilesProblems(readAll(prefix + ".template"), readAll(prefix + ".req"),
                                       readAll(prefix + ".bob"), &records));

    // More than 16 entries: by entry name; a read-only float: its readback alone.
    const DbRecord *lut = find(records, "$(P)$(R)GC_LutPreset");
    ASSERT_NE(nullptr, lut);
    EXPECT_EQ("stringout", lut->type);
    EXPECT_EQ("GCS_LutPreset", lut->drvInfo());
    EXPECT_EQ(nullptr, find(records, "$(P)$(R)GC_SensorBoardTemperature"));
    const DbRecord *temperature = find(records, "$(P)$(R)GC_SensorBoardTemperature_RBV");
    ASSERT_NE(nullptr, temperature);
    EXPECT_EQ("ai", temperature->type);
    // The long name: a short record name, the full name in the link.
    const std::string shortName = "$(P)$(R)" + kvFeatureRecordNames({longName})[0];
    const DbRecord *longRecord = find(records, shortName + "_RBV");
    ASSERT_NE(nullptr, longRecord) << shortName;
    EXPECT_LE(shortName.size() + 4, 8u + 40u);
    EXPECT_EQ(std::string("GC_") + longName, longRecord->drvInfo());

    // Every link names a parameter the driver makes, of the asyn type its DTYP needs.
    for (const DbRecord &r : records) {
        SCOPED_TRACE(r.where());
        int index = -1;
        ASSERT_EQ(asynSuccess, khost::portFindParam(port, r.drvInfo().c_str(), &index, &message)) << message;
        asynParamType type;
        ASSERT_EQ(asynSuccess, driver_->getParamType(index, &type));
        const std::string dtyp = r.fields.at("DTYP");
        EXPECT_EQ(type == asynParamInt32 ? "asynInt32" : type == asynParamFloat64 ? "asynFloat64" : "asynOctet",
                  dtyp.substr(0, dtyp.rfind("asynOctet", 0) == 0 ? 9 : std::string::npos));
    }
}

} // namespace
