// Attributes by name: the four kinds, the copy rule, the camera's value
// checks, commands, and the record of what the host wrote.
#include "pvapiTestSupport.h"

#include <cmath>

using namespace pvtest;

class Attributes : public PvApiTest {
protected:
    static constexpr unsigned long id = 81;
    tPvHandle h = nullptr;
    void open(const char *options = "width=640 height=480 bits=12")
    {
        addCamera(id, "10.8.0.81", options);
        startAndFind(id);
        h = openMaster(id);
    }
    std::string enumValue(const char *name)
    {
        char buf[64];
        EXPECT_EQ(ePvErrSuccess, PvAttrEnumGet(h, name, buf, sizeof buf, nullptr)) << name;
        return buf;
    }
    tPvUint32 uintValue(const char *name)
    {
        tPvUint32 v = 0;
        EXPECT_EQ(ePvErrSuccess, PvAttrUint32Get(h, name, &v)) << name;
        return v;
    }
};

TEST_F(Attributes, DefaultsOfAMonoCamera)
{
    open("width=640 height=480 bits=12 tsfreq=5000");
    EXPECT_EQ("Mono", enumValue("SensorType"));
    EXPECT_EQ("Mono8", enumValue("PixelFormat"));
    EXPECT_EQ("Freerun", enumValue("FrameStartTriggerMode"));
    EXPECT_EQ("Continuous", enumValue("AcquisitionMode"));
    EXPECT_EQ(12u, uintValue("SensorBits"));
    EXPECT_EQ(640u, uintValue("SensorWidth"));
    EXPECT_EQ(480u, uintValue("SensorHeight"));
    EXPECT_EQ(640u, uintValue("Width"));
    EXPECT_EQ(480u, uintValue("Height"));
    EXPECT_EQ(0u, uintValue("RegionX"));
    EXPECT_EQ(1u, uintValue("BinningX"));
    EXPECT_EQ(5000u, uintValue("TimeStampFrequency"));
    EXPECT_EQ(640u * 480u, uintValue("TotalBytesPerFrame"));
    tPvFloat32 rate = 0;
    ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Get(h, "FrameRate", &rate));
    EXPECT_GT(rate, 0.0f);
    char text[50];
    ASSERT_EQ(ePvErrSuccess, PvAttrStringGet(h, "StatFilterVersion", text, sizeof text, nullptr));
    EXPECT_STRNE("", text);
    EXPECT_EQ(ePvErrNotFound, PvAttrEnumGet(h, "SyncOut3Mode", text, sizeof text, nullptr))
        << "two sync outputs unless syncouts=3";
    // Every attribute and command the driver names exists on a default camera.
    for (const char *name :
         {"ExposureValue", "GainValue", "StreamBytesPerSecond", "GvspLookbackWindow", "GvspRetries",
          "FrameStartTriggerDelay", "SyncOutGpoLevels", "Strobe1Delay", "Strobe1Duration", "PacketSize",
          "StatFramesCompleted", "StatFramesDropped", "StatPacketsErroneous", "StatPacketsMissed",
          "StatPacketsReceived", "StatPacketsRequested", "StatPacketsResent", "SyncInLevels",
          "AcquisitionFrameCount", "RegionY", "BinningY"})
        uintValue(name);
    for (const char *name : {"FrameStartTriggerEvent", "FrameStartTriggerOverlap", "SyncOut1Mode", "SyncOut2Mode",
                             "SyncOut1Invert", "SyncOut2Invert", "Strobe1Mode", "Strobe1ControlledDuration",
                             "StatDriverType"})
        enumValue(name);
    ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Get(h, "StatFrameRate", &rate));
}

TEST_F(Attributes, ColourSensorDefaultsToBayer8AndHasThirdOutputOnRequest)
{
    open("sensor=Bayer syncouts=3 width=64 height=32");
    EXPECT_EQ("Bayer8", enumValue("PixelFormat"));
    EXPECT_EQ("GPO", enumValue("SyncOut3Mode"));
    EXPECT_EQ("Off", enumValue("SyncOut3Invert"));
    EXPECT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "SyncOutGpoLevels", 7));
}

TEST_F(Attributes, EnumAndStringReadsCopyAndTerminate)
{
    open("sensor=MonochromeScientificSensor");
    struct Case {
        unsigned long bufferSize;
        const char *expected;
    } cases[] = {{64, "MonochromeScientificSensor"}, {27, "MonochromeScientificSensor"},
                 {26, "MonochromeScientificSenso"},  {20, "MonochromeScientifi"},
                 {2, "M"},                           {1, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bufferSize);
        char buf[80];
        std::memset(buf, '#', sizeof buf);
        unsigned long size = 0;
        ASSERT_EQ(ePvErrSuccess, PvAttrEnumGet(h, "SensorType", buf, c.bufferSize, &size));
        EXPECT_STREQ(c.expected, buf);
        EXPECT_EQ(26u, size) << "the full length";
        EXPECT_EQ('#', buf[c.bufferSize]) << "nothing written past the buffer";
    }
    char buf[8] = "untouch";
    unsigned long size = 99;
    EXPECT_EQ(ePvErrBadParameter, PvAttrEnumGet(h, "SensorType", buf, 0, &size));
    EXPECT_EQ(ePvErrBadParameter, PvAttrEnumGet(h, "SensorType", nullptr, 8, &size));
    EXPECT_EQ(ePvErrNotFound, PvAttrEnumGet(h, "NoSuchThing", buf, sizeof buf, &size));
    EXPECT_STREQ("untouch", buf) << "a failed read leaves the buffer alone";
    EXPECT_EQ(99u, size);
    ASSERT_EQ(ePvErrSuccess, PvAttrStringGet(h, "DeviceIPAddress", buf, sizeof buf, &size));
    EXPECT_STREQ("10.8.0.", buf);
    EXPECT_EQ(9u, size);
}

TEST_F(Attributes, WrongKindMissingAndNullName)
{
    open("missing=StatFilterVersion,BinningX,TimeStampReset");
    tPvUint32 u = 1234;
    tPvFloat32 f = 5.5f;
    char buf[20] = "keep";
    EXPECT_EQ(ePvErrWrongType, PvAttrUint32Get(h, "FrameRate", &u));
    EXPECT_EQ(ePvErrWrongType, PvAttrUint32Set(h, "PixelFormat", 1));
    EXPECT_EQ(ePvErrWrongType, PvAttrFloat32Get(h, "Width", &f));
    EXPECT_EQ(ePvErrWrongType, PvAttrFloat32Set(h, "Width", 1.0f));
    EXPECT_EQ(ePvErrWrongType, PvAttrEnumGet(h, "DeviceIPAddress", buf, sizeof buf, nullptr));
    EXPECT_EQ(ePvErrWrongType, PvAttrEnumSet(h, "Width", "Mono8"));
    EXPECT_EQ(ePvErrWrongType, PvAttrStringGet(h, "PixelFormat", buf, sizeof buf, nullptr));
    EXPECT_EQ(ePvErrWrongType, PvCommandRun(h, "Width"));
    EXPECT_EQ(ePvErrWrongType, PvAttrUint32Get(h, "AcquisitionStart", &u));
    EXPECT_EQ(ePvErrNotFound, PvAttrStringGet(h, "StatFilterVersion", buf, sizeof buf, nullptr));
    EXPECT_EQ(ePvErrNotFound, PvAttrUint32Get(h, "BinningX", &u));
    EXPECT_EQ(ePvErrNotFound, PvAttrUint32Set(h, "BinningX", 2));
    EXPECT_EQ(ePvErrNotFound, PvCommandRun(h, "TimeStampReset"));
    EXPECT_EQ(ePvErrNotFound, PvAttrUint32Get(h, "NoSuchAttribute", &u));
    EXPECT_EQ(ePvErrBadParameter, PvAttrUint32Get(h, nullptr, &u));
    EXPECT_EQ(ePvErrBadParameter, PvAttrUint32Get(h, "Width", nullptr));
    EXPECT_EQ(ePvErrBadParameter, PvAttrEnumSet(h, "PixelFormat", nullptr));
    EXPECT_EQ(1234u, u);
    EXPECT_EQ(5.5f, f);
    EXPECT_STREQ("keep", buf);
    EXPECT_EQ(ePvErrSuccess, PvAttrUint32Get(h, "BinningY", &u)) << "only the named ones are missing";
}

// Each refused write leaves every attribute as it was.
TEST_F(Attributes, CameraRefusesBadValuesAndChangesNothing)
{
    open("width=640 height=480");
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "RegionX", 100));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "Width", 400));
    struct Case {
        const char *what;
        std::function<tPvErr()> write;
    } cases[] = {
        {"region beyond the sensor", [&] { return PvAttrUint32Set(h, "Width", 541); }},
        {"offset beyond the sensor", [&] { return PvAttrUint32Set(h, "RegionX", 640); }},
        {"zero width", [&] { return PvAttrUint32Set(h, "Width", 0); }},
        {"height beyond the sensor", [&] { return PvAttrUint32Set(h, "Height", 481); }},
        {"binning 0", [&] { return PvAttrUint32Set(h, "BinningX", 0); }},
        {"binning 9", [&] { return PvAttrUint32Set(h, "BinningX", 9); }},
        {"unknown symbol", [&] { return PvAttrEnumSet(h, "PixelFormat", "Mono12"); }},
        {"symbol of another sensor", [&] { return PvAttrEnumSet(h, "PixelFormat", "Bayer8"); }},
        {"symbol in the wrong case", [&] { return PvAttrEnumSet(h, "AcquisitionMode", "singleframe"); }},
        {"frame rate too high", [&] { return PvAttrFloat32Set(h, "FrameRate", 5000.0f); }},
        {"frame rate zero", [&] { return PvAttrFloat32Set(h, "FrameRate", 0.0f); }},
        {"frame rate not a number", [&] { return PvAttrFloat32Set(h, "FrameRate", NAN); }},
        {"exposure too long", [&] { return PvAttrUint32Set(h, "ExposureValue", 4294967295UL); }},
        {"gain too high", [&] { return PvAttrUint32Set(h, "GainValue", 1000); }},
        {"frame count 0", [&] { return PvAttrUint32Set(h, "AcquisitionFrameCount", 0); }},
        {"output level of a missing output", [&] { return PvAttrUint32Set(h, "SyncOutGpoLevels", 4); }},
        {"packet above the path", [&] { return PvAttrUint32Set(h, "PacketSize", 20000); }},
        {"read-only counter", [&] { return PvAttrUint32Set(h, "StatFramesCompleted", 5); }},
        {"read-only sensor size", [&] { return PvAttrUint32Set(h, "SensorWidth", 320); }},
        {"read-only sensor type", [&] { return PvAttrEnumSet(h, "SensorType", "Mono"); }},
    };
    const char *watched[] = {"Width", "Height", "RegionX", "BinningX", "ExposureValue", "GainValue", "TotalBytesPerFrame",
                             "AcquisitionFrameCount", "SyncOutGpoLevels", "PacketSize", "StatFramesCompleted"};
    auto snapshot = [&] {
        std::vector<std::string> s;
        for (const char *n : watched)
            s.push_back(attr(id, n));
        for (const char *n : {"PixelFormat", "AcquisitionMode", "FrameRate", "SensorWidth", "SensorType"})
            s.push_back(attr(id, n));
        return s;
    };
    auto before = snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tPvErr e = c.write();
        EXPECT_NE(ePvErrSuccess, e);
        EXPECT_NE(ePvErrNotFound, e) << "the attribute exists; the value is what is refused";
        EXPECT_EQ(before, snapshot());
    }
}

TEST_F(Attributes, RegionFollowsBinningAndTotalBytesFollowsFormat)
{
    open("sensor=Bayer width=640 height=480 bits=12");
    EXPECT_EQ(640u * 480u, uintValue("TotalBytesPerFrame"));
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(h, "PixelFormat", "Rgb48"));
    EXPECT_EQ(640u * 480u * 6u, uintValue("TotalBytesPerFrame"));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "BinningX", 2));
    // The binned sensor is 320 wide: the region shrinks with it.
    EXPECT_EQ(320u, uintValue("Width"));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "RegionX", 50));
    EXPECT_EQ(270u, uintValue("Width")) << "the offset pushes the region's end back inside";
    EXPECT_EQ(ePvErrOutOfRange, PvAttrUint32Set(h, "Width", 271));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "Width", 100));
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(h, "PixelFormat", "Mono16"));
    EXPECT_EQ(100u * 480u * 2u, uintValue("TotalBytesPerFrame"));
}

TEST_F(Attributes, HostWritesAndCommandsAreLoggedInOrder)
{
    open();
    pvsim::clearCallLog(id);
    PvAttrUint32Set(h, "ExposureValue", 10500);
    PvAttrFloat32Set(h, "FrameRate", 100.0f);
    PvAttrFloat32Set(h, "FrameRate", 2.5f);
    PvAttrEnumSet(h, "FrameStartTriggerMode", "Software");
    PvCommandRun(h, "AcquisitionStart");
    PvAttrUint32Set(h, "GainValue", 1000); // refused by the camera, but it reached it
    tPvUint32 u;
    PvAttrUint32Get(h, "Width", &u); // reads are not logged
    PvCommandRun(h, "AcquisitionAbort");
    std::vector<std::string> expected = {"PvAttrUint32Set ExposureValue 10500",
                                         "PvAttrFloat32Set FrameRate 100",
                                         "PvAttrFloat32Set FrameRate 2.5",
                                         "PvAttrEnumSet FrameStartTriggerMode Software",
                                         "PvCommandRun AcquisitionStart",
                                         "PvAttrUint32Set GainValue 1000",
                                         "PvCommandRun AcquisitionAbort"};
    EXPECT_EQ(expected, pvsim::callLog(id));
    pvsim::clearCallLog(id);
    EXPECT_TRUE(pvsim::callLog(id).empty());
    PvAttrUint32Set(h, "AcquisitionFrameCount", static_cast<tPvUint32>(-1L));
    EXPECT_EQ(std::vector<std::string>{"PvAttrUint32Set AcquisitionFrameCount 4294967295"}, pvsim::callLog(id))
        << "only the low 32 bits reach the camera";
}

TEST_F(Attributes, InjectedCallFailuresPerFunctionAndPerAttribute)
{
    open();
    std::string error;
    ASSERT_EQ(0, pvsim::failCall(id, "PvAttrUint32Get:SyncOutGpoLevels", ePvErrInternalFault, 2, &error)) << error;
    ASSERT_EQ(0, pvsim::failCall(id, "PvAttrEnumSet", ePvErrResources, 1, &error)) << error;
    tPvUint32 u = 77;
    EXPECT_EQ(ePvErrSuccess, PvAttrUint32Get(h, "Width", &u)) << "another attribute is not affected";
    EXPECT_EQ(ePvErrInternalFault, PvAttrUint32Get(h, "SyncOutGpoLevels", &u));
    EXPECT_EQ(ePvErrInternalFault, PvAttrUint32Get(h, "SyncOutGpoLevels", &u));
    EXPECT_EQ(ePvErrSuccess, PvAttrUint32Get(h, "SyncOutGpoLevels", &u));
    pvsim::clearCallLog(id);
    EXPECT_EQ(ePvErrResources, PvAttrEnumSet(h, "PixelFormat", "Mono16"));
    EXPECT_EQ("Mono8", enumValue("PixelFormat")) << "a failed call does nothing";
    EXPECT_TRUE(pvsim::callLog(id).empty()) << "it never reached the camera";
    EXPECT_EQ(ePvErrSuccess, PvAttrEnumSet(h, "PixelFormat", "Mono16"));

    struct Bad {
        const char *function;
        int status, count;
    } bad[] = {{"PvNoSuchCall", 5, 1}, {"PvCameraClose:Width", 5, 1}, {"PvAttrUint32Get:", 5, 1},
               {"PvCommandRun", 0, 1}, {"PvCommandRun", 5, -1}};
    for (const Bad &b : bad) {
        error.clear();
        EXPECT_NE(0, pvsim::failCall(id, b.function, b.status, b.count, &error)) << b.function;
        EXPECT_FALSE(error.empty()) << b.function;
    }
    EXPECT_NE(0, pvsim::failCall(999, "PvCommandRun", 5, 1, &error));
    EXPECT_EQ(ePvErrSuccess, PvCommandRun(h, "AcquisitionAbort")) << "refused rules were not installed";
}

TEST_F(Attributes, TheCameraItselfChangesValues)
{
    open("width=64 height=48");
    std::string error;
    struct Case {
        const char *name, *value, *readBack;
    } good[] = {{"SyncInLevels", "2", "2"},     {"StatFramesDropped", "17", "17"},
                {"FrameRate", "0", "0"},        {"StatFrameRate", "12.5", "12.5"},
                {"Width", "0", "0"},            {"AcquisitionMode", "Recorder", "Recorder"},
                {"StatFilterVersion", "x y", "x y"}};
    for (const Case &c : good) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, pvsim::setAttribute(id, c.name, c.value, &error)) << error;
        EXPECT_EQ(c.readBack, attr(id, c.name));
    }
    EXPECT_EQ(2u, uintValue("SyncInLevels"));
    EXPECT_EQ(0u, uintValue("TotalBytesPerFrame")) << "follows the camera's own width change";
    EXPECT_TRUE(pvsim::callLog(id).empty()) << "the camera's own changes are not host calls";

    Case bad[] = {{"NoSuch", "1", ""},           {"Width", "-1", ""},        {"Width", "4294967296", ""},
                  {"Width", "12abc", ""},        {"FrameRate", "fast", ""},  {"FrameRate", "inf", ""},
                  {"PixelFormat", "Bayer8", ""}, {"AcquisitionStart", "1", ""}};
    for (const Case &c : bad) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        std::string before;
        pvsim::getAttribute(id, c.name, &before);
        error.clear();
        EXPECT_NE(0, pvsim::setAttribute(id, c.name, c.value, &error));
        EXPECT_FALSE(error.empty());
        std::string after;
        pvsim::getAttribute(id, c.name, &after);
        EXPECT_EQ(before, after);
    }
    EXPECT_NE(0, pvsim::setAttribute(999, "Width", "5", &error));
    std::string v;
    EXPECT_NE(0, pvsim::getAttribute(999, "Width", &v));
}
