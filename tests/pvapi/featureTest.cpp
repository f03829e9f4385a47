// A simulated camera's features through PvFeatures.h: the list, typed access,
// the refusals, the model without the extra features, and agreement with the
// PvAttr* calls.
#include "pvapiTestSupport.h"

#include "PvFeatures.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

using namespace pvtest;
using pvapi::FeatureInfo;
using pvapi::FeatureType;

namespace {

// Short forms for the access column of the table below; R | W means both.
constexpr unsigned R = pvapi::FeatureReadable, W = pvapi::FeatureWritable;

// 47 characters, long enough to show a name cut to a short fixed buffer. It is used wherever a
// test needs an ordinary integer feature with an awkward name.
const char *const longName = "SequencerSetTransitionOnFrameTriggerWaitTimeout";

// The features a camera has with features=full and not with features=basic.
const std::set<std::string> extraFeatures = {
    "BlackLevelRaw", "Gamma",           "LUTEnable",         "LUTSelector",    "LineDebouncerTime", "DeviceUserID",
    "DeviceIndicatorMode", "DeviceTemperature", "TestEventGenerate", "TestEventCount", longName};

// Turns a category path into one string for comparing: {"GigE", "StreamHost"} gives
// "GigE/StreamHost", and an empty path gives an empty string.
std::string joined(const std::vector<std::string> &parts)
{
    std::string out;
    for (const auto &p : parts)
        out += (out.empty() ? "" : "/") + p;
    return out;
}

// The result points into the caller's list, or is null if the name is not there. Keep the list in
// a local variable for as long as the pointer is read.
const FeatureInfo *findIn(const std::vector<FeatureInfo> &list, const std::string &name)
{
    for (const auto &f : list)
        if (f.name == name)
            return &f;
    return nullptr;
}

// Keeps the list's order, so comparing two results checks the order as well as the contents.
std::vector<std::string> namesOf(const std::vector<FeatureInfo> &list)
{
    std::vector<std::string> names;
    for (const auto &f : list)
        names.push_back(f.name);
    return names;
}

} // namespace

// Each test gets camera 7300, plugged in and already open as master in h. The sensor size is fixed
// at 640 by 480 because ranges and frame sizes are worked out from it.
class Features : public PvApiTest {
protected:
    static constexpr unsigned long id = 7300;

    void SetUp() override
    {
        addCamera(id, "10.73.0.1", "width=640 height=480");
        // The camera must have been found before it can be opened, so this comes before
        // openMaster.
        startAndFind(id);
        h = openMaster(id);
        ASSERT_NE(nullptr, h);
    }

    std::vector<FeatureInfo> list(tPvHandle handle)
    {
        std::vector<FeatureInfo> out;
        // EXPECT, because ASSERT can only be used in functions that return void. After a failure
        // the caller still gets a list, possibly empty.
        EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureList(handle, &out));
        return out;
    }

    // Every value the camera holds, as the simulation reports it.
    std::map<std::string, std::string> cameraValues()
    {
        std::map<std::string, std::string> values;
        // Commands are left out since they hold no value to read. Tests take this map before and
        // after refused calls and compare the two, which catches a change to any feature, not just
        // the one named in the call.
        for (const auto &f : list(h))
            if (f.type != FeatureType::Command)
                values[f.name] = attr(id, f.name.c_str());
        return values;
    }

    tPvHandle h = nullptr;
};

TEST_F(Features, ListGivesTypeAccessRangeEntriesUnitAndCategory)
{
    // The limits are doubles so that one pair of columns serves integers and floats; 4294967295 is
    // still exact in a double. They are compared for those two types alone, and the increment for
    // integers alone, so the values in other rows are fillers.
    struct Expected {
        const char *name;
        FeatureType type;
        unsigned access;
        double min, max; // integer or float range
        std::int64_t increment;
        size_t entries;
        const char *unit;
        const char *category;
    } cases[] = {
        // The named attributes.
        {"ExposureValue", FeatureType::Integer, R | W, 10, 60000000, 1, 0, "us", "AcquisitionControl"},
        {"FrameRate", FeatureType::Float, R | W, 0.001, 1000, 1, 0, "Hz", "AcquisitionControl"},
        {"FrameStartTriggerMode", FeatureType::Enumeration, R | W, 0, 0, 1, 7, "",
         "AcquisitionControl/FrameStartTrigger"},
        {"SensorWidth", FeatureType::Integer, R, 1, 8192, 1, 0, "px", "ImageFormatControl"},
        {"Width", FeatureType::Integer, R | W, 1, 640, 1, 0, "px", "ImageFormatControl"},
        {"SensorType", FeatureType::Enumeration, R, 0, 0, 1, 1, "", "ImageFormatControl"},
        {"DeviceIPAddress", FeatureType::String, R, 0, 0, 1, 0, "", "GigE"},
        {"StatFrameRate", FeatureType::Float, R, 0, 1e6, 1, 0, "Hz", "Stats"},
        {"StreamPacketTimeout", FeatureType::Integer, R | W, 100, 10000000, 1, 0, "us", "GigE/StreamHost"},
        {"AcquisitionStart", FeatureType::Command, W, 0, 0, 1, 0, "", "AcquisitionControl"},
        // The extra features.
        {"BlackLevelRaw", FeatureType::Integer, R | W, 0, 4092, 4, 0, "", "AnalogControl"},
        {"Gamma", FeatureType::Float, R | W, 0.4, 4.0, 1, 0, "", "AnalogControl"},
        {"LUTEnable", FeatureType::Boolean, R | W, 0, 0, 1, 0, "", "LUTControl"},
        {"LUTSelector", FeatureType::Enumeration, R | W, 0, 0, 1, 20, "", "LUTControl"},
        {"LineDebouncerTime", FeatureType::Float, R | W, 0, 5000, 1, 0, "us", "DigitalIOControl"},
        {"DeviceUserID", FeatureType::String, R | W, 0, 0, 1, 0, "", "DeviceControl"},
        {"DeviceIndicatorMode", FeatureType::Enumeration, R | W, 0, 0, 1, 3, "", "DeviceControl"},
        {"DeviceTemperature", FeatureType::Float, R, -40, 125, 1, 0, "degC", "DeviceControl"},
        {"TestEventGenerate", FeatureType::Command, W, 0, 0, 1, 0, "", "EventControl"},
        {"TestEventCount", FeatureType::Integer, R, 0, 4294967295.0, 1, 0, "", "EventControl"},
        {longName, FeatureType::Integer, R | W, 0, 10000000, 1, 0, "us", "SequencerControl/SequencerTransitions"},
    };
    // Held in a local because the pointers from findIn refer to its elements.
    const auto features = list(h);
    for (const Expected &c : cases) {
        SCOPED_TRACE(c.name);
        const FeatureInfo *f = findIn(features, c.name);
        // Stops the test at a missing feature, since the lines below read through the pointer.
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(c.type, f->type) << pvapi::featureTypeName(f->type);
        EXPECT_EQ(c.access, f->access);
        EXPECT_EQ(c.unit, f->unit);
        EXPECT_EQ(c.category, joined(f->category));
        EXPECT_EQ(c.entries, f->entries.size());
        EXPECT_FALSE(f->description.empty());
        EXPECT_FALSE(f->displayName.empty());
        if (c.type == FeatureType::Integer) {
            EXPECT_EQ(std::int64_t(c.min), f->intMinimum);
            EXPECT_EQ(std::int64_t(c.max), f->intMaximum);
            EXPECT_EQ(c.increment, f->intIncrement);
        } else if (c.type == FeatureType::Float) {
            // Compared in single precision: a limit such as 0.001 kept as a float is not equal to
            // the double 0.001 once widened.
            EXPECT_FLOAT_EQ(float(c.min), float(f->floatMinimum));
            EXPECT_FLOAT_EQ(float(c.max), float(f->floatMaximum));
        }
        // Asking for one feature by name must give the same answer as its entry in the list.
        FeatureInfo one;
        ASSERT_EQ(ePvErrSuccess, pvapi::PvFeatureInfo(h, c.name, &one));
        EXPECT_EQ(f->access, one.access);
        EXPECT_EQ(f->entries, one.entries);
        EXPECT_EQ(f->category, one.category);
    }
    const FeatureInfo *lut = findIn(features, "LUTSelector");
    ASSERT_NE(nullptr, lut);
    // The table has checked that there are 20 entries; the two ends pin down their order.
    EXPECT_EQ("Luminance", lut->entries.front());
    EXPECT_EQ("User16", lut->entries.back());
    const FeatureInfo *pixel = findIn(features, "PixelFormat");
    ASSERT_NE(nullptr, pixel);
    // The camera was added without a sensor setting and is monochrome, so no Bayer format is
    // offered.
    EXPECT_EQ((std::vector<std::string>{"Mono8", "Mono16"}), pixel->entries);

    const FeatureInfo *longOne = findIn(features, longName);
    ASSERT_NE(nullptr, longOne);
    // Both lengths are more than a small fixed buffer would hold, so text that was cut short fails
    // here.
    EXPECT_GT(longOne->name.size(), 40u);
    EXPECT_GT(longOne->description.size(), 200u);
}

TEST_F(Features, ListIsTheWholeCameraOnceEachInAStableTreeOrder)
{
    const auto first = list(h);
    ASSERT_FALSE(first.empty());
    // Callers may rely on the order staying the same from one call to the next.
    EXPECT_EQ(namesOf(first), namesOf(list(h)));

    std::set<std::string> seen;
    // Paths whose run of features has ended. None of them may turn up again later in the list.
    std::vector<std::string> categoriesLeft;
    std::string current;
    for (const auto &f : first) {
        EXPECT_TRUE(seen.insert(f.name).second) << f.name << " listed twice";
        // Every attribute has its own category, none falls to "Other".
        ASSERT_FALSE(f.category.empty()) << f.name;
        EXPECT_NE("Other", f.category.front()) << f.name;
        // Depth first: a category's features are together.
        const std::string path = joined(f.category);
        // A new run starts when the path changes. The order GigE, GigE/StreamHost, GigE would
        // fail, since a category's own features may not be split by those of a subcategory.
        if (path != current) {
            EXPECT_EQ(categoriesLeft.end(), std::find(categoriesLeft.begin(), categoriesLeft.end(), path))
                << path << " comes back at " << f.name;
            // current is empty just before the first feature, when there is no finished run to
            // record.
            if (!current.empty())
                categoriesLeft.push_back(current);
            current = path;
        }
        // Each one is what the camera holds.
        std::string value;
        // getAttribute returns 0 when it has read a value and 1 for a command, which is there but
        // has no value.
        EXPECT_EQ(f.type == FeatureType::Command ? 1 : 0, pvsim::getAttribute(id, f.name.c_str(), &value)) << f.name;
    }
    // The checks above would also pass for a list that is consistent but too short, so some names
    // from different categories are looked for.
    for (const char *name : {"ExposureValue", "SyncOut1Mode", "StatPacketsResent", "StreamThreadScheduling",
                             "TimeStampReset", "GevSCPD"})
        EXPECT_TRUE(seen.count(name)) << name;
    for (const auto &name : extraFeatures)
        EXPECT_TRUE(seen.count(name)) << name;
}

TEST_F(Features, RangesFollowTheSettingsTheyDependOn)
{
    // Binning by 2 leaves 640 / 2 = 320 columns, and starting the region at column 20 leaves 300
    // of them. The maximum of Width must follow both settings.
    ASSERT_EQ(ePvErrSuccess, pvapi::PvFeatureIntegerSet(h, "BinningX", 2));
    ASSERT_EQ(ePvErrSuccess, pvapi::PvFeatureIntegerSet(h, "RegionX", 20));
    FeatureInfo width;
    ASSERT_EQ(ePvErrSuccess, pvapi::PvFeatureInfo(h, "Width", &width));
    EXPECT_EQ(1, width.intMinimum);
    EXPECT_EQ(640 / 2 - 20, width.intMaximum);
    // 301 is one column too many and must be refused, not cut down to fit; 300 on the next line is
    // accepted.
    EXPECT_EQ(ePvErrOutOfRange, pvapi::PvFeatureIntegerSet(h, "Width", 640 / 2 - 19));
    EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureIntegerSet(h, "Width", 640 / 2 - 20));
}

TEST_F(Features, TypedValuesRoundTripAndReachTheCamera)
{
    // Each value is set and read through the feature calls and also compared with the camera's own
    // text, so a set and a get that agree with each other but miss the camera still fail.
    struct Case {
        const char *name;
        std::function<tPvErr()> set;
        std::function<std::string()> get; // through PvFeatures.h
        const char *camera;               // what the camera then holds
        // The exact entry expected in the call log, or null to leave the log unchecked for that
        // row.
        const char *logged;
    } cases[] = {
        {"BlackLevelRaw", [&] { return pvapi::PvFeatureIntegerSet(h, "BlackLevelRaw", 128); },
         [&] {
             // Starts at a value the feature cannot hold, so a call that reports success without
             // writing a result is noticed.
             std::int64_t v = -1;
             EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureIntegerGet(h, "BlackLevelRaw", &v));
             return std::to_string(v);
         },
         "128", "PvFeatureIntegerSet BlackLevelRaw 128"},
        {longName, [&] { return pvapi::PvFeatureIntegerSet(h, longName, 250000); },
         [&] {
             std::int64_t v = -1;
             EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureIntegerGet(h, longName, &v));
             return std::to_string(v);
         },
         "250000", nullptr},
        {"Gamma", [&] { return pvapi::PvFeatureFloatSet(h, "Gamma", 2.25); },
         [&] {
             double v = -1;
             EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureFloatGet(h, "Gamma", &v));
             char text[32];
             // %g drops trailing zeros and gives "2.25", the form in which the camera reports it;
             // std::to_string would give "2.250000".
             std::snprintf(text, sizeof text, "%g", v);
             return std::string(text);
         },
         "2.25", "PvFeatureFloatSet Gamma 2.25"},
        {"LUTSelector", [&] { return pvapi::PvFeatureEnumSet(h, "LUTSelector", "User16"); },
         [&] {
             std::string v;
             EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureEnumGet(h, "LUTSelector", &v));
             return v;
         },
         "User16", "PvFeatureEnumSet LUTSelector User16"},
        {"LUTEnable", [&] { return pvapi::PvFeatureBooleanSet(h, "LUTEnable", true); },
         [&] {
             bool v = false;
             EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureBooleanGet(h, "LUTEnable", &v));
             return std::string(v ? "1" : "0");
         },
         "1", "PvFeatureBooleanSet LUTEnable 1"},
        {"DeviceUserID", [&] { return pvapi::PvFeatureStringSet(h, "DeviceUserID", "hutch-3 left"); },
         [&] {
             std::string v;
             EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureStringGet(h, "DeviceUserID", &v));
             return v;
         },
         "hutch-3 left", "PvFeatureStringSet DeviceUserID hutch-3 left"},
        {"DeviceUserID", [&] { return pvapi::PvFeatureStringSet(h, "DeviceUserID", "sixteen-chars-ok"); },
         [&] {
             // "sixteen-chars-ok" is exactly 16 characters, the longest ID accepted. The refusal
             // test tries 17.
             std::string v;
             EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureStringGet(h, "DeviceUserID", &v));
             return v;
         },
         "sixteen-chars-ok", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the entries of earlier rows, as the log is compared as a whole below.
        pvsim::clearCallLog(id);
        ASSERT_EQ(ePvErrSuccess, c.set());
        EXPECT_EQ(c.camera, attr(id, c.name));
        EXPECT_EQ(c.camera, c.get());
        if (c.logged) {
            // Checked after the value has been read back, so it also shows that reads are not
            // logged: the set is the only entry.
            EXPECT_EQ(std::vector<std::string>{c.logged}, pvsim::callLog(id));
        }
    }
}

TEST_F(Features, CommandsRunOnTheCamera)
{
    pvsim::clearCallLog(id);
    // Run twice because the counter starts at 0: a count of 2 shows that each run took effect,
    // where a single run could not tell counting from setting a flag.
    ASSERT_EQ(ePvErrSuccess, pvapi::PvFeatureCommandRun(h, "TestEventGenerate"));
    ASSERT_EQ(ePvErrSuccess, pvapi::PvFeatureCommandRun(h, "TestEventGenerate"));
    std::int64_t count = 0;
    ASSERT_EQ(ePvErrSuccess, pvapi::PvFeatureIntegerGet(h, "TestEventCount", &count));
    EXPECT_EQ(2, count);
    EXPECT_EQ("2", attr(id, "TestEventCount"));
    // Identical calls are logged separately, not merged, and the read of the counter in between
    // adds no entry.
    EXPECT_EQ((std::vector<std::string>{"PvFeatureCommandRun TestEventGenerate",
                                        "PvFeatureCommandRun TestEventGenerate"}),
              pvsim::callLog(id));
}

TEST_F(Features, RefusalsReturnTheirStatusAndChangeNothing)
{
    // One character more than DeviceUserID takes.
    const std::string seventeen(17, 'x');
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The calls in the table write to these through references, so the loop can reset them before
    // each call and see afterwards whether a refused call touched them.
    std::int64_t i = 0;
    double d = 0;
    std::string text;
    bool b = false;
    FeatureInfo info;
    // Each row is meant to break one rule. For type and access refusals the value itself would do,
    // such as 20 for a temperature of -40 to 125. For BlackLevelRaw, 0 to 4092 in steps of 4, 4096
    // and -4 are on the step but out of range, and 66 is in range but off the step.
    struct Case {
        const char *what;
        tPvErr expected;
        // Two values test narrowing. 2^32 + 15000 cut to 32 bits would be 15000, a valid exposure,
        // so the range must be checked on the full 64 bits. -1e39 is finite as a double but too
        // large for a float.
        std::function<tPvErr()> call;
    } cases[] = {
        {"integer of no feature", ePvErrNotFound, [&] { return pvapi::PvFeatureIntegerGet(h, "NoSuchFeature", &i); }},
        {"set of no feature", ePvErrNotFound, [&] { return pvapi::PvFeatureIntegerSet(h, "NoSuchFeature", 1); }},
        {"float of no feature", ePvErrNotFound, [&] { return pvapi::PvFeatureFloatGet(h, "NoSuchFeature", &d); }},
        {"entry of no feature", ePvErrNotFound, [&] { return pvapi::PvFeatureEnumSet(h, "NoSuchFeature", "On"); }},
        {"no command", ePvErrNotFound, [&] { return pvapi::PvFeatureCommandRun(h, "NoSuchCommand"); }},
        {"info of no feature", ePvErrNotFound, [&] { return pvapi::PvFeatureInfo(h, "NoSuchFeature", &info); }},
        {"names are exact", ePvErrNotFound, [&] { return pvapi::PvFeatureFloatGet(h, "gamma", &d); }},

        {"integer of a float", ePvErrWrongType, [&] { return pvapi::PvFeatureIntegerGet(h, "Gamma", &i); }},
        {"float to an integer", ePvErrWrongType, [&] { return pvapi::PvFeatureFloatSet(h, "BlackLevelRaw", 8); }},
        {"entry of a boolean", ePvErrWrongType, [&] { return pvapi::PvFeatureEnumGet(h, "LUTEnable", &text); }},
        {"boolean to an enumeration", ePvErrWrongType,
         [&] { return pvapi::PvFeatureBooleanSet(h, "LUTSelector", true); }},
        {"string of an integer", ePvErrWrongType, [&] { return pvapi::PvFeatureStringGet(h, "ExposureValue", &text); }},
        {"boolean of a string", ePvErrWrongType, [&] { return pvapi::PvFeatureBooleanGet(h, "DeviceUserID", &b); }},
        {"run a float", ePvErrWrongType, [&] { return pvapi::PvFeatureCommandRun(h, "Gamma"); }},
        {"read a command", ePvErrWrongType, [&] { return pvapi::PvFeatureIntegerGet(h, "TestEventGenerate", &i); }},

        {"read-only float", ePvErrAccessDenied, [&] { return pvapi::PvFeatureFloatSet(h, "DeviceTemperature", 20); }},
        {"read-only integer", ePvErrAccessDenied, [&] { return pvapi::PvFeatureIntegerSet(h, "TestEventCount", 0); }},
        {"read-only sensor", ePvErrAccessDenied, [&] { return pvapi::PvFeatureIntegerSet(h, "SensorWidth", 320); }},
        {"read-only string", ePvErrAccessDenied,
         [&] { return pvapi::PvFeatureStringSet(h, "DeviceIPAddress", "10.73.0.9"); }},
        {"read-only enumeration", ePvErrAccessDenied,
         [&] { return pvapi::PvFeatureEnumSet(h, "SensorType", "Mono"); }},

        {"above the range", ePvErrOutOfRange, [&] { return pvapi::PvFeatureIntegerSet(h, "BlackLevelRaw", 4096); }},
        {"off the increment", ePvErrOutOfRange, [&] { return pvapi::PvFeatureIntegerSet(h, "BlackLevelRaw", 66); }},
        {"negative", ePvErrOutOfRange, [&] { return pvapi::PvFeatureIntegerSet(h, "BlackLevelRaw", -4); }},
        {"below the range", ePvErrOutOfRange, [&] { return pvapi::PvFeatureIntegerSet(h, "ExposureValue", 9); }},
        {"beyond 32 bits", ePvErrOutOfRange,
         [&] { return pvapi::PvFeatureIntegerSet(h, "ExposureValue", (std::int64_t(1) << 32) + 15000); }},
        {"above the long one's range", ePvErrOutOfRange,
         [&] { return pvapi::PvFeatureIntegerSet(h, longName, 10000001); }},
        {"float below", ePvErrOutOfRange, [&] { return pvapi::PvFeatureFloatSet(h, "Gamma", 0.3); }},
        {"float above", ePvErrOutOfRange, [&] { return pvapi::PvFeatureFloatSet(h, "Gamma", 4.5); }},
        {"float NaN", ePvErrOutOfRange, [&] { return pvapi::PvFeatureFloatSet(h, "Gamma", nan); }},
        {"float infinite", ePvErrOutOfRange, [&] { return pvapi::PvFeatureFloatSet(h, "FrameRate", inf); }},
        {"beyond a float", ePvErrOutOfRange, [&] { return pvapi::PvFeatureFloatSet(h, "FrameRate", -1e39); }},
        {"no such entry", ePvErrOutOfRange, [&] { return pvapi::PvFeatureEnumSet(h, "LUTSelector", "User17"); }},
        {"entry of another sensor", ePvErrOutOfRange,
         [&] { return pvapi::PvFeatureEnumSet(h, "PixelFormat", "Bayer8"); }},
        {"string too long", ePvErrOutOfRange,
         [&] { return pvapi::PvFeatureStringSet(h, "DeviceUserID", seventeen.c_str()); }},

        {"null name", ePvErrBadParameter, [&] { return pvapi::PvFeatureIntegerGet(h, nullptr, &i); }},
        {"empty name", ePvErrBadParameter, [&] { return pvapi::PvFeatureFloatSet(h, "", 1); }},
        {"empty command", ePvErrBadParameter, [&] { return pvapi::PvFeatureCommandRun(h, ""); }},
        {"null result", ePvErrBadParameter, [&] { return pvapi::PvFeatureFloatGet(h, "Gamma", nullptr); }},
        {"null info", ePvErrBadParameter, [&] { return pvapi::PvFeatureInfo(h, "Gamma", nullptr); }},
        {"null list", ePvErrBadParameter, [&] { return pvapi::PvFeatureList(h, nullptr); }},
        {"null entry", ePvErrBadParameter, [&] { return pvapi::PvFeatureEnumSet(h, "LUTSelector", nullptr); }},
        {"null string", ePvErrBadParameter, [&] { return pvapi::PvFeatureStringSet(h, "DeviceUserID", nullptr); }},

        {"bad handle", ePvErrBadHandle,
         [&] { return pvapi::PvFeatureIntegerGet(reinterpret_cast<tPvHandle>(0x5), "BlackLevelRaw", &i); }},
        {"bad handle list", ePvErrBadHandle,
         [&] {
             std::vector<FeatureInfo> l;
             return pvapi::PvFeatureList(reinterpret_cast<tPvHandle>(0x5), &l);
         }},
    };
    // Taken after the table is built but before any of its calls run, since the lambdas do nothing
    // until the loop.
    const auto before = cameraValues();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each row, so that a result written by one call is not blamed on the next.
        i = 77;
        d = 77;
        text = "untouched";
        info.name = "untouched";
        EXPECT_EQ(c.expected, c.call());
        EXPECT_EQ(77, i);
        EXPECT_EQ(77, d);
        EXPECT_EQ("untouched", text);
        // The name stands for the whole record: a refused PvFeatureInfo must not begin to fill it.
        EXPECT_EQ("untouched", info.name);
    }
    EXPECT_EQ(before, cameraValues());
    std::int64_t tests = -1;
    ASSERT_EQ(ePvErrSuccess, pvapi::PvFeatureIntegerGet(h, "TestEventCount", &tests));
    EXPECT_EQ(0, tests);
}

TEST_F(Features, ClosedHandleAndStoppedLibraryAreRefused)
{
    ASSERT_EQ(ePvErrSuccess, PvCameraClose(h));
    std::int64_t v = 0;
    // The library is still running here, so the fault lies with the handle.
    EXPECT_EQ(ePvErrBadHandle, pvapi::PvFeatureIntegerGet(h, "BlackLevelRaw", &v));
    PvUnInitialize();
    // The same closed handle now gives a different status, because the stopped library is reported
    // before the handle is looked at.
    EXPECT_EQ(ePvErrBadSequence, pvapi::PvFeatureIntegerGet(h, "BlackLevelRaw", &v));
}

TEST_F(Features, AnUnpluggedCameraAnswersUnpluggedToEveryCall)
{
    std::string error;
    // Unplugged while h is open; the handle stays the caller's but its channel is dead.
    ASSERT_EQ(0, pvsim::unplugCamera(id, &error)) << error;
    std::vector<FeatureInfo> l;
    FeatureInfo info;
    // These need no starting values, because each call below must fail and the results are never
    // read.
    std::int64_t i;
    double d;
    std::string s;
    bool b;
    // Names and values are ones that work on a plugged camera, except in the last row, so nothing
    // but the missing camera can explain a refusal.
    const std::vector<std::pair<const char *, std::function<tPvErr()>>> calls = {
        {"list", [&] { return pvapi::PvFeatureList(h, &l); }},
        {"info", [&] { return pvapi::PvFeatureInfo(h, "Gamma", &info); }},
        {"integer get", [&] { return pvapi::PvFeatureIntegerGet(h, "BlackLevelRaw", &i); }},
        {"integer set", [&] { return pvapi::PvFeatureIntegerSet(h, "BlackLevelRaw", 8); }},
        {"float get", [&] { return pvapi::PvFeatureFloatGet(h, "Gamma", &d); }},
        {"float set", [&] { return pvapi::PvFeatureFloatSet(h, "Gamma", 2); }},
        {"enum get", [&] { return pvapi::PvFeatureEnumGet(h, "LUTSelector", &s); }},
        {"enum set", [&] { return pvapi::PvFeatureEnumSet(h, "LUTSelector", "Red"); }},
        {"boolean get", [&] { return pvapi::PvFeatureBooleanGet(h, "LUTEnable", &b); }},
        {"boolean set", [&] { return pvapi::PvFeatureBooleanSet(h, "LUTEnable", true); }},
        {"string get", [&] { return pvapi::PvFeatureStringGet(h, "DeviceUserID", &s); }},
        {"string set", [&] { return pvapi::PvFeatureStringSet(h, "DeviceUserID", "x"); }},
        {"command", [&] { return pvapi::PvFeatureCommandRun(h, "TestEventGenerate"); }},
        // Even a name the camera never had: the camera is what is missing.
        {"unknown name", [&] { return pvapi::PvFeatureFloatGet(h, "NoSuchFeature", &d); }},
    };
    for (const auto &c : calls)
        EXPECT_EQ(ePvErrUnplugged, c.second()) << c.first;
    // Plugging the camera back in does not revive handles opened before.
    ASSERT_EQ(0, pvsim::plugCamera(id, &error)) << error;
    // The old channel stays dead; the camera's value was never changed.
    EXPECT_EQ(ePvErrUnplugged, pvapi::PvFeatureFloatGet(h, "Gamma", &d));
    // 1 and 0 are the values from before the attempts to set 2 and true, so neither write was kept
    // for later.
    EXPECT_EQ("1", attr(id, "Gamma"));
    EXPECT_EQ("0", attr(id, "LUTEnable"));
}

TEST_F(Features, AMonitorReadsButNeitherWritesNorRuns)
{
    tPvHandle monitor = nullptr;
    // Opened while h still holds master access to the same camera; a monitor does not need the
    // master to let go.
    ASSERT_EQ(ePvErrSuccess, PvCameraOpen(id, ePvAccessMonitor, &monitor));
    const auto features = list(monitor);
    EXPECT_EQ(namesOf(list(h)), namesOf(features));
    const FeatureInfo *gamma = findIn(features, "Gamma");
    ASSERT_NE(nullptr, gamma);
    // A client cannot tell from this field whether its own handle may write. It learns that from
    // the status of the set call.
    EXPECT_EQ(R | W, gamma->access) << "the camera's access, whatever the handle";
    double d = 0;
    EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureFloatGet(monitor, "Gamma", &d));
    EXPECT_DOUBLE_EQ(1.0, d);
    // The same status as for a read-only feature, though Gamma itself can be written.
    EXPECT_EQ(ePvErrAccessDenied, pvapi::PvFeatureFloatSet(monitor, "Gamma", 2));
    EXPECT_EQ(ePvErrAccessDenied, pvapi::PvFeatureBooleanSet(monitor, "LUTEnable", true));
    EXPECT_EQ(ePvErrAccessDenied, pvapi::PvFeatureCommandRun(monitor, "TestEventGenerate"));
    // Read from the camera itself, to show that the refused set and the refused command had no
    // effect.
    EXPECT_EQ("1", attr(id, "Gamma"));
    EXPECT_EQ("0", attr(id, "TestEventCount"));
    PvCameraClose(monitor);
}

TEST_F(Features, AttributesAndFeaturesAreOneValue)
{
    // Each feature is set through one interface and read through both, then the other way round. A
    // copy kept by either interface would go stale and show up as the old value.
    struct Case {
        const char *name;
        std::function<tPvErr()> attrSet, featureSet;
        std::function<std::string()> attrGet, featureGet;
        const char *afterAttr, *afterFeature;
    } cases[] = {
        {"ExposureValue", [&] { return PvAttrUint32Set(h, "ExposureValue", 10500); },
         [&] { return pvapi::PvFeatureIntegerSet(h, "ExposureValue", 22000); },
         [&] {
             tPvUint32 v = 0;
             EXPECT_EQ(ePvErrSuccess, PvAttrUint32Get(h, "ExposureValue", &v));
             return std::to_string(v);
         },
         [&] {
             std::int64_t v = 0;
             EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureIntegerGet(h, "ExposureValue", &v));
             return std::to_string(v);
         },
         "10500", "22000"},
        {"FrameRate", [&] { return PvAttrFloat32Set(h, "FrameRate", 12.5f); },
         [&] { return pvapi::PvFeatureFloatSet(h, "FrameRate", 7.25); },
         [&] {
             tPvFloat32 v = 0;
             EXPECT_EQ(ePvErrSuccess, PvAttrFloat32Get(h, "FrameRate", &v));
             // std::to_string always prints six decimals, hence "12.500000". 12.5 and 7.25 are
             // exact in binary, so no rounding disturbs the comparison.
             return std::to_string(v);
         },
         [&] {
             double v = 0;
             EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureFloatGet(h, "FrameRate", &v));
             // Narrowed to float so that both getters are printed from the same type.
             return std::to_string(float(v));
         },
         "12.500000", "7.250000"},
        {"PixelFormat", [&] { return PvAttrEnumSet(h, "PixelFormat", "Mono16"); },
         [&] { return pvapi::PvFeatureEnumSet(h, "PixelFormat", "Mono8"); },
         [&] {
             char v[32] = "";
             EXPECT_EQ(ePvErrSuccess, PvAttrEnumGet(h, "PixelFormat", v, sizeof v, nullptr));
             return std::string(v);
         },
         [&] {
             std::string v;
             EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureEnumGet(h, "PixelFormat", &v));
             return v;
         },
         "Mono16", "Mono8"},
        // The extra integer is an attribute too, with the same checks.
        {"BlackLevelRaw", [&] { return PvAttrUint32Set(h, "BlackLevelRaw", 200); },
         [&] { return pvapi::PvFeatureIntegerSet(h, "BlackLevelRaw", 4092); },
         [&] {
             tPvUint32 v = 0;
             EXPECT_EQ(ePvErrSuccess, PvAttrUint32Get(h, "BlackLevelRaw", &v));
             return std::to_string(v);
         },
         [&] {
             std::int64_t v = 0;
             EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureIntegerGet(h, "BlackLevelRaw", &v));
             return std::to_string(v);
         },
         "200", "4092"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The two values of a row differ, so the second half cannot pass on what the first half
        // left behind.
        ASSERT_EQ(ePvErrSuccess, c.attrSet());
        EXPECT_EQ(c.afterAttr, c.featureGet());
        EXPECT_EQ(c.afterAttr, c.attrGet());
        ASSERT_EQ(ePvErrSuccess, c.featureSet());
        EXPECT_EQ(c.afterFeature, c.attrGet());
        EXPECT_EQ(c.afterFeature, c.featureGet());
    }
    // The pixel format feeds the frame size, whichever call set it.
    tPvUint32 bytes = 0;
    // The loop last set PixelFormat to Mono8 through the feature call, which is one byte per
    // pixel: 640 * 480 = 307200. Had the size kept following the earlier Mono16 it would be twice
    // that.
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Get(h, "TotalBytesPerFrame", &bytes));
    EXPECT_EQ(640u * 480u, bytes);
    // 201 is in range but not a multiple of 4, so the older call applies the increment too. The
    // 4092 from the loop must still be there at the end.
    EXPECT_EQ(ePvErrOutOfRange, PvAttrUint32Set(h, "BlackLevelRaw", 201));
    tPvUint32 u = 0;
    // A boolean is not passed off as an integer to callers of the older interface.
    EXPECT_EQ(ePvErrWrongType, PvAttrUint32Get(h, "LUTEnable", &u));
    EXPECT_EQ("4092", attr(id, "BlackLevelRaw"));
}

TEST_F(Features, TheCameraChangesItsOwnValues)
{
    std::string error;
    // setAttribute acts from the camera's side, so it can change a temperature that clients may
    // only read.
    ASSERT_EQ(0, pvsim::setAttribute(id, "DeviceTemperature", "55.25", &error)) << error;
    double t = 0;
    ASSERT_EQ(ePvErrSuccess, pvapi::PvFeatureFloatGet(h, "DeviceTemperature", &t));
    EXPECT_DOUBLE_EQ(55.25, t);
    // A boolean may be given as a word as well as a digit.
    ASSERT_EQ(0, pvsim::setAttribute(id, "LUTEnable", "true", &error)) << error;
    bool b = false;
    ASSERT_EQ(ePvErrSuccess, pvapi::PvFeatureBooleanGet(h, "LUTEnable", &b));
    EXPECT_TRUE(b);
    ASSERT_EQ(0, pvsim::setAttribute(id, "DeviceUserID", "from the camera", &error)) << error;

    // Values the camera's side refuses as well. 200 is over the maximum of 125, the user ID has 17
    // characters, and 65 is not a multiple of 4. The message is the part of the error text that
    // tells the user what would be accepted.
    struct Refusal {
        const char *name, *value, *message;
    } refusals[] = {
        {"DeviceTemperature", "200", "-40 to 125"},
        {"LUTEnable", "maybe", "0, 1, false or true"},
        {"DeviceUserID", "seventeen chars!!", "up to 16 characters"},
        {"BlackLevelRaw", "65", "unsigned integer"},
        {"TestEventGenerate", "1", "command"},
    };
    const auto before = cameraValues();
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        // Cleared so that a message left by an earlier row cannot satisfy the check.
        error.clear();
        EXPECT_NE(0, pvsim::setAttribute(id, r.name, r.value, &error));
        EXPECT_NE(std::string::npos, error.find(r.message)) << error;
    }
    // Compared once after the loop, which covers all the refused rows together.
    EXPECT_EQ(before, cameraValues());
    // A faulty camera may report what it could never hold.
    ASSERT_EQ(0, pvsim::forceAttribute(id, "DeviceTemperature", "200", &error)) << error;
    // forceAttribute skips the range check that refused the same 200 above. The read hands it on
    // unchanged, so a client cannot count on a value lying inside the range the feature reports.
    ASSERT_EQ(ePvErrSuccess, pvapi::PvFeatureFloatGet(h, "DeviceTemperature", &t));
    EXPECT_DOUBLE_EQ(200, t);
}

TEST_F(Features, InjectedFailuresReachFeatureCalls)
{
    std::string error;
    // A feature name after the colon limits the failure to calls on that feature; a call name
    // alone matches it for whatever it is asked.
    ASSERT_EQ(0, pvsim::failCall(id, "PvFeatureIntegerSet:BlackLevelRaw", ePvErrResources, 1, &error)) << error;
    ASSERT_EQ(0, pvsim::failCall(id, "PvFeatureList", ePvErrInternalFault, 1, &error)) << error;
    // Must succeed, and must not use up the failure waiting for BlackLevelRaw.
    EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureIntegerSet(h, longName, 4)) << "another feature";
    EXPECT_EQ(ePvErrResources, pvapi::PvFeatureIntegerSet(h, "BlackLevelRaw", 8));
    // Still the value from before the call: an injected failure happens instead of the write, not
    // after it.
    EXPECT_EQ("64", attr(id, "BlackLevelRaw"));
    // The count of 1 is used up, so the same call now goes through.
    EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureIntegerSet(h, "BlackLevelRaw", 8));
    std::vector<FeatureInfo> l;
    EXPECT_EQ(ePvErrInternalFault, pvapi::PvFeatureList(h, &l));
    // A failed list call adds nothing to the caller's vector.
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureList(h, &l));
    // PvFeatureList takes no feature name, so a name after the colon could never match. It is
    // refused when it is set up, not silently ignored.
    EXPECT_NE(0, pvsim::failCall(id, "PvFeatureList:Gamma", ePvErrResources, 1, &error));
    EXPECT_NE(std::string::npos, error.find(":NAME")) << error;
}

// A plain TEST, since the names need neither a camera nor the library started.
TEST(FeatureTypeNames, EveryTypeHasItsName)
{
    const std::pair<FeatureType, const char *> names[] = {
        {FeatureType::Integer, "Integer"}, {FeatureType::Float, "Float"},   {FeatureType::Enumeration, "Enumeration"},
        {FeatureType::Boolean, "Boolean"}, {FeatureType::String, "String"}, {FeatureType::Command, "Command"},
    };
    for (const auto &n : names)
        EXPECT_STREQ(n.second, pvapi::featureTypeName(n.first));
    // 99 is no enumerator. The function still gives a printable string, which lets callers put it
    // straight into messages.
    EXPECT_STREQ("Unknown", pvapi::featureTypeName(static_cast<FeatureType>(99)));
}

// The model without the extra features, and a camera swapped for it.
class BasicModel : public PvApiTest {
protected:
    std::vector<FeatureInfo> listOf(unsigned long cameraId)
    {
        tPvHandle h = nullptr;
        std::vector<FeatureInfo> out;
        // Monitor access, so this works while a test holds the same camera as master. The handle
        // is closed before returning, and the list stays usable without it.
        EXPECT_EQ(ePvErrSuccess, PvCameraOpen(cameraId, ePvAccessMonitor, &h));
        EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureList(h, &out));
        PvCameraClose(h);
        return out;
    }
};

TEST_F(BasicModel, HasTheNamedAttributesOnlyInTheSameOrder)
{
    addCamera(7310, "10.73.1.10");
    addCamera(7311, "10.73.1.11", "features=basic");
    startAndFind(7310);
    // startAndFind waited for 7310 only, and the second camera may be found later.
    ASSERT_TRUE(eventually([] { return listed(7311); }));
    std::vector<std::string> expected;
    // The full camera's list without the extra names is the answer expected from the basic one.
    // Comparing the vectors catches a missing name, one too many and a changed order.
    for (const auto &name : namesOf(listOf(7310)))
        if (!extraFeatures.count(name))
            expected.push_back(name);
    EXPECT_EQ(expected, namesOf(listOf(7311)));

    tPvHandle h = openMaster(7311);
    double d = 0;
    // Not found, and not access denied or unplugged: to a client the feature simply does not exist
    // on this model.
    EXPECT_EQ(ePvErrNotFound, pvapi::PvFeatureFloatGet(h, "Gamma", &d));
    EXPECT_EQ(ePvErrNotFound, pvapi::PvFeatureCommandRun(h, "TestEventGenerate"));
    tPvUint32 u = 0;
    // An extra feature must be missing from the older attribute calls too, and on the line below
    // from the camera's own side.
    EXPECT_EQ(ePvErrNotFound, PvAttrUint32Get(h, "BlackLevelRaw", &u));
    std::string v;
    EXPECT_NE(0, pvsim::getAttribute(7311, "DeviceTemperature", &v));
    PvCameraClose(h);
}

TEST_F(BasicModel, APowerCycleSwapsTheModelInPlace)
{
    constexpr unsigned long id = 7320;
    addCamera(id, "10.73.2.20");
    startAndFind(id);
    tPvHandle h = openMaster(id);
    // 1.5 differs from the default of 1, so later reads show whether this is still the same
    // running camera.
    ASSERT_EQ(ePvErrSuccess, pvapi::PvFeatureFloatSet(h, "Gamma", 1.5));

    std::string error;
    // Neither an unknown model name nor an ID without a camera may succeed, and the first must say
    // which names are allowed.
    EXPECT_NE(0, pvsim::setCameraFeatures(id, "some", &error));
    EXPECT_NE(std::string::npos, error.find("basic or full")) << error;
    EXPECT_NE(0, pvsim::setCameraFeatures(id + 1, "basic", &error));
    // This only notes the change; the camera takes it up at the next power cycle.
    ASSERT_EQ(0, pvsim::setCameraFeatures(id, "basic", &error)) << error;
    // Until it is switched off, it is the camera it was.
    double d = 0;
    EXPECT_EQ(ePvErrSuccess, pvapi::PvFeatureFloatGet(h, "Gamma", &d));
    EXPECT_DOUBLE_EQ(1.5, d);
    EXPECT_NE(std::string::npos, pvsim::listCameras().find("(basic after a power cycle)"));

    ASSERT_EQ(0, pvsim::powerCycleCamera(id, 0, &error)) << error;
    // The old handle reports unplugged even though the camera comes back, so it is closed and a
    // new one opened once the camera is listed again.
    EXPECT_EQ(ePvErrUnplugged, pvapi::PvFeatureFloatGet(h, "Gamma", &d));
    PvCameraClose(h);
    ASSERT_TRUE(eventually([&] { return listed(id); }));
    h = openMaster(id);
    // Now not found where the old handle said unplugged: the channel works and the model lacks the
    // feature.
    EXPECT_EQ(ePvErrNotFound, pvapi::PvFeatureFloatGet(h, "Gamma", &d));
    // The temporary list lives until the end of this statement, which is enough for a comparison
    // with null.
    EXPECT_EQ(nullptr, findIn(listOf(id), "Gamma"));
    EXPECT_NE(std::string::npos, pvsim::listCameras().find("features=basic"));
    PvCameraClose(h);

    ASSERT_EQ(0, pvsim::setCameraFeatures(id, "full", &error)) << error;
    ASSERT_EQ(0, pvsim::powerCycleCamera(id, 0, &error)) << error;
    ASSERT_TRUE(eventually([&] { return listed(id); }));
    h = openMaster(id);
    ASSERT_EQ(ePvErrSuccess, pvapi::PvFeatureFloatGet(h, "Gamma", &d));
    // The 1.5 set before the first swap is not brought back with the full model.
    EXPECT_DOUBLE_EQ(1.0, d) << "back at its default";
    PvCameraClose(h);
}
