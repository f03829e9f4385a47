// A GigE Vision camera's own features through the backend's FeatureSource,
// on a fake camera whose description has features the driver has no name
// for (featureFakeExtras.xml); what the camera holds is read through a
// second aravis connection.
#include "gigeTestSupport.h"

#include "featureFakeXml.h"
#include "gigeBackend.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <thread>
#include <unistd.h>

using namespace gigetest;
using pvapi::FeatureInfo;
using pvapi::FeatureReadable;
using pvapi::FeatureType;
using pvapi::FeatureWritable;

namespace {

// Access is compared for equality with this mask, so one flag too many fails a test just as a
// missing one does.
constexpr unsigned RW = FeatureReadable | FeatureWritable;

// At 73 characters this name would expose a length limit anywhere on the way through list, info,
// get and set. Its range, -512 to 511, also makes it the signed integer of these tests.
const char *const longName = "VendorSpecificCalibrationOffsetForTheSecondReadoutChannelInDigitalNumbers";

std::string extrasXml() { return KORVANE_GIGE_TEST_DIR "/featureFakeExtras.xml"; }

// Gives a pointer into the caller's vector, or null when the name is absent. The pointer is good
// only while that vector lives and is not changed, so a temporary list may be used within a single
// expression and no longer.
const FeatureInfo *byName(const std::vector<FeatureInfo> &list, const std::string &name)
{
    for (const FeatureInfo &f : list)
        if (f.name == name)
            return &f;
    return nullptr;
}

// Holds one fake camera with the extra features, opened with master access straight through the
// backend. Tests work on features_ and, where the camera's own state matters, compare it with what
// a separate CameraReader sees.
class GigeFeatures : public ::testing::Test {
protected:
    void SetUp() override
    {
        GIGE_REQUIRE_PRIVATE_NETWORK();
        // The combined description is a file written for this test; its path is kept because
        // TearDown has to delete it.
        xml_ = gigenet::writeFeatureFakeXml(korvaneXml(), extrasXml());
        ASSERT_FALSE(xml_.empty());
        camera_ = &fake(address, "31", xml_);
        ASSERT_TRUE(camera_->started());
        device_ = open(address, ePvAccessMaster);
        ASSERT_TRUE(device_);
        // A plain pointer got from device_. A test that replaces device_ must fetch it again
        // before the next call.
        features_ = device_->features();
        ASSERT_NE(nullptr, features_);
    }
    void TearDown() override
    {
        // The order matters: the device is closed and released first, then the backend is drained,
        // and only then does the fake go, so that closing still finds a camera that answers. The
        // null check covers a SetUp that stopped before the open.
        if (device_)
            device_->close();
        device_.reset();
        pvgige::GigeBackend::instance().drain();
        fake.clear();
        if (!xml_.empty())
            unlink(xml_.c_str());
    }
    // Failure is recorded but does not end the test, and the result is then null, so callers
    // assert on the pointer before using it. Being static, it serves further addresses and access
    // modes besides the fixture's own.
    static std::unique_ptr<pvapi::CameraDevice> open(const char *at, tPvAccessFlags access)
    {
        std::unique_ptr<pvapi::CameraDevice> device;
        EXPECT_EQ(ePvErrSuccess, pvgige::GigeBackend::instance().openByAddress(ipOf(at), access, &device)) << at;
        return device;
    }
    // These helpers use EXPECT because the ASSERT macros return without a value and do not compile
    // in a function that returns one. After a failure the caller goes on with an empty or default
    // result.
    std::vector<FeatureInfo> list()
    {
        std::vector<FeatureInfo> all;
        EXPECT_EQ(ePvErrSuccess, features_->list(&all));
        return all;
    }
    FeatureInfo info(const char *name)
    {
        FeatureInfo i;
        EXPECT_EQ(ePvErrSuccess, features_->info(name, &i)) << name;
        return i;
    }
    std::int64_t integer(const char *name)
    {
        // Starts at -1 so that a failed read is not taken for a register holding zero.
        std::int64_t v = -1;
        EXPECT_EQ(ePvErrSuccess, features_->getInteger(name, &v)) << name;
        return v;
    }

    static constexpr const char *address = "127.0.0.2";
    FakeCameras fake;
    FakeCamera *camera_ = nullptr;
    std::string xml_;
    std::unique_ptr<pvapi::CameraDevice> device_;
    pvapi::FeatureSource *features_ = nullptr;
};

// Compares the names as one sequence, then each feature's type, access, category and unit with a
// table, and at the end the ranges, texts and entries that differ from feature to feature.
TEST_F(GigeFeatures, ListsEveryFeatureOfTheTreeOnceInTreeOrder)
{
    std::vector<FeatureInfo> all = list();
    std::vector<std::string> names;
    for (const FeatureInfo &f : all)
        names.push_back(f.name);
    // Root's own feature, then the categories depth first; BlackLevelRaw,
    // named again in ExtraDeviceStatus, only where it comes first. Not
    // listed: the raw LutData block, the unimplemented PhantomFeature, a name
    // the description lacks, and the registers no category names.
    const std::vector<std::string> expected = {"Width",
                                               "BlackLevelRaw",
                                               "LutPreset",
                                               "NoiseFilterMode",
                                               "ReverseReadout",
                                               "SensorBoardTemperature",
                                               "FanSpeedTarget",
                                               "HeaterCycleStart",
                                               "AssetTag",
                                               "ConfigurationLock",
                                               "SequencerEnable",
                                               "SequencerStepCount",
                                               longName};
    // One comparison of the whole vector catches a missing name, an extra one, a duplicate and a
    // wrong order.
    EXPECT_EQ(expected, names);

    struct Expected {
        const char *name;
        FeatureType type;
        unsigned access;
        // The path of categories from below Root down to the feature, outermost first. Width hangs
        // on Root itself, so its path is empty.
        std::vector<std::string> category;
        const char *unit;
    };
    const std::vector<std::string> image = {"ExtraFeatures", "ExtraImageControl"};
    const std::vector<std::string> status = {"ExtraFeatures", "ExtraDeviceStatus"};
    const std::vector<std::string> vendor = {"ExtraFeatures", "ExtraVendorControl"};
    const Expected table[] = {
        {"Width", FeatureType::Integer, RW, {}, ""},
        {"BlackLevelRaw", FeatureType::Integer, RW, image, "DN"},
        {"LutPreset", FeatureType::Enumeration, RW, image, ""},
        {"NoiseFilterMode", FeatureType::Enumeration, RW, image, ""},
        {"ReverseReadout", FeatureType::Boolean, RW, image, ""},
        {"SensorBoardTemperature", FeatureType::Float, FeatureReadable, status, "C"},
        {"FanSpeedTarget", FeatureType::Float, RW, status, "rpm"},
        {"HeaterCycleStart", FeatureType::Command, FeatureWritable, status, ""},
        {"AssetTag", FeatureType::String, RW, status, ""},
        {"ConfigurationLock", FeatureType::Boolean, RW, status, ""},
        {"SequencerEnable", FeatureType::Boolean, RW, vendor, ""},
        {"SequencerStepCount", FeatureType::Integer, 0u, vendor, ""}, // not available now
        {longName, FeatureType::Integer, RW, vendor, ""},
    };
    for (const Expected &x : table) {
        const FeatureInfo *f = byName(all, x.name);
        // Stops the test on a missing name, since f is dereferenced below. It also covers the
        // unchecked byName calls after the loop, whose names are all in this table.
        ASSERT_NE(nullptr, f) << x.name;
        EXPECT_EQ(x.type, f->type) << x.name;
        EXPECT_EQ(x.access, f->access) << x.name;
        EXPECT_EQ(x.category, f->category) << x.name;
        EXPECT_EQ(x.unit, f->unit) << x.name;
        // One feature's description is the same as the list's.
        FeatureInfo one = info(x.name);
        // list and info must agree, or a caller would see a different feature depending on which
        // of the two it asked.
        EXPECT_EQ(f->type, one.type) << x.name;
        EXPECT_EQ(f->access, one.access) << x.name;
        EXPECT_EQ(f->category, one.category) << x.name;
        EXPECT_EQ(f->entries, one.entries) << x.name;
    }

    const FeatureInfo *black = byName(all, "BlackLevelRaw");
    EXPECT_EQ(0, black->intMinimum);
    EXPECT_EQ(1020, black->intMaximum);
    // With limits 0 and 1020 a step of 4 gives 256 settings, 0, 4, 8 up to 1020. Other tests pick
    // their accepted and refused values from this grid.
    EXPECT_EQ(4, black->intIncrement);
    EXPECT_EQ("Black level (raw)", black->displayName);
    EXPECT_EQ("Offset added to every pixel.", black->description) << "the tooltip where there is no description";
    const FeatureInfo *fan = byName(all, "FanSpeedTarget");
    EXPECT_EQ(0.0, fan->floatMinimum);
    EXPECT_EQ(6000.0, fan->floatMaximum);
    EXPECT_EQ("Speed the fan is held at.", fan->description);
    const FeatureInfo *temperature = byName(all, "SensorBoardTemperature");
    // Both limits at 0 mean that the description names none, not that the value is held at 0: the
    // same feature reads 36.5 in another test.
    EXPECT_EQ(0.0, temperature->floatMinimum) << "no range named";
    EXPECT_EQ(0.0, temperature->floatMaximum);
    const FeatureInfo *calibration = byName(all, longName);
    EXPECT_EQ(-512, calibration->intMinimum);
    EXPECT_EQ(511, calibration->intMaximum);
    EXPECT_EQ(1, calibration->intIncrement) << "no increment named";
    // The length shows that a long description is not cut short, and the search below that its
    // text about the range came through.
    EXPECT_GT(calibration->description.size(), 300u);
    EXPECT_NE(std::string::npos, calibration->description.find("minus 512 to plus 511."));

    // Entries in the camera's order; Custom only while it is allowed.
    const FeatureInfo *lut = byName(all, "LutPreset");
    // Asserted because front, back and the index below are undefined on an empty vector. Custom is
    // missing here as LutCustomAllowed is still 0.
    ASSERT_EQ(19u, lut->entries.size());
    EXPECT_EQ("Linear", lut->entries.front());
    EXPECT_EQ("Gamma030", lut->entries[1]);
    EXPECT_EQ("HighContrast", lut->entries.back());
    EXPECT_EQ((std::vector<std::string>{"Off", "Low", "High"}), byName(all, "NoiseFilterMode")->entries);
}

// The fake's own description, as aravis ships it: standard names, converters
// and swissknives among the features, and a category Root does not name.
TEST_F(GigeFeatures, TheFakesOwnDescription)
{
    // A second fake beside the fixture's, on its own address and with its own serial. The empty
    // third argument leaves it with the description described above instead of a file of ours.
    FakeCamera &own = fake("127.0.0.3", "33", "");
    ASSERT_TRUE(own.started());
    std::unique_ptr<pvapi::CameraDevice> device = open("127.0.0.3", ePvAccessMaster);
    ASSERT_TRUE(device);
    std::vector<FeatureInfo> all;
    ASSERT_EQ(ePvErrSuccess, device->features()->list(&all));
    // The list is already in all, so the checks below need no open camera.
    device->close();
    // DeviceControl 5, ImageFormatControl 9, AcquisitionControl 9,
    // TransportLayerControl 1, Debug 1; AnalogControl is named by no category.
    EXPECT_EQ(25u, all.size());
    // GainRaw belongs to AnalogControl. As Root does not lead to that category, the walk through
    // the tree must not come upon it.
    EXPECT_EQ(nullptr, byName(all, "GainRaw"));
    struct Expected {
        const char *name;
        FeatureType type;
        unsigned access;
        // A single name is enough here, as these categories hang directly on Root; the loop wraps
        // it into a path of one element for the comparison.
        const char *category;
    };
    const Expected table[] = {
        {"DeviceVendorName", FeatureType::String, FeatureReadable, "DeviceControl"},
        {"SensorWidth", FeatureType::Integer, FeatureReadable, "ImageFormatControl"},
        {"PixelFormat", FeatureType::Enumeration, RW, "ImageFormatControl"},
        {"AcquisitionStart", FeatureType::Command, FeatureWritable, "AcquisitionControl"},
        {"TriggerSelector", FeatureType::Enumeration, RW, "AcquisitionControl"},
        {"ExposureTimeAbs", FeatureType::Float, RW, "AcquisitionControl"},
        {"PayloadSize", FeatureType::Integer, FeatureReadable, "TransportLayerControl"},
        {"TestRegister", FeatureType::Integer, RW, "Debug"},
    };
    for (const Expected &x : table) {
        const FeatureInfo *f = byName(all, x.name);
        ASSERT_NE(nullptr, f) << x.name;
        EXPECT_EQ(x.type, f->type) << x.name;
        EXPECT_EQ(x.access, f->access) << x.name;
        EXPECT_EQ(std::vector<std::string>{x.category}, f->category) << x.name;
    }
    const FeatureInfo *exposure = byName(all, "ExposureTimeAbs");
    EXPECT_EQ(10.0, exposure->floatMinimum);
    EXPECT_EQ(10000000.0, exposure->floatMaximum);
    // In the description's order (aravis itself keeps them reversed).
    EXPECT_EQ((std::vector<std::string>{"BayerBG8", "BayerGB8", "BayerGR8", "BayerRG8", "Mono8", "RGB8", "Mono16"}),
              byName(all, "PixelFormat")->entries);
}

// Three features each depend on another setting: an entry that comes and goes, a feature that is
// unavailable until enabled, and one that turns read-only under a lock. After each switch the
// feature is asked again, so an answer remembered from before would fail.
TEST_F(GigeFeatures, AccessAndEntriesFollowTheSettingsTheyDependOn)
{
    // A register no category names is still reached by name.
    ASSERT_EQ(ePvErrSuccess, features_->setInteger("LutCustomAllowed", 1));
    FeatureInfo lut = info("LutPreset");
    // The 19 entries of the default state plus Custom, which keeps its place at the end.
    ASSERT_EQ(20u, lut.entries.size());
    EXPECT_EQ("Custom", lut.entries.back());
    EXPECT_EQ(ePvErrSuccess, features_->setEnum("LutPreset", "Custom"));
    // Goes back to an entry that is allowed in either state before Custom is withdrawn, so the
    // camera is not left holding an entry it no longer offers.
    ASSERT_EQ(ePvErrSuccess, features_->setEnum("LutPreset", "Linear"));
    ASSERT_EQ(ePvErrSuccess, features_->setInteger("LutCustomAllowed", 0));
    // A withdrawn entry is a bad value for a feature that is itself still writable, hence out of
    // range and not access denied.
    EXPECT_EQ(ePvErrOutOfRange, features_->setEnum("LutPreset", "Custom"));

    // The feature exists but is not available now, so both writing and reading are denied. Not
    // found is kept for what the camera does not implement, such as PhantomFeature.
    EXPECT_EQ(ePvErrAccessDenied, features_->setInteger("SequencerStepCount", 8));
    std::int64_t steps = 0;
    EXPECT_EQ(ePvErrAccessDenied, features_->getInteger("SequencerStepCount", &steps));
    ASSERT_EQ(ePvErrSuccess, features_->setBoolean("SequencerEnable", true));
    EXPECT_EQ(RW, info("SequencerStepCount").access);
    // Checked through the list as well as through info, since either could have kept the old
    // access. The temporary vector lives to the end of this statement, long enough for the pointer
    // into it.
    EXPECT_EQ(RW, byName(list(), "SequencerStepCount")->access);
    EXPECT_EQ(ePvErrSuccess, features_->setInteger("SequencerStepCount", 8));
    EXPECT_EQ(8, integer("SequencerStepCount"));

    // Locked: readable, not writable, the camera's text kept.
    ASSERT_EQ(ePvErrSuccess, features_->setString("AssetTag", "before"));
    ASSERT_EQ(ePvErrSuccess, features_->setBoolean("ConfigurationLock", true));
    EXPECT_EQ(FeatureReadable, info("AssetTag").access);
    EXPECT_EQ(ePvErrAccessDenied, features_->setString("AssetTag", "after"));
    std::string tag;
    EXPECT_EQ(ePvErrSuccess, features_->getString("AssetTag", &tag));
    EXPECT_EQ("before", tag);
    // Releasing the lock must bring write access back, which shows that the denial followed the
    // setting and did not stick.
    ASSERT_EQ(ePvErrSuccess, features_->setBoolean("ConfigurationLock", false));
    EXPECT_EQ(RW, info("AssetTag").access);
}

// Each value is checked twice: through a second connection, which shows that it reached the
// camera, and through features_, which shows that the way back yields the same value.
TEST_F(GigeFeatures, WritesReachTheCameraAndReadBack)
{
    // Reading back through features_ alone would not tell a value held by the camera from one
    // remembered on our side.
    CameraReader camera(address);
    ASSERT_TRUE(camera.ok());

    ASSERT_EQ(ePvErrSuccess, features_->setInteger("BlackLevelRaw", 100));
    EXPECT_EQ(100, camera.integer("BlackLevelRaw"));
    EXPECT_EQ(100, integer("BlackLevelRaw"));

    // A negative value, so that a sign lost while writing or reading would show up as a different
    // number.
    ASSERT_EQ(ePvErrSuccess, features_->setInteger(longName, -300));
    EXPECT_EQ(-300, camera.integer(longName));
    EXPECT_EQ(-300, integer(longName));

    ASSERT_EQ(ePvErrSuccess, features_->setFloat("FanSpeedTarget", 1234.5));
    // 1234.5 has an exact binary form, so it can be compared for equality without a tolerance.
    EXPECT_EQ(1234.5, camera.number("FanSpeedTarget"));
    double fan = 0;
    EXPECT_EQ(ePvErrSuccess, features_->getFloat("FanSpeedTarget", &fan));
    EXPECT_EQ(1234.5, fan);

    // A middle entry, the last and the first, so a mapping shifted by one would show; ending on
    // Linear puts the default preset back.
    for (const char *entry : {"Gamma045", "HighContrast", "Linear"}) {
        ASSERT_EQ(ePvErrSuccess, features_->setEnum("LutPreset", entry)) << entry;
        EXPECT_EQ(entry, camera.text("LutPreset"));
        std::string back;
        EXPECT_EQ(ePvErrSuccess, features_->getEnum("LutPreset", &back));
        EXPECT_EQ(entry, back);
    }
    ASSERT_EQ(ePvErrSuccess, features_->setEnum("NoiseFilterMode", "High"));
    // Off, Low and High stand for 0, 1 and 2. Looking at the register behind the feature proves
    // the number written, not just that the names agree.
    EXPECT_EQ(2, camera.integer("NoiseFilterModeReg"));

    for (bool on : {true, false}) {
        ASSERT_EQ(ePvErrSuccess, features_->setBoolean("ReverseReadout", on));
        EXPECT_EQ(on, camera.boolean("ReverseReadout"));
        // Starts as the opposite of what is expected, so a read that reports success without
        // storing anything fails.
        bool back = !on;
        EXPECT_EQ(ePvErrSuccess, features_->getBoolean("ReverseReadout", &back));
        EXPECT_EQ(on, back);
    }

    // The register holds 32 bytes: a text of exactly that length fits.
    for (std::string text : {std::string("Beamline 7, hutch B"), std::string(32, 'x'), std::string()}) {
        // The order of the texts matters: the empty one follows the 32 characters that fill the
        // register, so a write that left old bytes behind would be read back as a row of x.
        ASSERT_EQ(ePvErrSuccess, features_->setString("AssetTag", text.c_str())) << text;
        EXPECT_EQ(text, camera.text("AssetTag"));
        // With the empty text expected last, a getString that did not touch its output would pass
        // if this began empty.
        std::string back = "unchanged";
        EXPECT_EQ(ePvErrSuccess, features_->getString("AssetTag", &back));
        EXPECT_EQ(text, back);
    }

    // The temperature follows its raw register.
    ASSERT_EQ(ePvErrSuccess, features_->setInteger("SensorBoardTemperatureRaw", 365));
    double temperature = 0;
    EXPECT_EQ(ePvErrSuccess, features_->getFloat("SensorBoardTemperature", &temperature));
    // A tenth has no exact binary form, so the converted value is compared with a small tolerance.
    EXPECT_NEAR(36.5, temperature, 1e-9);

    // Establishes that the register is 0 beforehand, so the 1 found below can only come from the
    // command.
    EXPECT_EQ(0, camera.integer("HeaterCycleReg"));
    EXPECT_EQ(ePvErrSuccess, features_->runCommand("HeaterCycleStart"));
    EXPECT_EQ(1, camera.integer("HeaterCycleReg"));
}

// Gives the features known values, tries one refused write after another, and reads the camera
// only when all are done. A write that was refused to the caller but still sent would show in the
// values at the end.
TEST_F(GigeFeatures, RefusedValuesLeaveTheCameraAsItWas)
{
    CameraReader camera(address);
    ASSERT_TRUE(camera.ok());
    ASSERT_EQ(ePvErrSuccess, features_->setInteger("BlackLevelRaw", 100));
    // The starting values are valid and, but for the command's register, not zero, so a refused
    // write that cleared a feature would be noticed too.
    ASSERT_EQ(ePvErrSuccess, features_->setInteger(longName, 5));
    ASSERT_EQ(ePvErrSuccess, features_->setFloat("FanSpeedTarget", 1500));
    ASSERT_EQ(ePvErrSuccess, features_->setEnum("LutPreset", "Gamma050"));
    ASSERT_EQ(ePvErrSuccess, features_->setString("AssetTag", "kept"));
    ASSERT_EQ(ePvErrSuccess, features_->setInteger("SensorBoardTemperatureRaw", 200));

    struct Case {
        const char *what;
        // Wrapped in a function so that the write happens in the loop below, where its result can
        // be reported with the case's name, and not while the table is being built.
        std::function<tPvErr()> write;
        tPvErr expected;
    };
    // NaN compares false with both limits, so a check that merely asks whether the value is below
    // the minimum or above the maximum would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each value breaks one rule. 1024 and -4 are on the step of 4 but just past the limits, 102
    // is within them but half a step off, -513 is one under the minimum, and 33 characters are one
    // more than the register holds. In the type cases the value itself would be acceptable: 8 is a
    // valid black level, so the type alone must decide.
    const Case cases[] = {
        {"over the maximum", [&] { return features_->setInteger("BlackLevelRaw", 1024); }, ePvErrOutOfRange},
        {"under the minimum", [&] { return features_->setInteger("BlackLevelRaw", -4); }, ePvErrOutOfRange},
        {"off the increment", [&] { return features_->setInteger("BlackLevelRaw", 102); }, ePvErrOutOfRange},
        {"signed under", [&] { return features_->setInteger(longName, -513); }, ePvErrOutOfRange},
        {"lowest integer", [&] { return features_->setInteger(longName, INT64_MIN); }, ePvErrOutOfRange},
        {"float over", [&] { return features_->setFloat("FanSpeedTarget", 6000.5); }, ePvErrOutOfRange},
        {"float NaN", [&] { return features_->setFloat("FanSpeedTarget", nan); }, ePvErrOutOfRange},
        {"unavailable entry", [&] { return features_->setEnum("LutPreset", "Custom"); }, ePvErrOutOfRange},
        {"no such entry", [&] { return features_->setEnum("LutPreset", "Gamma999"); }, ePvErrOutOfRange},
        {"null entry", [&] { return features_->setEnum("LutPreset", nullptr); }, ePvErrOutOfRange},
        {"text too long", [&] { return features_->setString("AssetTag", std::string(33, 'y').c_str()); },
         ePvErrOutOfRange},
        {"read-only float", [&] { return features_->setFloat("SensorBoardTemperature", 20); }, ePvErrAccessDenied},
        {"wrong type", [&] { return features_->setFloat("BlackLevelRaw", 8); }, ePvErrWrongType},
        {"enumeration as integer", [&] { return features_->setInteger("LutPreset", 3); }, ePvErrWrongType},
        {"boolean as enumeration", [&] { return features_->setEnum("ReverseReadout", "On"); }, ePvErrWrongType},
        {"command as integer", [&] { return features_->setInteger("HeaterCycleStart", 1); }, ePvErrWrongType},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, c.write()) << c.what;

    EXPECT_EQ(100, camera.integer("BlackLevelRaw"));
    EXPECT_EQ(5, camera.integer(longName));
    EXPECT_EQ(1500.0, camera.number("FanSpeedTarget"));
    EXPECT_EQ("Gamma050", camera.text("LutPreset"));
    EXPECT_EQ("kept", camera.text("AssetTag"));
    EXPECT_EQ(200, camera.integer("SensorBoardTemperatureRaw"));
    // Still 0: writing 1 to the command as if it were an integer must not have started it.
    EXPECT_EQ(0, camera.integer("HeaterCycleReg"));
}

// Covers two kinds of refusal, then a second camera that lacks the features, and finally a camera
// that has been closed.
TEST_F(GigeFeatures, ReadsOfTheWrongTypeOrOfMissingFeaturesAreRefused)
{
    // The calls in the table capture these by reference, so they are declared ahead of it and
    // outlive it.
    std::int64_t i = 0;
    double d = 0;
    std::string s;
    bool b = false;
    FeatureInfo f;
    struct Case {
        const char *what;
        std::function<tPvErr()> call;
        tPvErr expected;
    };
    // Whatever is not a usable feature counts as not found: an absent, null or empty name, but
    // also a category, a raw block and a feature the camera does not implement. Existing features
    // of another type give wrong type instead, and nothing is converted, not even an integer read
    // as a float.
    const Case cases[] = {
        {"absent", [&] { return features_->getInteger("NoSuchFeature", &i); }, ePvErrNotFound},
        {"absent info", [&] { return features_->info("NoSuchFeature", &f); }, ePvErrNotFound},
        {"named but undefined", [&] { return features_->info("NoSuchNodeAnywhere", &f); }, ePvErrNotFound},
        {"not implemented", [&] { return features_->getInteger("PhantomFeature", &i); }, ePvErrNotFound},
        {"raw register", [&] { return features_->info("LutData", &f); }, ePvErrNotFound},
        {"category", [&] { return features_->info("ExtraImageControl", &f); }, ePvErrNotFound},
        {"null name", [&] { return features_->getFloat(nullptr, &d); }, ePvErrNotFound},
        {"empty name", [&] { return features_->runCommand(""); }, ePvErrNotFound},
        {"float as integer", [&] { return features_->getInteger("FanSpeedTarget", &i); }, ePvErrWrongType},
        {"integer as float", [&] { return features_->getFloat("BlackLevelRaw", &d); }, ePvErrWrongType},
        {"enumeration as string", [&] { return features_->getString("LutPreset", &s); }, ePvErrWrongType},
        {"string as enumeration", [&] { return features_->getEnum("AssetTag", &s); }, ePvErrWrongType},
        {"integer as boolean", [&] { return features_->getBoolean("BlackLevelRaw", &b); }, ePvErrWrongType},
        {"run an integer", [&] { return features_->runCommand("BlackLevelRaw"); }, ePvErrWrongType},
        {"read a command", [&] { return features_->getInteger("HeaterCycleStart", &i); }, ePvErrWrongType},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, c.call()) << c.what;

    // A camera without the features: none of them found, the rest of its tree listed.
    FakeCamera &plain = fake("127.0.0.3", "32", korvaneXml());
    // The fixture's camera stays open beside this one. BlackLevelRaw exists there and not here, so
    // the lookups below also show that each device answers from its own description.
    ASSERT_TRUE(plain.started());
    std::unique_ptr<pvapi::CameraDevice> other = open("127.0.0.3", ePvAccessMaster);
    ASSERT_TRUE(other);
    std::vector<FeatureInfo> all;
    ASSERT_EQ(ePvErrSuccess, other->features()->list(&all));
    // Asserted because the next line reads the first element.
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ("Width", all[0].name);
    EXPECT_EQ(ePvErrNotFound, other->features()->getInteger("BlackLevelRaw", &i));
    EXPECT_EQ(ePvErrNotFound, other->features()->info("LutPreset", &f));
    other->close();
    // Width was listed a moment ago, so closing is the only reason for this refusal. The feature
    // source has to remain usable after close, which is why the device is closed here but not yet
    // released.
    EXPECT_EQ(ePvErrUnplugged, other->features()->getInteger("Width", &i)) << "closed";
}

// Opens the same camera a second time as a monitor while the fixture keeps control. Reading must
// work there, and writing must be both reported as unavailable and refused when tried.
TEST_F(GigeFeatures, WithoutControlNothingIsWritable)
{
    ASSERT_EQ(ePvErrSuccess, features_->setInteger("BlackLevelRaw", 40));
    std::unique_ptr<pvapi::CameraDevice> monitor = open(address, ePvAccessMonitor);
    ASSERT_TRUE(monitor);
    pvapi::FeatureSource *watching = monitor->features();
    std::vector<FeatureInfo> all;
    ASSERT_EQ(ePvErrSuccess, watching->list(&all));
    // On an empty list the loop below would check nothing and pass.
    ASSERT_FALSE(all.empty());
    for (const FeatureInfo &f : all)
        EXPECT_EQ(0u, f.access & FeatureWritable) << f.name;
    // 44 is on the step and within the limits, so only the missing control can be the reason for
    // the refusal.
    EXPECT_EQ(ePvErrAccessDenied, watching->setInteger("BlackLevelRaw", 44));
    EXPECT_EQ(ePvErrAccessDenied, watching->runCommand("HeaterCycleStart"));
    EXPECT_EQ(ePvErrNotFound, watching->setInteger("NoSuchFeature", 1)) << "missing before denied";
    std::int64_t v = 0;
    // Serves two purposes: a monitor may read, and the 40 written by the controlling connection
    // shows that the refused 44 did not get through.
    EXPECT_EQ(ePvErrSuccess, watching->getInteger("BlackLevelRaw", &v));
    EXPECT_EQ(40, v);
    monitor->close();
}

// A camera that stops answering (frozen) or is gone (killed): calls come
// back Unplugged after a bounded wait, and stay so without asking it again.
TEST_F(GigeFeatures, ACameraThatStopsAnsweringGivesUnplugged)
{
    ASSERT_EQ(ePvErrSuccess, features_->setInteger("BlackLevelRaw", 8));
    // The frozen round comes first because it uses the camera opened by SetUp; the killed round
    // then builds a new one in its place.
    for (bool freeze : {true, false}) {
        SCOPED_TRACE(freeze ? "frozen" : "killed");
        if (freeze) {
            camera_->freeze(true);
        } else {
            // The old device and the old fake are cleared away before a new fake takes the same
            // address and serial. Thawing comes before the kill, so the frozen state of the first
            // round is not carried along.
            device_->close();
            device_.reset();
            camera_->freeze(false);
            camera_->kill();
            fake.clear();
            FakeCamera &again = fake(address, "31", xml_);
            ASSERT_TRUE(again.started());
            device_ = open(address, ePvAccessMaster);
            ASSERT_TRUE(device_);
            // The former pointer belonged to the device just released, so it is fetched anew.
            features_ = device_->features();
            // The first fake was left at 8, so a 0 proves that the new one is answering and that
            // the connection worked before the kill.
            ASSERT_EQ(0, integer("BlackLevelRaw")) << "a new fake starts from zero";
            again.kill();
        }
        // Past the time a recent answer vouches for the camera.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::int64_t v = 0;
        // 12 would be accepted by a camera that answers, so the result can only come from the
        // loss.
        EXPECT_EQ(ePvErrUnplugged, features_->setInteger("BlackLevelRaw", 12));
        EXPECT_EQ(ePvErrUnplugged, features_->getInteger("BlackLevelRaw", &v));
        // Holds one placeholder element, so that both clearing the vector and appending to it
        // would change its size.
        std::vector<FeatureInfo> all = {FeatureInfo()};
        EXPECT_EQ(ePvErrUnplugged, features_->list(&all));
        EXPECT_EQ(1u, all.size()) << "a failed list leaves the caller's vector alone";
        EXPECT_FALSE(device_->alive());
    }
}

} // namespace
