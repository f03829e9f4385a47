// The unchanged driver's GC_ and GCS_ parameters and featureList on the GigE
// Vision backend, against an aravis fake camera whose description has
// features the driver has never heard of (featureFakeExtras.xml); what the
// camera holds is read through a second aravis connection. In a private
// network namespace (see gigeTestSupport.h).
#include "gigeTestSupport.h"

#include "featureFakeXml.h"

#include "PvBackend.h"

#include <asynDriver.h>
#include <asynPortDriver.h>
#include <epicsExport.h>
#include <iocsh.h>
#include <khostPort.h>

#include "korvane.h"

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <unistd.h>

// Checks a camera driver from both ends: a value is written through the asyn port, then compared
// with what the simulated camera holds and with what the port reads back. The fixture starts the
// fake camera first and leaves starting the driver to each test, so that a test can still prepare
// camera registers while control is free. After startDriver() a test makes the parameters it needs
// and then writes, reads or lists them by name. The tests cover accepted writes, refused writes,
// and swapping the camera under a running driver. Teardown goes the other way round, driver before
// camera.
extern "C" REGISTRAR pvar_func_korvaneFeatureRegister;

using namespace gigetest;
using namespace std::chrono_literals;

namespace {

const char *port = "GIGEFEAT";
// Identifies the camera in three places that must agree: the fake is started with it,
// korvaneConfig() is asked for it, and the driver's messages and the closing line of featureList
// are expected to quote it.
const char *serial = "61";
const char *address = "127.0.0.2";
// 73 characters, more than the 60 an EPICS record name can hold. It goes through the same write,
// refusal and listing checks as the short names, so a fixed-size name buffer or a cut-off column
// would show up there.
const std::string longName = "VendorSpecificCalibrationOffsetForTheSecondReadoutChannelInDigitalNumbers";

// The second connection. It writes (a register no category names, which
// the driver cannot reach) only while it holds control: before the driver
// connects.
class CameraPeer {
public:
    explicit CameraPeer(const char *at)
    {
        // The fake runs on a loopback address, so the same address serves as the local interface
        // and as the camera.
        GInetAddress *dev = g_inet_address_new_from_string(at);
        GError *error = nullptr;
        // A failed open leaves device_ null and does not fail the test here. Tests must check ok()
        // before using the other methods, which pass device_ on unchecked.
        device_ = arv_gv_device_new(dev, dev, &error);
        g_object_unref(dev);
        if (error)
            g_error_free(error);
    }
    ~CameraPeer()
    {
        if (device_)
            g_object_unref(device_);
    }
    CameraPeer(const CameraPeer &) = delete;
    CameraPeer &operator=(const CameraPeer &) = delete;
    bool ok() const { return device_ != nullptr; }
    long long integer(const std::string &feature)
    {
        return call(feature, [&](GError **e) { return arv_device_get_integer_feature_value(device_, feature.c_str(), e); });
    }
    double number(const std::string &feature)
    {
        return call(feature, [&](GError **e) { return arv_device_get_float_feature_value(device_, feature.c_str(), e); });
    }
    bool boolean(const std::string &feature)
    {
        return call(feature, [&](GError **e) { return arv_device_get_boolean_feature_value(device_, feature.c_str(), e); });
    }
    std::string text(const std::string &feature)
    {
        // The string belongs to aravis, so it is copied into a std::string before returning; a
        // null result becomes an empty string.
        const char *v = call(feature, [&](GError **e) {
            return arv_device_get_string_feature_value(device_, feature.c_str(), e);
        });
        return v ? v : "";
    }
    void setInteger(const std::string &feature, long long value)
    {
        ArvGvDevice *gv = ARV_GV_DEVICE(device_);
        // A fatal assertion returns from this function only, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(call("control", [&](GError **e) { return arv_gv_device_take_control(gv, e); }));
        call(feature, [&](GError **e) {
            arv_device_set_integer_feature_value(device_, feature.c_str(), value, e);
            // The value is a dummy: call() stores what the lambda returns, which would not compile
            // for a void result.
            return 0;
        });
        // Control has to be given up again, because a GigE Vision camera grants it to one
        // application at a time and the driver connects next.
        call("control", [&](GError **e) { return arv_gv_device_leave_control(gv, e); });
    }

private:
    // Runs one aravis call with a fresh GError and turns an error into a non-fatal failure naming
    // the feature. The value is returned even then, so a broken read usually shows as two
    // failures: the error itself and the caller's comparison.
    template <class F> auto call(const std::string &feature, F f) -> decltype(f(nullptr))
    {
        GError *error = nullptr;
        auto v = f(&error);
        EXPECT_EQ(nullptr, error) << feature << ": " << (error ? error->message : "");
        if (error)
            g_error_free(error);
        return v;
    }
    ArvDevice *device_ = nullptr;
};

// One line of featureList: name, type, access and the value as shown.
struct Listed {
    // Kept as the printed words, so the tests also pin down the format, for example "100 DN" with
    // its unit or a string in its quotes.
    std::string type, access, value;
};

class GigeFeatureDriver : public ::testing::Test {
protected:
    korvane *drv = nullptr;
    FakeCameras fake;
    // Path of the generated description file. It must stay on disk until TearDown(), since a test
    // can start a second fake from it with replaceCamera(xml).
    std::string xml;

    void SetUp() override
    {
        GIGE_REQUIRE_PRIVATE_NETWORK();
        xml = gigenet::writeFeatureFakeXml(korvaneXml(), KORVANE_GIGE_TEST_DIR "/featureFakeExtras.xml");
        ASSERT_FALSE(xml.empty());
        ASSERT_TRUE(fake(address, serial, xml).started());
    }
    // Separate from SetUp() so that a test can write registers through CameraPeer first. The
    // backend has to be selected before korvaneConfig() creates the port, and the connection comes
    // up asynchronously, hence the wait before anything uses parameters.
    void startDriver()
    {
        std::string error;
        ASSERT_EQ(0, pvapi::selectBackend("gige", {address}, &error)) << error;
        ASSERT_EQ(0, korvaneConfig(port, serial, 0, 0, 0, 0, 4));
        drv = dynamic_cast<korvane *>(findAsynPortDriver(port));
        ASSERT_NE(nullptr, drv);
        ASSERT_TRUE(waitFor([&] { return connected(); })) << "the fake camera did not connect";
        // pvar_func_ is the pointer that EPICS exports for a registrar. An IOC would call it while
        // loading its database definition; here it is called by hand so that listing() finds the
        // featureList command.
        pvar_func_korvaneFeatureRegister();
    }
    // Googletest runs this even when SetUp() or the test failed part way, so the driver pointer
    // and the file path are tested before use.
    void TearDown() override
    {
        // The driver lets go of the camera before the camera goes away.
        if (drv)
            khost::portDisconnect(port);
        fake.clear();
        if (!xml.empty())
            unlink(xml.c_str());
    }
    bool connected() { return khost::portIsConnected(port) == 1; }

    // As a record connects: the driver makes the parameter.
    asynStatus make(const std::string &drvInfo, std::string *message = nullptr)
    {
        int index = -1;
        std::string m;
        // The message goes to a local first, so the lookup gets a valid string even when the
        // caller wants none.
        asynStatus status = khost::portFindParam(port, drvInfo.c_str(), &index, &m);
        if (message)
            *message = m;
        return status;
    }
    void mustMake(const std::string &drvInfo)
    {
        std::string message;
        ASSERT_EQ(asynSuccess, make(drvInfo, &message)) << drvInfo << ": " << message;
    }
    // Gives the status stored on the parameter without reading its value, which is how the tests
    // tell "present but not found on this camera" (asynParamNotFound) from a name the port does
    // not know (asynParamUndefined).
    asynStatus status(const std::string &drvInfo)
    {
        int index = -1;
        if (drv->findParam(drvInfo.c_str(), &index) != asynSuccess)
            return asynParamUndefined;
        asynStatus s = asynSuccess;
        // The parameter library is shared with the driver's own threads, and asynPortDriver
        // expects its lock to be held around access to it.
        drv->lock();
        drv->getParamStatus(index, &s);
        drv->unlock();
        return s;
    }
    int readInt(const std::string &drvInfo)
    {
        // A start value no test expects, so a read that fails without storing anything also fails
        // the caller's comparison.
        epicsInt32 v = -999;
        std::string message;
        EXPECT_EQ(asynSuccess, khost::portReadInt32(port, drvInfo.c_str(), &v, &message)) << drvInfo << ": " << message;
        return v;
    }
    double readNumber(const std::string &drvInfo)
    {
        epicsFloat64 v = -999;
        std::string message;
        EXPECT_EQ(asynSuccess, khost::portReadFloat64(port, drvInfo.c_str(), &v, &message)) << drvInfo << ": " << message;
        return v;
    }
    std::string readText(const std::string &drvInfo)
    {
        std::string v = "(unread)", message;
        EXPECT_EQ(asynSuccess, khost::portReadOctet(port, drvInfo.c_str(), &v, &message)) << drvInfo << ": " << message;
        return v;
    }

    // featureList through the IOC shell, as an operator types it.
    std::string listing(const char *pattern = nullptr)
    {
        std::string command = std::string("featureList ") + port;
        // The quotes make the shell pass the pattern as one argument.
        if (pattern)
            command += std::string(" \"") + pattern + "\"";
        testing::internal::CaptureStdout();
        iocshCmd(command.c_str());
        return testing::internal::GetCapturedStdout();
    }
    // Its lines by name, and the closing count in *tail.
    static std::map<std::string, Listed> parse(const std::string &text, std::string *tail)
    {
        std::map<std::string, Listed> lines;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string name;
            Listed l;
            words >> name >> l.type >> l.access;
            // Skipping the white space first removes the column padding, while blanks inside the
            // value survive, as in "Beamline 7, hutch B".
            std::getline(words >> std::ws, l.value);
            if (line.find(" features of camera ") != std::string::npos)
                *tail = line;
            else
                lines[name] = l;
        }
        return lines;
    }

    // Reconnects the driver to a new fake camera (at the same address, with
    // the same serial number) with this description.
    void replaceCamera(const std::string &description)
    {
        fake.clear();
        // The loss must be seen before the new fake starts. Otherwise connected() could still be
        // true from the old link, and the last wait would end before the driver had read the new
        // description.
        ASSERT_TRUE(waitFor([&] { return !connected(); })) << "no link loss";
        ASSERT_TRUE(fake(address, serial, description).started());
        ASSERT_TRUE(waitFor([&] { return connected(); })) << "the driver did not reconnect";
    }
};

enum class Kind { integer, number, text };

// Picks the asyn interface from kind, so that tables of mixed writes can run in one loop. Integer
// and number rows use number and ignore text; text rows do the opposite. The cast to epicsInt32
// needs a finite value in range, so the NaN case is a number row.
asynStatus write(Kind kind, const std::string &drvInfo, double number, const char *text, std::string *message)
{
    switch (kind) {
    case Kind::integer: return khost::portWriteInt32(port, drvInfo.c_str(), static_cast<epicsInt32>(number), message);
    case Kind::number: return khost::portWriteFloat64(port, drvInfo.c_str(), number, message);
    default: return khost::portWriteOctet(port, drvInfo.c_str(), text, message);
    }
}

TEST_F(GigeFeatureDriver, WritesThroughGcNamesReachTheCameraAndFeatureListShowsThem)
{
    CameraPeer camera(address);
    ASSERT_TRUE(camera.ok());
    // Raw 365 is what the float SensorBoardTemperature is computed from; it is expected as 36.5
    // further down.
    ASSERT_NO_FATAL_FAILURE(camera.setInteger("SensorBoardTemperatureRaw", 365));
    ASSERT_NO_FATAL_FAILURE(startDriver());
    // What the camera holds of each, through the second connection.
    enum class Held { integer, number, boolean, text };
    // Renders the camera's value as text so that one table can hold all types. The stream keeps
    // its default six significant digits, enough for 1234.5 but not for longer numbers.
    auto held = [&](Held h, const std::string &feature) -> std::string {
        std::ostringstream s;
        switch (h) {
        case Held::integer: s << camera.integer(feature); break;
        case Held::number: s << camera.number(feature); break;
        case Held::boolean: s << (camera.boolean(feature) ? "true" : "false"); break;
        case Held::text: s << camera.text(feature); break;
        }
        return s.str();
    };
    // kind is how the parameter is written and read back, held is how the camera stores the
    // result, and the two often differ: ReverseReadout is written as integer 1 and held as boolean
    // true, NoiseFilterMode is written as 2 and held as "High".
    struct Row {
        std::string drvInfo;
        Kind kind;
        double number;
        const char *text;
        std::string feature;
        Held held;
        std::string camera; // as the camera holds it after the write
        std::string back;   // the parameter read back
    };
    // The order matters. SequencerEnable has to come before SequencerStepCount, the two LutPreset
    // rows overwrite each other, and the listing checked later shows the values these rows leave
    // behind. The command row looks at HeaterCycleReg, the register the command changes, as the
    // command itself has no value to compare.
    const Row rows[] = {
        {"GC_BlackLevelRaw", Kind::integer, 100, nullptr, "BlackLevelRaw", Held::integer, "100", "100"},
        {"GC_" + longName, Kind::integer, -300, nullptr, longName, Held::integer, "-300", "-300"},
        {"GC_FanSpeedTarget", Kind::number, 1234.5, nullptr, "FanSpeedTarget", Held::number, "1234.5", "1234.5"},
        {"GC_ReverseReadout", Kind::integer, 1, nullptr, "ReverseReadout", Held::boolean, "true", "1"},
        {"GC_NoiseFilterMode", Kind::integer, 2, nullptr, "NoiseFilterMode", Held::text, "High", "2"},
        // More than 16 entries: by index and by name, each following the other.
        {"GC_LutPreset", Kind::integer, 4, nullptr, "LutPreset", Held::text, "Gamma045", "4"},
        {"GCS_LutPreset", Kind::text, 0, "HighContrast", "LutPreset", Held::text, "HighContrast", "HighContrast"},
        {"GC_AssetTag", Kind::text, 0, "Beamline 7, hutch B", "AssetTag", Held::text, "Beamline 7, hutch B",
         "Beamline 7, hutch B"},
        // Available only once the sequencer is on.
        {"GC_SequencerEnable", Kind::integer, 1, nullptr, "SequencerEnable", Held::boolean, "true", "1"},
        {"GC_SequencerStepCount", Kind::integer, 8, nullptr, "SequencerStepCount", Held::integer, "8", "8"},
        // A command runs and reads 0.
        {"GC_HeaterCycleStart", Kind::integer, 1, nullptr, "HeaterCycleReg", Held::integer, "1", "0"},
    };
    // All parameters are made before the first write, SequencerStepCount included although the
    // sequencer is still off. So a feature that is unavailable for now can still be given a
    // parameter.
    for (const Row &row : rows)
        ASSERT_NO_FATAL_FAILURE(mustMake(row.drvInfo));
    // Shows that making the command's parameter did not run the command; the 1 expected later must
    // come from the write.
    EXPECT_EQ("0", held(Held::integer, "HeaterCycleReg"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.drvInfo);
        std::string message;
        EXPECT_EQ(asynSuccess, write(row.kind, row.drvInfo, row.number, row.text, &message)) << message;
        EXPECT_EQ(row.camera, held(row.held, row.feature));
        std::ostringstream back;
        switch (row.kind) {
        case Kind::integer: back << readInt(row.drvInfo); break;
        case Kind::number: back << readNumber(row.drvInfo); break;
        case Kind::text: back << readText(row.drvInfo); break;
        }
        EXPECT_EQ(row.back, back.str());
        EXPECT_EQ(asynSuccess, status(row.drvInfo));
    }
    // The last LutPreset write went by name, and the index parameter has to follow it:
    // HighContrast is the last of 19 entries, so its index is 18.
    EXPECT_EQ(18, readInt("GC_LutPreset"));
    EXPECT_EQ("HighContrast", readText("GCS_LutPreset"));

    // An mbbo's 16 states of the 19 entries the camera offers now.
    std::vector<std::string> entries;
    std::vector<int> values;
    ASSERT_EQ(asynSuccess, khost::portReadEnum(port, "GC_LutPreset", &entries, &values, nullptr));
    // Fatal, because the lines below index element 15. The current entry, 18, lies beyond these 16
    // states and can be set by name or by integer.
    ASSERT_EQ(16u, entries.size());
    EXPECT_EQ("Linear", entries[0]);
    EXPECT_EQ("Logarithmic", entries[15]);
    EXPECT_EQ(15, values[15]);
    ASSERT_EQ(asynSuccess, khost::portReadEnum(port, "GC_NoiseFilterMode", &entries, nullptr, nullptr));
    EXPECT_EQ((std::vector<std::string>{"Off", "Low", "High"}), entries);

    // The read-only float, computed by the camera from its register.
    ASSERT_NO_FATAL_FAILURE(mustMake("GC_SensorBoardTemperature"));
    // The value comes out of a floating-point formula, so it is compared with a tolerance.
    EXPECT_NEAR(36.5, readNumber("GC_SensorBoardTemperature"), 1e-9);

    std::string tail;
    const std::string text = listing();
    const std::map<std::string, Listed> lines = parse(text, &tail);
    // The complete listing, not a sample: its size is compared too. SensorBoardTemperatureRaw and
    // HeaterCycleReg are absent although the camera has them, as no category names them. For
    // LutPreset eight entries are printed and "11 more" accounts for the rest of the 19.
    // SequencerStepCount shows RW because the rows above switched the sequencer on.
    const std::map<std::string, Listed> expected = {
        {"Width", {"Integer", "RW", std::to_string(camera.integer("Width"))}},
        {"BlackLevelRaw", {"Integer", "RW", "100 DN"}},
        {"LutPreset",
         {"Enumeration", "RW",
          "HighContrast {Linear, Gamma030, Gamma035, Gamma040, Gamma045, Gamma050, Gamma055, Gamma060, ... 11 more}"}},
        {"NoiseFilterMode", {"Enumeration", "RW", "High {Off, Low, High}"}},
        {"ReverseReadout", {"Boolean", "RW", "true"}},
        {"SensorBoardTemperature", {"Float", "R", "36.5 C"}},
        {"FanSpeedTarget", {"Float", "RW", "1234.5 rpm"}},
        {"HeaterCycleStart", {"Command", "W", "(command)"}},
        {"AssetTag", {"String", "RW", "\"Beamline 7, hutch B\""}},
        {"ConfigurationLock", {"Boolean", "RW", "false"}},
        {"SequencerEnable", {"Boolean", "RW", "true"}},
        {"SequencerStepCount", {"Integer", "RW", "8"}},
        {longName, {"Integer", "RW", "-300"}},
    };
    for (const auto &x : expected) {
        SCOPED_TRACE(x.first);
        auto it = lines.find(x.first);
        ASSERT_NE(lines.end(), it) << text;
        EXPECT_EQ(x.second.type, it->second.type);
        EXPECT_EQ(x.second.access, it->second.access);
        EXPECT_EQ(x.second.value, it->second.value);
    }
    EXPECT_EQ(expected.size(), lines.size()) << text;
    EXPECT_EQ(std::string("13 of 13 features of camera ") + serial, tail);

    // A pattern: part of the name or a glob, either ignoring case.
    for (const char *pattern : {"noisefilter", "*FILTER*"}) {
        const std::map<std::string, Listed> some = parse(listing(pattern), &tail);
        ASSERT_EQ(1u, some.size()) << pattern;
        EXPECT_EQ("NoiseFilterMode", some.begin()->first);
        EXPECT_EQ(std::string("1 of 13 features of camera ") + serial, tail);
    }
}

TEST_F(GigeFeatureDriver, RefusedValuesLeaveTheCamerasValueWithAMessage)
{
    CameraPeer camera(address);
    ASSERT_TRUE(camera.ok());
    ASSERT_NO_FATAL_FAILURE(camera.setInteger("SensorBoardTemperatureRaw", 200));
    ASSERT_NO_FATAL_FAILURE(startDriver());
    for (const char *p : {"GC_BlackLevelRaw", "GC_FanSpeedTarget", "GC_LutPreset", "GCS_LutPreset", "GC_AssetTag",
                          "GC_SensorBoardTemperature", "GC_ConfigurationLock", "GC_Width", "GC_SequencerStepCount"})
        ASSERT_NO_FATAL_FAILURE(mustMake(p));
    ASSERT_NO_FATAL_FAILURE(mustMake("GC_" + longName));
    // Known starting values, mostly different from a new fake's zeros, so that a refused write
    // which reset a feature would be noticed as well as one that changed it.
    ASSERT_EQ(asynSuccess, khost::portWriteInt32(port, "GC_BlackLevelRaw", 100));
    ASSERT_EQ(asynSuccess, khost::portWriteInt32(port, ("GC_" + longName).c_str(), 5));
    ASSERT_EQ(asynSuccess, khost::portWriteFloat64(port, "GC_FanSpeedTarget", 1500));
    ASSERT_EQ(asynSuccess, khost::portWriteOctet(port, "GCS_LutPreset", "Gamma050"));
    ASSERT_EQ(asynSuccess, khost::portWriteOctet(port, "GC_AssetTag", "kept"));
    // Width is compared with whatever the camera starts with, since this test never succeeds in
    // changing it.
    const long long width = camera.integer("Width");

    // After each, the parameters hold what the camera holds, good.
    auto unchanged = [&] {
        // Camera and parameter are compared separately, because a refused value could be kept from
        // the camera and still stay behind in the driver's parameter.
        EXPECT_EQ(100, camera.integer("BlackLevelRaw"));
        EXPECT_EQ(100, readInt("GC_BlackLevelRaw"));
        EXPECT_EQ(5, camera.integer(longName));
        EXPECT_EQ(5, readInt("GC_" + longName));
        EXPECT_EQ(1500.0, camera.number("FanSpeedTarget"));
        EXPECT_EQ(1500.0, readNumber("GC_FanSpeedTarget"));
        EXPECT_EQ("Gamma050", camera.text("LutPreset"));
        // The index of Gamma050, counting Linear as 0 and Gamma030 as 1; the index and name
        // parameters must agree after each refusal.
        EXPECT_EQ(5, readInt("GC_LutPreset"));
        EXPECT_EQ("Gamma050", readText("GCS_LutPreset"));
        EXPECT_EQ("kept", camera.text("AssetTag"));
        EXPECT_EQ("kept", readText("GC_AssetTag"));
        EXPECT_EQ(200, camera.integer("SensorBoardTemperatureRaw"));
        EXPECT_DOUBLE_EQ(20.0, readNumber("GC_SensorBoardTemperature"));
        EXPECT_EQ(width, camera.integer("Width"));
        EXPECT_EQ(width, readInt("GC_Width"));
        for (const char *p : {"GC_BlackLevelRaw", "GC_FanSpeedTarget", "GC_LutPreset", "GCS_LutPreset", "GC_AssetTag",
                              "GC_SensorBoardTemperature", "GC_Width"})
            EXPECT_EQ(asynSuccess, status(p)) << p;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Must outlive the table below, which stores its c_str() pointer.
    const std::string tooLong(33, 'y');
    // message is searched for as a part of the driver's text, so a row may give just its beginning
    // or its core. The numeric rows sit just outside the limits: 1024 over 1020, -513 under -512,
    // 6000.5 over 6000. 102 is inside 0 to 1020 and is refused for its step alone, while 100 was
    // accepted. Entry 19 is one past the last index, 18.
    const struct {
        const char *what;
        std::string drvInfo;
        Kind kind;
        double number;
        const char *text;
        std::string message;
    } cases[] = {
        {"over the maximum", "GC_BlackLevelRaw", Kind::integer, 1024, nullptr,
         "the camera refused the value (0 to 1020); the camera keeps its value"},
        {"under the minimum", "GC_BlackLevelRaw", Kind::integer, -4, nullptr, "the camera refused the value (0 to 1020)"},
        {"off the increment", "GC_BlackLevelRaw", Kind::integer, 102, nullptr, "the camera refused the value (0 to 1020)"},
        {"signed, under", "GC_" + longName, Kind::integer, -513, nullptr, "the camera refused the value (-512 to 511)"},
        {"float over", "GC_FanSpeedTarget", Kind::number, 6000.5, nullptr, "the camera refused the value (0 to 6000)"},
        {"float NaN", "GC_FanSpeedTarget", Kind::number, nan, nullptr, "not a finite number; nothing changed"},
        {"unavailable entry by name", "GCS_LutPreset", Kind::text, 0, "Custom", "the camera refused the value"},
        {"unavailable entry by index", "GC_LutPreset", Kind::integer, 19, nullptr,
         "LutPreset has no entry 19 (0 to 18); nothing changed"},
        {"no such entry", "GCS_LutPreset", Kind::text, 0, "Gamma999", "the camera refused the value"},
        {"text too long", "GC_AssetTag", Kind::text, 0, tooLong.c_str(), "the camera refused the value"},
        {"read-only float", "GC_SensorBoardTemperature", Kind::number, 20, nullptr,
         "SensorBoardTemperature is read-only; nothing changed"},
        {"driven by the driver", "GC_Width", Kind::integer, 64, nullptr,
         "Width is driven by the driver: write SIZE_X instead"},
        {"not available now", "GC_SequencerStepCount", Kind::integer, 8, nullptr, "cannot be written now"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        EXPECT_EQ(asynError, write(c.kind, c.drvInfo, c.number, c.text, &message));
        EXPECT_NE(std::string::npos, message.find(c.message)) << message;
        // Run after each case, so the trace names the write that did the damage.
        unchanged();
    }

    // Locked by another setting: read-only until it is unlocked.
    ASSERT_EQ(asynSuccess, khost::portWriteInt32(port, "GC_ConfigurationLock", 1));
    std::string message;
    EXPECT_EQ(asynError, khost::portWriteOctet(port, "GC_AssetTag", "changed", &message));
    // Compared whole, unlike the table's messages. The same text is expected for a feature that is
    // locked for now as for SensorBoardTemperature, which is read-only for good.
    EXPECT_EQ("AssetTag is read-only; nothing changed", message);
    unchanged();
    ASSERT_EQ(asynSuccess, khost::portWriteInt32(port, "GC_ConfigurationLock", 0));
    // The same write as the refused one, now accepted, which shows that the lock was the reason
    // for the refusal.
    ASSERT_EQ(asynSuccess, khost::portWriteOctet(port, "GC_AssetTag", "changed", &message)) << message;
    EXPECT_EQ("changed", camera.text("AssetTag"));
}

TEST_F(GigeFeatureDriver, AReconnectionToACameraWithoutTheFeaturesMakesThemNotFound)
{
    // Both LutPreset forms are included, since the index and the name are separate parameters and
    // each has to change status.
    const char *extras[] = {"GC_BlackLevelRaw", "GC_LutPreset", "GCS_LutPreset", "GC_SensorBoardTemperature",
                            "GC_AssetTag", "GC_FanSpeedTarget"};
    ASSERT_NO_FATAL_FAILURE(startDriver());
    for (const char *p : extras)
        ASSERT_NO_FATAL_FAILURE(mustMake(p));
    ASSERT_NO_FATAL_FAILURE(mustMake("GC_Width"));
    // A value other than 0, so that the 0 expected after the last reconnection proves a fresh read
    // from the camera and not a leftover in the parameter.
    ASSERT_EQ(asynSuccess, khost::portWriteInt32(port, "GC_BlackLevelRaw", 40));

    // Another model: the plain description has none of them.
    ASSERT_NO_FATAL_FAILURE(replaceCamera(korvaneXml()));
    for (const char *p : extras)
        EXPECT_EQ(asynParamNotFound, status(p)) << p;
    const struct {
        const char *drvInfo;
        Kind kind;
        double number;
        const char *text;
    } writes[] = {
        {"GC_BlackLevelRaw", Kind::integer, 44, nullptr},
        {"GCS_LutPreset", Kind::text, 0, "Linear"},
        {"GC_LutPreset", Kind::integer, 1, nullptr},
        {"GC_FanSpeedTarget", Kind::number, 100, nullptr},
        {"GC_AssetTag", Kind::text, 0, "x"},
    };
    for (const auto &w : writes) {
        SCOPED_TRACE(w.drvInfo);
        std::string message;
        EXPECT_EQ(asynError, write(w.kind, w.drvInfo, w.number, w.text, &message));
        // Cuts after the first underscore, which handles both prefixes: GC_BlackLevelRaw gives
        // BlackLevelRaw and GCS_LutPreset gives LutPreset.
        const std::string feature = std::string(w.drvInfo).substr(std::string(w.drvInfo).find('_') + 1);
        EXPECT_NE(std::string::npos, message.find(std::string("camera ") + serial + " has no feature " + feature))
            << message;
        // The failed write must not replace the not-found status with a plain error or clear it.
        EXPECT_EQ(asynParamNotFound, status(w.drvInfo));
    }
    // A name the new camera lacks is not made.
    std::string message;
    // This name was not made earlier in the test, so the request reaches a camera that lacks it
    // and fails. The parameters in extras already existed and stay, marked as not found.
    EXPECT_NE(asynSuccess, make("GC_NoiseFilterMode", &message));
    EXPECT_NE(std::string::npos, message.find("the camera has no feature NoiseFilterMode")) << message;
    std::string tail;
    const std::map<std::string, Listed> lines = parse(listing(), &tail);
    EXPECT_EQ(1u, lines.count("Width"));
    EXPECT_EQ(std::string("1 of 1 features of camera ") + serial, tail);

    // What the new camera has works, and follows the driver's own setting.
    EXPECT_EQ(asynSuccess, status("GC_Width"));
    ASSERT_EQ(asynSuccess, khost::portWriteInt32(port, "SIZE_X", 320, &message)) << message;
    // Width cannot be written as GC_Width, but its parameter has to show the new size once SIZE_X
    // has set it.
    EXPECT_EQ(320, readInt("GC_Width"));
    {
        // The inner block closes this connection before replaceCamera() takes the fake away below.
        CameraPeer camera(address);
        ASSERT_TRUE(camera.ok());
        EXPECT_EQ(320, camera.integer("Width"));
    }

    // A camera with them again: good, at its own values, and written to.
    ASSERT_NO_FATAL_FAILURE(replaceCamera(xml));
    // The parameters are not made again: those from before the first swap must recover by
    // themselves when a camera offers the features.
    for (const char *p : extras)
        EXPECT_EQ(asynSuccess, status(p)) << p;
    EXPECT_EQ(0, readInt("GC_BlackLevelRaw")) << "a new fake starts from zero";
    // Entry 0 of LutPreset, in line with the new fake's registers starting from zero.
    EXPECT_EQ("Linear", readText("GCS_LutPreset"));
    EXPECT_EQ(asynSuccess, khost::portWriteInt32(port, "GC_BlackLevelRaw", 44, &message)) << message;
    EXPECT_EQ(44, readInt("GC_BlackLevelRaw"));
}

} // namespace
