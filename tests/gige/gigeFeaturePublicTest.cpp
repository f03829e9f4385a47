// A GigE Vision camera's own features through PvFeatures.h's functions,
// opened by address on the GigE backend: the public face over the backend's
// FeatureSource, on the fake camera with the extras of featureFakeExtras.xml.
#include "gigeTestSupport.h"

#include "featureFakeXml.h"

#include "PvApi.h"
#include "PvBackend.h"
#include "PvFeatures.h"

#include <unistd.h>

using namespace gigetest;

namespace {

// Runs against one fake camera reached through the public calls alone. TearDown also runs when
// SetUp stops early, so each of its steps first checks how far SetUp got.
class GigePublicFeatures : public ::testing::Test {
protected:
    void SetUp() override
    {
        GIGE_REQUIRE_PRIVATE_NETWORK();
        xml_ = gigenet::writeFeatureFakeXml(korvaneXml(), KORVANE_GIGE_TEST_DIR "/featureFakeExtras.xml");
        ASSERT_FALSE(xml_.empty());
        ASSERT_TRUE(fake(address, "41", xml_).started());
        std::string error;
        ASSERT_EQ(0, pvapi::selectBackend("gige", {address}, &error)) << error;
        ASSERT_EQ(ePvErrSuccess, PvInitialize());
        // Set only once PvInitialize has succeeded, so that TearDown never shuts down an API that
        // was not started.
        started_ = true;
        ASSERT_EQ(ePvErrSuccess, PvCameraOpenByAddr(ipOf(address), ePvAccessMaster, &camera_));
    }
    void TearDown() override
    {
        // The camera is closed while the API and the fake are still up; PvUnInitialize and then
        // the fake follow.
        if (camera_) {
            EXPECT_EQ(ePvErrSuccess, PvCameraClose(camera_));
        }
        if (started_)
            PvUnInitialize();
        fake.clear();
        if (!xml_.empty())
            unlink(xml_.c_str());
    }
    static constexpr const char *address = "127.0.0.2";
    FakeCameras fake;
    std::string xml_;
    bool started_ = false;
    tPvHandle camera_ = nullptr;
};

TEST_F(GigePublicFeatures, ListsAndReachesTheCamerasOwnFeatures)
{
    std::vector<pvapi::FeatureInfo> all;
    ASSERT_EQ(ePvErrSuccess, pvapi::PvFeatureList(camera_, &all));
    const pvapi::FeatureInfo *lut = nullptr;
    for (const auto &f : all)
        if (f.name == "LutPreset")
            lut = &f;
    // An assertion rather than an expectation, because lut is dereferenced next. It points into
    // all, which must stay unchanged while it is used.
    ASSERT_NE(nullptr, lut);
    EXPECT_EQ(pvapi::FeatureType::Enumeration, lut->type);
    // Custom would be the twentieth entry, but it is left out while LutCustomAllowed is 0.
    EXPECT_EQ(19u, lut->entries.size());

    CameraReader reader(address);
    ASSERT_TRUE(reader.ok());
    ASSERT_EQ(ePvErrSuccess, pvapi::PvFeatureIntegerSet(camera_, "BlackLevelRaw", 200));
    EXPECT_EQ(200, reader.integer("BlackLevelRaw"));
    std::int64_t v = 0;
    EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureIntegerGet(camera_, "BlackLevelRaw", &v));
    EXPECT_EQ(200, v);
    // The feature steps by 4 from 0 to 1020: 200 is 50 steps, while 201 lies inside the limits but
    // between two steps. That also counts as out of range, and the reader's second look shows 200
    // still in place.
    EXPECT_EQ(ePvErrOutOfRange, pvapi::PvFeatureIntegerSet(camera_, "BlackLevelRaw", 201));
    EXPECT_EQ(200, reader.integer("BlackLevelRaw"));
    EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureEnumSet(camera_, "LutPreset", "Inverted"));
    EXPECT_EQ("Inverted", reader.text("LutPreset"));
    EXPECT_EQ(ePvErrAccessDenied, pvapi::PvFeatureFloatSet(camera_, "SensorBoardTemperature", 1.0));
    EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureCommandRun(camera_, "HeaterCycleStart"));
    // The command has no value to read back, so its effect is checked in the register it writes.
    EXPECT_EQ(1, reader.integer("HeaterCycleReg"));
    pvapi::FeatureInfo info;
    EXPECT_EQ(ePvErrNotFound, pvapi::PvFeatureInfo(camera_, "NoSuchFeature", &info));
    std::string text;
    EXPECT_EQ(ePvErrWrongType, pvapi::PvFeatureStringGet(camera_, "LutPreset", &text));
}

} // namespace
