// Attributes by name: the four kinds, the copy rule, the camera's value
// checks, commands, and the record of what the host wrote.
#include "pvapiTestSupport.h"

#include <cmath>
#include <cstring>
#include <sys/resource.h>

using namespace pvtest;

// Reads and writes one simulated camera's attributes through a master handle, without any capture.
// Tests change a value from the host with the PvAttr calls, or from the camera's side through
// pvsim, and then check the value, its dependants and the log of host calls. open() must run
// first, since the helpers use the handle it sets.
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
    // Uses EXPECT because GoogleTest's ASSERT macros work only in functions returning void; the
    // name in the message tells which attribute failed.
    std::string enumValue(const char *name)
    {
        char buf[64];
        EXPECT_EQ(ePvErrSuccess, PvAttrEnumGet(h, name, buf, sizeof buf, nullptr)) << name;
        return buf;
    }
    // A failed read is recorded as a failure and returns 0.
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
    // Mono8 takes one byte per pixel even on a 12-bit sensor, so the frame is 640 * 480 = 307200
    // bytes.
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
    // Reading through enumValue also checks the kind: a name that exists as another kind would
    // answer ePvErrWrongType.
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
    // One bit per output: 7 sets all three, whereas a camera with two outputs accepts at most 3.
    EXPECT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "SyncOutGpoLevels", 7));
}

TEST_F(Attributes, EnumAndStringReadsCopyAndTerminate)
{
    // The sensor name has 26 characters, which the buffer sizes below are built around.
    open("sensor=MonochromeScientificSensor");
    // A buffer of 27 just holds the text and its terminator, 26 loses the last letter, 20 keeps 19
    // letters, and 1 has room for the terminator alone.
    struct Case {
        unsigned long bufferSize;
        const char *expected;
    } cases[] = {{64, "MonochromeScientificSensor"}, {27, "MonochromeScientificSensor"},
                 {26, "MonochromeScientificSenso"},  {20, "MonochromeScientifi"},
                 {2, "M"},                           {1, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bufferSize);
        char buf[80];
        // The marker fill makes a write beyond the stated size visible; the array is larger than
        // the largest size passed, so the byte checked lies inside it.
        std::memset(buf, '#', sizeof buf);
        unsigned long size = 0;
        ASSERT_EQ(ePvErrSuccess, PvAttrEnumGet(h, "SensorType", buf, c.bufferSize, &size));
        EXPECT_STREQ(c.expected, buf);
        // Reported without the terminator and regardless of truncation, so a caller can tell that
        // the text was cut and how much room it needs.
        EXPECT_EQ(26u, size) << "the full length";
        EXPECT_EQ('#', buf[c.bufferSize]) << "nothing written past the buffer";
    }
    char buf[8] = "untouch";
    unsigned long size = 99;
    // With size 0 not even the terminator fits, so this is an error and not an empty result.
    EXPECT_EQ(ePvErrBadParameter, PvAttrEnumGet(h, "SensorType", buf, 0, &size));
    EXPECT_EQ(ePvErrBadParameter, PvAttrEnumGet(h, "SensorType", nullptr, 8, &size));
    EXPECT_EQ(ePvErrNotFound, PvAttrEnumGet(h, "NoSuchThing", buf, sizeof buf, &size));
    EXPECT_STREQ("untouch", buf) << "a failed read leaves the buffer alone";
    EXPECT_EQ(99u, size);
    ASSERT_EQ(ePvErrSuccess, PvAttrStringGet(h, "DeviceIPAddress", buf, sizeof buf, &size));
    EXPECT_STREQ("10.8.0.", buf);
    EXPECT_EQ(9u, size);
}

// Separates three refusals: the attribute exists but has another kind, it does not exist on this
// camera, or an argument is null.
TEST_F(Attributes, WrongKindMissingAndNullName)
{
    open("missing=StatFilterVersion,BinningX,TimeStampReset");
    // These start values are compared at the end, so any refused read that still wrote its output
    // shows up.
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
    // A command has no value, so reading it is a wrong kind and not a missing attribute.
    EXPECT_EQ(ePvErrWrongType, PvAttrUint32Get(h, "AcquisitionStart", &u));
    EXPECT_EQ(ePvErrNotFound, PvAttrStringGet(h, "StatFilterVersion", buf, sizeof buf, nullptr));
    EXPECT_EQ(ePvErrNotFound, PvAttrUint32Get(h, "BinningX", &u));
    // An attribute the camera lacks has to be missing for reads and writes alike.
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
    // With the region starting at 100 on a 640 wide sensor, the width may be at most 540. The
    // first case below asks for 541, one too many.
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "RegionX", 100));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "Width", 400));
    struct Case {
        const char *what;
        // Stored as a callable, so each write runs inside the loop, after the starting values have
        // been recorded.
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
    // Includes TotalBytesPerFrame, which is derived from others, so a half-applied region change
    // would show there as well.
    const char *watched[] = {"Width", "Height", "RegionX", "BinningX", "ExposureValue", "GainValue", "TotalBytesPerFrame",
                             "AcquisitionFrameCount", "SyncOutGpoLevels", "PacketSize", "StatFramesCompleted"};
    // Collects all values as text, whatever their kind, so that two states can be compared as a
    // whole.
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
        // The exact error is left open here; it may differ between a bad value and a read-only
        // attribute.
        tPvErr e = c.write();
        EXPECT_NE(ePvErrSuccess, e);
        // Without this a misspelt attribute name in the table would pass as a refusal.
        EXPECT_NE(ePvErrNotFound, e) << "the attribute exists; the value is what is refused";
        EXPECT_EQ(before, snapshot());
    }
}

TEST_F(Attributes, RegionFollowsBinningAndTotalBytesFollowsFormat)
{
    open("sensor=Bayer width=640 height=480 bits=12");
    EXPECT_EQ(640u * 480u, uintValue("TotalBytesPerFrame"));
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(h, "PixelFormat", "Rgb48"));
    // Three colours of two bytes each make 6 bytes per pixel, 1843200 bytes in all.
    EXPECT_EQ(640u * 480u * 6u, uintValue("TotalBytesPerFrame"));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "BinningX", 2));
    // The binned sensor is 320 wide: the region shrinks with it.
    EXPECT_EQ(320u, uintValue("Width"));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "RegionX", 50));
    // The binned sensor is 320 wide, and 320 - 50 leaves 270 columns.
    EXPECT_EQ(270u, uintValue("Width")) << "the offset pushes the region's end back inside";
    // 50 + 271 = 321 would end one column past the binned sensor.
    EXPECT_EQ(ePvErrOutOfRange, PvAttrUint32Set(h, "Width", 271));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "Width", 100));
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(h, "PixelFormat", "Mono16"));
    // Only BinningX was changed, so the height is still 480, and 100 * 480 * 2 = 96000.
    EXPECT_EQ(100u * 480u * 2u, uintValue("TotalBytesPerFrame"));
}

// The return values are left unchecked because the log is what is being tested.
TEST_F(Attributes, HostWritesAndCommandsAreLoggedInOrder)
{
    open();
    // Starts from an empty log, so the comparison below covers exactly the calls made from here
    // on.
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
    // Numbers are logged in their short form, 100 and not 100.000000. The refused GainValue is
    // listed, the read of Width is not.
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
    // Where tPvUint32 is wider than 32 bits, -1 becomes a larger number than the camera can take;
    // the log must show 2^32 - 1 = 4294967295.
    PvAttrUint32Set(h, "AcquisitionFrameCount", static_cast<tPvUint32>(-1L));
    EXPECT_EQ(std::vector<std::string>{"PvAttrUint32Set AcquisitionFrameCount 4294967295"}, pvsim::callLog(id))
        << "only the low 32 bits reach the camera";
}

// A rule names a function, optionally an attribute after a colon, the status to return and how
// many matching calls it applies to.
TEST_F(Attributes, InjectedCallFailuresPerFunctionAndPerAttribute)
{
    open();
    std::string error;
    // Applies to two reads of this attribute, so the third one below succeeds again.
    ASSERT_EQ(0, pvsim::failCall(id, "PvAttrUint32Get:SyncOutGpoLevels", ePvErrInternalFault, 2, &error)) << error;
    // No attribute is named, so the next PvAttrEnumSet fails whatever it writes.
    ASSERT_EQ(0, pvsim::failCall(id, "PvAttrEnumSet", ePvErrResources, 1, &error)) << error;
    tPvUint32 u = 77;
    // This read comes before the failing ones and must not use up one of the two.
    EXPECT_EQ(ePvErrSuccess, PvAttrUint32Get(h, "Width", &u)) << "another attribute is not affected";
    EXPECT_EQ(ePvErrInternalFault, PvAttrUint32Get(h, "SyncOutGpoLevels", &u));
    EXPECT_EQ(ePvErrInternalFault, PvAttrUint32Get(h, "SyncOutGpoLevels", &u));
    EXPECT_EQ(ePvErrSuccess, PvAttrUint32Get(h, "SyncOutGpoLevels", &u));
    pvsim::clearCallLog(id);
    EXPECT_EQ(ePvErrResources, PvAttrEnumSet(h, "PixelFormat", "Mono16"));
    EXPECT_EQ("Mono8", enumValue("PixelFormat")) << "a failed call does nothing";
    // This is the difference from a value the camera refuses: such a write is logged, an injected
    // failure is not.
    EXPECT_TRUE(pvsim::callLog(id).empty()) << "it never reached the camera";
    // The rule was good for one call and is now spent, so the same write goes through.
    EXPECT_EQ(ePvErrSuccess, PvAttrEnumSet(h, "PixelFormat", "Mono16"));

    // In order: an unknown function, an attribute on a function that takes none, a colon with no
    // attribute after it, a status of 0, which means success, and a negative count.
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
    // Two of the refused rules named PvCommandRun, so this call would fail if either had been
    // installed after all.
    EXPECT_EQ(ePvErrSuccess, PvCommandRun(h, "AcquisitionAbort")) << "refused rules were not installed";
}

// Values set from the camera's side may include ones the host can only read, such as SensorBits
// and the counters.
TEST_F(Attributes, TheCameraItselfChangesValues)
{
    open("width=64 height=48");
    std::string error;
    // The value goes in as text and is read back as text, so each row also checks the conversion
    // both ways.
    struct Case {
        const char *name, *value, *readBack;
    } good[] = {{"SyncInLevels", "2", "2"},          {"StatFramesDropped", "17", "17"},
                {"FrameRate", "0.001", "0.001"},     {"StatFrameRate", "12.5", "12.5"},
                {"Width", "32", "32"},               {"AcquisitionMode", "Recorder", "Recorder"},
                {"StatFilterVersion", "x y", "x y"}, {"SensorBits", "16", "16"}};
    for (const Case &c : good) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, pvsim::setAttribute(id, c.name, c.value, &error)) << error;
        EXPECT_EQ(c.readBack, attr(id, c.name));
    }
    EXPECT_EQ(2u, uintValue("SyncInLevels"));
    // 32 * 48 = 1536 bytes, derived anew from the width the camera set.
    EXPECT_EQ(32u * 48u, uintValue("TotalBytesPerFrame")) << "follows the camera's own width change";
    // The test makes no host writes at all, so any entry would have come from the camera's own
    // changes.
    EXPECT_TRUE(pvsim::callLog(id).empty()) << "the camera's own changes are not host calls";
    EXPECT_NE(0, pvsim::setAttribute(999, "Width", "5", &error));
    std::string v;
    EXPECT_NE(0, pvsim::getAttribute(999, "Width", &v));
}

// What the camera would refuse from the host it refuses from itself too, with the same
// checks, and nothing changes.
TEST_F(Attributes, TheCameraRefusesWhatTheHostCouldNotWrite)
{
    open("width=64 height=48");
    // These three writes shape the limits quoted below: Width may reach 64 - 10 = 54, Height 48 /
    // 2 = 24, and SensorHeight may not drop below 2, or no binned row would remain.
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "RegionX", 10));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "Width", 50));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "BinningY", 2));
    const char *watched[] = {"SensorBits", "SensorWidth", "SensorHeight", "Width", "Height", "RegionX",
                             "RegionY", "BinningX", "BinningY", "TotalBytesPerFrame", "FrameRate",
                             "PixelFormat", "PacketSize", "SyncInLevels", "StatFrameRate"};
    // Joined into one string of name=value pairs, so a failed comparison prints which attribute
    // moved.
    auto snapshot = [&] {
        std::string all;
        for (const char *n : watched)
            all += std::string(n) + "=" + attr(id, n) + " ";
        return all;
    };
    const std::string before = snapshot();
    // host: the host's write of the same value is refused as out of range as well
    // (u: Uint32, f: Float32, e: Enum); '-' for what the host cannot write.
    struct Case {
        // The message is searched for as a part of the error, so the first row for an attribute
        // can spell out the full text and later rows just the range.
        const char *name, *value, *message;
        char host;
    } cases[] = {
        {"SensorBits", "32", "SensorBits takes an unsigned integer 8 to 16, not \"32\"", '-'},
        {"SensorBits", "7", "8 to 16", '-'},
        {"SensorBits", "17", "8 to 16", '-'},
        {"SensorWidth", "0", "SensorWidth takes an unsigned integer 1 to 8192", '-'},
        {"SensorWidth", "60000", "1 to 8192", '-'},
        {"SensorHeight", "1", "2 to 8192 with SensorHeight 48, BinningY 2 and RegionY 0", '-'},
        {"Width", "55", "Width takes an unsigned integer 1 to 54 with SensorWidth 64, BinningX 1 and RegionX 10", 'u'},
        {"Width", "0", "1 to 54", 'u'},
        {"Height", "25", "1 to 24 with SensorHeight 48, BinningY 2 and RegionY 0", 'u'},
        {"RegionX", "64", "0 to 63", 'u'},
        {"BinningX", "9", "1 to 8", 'u'},
        {"BinningX", "0", "1 to 8", 'u'},
        {"ExposureValue", "9", "10 to 60000000", 'u'},
        {"AcquisitionFrameCount", "65536", "1 to 65535", 'u'},
        {"PacketSize", "9001", "576 to 9000", 'u'},
        {"SyncOutGpoLevels", "4", "0 to 3", 'u'},
        {"GvspRetries", "101", "0 to 100", 'u'},
        {"SyncInLevels", "4", "0 to 3", '-'},
        {"FrameRate", "0", "FrameRate takes a finite number 0.001 to 1000, not \"0\"", 'f'},
        {"FrameRate", "1001", "0.001 to 1000", 'f'},
        {"StatFrameRate", "-1", "0 to 1e+06", '-'},
        {"PixelFormat", "Bayer8", "PixelFormat takes one of Mono8, Mono16, not \"Bayer8\"", 'e'},
        {"FrameStartTriggerMode", "SyncIn5", "Freerun, SyncIn1", 'e'},
        {"SensorType", "Bayer", "takes one of Mono", '-'},
        // not a value of the kind at all
        {"NoSuch", "1", "has no attribute NoSuch", '-'},
        {"Width", "-1", "unsigned integer", '-'},
        {"Width", "4294967296", "unsigned integer", '-'},
        {"Width", "12abc", "unsigned integer", '-'},
        {"FrameRate", "fast", "finite number", '-'},
        {"FrameRate", "inf", "finite number", '-'},
        {"AcquisitionStart", "1", "is a command", '-'},
    };
    for (const Case &c : cases) {
        // Several rows share an attribute, so the trace needs the value as well to identify one.
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        std::string error;
        EXPECT_NE(0, pvsim::setAttribute(id, c.name, c.value, &error));
        EXPECT_NE(std::string::npos, error.find(c.message)) << error;
        // Checked before the host's attempt, so a change made by the camera's side is not blamed
        // on the host.
        EXPECT_EQ(before, snapshot());
        // Repeats the same value from the host, to prove that both sides apply the same limits.
        // The number conversions are reached only by rows whose text is a valid number.
        if (c.host == 'u') {
            EXPECT_EQ(ePvErrOutOfRange, PvAttrUint32Set(h, c.name, std::stoul(c.value)));
        } else if (c.host == 'f') {
            EXPECT_EQ(ePvErrOutOfRange, PvAttrFloat32Set(h, c.name, std::stof(c.value)));
        } else if (c.host == 'e') {
            EXPECT_EQ(ePvErrOutOfRange, PvAttrEnumSet(h, c.name, c.value));
        }
        EXPECT_EQ(before, snapshot());
    }
}

// A smaller sensor keeps the region inside it, as binning does.
TEST_F(Attributes, ASmallerSensorShrinksTheRegion)
{
    open("width=64 height=48");
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "RegionX", 10));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "Width", 50));
    // Leaves 48 / 4 = 12 rows, the height expected in the first two steps.
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "BinningY", 4));
    // The steps build on each other. A 40 wide sensor leaves 40 - 10 = 30 columns from offset 10.
    // At 8 wide the offset itself has to move to 7, the last column, leaving 1. A sensor height of
    // 4 with binning 4 leaves a single row.
    struct Step {
        const char *name, *value;
        uint32_t regionX, width, height, bytes;
    } steps[] = {
        {"SensorWidth", "40", 10, 30, 12, 30 * 12},
        {"SensorWidth", "8", 7, 1, 12, 1 * 12},
        {"SensorHeight", "4", 7, 1, 1, 1},
        {"SensorWidth", "100", 7, 1, 1, 1}, // a larger sensor leaves the region alone
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.name) + "=" + s.value);
        std::string error;
        ASSERT_EQ(0, pvsim::setAttribute(id, s.name, s.value, &error)) << error;
        EXPECT_EQ(s.regionX, uintValue("RegionX"));
        EXPECT_EQ(s.width, uintValue("Width"));
        EXPECT_EQ(s.height, uintValue("Height"));
        // The format is Mono8, so the byte count is simply width times height, 30 * 12 = 360 after
        // the first step.
        EXPECT_EQ(s.bytes, uintValue("TotalBytesPerFrame"));
    }
    std::string error;
    // Three rows binned by four would give no row at all, so the smallest height accepted is the
    // binning factor.
    EXPECT_NE(0, pvsim::setAttribute(id, "SensorHeight", "3", &error)) << "below BinningY 4";
    EXPECT_NE(std::string::npos, error.find("4 to 8192")) << error;
}

// A faulty camera may report what no sensor has; forced values skip the checks, and the
// frames it renders stay bounded by their 16-bit elements.
TEST_F(Attributes, AForcedValueSkipsTheChecksButNotTheParsing)
{
    open("width=64 height=48");
    std::string error;
    // The largest unsigned 32-bit number: far above the sensor limit of 16, yet still a value of
    // the right kind.
    ASSERT_EQ(0, pvsim::forceAttribute(id, "SensorBits", "4294967295", &error)) << error;
    ASSERT_EQ(0, pvsim::forceAttribute(id, "FrameRate", "0", &error)) << error;
    ASSERT_EQ(0, pvsim::forceAttribute(id, "PixelFormat", "Mono16", &error)) << error;
    EXPECT_EQ("4294967295", attr(id, "SensorBits"));
    EXPECT_EQ("0", attr(id, "FrameRate"));
    // Text that is not a number, and a command, which has no value, are refused even when forced.
    EXPECT_NE(0, pvsim::forceAttribute(id, "SensorBits", "lots", &error));
    EXPECT_NE(0, pvsim::forceAttribute(id, "AcquisitionStart", "1", &error));

    // A table of 2^bits entries would take a gigabyte at 28 bits; a 6 KB frame needs far
    // below 64 MB. Stops at the first failure, before a larger table is tried.
    std::vector<uint8_t> frame(64 * 48 * 2);
    for (const char *bits : {"28", "32", "4294967295"}) {
        SCOPED_TRACE(std::string("SensorBits ") + bits);
        ASSERT_EQ(0, pvsim::forceAttribute(id, "SensorBits", bits, &error)) << error;
        // ru_maxrss is the peak memory of the process, which never falls, so the difference shows
        // how far rendering pushed it up.
        struct rusage before {};
        getrusage(RUSAGE_SELF, &before);
        // The frame number is part of the expected value, so three frames also show that the
        // picture moves on from one to the next.
        for (uint32_t n = 1; n <= 3; n++) {
            ASSERT_EQ(0, pvsim::renderFrame(id, frame.data(), frame.size(), n));
            // Every 7th row and 5th column are enough to catch a wrong stride without comparing
            // all 3072 pixels.
            for (uint32_t y = 0; y < 48; y += 7)
                for (uint32_t x = 0; x < 64; x += 5) {
                    uint16_t value;
                    // Copies the two bytes out, because reading them through a uint16_t pointer
                    // would break the aliasing rules. The pixel at x 5, y 7 lies at byte 2 * (7 *
                    // 64 + 5) = 906 and holds 13 in frame 1.
                    std::memcpy(&value, &frame[2 * (y * 64 + x)], 2);
                    ASSERT_EQ((x + y + n) & 0xffffu, value) << x << "," << y;
                }
        }
        struct rusage after {};
        getrusage(RUSAGE_SELF, &after);
        // Linux reports this figure in kilobytes, so 64 * 1024 is 64 MB.
        ASSERT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024L) << "kilobytes";
    }
}
