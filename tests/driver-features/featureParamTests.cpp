// GC_ and GCS_ parameters on a connected simulated camera: made on demand
// with the feature's type, written to the camera and read back, refused where
// the camera or the feature refuses, consistent with the table's settings.
#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "featureFixture.h"

namespace {

// With its prefix this name is 50 characters long, more than the 40 an EPICS string holds, so a
// step that shortened names to that size would fail the cases that use it.
const char *const longName = "GC_SequencerSetTransitionOnFrameTriggerWaitTimeout";

// The tests here need a connected camera before their first line, so SetUp starts the driver for
// each of them. Parameters are then made inside the tests, because being absent until named is
// part of what they check.
class FeatureParams : public FeatureFixture {
protected:
    // A fatal assertion inside a helper returns from that helper only. The wrapper turns it into a
    // return from SetUp, and googletest then skips the test body, so no test runs on a driver that
    // did not start.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startDriver()); }
};

// Each row goes through the same steps: absent, made, right type, good status, made again with the
// same index, and last its value compared with the camera's own. GC_LUTSelector and
// GCS_LUTSelector are two parameters of one feature, and since the second row still expects -1,
// making the first must not make the other.
TEST_F(FeatureParams, MadeOnFirstUseWithTheTypeOfTheFeatureAndTheCamerasValue)
{
    struct Case {
        const char *drvInfo;
        asynParamType type;
        // Null skips the comparison with the camera, for a selector that reads as a number where
        // the camera holds a name, and for a command. Both are checked after the loop.
        const char *feature; // its value on the camera, as the parameter shows it
    } cases[] = {
        {"GC_BlackLevelRaw", asynParamInt32, "BlackLevelRaw"},
        {"GC_Gamma", asynParamFloat64, "Gamma"},
        {"GC_LUTEnable", asynParamInt32, "LUTEnable"},
        {"GC_LUTSelector", asynParamInt32, nullptr},
        {"GCS_LUTSelector", asynParamOctet, "LUTSelector"},
        {"GC_DeviceUserID", asynParamOctet, "DeviceUserID"},
        {"GC_DeviceTemperature", asynParamFloat64, "DeviceTemperature"},
        {"GC_TestEventGenerate", asynParamInt32, nullptr},
        {"GC_ExposureValue", asynParamInt32, "ExposureValue"},
        {longName, asynParamInt32, "SequencerSetTransitionOnFrameTriggerWaitTimeout"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.drvInfo);
        // An index of -1 means that no parameter has this name. The check has to come before
        // mustMake, which creates it.
        EXPECT_EQ(-1, kvfeat::index(driver, c.drvInfo)) << "exists before any record named it";
        mustMake(c.drvInfo);
        EXPECT_EQ(c.type, typeOf(c.drvInfo));
        EXPECT_EQ(asynSuccess, statusOf(c.drvInfo));
        // a second record of the same name shares the parameter
        int first = kvfeat::index(driver, c.drvInfo);
        mustMake(c.drvInfo);
        EXPECT_EQ(first, kvfeat::index(driver, c.drvInfo));
        if (!c.feature) continue;
        // cam() returns text, so the comparison depends on the type. Integers and booleans are
        // turned into text, which makes LUTEnable \"0\" or \"1\" and not a word; floats are
        // parsed, so that the number of digits printed does not matter.
        if (c.type == asynParamInt32)
            EXPECT_EQ(cam(c.feature), std::to_string(intParam(c.drvInfo)));
        else if (c.type == asynParamFloat64)
            EXPECT_DOUBLE_EQ(std::stod(cam(c.feature)), doubleParam(c.drvInfo));
        else
            EXPECT_EQ(cam(c.feature), stringParam(c.drvInfo));
    }
    EXPECT_EQ(0, intParam("GC_LUTSelector")); // Luminance, the first entry
    EXPECT_EQ(0, intParam("GC_TestEventGenerate")); // commands read 0
}

// A refusal has three parts that must agree: the status, a reason in words, and an index still at
// -1, so that a mistyped record leaves no dead parameter behind.
TEST_F(FeatureParams, NamesThatNameNoFeatureAreRefusedAndMakeNothing)
{
    struct Case {
        const char *drvInfo;
        // The status tells two mistakes apart. A name the camera does not list is not found, while
        // GCS_Gamma names a feature that exists but has no entries to show as text, which is a
        // wrong type.
        asynStatus status;
        const char *why;
    } cases[] = {
        {"GC_NoSuchFeature", asynParamNotFound, "no feature NoSuchFeature"},
        {"GC_", asynParamNotFound, "no feature name"},
        {"GCS_Gamma", asynParamWrongType, "not an enumeration"},
        {"GC_gamma", asynParamNotFound, "no feature gamma"}, // names are exact
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.drvInfo);
        std::string why;
        EXPECT_EQ(c.status, make(c.drvInfo, &why));
        // Only the telling part of the message is compared, so the words around it may change.
        EXPECT_NE(std::string::npos, why.find(c.why)) << why;
        EXPECT_EQ(-1, kvfeat::index(driver, c.drvInfo));
    }
    // other names go to the base classes unchanged
    EXPECT_EQ(asynParamNotFound, make("KV_NO_SUCH"));
    EXPECT_EQ(asynSuccess, make("KV_TRIGGER_EVENT"));
}

// Each write is checked on both sides, as the camera's value and as the parameter's readback. For
// enumerations the readback is taken from the other prefix, so a number written through GC_ must
// show as a name in GCS_ and the reverse.
TEST_F(FeatureParams, WritesReachTheCameraAndReadBack)
{
    for (const char *p : {"GC_BlackLevelRaw", "GC_Gamma", "GC_LUTEnable", "GC_LUTSelector", "GCS_LUTSelector",
                          "GC_DeviceUserID", "GCS_DeviceIndicatorMode", "GC_DeviceIndicatorMode", longName})
        ASSERT_NO_FATAL_FAILURE(mustMake(p));
    // Making the parameters may itself talk to the camera. Clearing here leaves only what the
    // writes below cause in the log that is searched at the end.
    clearCalls();

    ASSERT_EQ(asynSuccess, writeInt("GC_BlackLevelRaw", 128)) << lastMessage;
    EXPECT_EQ("128", cam("BlackLevelRaw"));
    EXPECT_EQ(128, intParam("GC_BlackLevelRaw"));

    // 2.25 has an exact binary form, so both the text on the camera and the double read back can
    // be compared without a tolerance.
    ASSERT_EQ(asynSuccess, writeFloat("GC_Gamma", 2.25)) << lastMessage;
    EXPECT_EQ("2.25", cam("Gamma"));
    EXPECT_DOUBLE_EQ(2.25, doubleParam("GC_Gamma"));

    ASSERT_EQ(asynSuccess, writeInt("GC_LUTEnable", 7)) << lastMessage; // any non-zero is true
    EXPECT_EQ("1", cam("LUTEnable"));
    EXPECT_EQ(1, intParam("GC_LUTEnable"));

    // The entries count from 0: Luminance, Red, Green, Blue, then User1 at 4, which puts User2 at
    // 5.
    ASSERT_EQ(asynSuccess, writeInt("GC_LUTSelector", 5)) << lastMessage;
    EXPECT_EQ("User2", cam("LUTSelector"));
    EXPECT_EQ("User2", stringParam("GCS_LUTSelector"));

    // User16 is the last of the 20 entries. User1 is at 4, so User16 is at 4 + 15 = 19, beyond the
    // 16 choices an mbbo record can hold.
    ASSERT_EQ(asynSuccess, writeText("GCS_LUTSelector", "User16")) << lastMessage;
    EXPECT_EQ("User16", cam("LUTSelector"));
    EXPECT_EQ(19, intParam("GC_LUTSelector"));

    ASSERT_EQ(asynSuccess, writeText("GC_DeviceUserID", "hutch 3")) << lastMessage;
    EXPECT_EQ("hutch 3", cam("DeviceUserID"));
    EXPECT_EQ("hutch 3", stringParam("GC_DeviceUserID"));

    // ErrorStatus follows Inactive and Active, hence 2 in the numeric parameter, although only the
    // text parameter was written.
    ASSERT_EQ(asynSuccess, writeText("GCS_DeviceIndicatorMode", "ErrorStatus")) << lastMessage;
    EXPECT_EQ(2, intParam("GC_DeviceIndicatorMode"));

    ASSERT_EQ(asynSuccess, writeInt(longName, 123456)) << lastMessage;
    EXPECT_EQ("123456", cam("SequencerSetTransitionOnFrameTriggerWaitTimeout"));

    // The log shows what was passed on after conversion: the 7 written to LUTEnable went out as 1,
    // and the 5 written to LUTSelector as the name User2. Only the presence of the entries is
    // checked here, not their order.
    const std::string log = camside::joined(calls());
    for (const char *entry : {"PvFeatureIntegerSet BlackLevelRaw 128", "PvFeatureFloatSet Gamma 2.25",
                              "PvFeatureBooleanSet LUTEnable 1", "PvFeatureEnumSet LUTSelector User2",
                              "PvFeatureStringSet DeviceUserID hutch 3"})
        EXPECT_NE(std::string::npos, log.find(entry)) << entry << " not in\n" << log;
}

// A refused write must leave three things behind: the old value on the camera, the old value in
// the parameter, and a message that gives the permitted range or the reason.
TEST_F(FeatureParams, ValuesTheCameraRefusesLeaveItsValueWithAMessage)
{
    for (const char *p : {"GC_BlackLevelRaw", "GC_Gamma", "GC_LUTSelector", "GC_DeviceUserID"})
        ASSERT_NO_FATAL_FAILURE(mustMake(p));
    // Gamma is first moved away from its default of 1, so that finding 1.5 afterwards means the
    // last good value was kept and not that the feature was reset.
    ASSERT_EQ(asynSuccess, writeFloat("GC_Gamma", 1.5));
    // Tracing has to start before the refused writes, because their error lines are looked for at
    // the end.
    startTrace(ASYN_TRACE_ERROR);

    // The write is an argument of the call, so it has finished before the body runs, and
    // lastMessage already holds its text. The drvInfo given here only labels a failure, which is
    // why \"GC_Gamma NaN\" can stand in its place.
    auto check = [&](const char *drvInfo, asynStatus status, const char *feature, const char *kept,
                     const char *why) {
        SCOPED_TRACE(drvInfo);
        EXPECT_EQ(asynError, status);
        EXPECT_EQ(kept, cam(feature));
        EXPECT_NE(std::string::npos, lastMessage.find(why)) << lastMessage;
    };
    check("GC_BlackLevelRaw", writeInt("GC_BlackLevelRaw", 5000), "BlackLevelRaw", "64", "0 to 4092");
    // The parameter must show 64 again and not the 5000 that was asked for, or clients would
    // display a value the camera never took.
    EXPECT_EQ(64, intParam("GC_BlackLevelRaw"));
    check("GC_Gamma", writeFloat("GC_Gamma", 9.0), "Gamma", "1.5", "0.4 to 4");
    EXPECT_DOUBLE_EQ(1.5, doubleParam("GC_Gamma"));
    // NaN compares false with both limits, so a plain test for below the minimum or above the
    // maximum would let it pass. The expected word \"finite\" shows that it is caught by a check
    // of its own.
    check("GC_Gamma NaN", writeFloat("GC_Gamma", NAN), "Gamma", "1.5", "finite");
    // With 20 entries the highest index is 19, so 20 is the first value past the end.
    check("GC_LUTSelector", writeInt("GC_LUTSelector", 20), "LUTSelector", "Luminance", "no entry 20 (0 to 19)");
    EXPECT_EQ(0, intParam("GC_LUTSelector"));
    // The text is 30 characters long. Unlike the numbers above, no range is expected in the
    // message, only that the value was refused.
    check("GC_DeviceUserID", writeText("GC_DeviceUserID", "a name far longer than sixteen"), "DeviceUserID", "",
          "refused");
    EXPECT_EQ("", stringParam("GC_DeviceUserID"));
    // Operators see lastMessage, while the trace is for the log. The line there must carry both
    // the parameter's name and the refused value.
    const std::string trace = traceText();
    EXPECT_NE(std::string::npos, trace.find("GC_BlackLevelRaw 5000 refused")) << trace;
}

// Read-only features are refused for floats and integers alike, and the empty call log at the end
// shows that this is decided without a set call to the camera.
TEST_F(FeatureParams, ReadOnlyFeaturesRefuseWritesAndChangeNothing)
{
    for (const char *p : {"GC_DeviceTemperature", "GC_TestEventCount", "GC_SensorWidth"})
        ASSERT_NO_FATAL_FAILURE(mustMake(p));
    // Needed after the parameters are made, so that the test for an empty log covers the refused
    // writes alone.
    clearCalls();
    EXPECT_EQ(asynError, writeFloat("GC_DeviceTemperature", 20.0));
    EXPECT_NE(std::string::npos, lastMessage.find("read-only")) << lastMessage;
    // The reading stays at 41.5; the 20.0 that was refused must not show as the temperature.
    EXPECT_DOUBLE_EQ(41.5, doubleParam("GC_DeviceTemperature"));
    EXPECT_EQ(asynError, writeInt("GC_TestEventCount", 3));
    EXPECT_EQ(asynError, writeInt("GC_SensorWidth", 64));
    EXPECT_EQ("0", cam("TestEventCount"));
    EXPECT_TRUE(calls().empty()) << camside::joined(calls());
}

// Features that the driver controls itself, such as the image size and the start of acquisition,
// can be read through GC_ but not written. A second way to write them would change the camera
// without the driver's own parameters following.
TEST_F(FeatureParams, TheDriversOwnControlsAreWrittenThroughTheirParameters)
{
    for (const char *p : {"GC_Width", "GC_PixelFormat", "GC_AcquisitionStart", "GC_TimeStampReset"})
        ASSERT_NO_FATAL_FAILURE(mustMake(p));
    // The width is kept as the camera's own text, so the check below does not depend on what the
    // default is.
    const std::string width = cam("Width");
    clearCalls();
    EXPECT_EQ(asynError, writeInt("GC_Width", 32));
    // The refusal names the parameter to use in its place, here SIZE_X and further down ACQUIRE,
    // so a user knows where to go next.
    EXPECT_NE(std::string::npos, lastMessage.find("SIZE_X")) << lastMessage;
    EXPECT_EQ(asynError, writeInt("GC_PixelFormat", 1));
    EXPECT_EQ(asynError, writeInt("GC_AcquisitionStart", 1));
    EXPECT_NE(std::string::npos, lastMessage.find("ACQUIRE")) << lastMessage;
    EXPECT_EQ(asynError, writeInt("GC_TimeStampReset", 1));
    EXPECT_TRUE(calls().empty()) << camside::joined(calls());
    EXPECT_EQ(width, cam("Width"));
    // the driver's parameter moves the feature's readback with it
    ASSERT_EQ(asynSuccess, writeInt("SIZE_X", 64)) << lastMessage;
    // Only SIZE_X was written. The feature's parameter must follow without a poll or a write of
    // its own.
    EXPECT_EQ(64, intParam("GC_Width"));
}

TEST_F(FeatureParams, CommandsRunOnANonZeroWriteAndReadZero)
{
    ASSERT_NO_FATAL_FAILURE(mustMake("GC_TestEventGenerate"));
    ASSERT_NO_FATAL_FAILURE(mustMake("GC_TestEventCount"));
    // Writing 0 succeeds but runs nothing, so a record that processes with 0 does no harm. The
    // event count stays at 0.
    ASSERT_EQ(asynSuccess, writeInt("GC_TestEventGenerate", 0));
    EXPECT_EQ("0", cam("TestEventCount"));
    // The same value is written twice on purpose. If the second write were dropped as unchanged
    // the count would be 1, not 2.
    ASSERT_EQ(asynSuccess, writeInt("GC_TestEventGenerate", 1)) << lastMessage;
    ASSERT_EQ(asynSuccess, writeInt("GC_TestEventGenerate", 1)) << lastMessage;
    EXPECT_EQ("2", cam("TestEventCount"));
    EXPECT_EQ(0, intParam("GC_TestEventGenerate"));
    // The count rose on the camera without a write to GC_TestEventCount. The statistics poll is
    // what brings it into the parameter, so it must come before the read.
    ASSERT_EQ(asynSuccess, writeInt("KV_READ_STATISTICS", 1));
    EXPECT_EQ(2, intParam("GC_TestEventCount"));
}

// Only GC_ parameters of enumeration features offer choices over asynEnum. The GCS_ form is text
// and the table's parameters leave the choices to their records, so both requests are refused.
TEST_F(FeatureParams, EnumerationEntriesAreServedOverAsynEnum)
{
    ASSERT_NO_FATAL_FAILURE(mustMake("GC_DeviceIndicatorMode"));
    ASSERT_NO_FATAL_FAILURE(mustMake("GC_LUTSelector"));
    ASSERT_NO_FATAL_FAILURE(mustMake("GCS_LUTSelector"));
    std::vector<std::string> names;
    std::vector<int> values;
    ASSERT_EQ(asynSuccess, kvfeat::enumStrings(driver, "GC_DeviceIndicatorMode", &names, &values));
    EXPECT_EQ((std::vector<std::string>{"Inactive", "Active", "ErrorStatus"}), names);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), values);
    // an mbbo holds 16 of the 20; GCS_ carries every one by name
    ASSERT_EQ(asynSuccess, kvfeat::enumStrings(driver, "GC_LUTSelector", &names));
    // Four named entries and User1 to User12 make 16, so the last one served is User12 and the
    // rest are cut off.
    ASSERT_EQ(16u, names.size());
    EXPECT_EQ("Luminance", names[0]);
    EXPECT_EQ("User12", names[15]);
    EXPECT_NE(asynSuccess, kvfeat::enumStrings(driver, "GCS_LUTSelector", &names));
    // the table's own parameters keep the records' own strings
    EXPECT_NE(asynSuccess, kvfeat::enumStrings(driver, "KV_TRIGGER_EVENT", &names));
    // The vector held 16 names from the request that succeeded. Finding it empty shows that a
    // refused request leaves no old choices for a caller to use by mistake.
    EXPECT_TRUE(names.empty());
}

// The values are changed on the camera's side, past the driver, and must show after one poll.
// Green is entry 2, and both views of the selector have to move together.
TEST_F(FeatureParams, WhatTheCameraChangesItselfShowsWithTheStatisticsPoll)
{
    for (const char *p : {"GC_DeviceTemperature", "GC_LUTSelector", "GCS_LUTSelector"})
        ASSERT_NO_FATAL_FAILURE(mustMake(p));
    camSet("DeviceTemperature", "57.25");
    camSet("LUTSelector", "Green");
    ASSERT_EQ(asynSuccess, writeInt("KV_READ_STATISTICS", 1));
    EXPECT_DOUBLE_EQ(57.25, doubleParam("GC_DeviceTemperature"));
    EXPECT_EQ(2, intParam("GC_LUTSelector"));
    EXPECT_EQ("Green", stringParam("GCS_LUTSelector"));
}

// Some features are also settings with a parameter of their own, so one camera value has two
// names. Each pair is written from both sides in turn, and the side that was not written must
// follow at once, with no poll between.
TEST_F(FeatureParams, AFeatureThatIsATableSettingStaysConsistentWithItWhicheverIsWritten)
{
    for (const char *p : {"GC_ExposureValue", "GC_GainValue", "GC_SyncOut1Mode", "GCS_SyncOut1Mode"})
        ASSERT_NO_FATAL_FAILURE(mustMake(p));
    // The feature counts microseconds and ACQ_TIME seconds: 20000 becomes 0.02, and on the way
    // back 0.005 becomes 5000.
    ASSERT_EQ(asynSuccess, writeInt("GC_ExposureValue", 20000)) << lastMessage;
    EXPECT_DOUBLE_EQ(0.02, doubleParam("ACQ_TIME"));
    ASSERT_EQ(asynSuccess, writeFloat("ACQ_TIME", 0.005)) << lastMessage;
    EXPECT_EQ(5000, intParam("GC_ExposureValue"));

    // Gain has the same unit on both sides, so only the type changes: 9 becomes 9.0, and 4 stays
    // 4.
    ASSERT_EQ(asynSuccess, writeInt("GC_GainValue", 9)) << lastMessage;
    EXPECT_DOUBLE_EQ(9.0, doubleParam("GAIN"));
    ASSERT_EQ(asynSuccess, writeFloat("GAIN", 4)) << lastMessage;
    EXPECT_EQ(4, intParam("GC_GainValue"));

    // a setting of the statistics group
    ASSERT_EQ(asynSuccess, writeText("GCS_SyncOut1Mode", "Exposing")) << lastMessage;
    EXPECT_EQ(4, intParam("KV_SYNC_OUT_1_MODE"));
    ASSERT_EQ(asynSuccess, writeInt("KV_SYNC_OUT_1_MODE", 0)) << lastMessage;
    EXPECT_EQ("GPO", stringParam("GCS_SyncOut1Mode"));
}

// Whole lines are compared, blanks included, so the test also fixes the columns. Names are padded
// to the longest one listed plus two blanks: LUTEnable gets four blanks because LUTSelector is two
// characters longer.
TEST_F(FeatureParams, FeatureListShowsTypeAccessValueAndEntries)
{
    ASSERT_EQ(asynSuccess, writeInt("KV_SYNC_OUT_1_MODE", 0));
    std::string text, error;
    // A pattern without a wildcard matches part of a name, so \"LUT\" finds both LUTEnable and
    // LUTSelector. Long enumerations show their first eight entries and a count of the rest, here
    // 20 - 8 = 12.
    ASSERT_EQ(0, driver->featureListText("LUT", &text, &error)) << error;
    EXPECT_NE(std::string::npos, text.find("LUTEnable    Boolean     RW  false\n")) << text;
    EXPECT_NE(std::string::npos,
              text.find("LUTSelector  Enumeration RW  Luminance {Luminance, Red, Green, Blue, User1, User2, "
                        "User3, User4, ... 12 more}\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("2 of ")) << text;

    // With a wildcard the pattern works as a glob. A unit follows the number, and strings are
    // quoted so that an empty one can still be seen.
    ASSERT_EQ(0, driver->featureListText("Device*", &text, &error)) << error;
    for (const char *line : {"DeviceTemperature    Float       R   41.5 degC\n",
                             "DeviceUserID         String      RW  \"\"\n",
                             "DeviceIPAddress      String      R   \"127.0.7.42\"\n"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << " not in\n" << text;
    EXPECT_EQ(std::string::npos, text.find("Gamma")) << text;

    // Letter case does not matter in a pattern, unlike in a GC_ name. A command has no value to
    // read, so its access is W and a fixed word takes the value's place.
    ASSERT_EQ(0, driver->featureListText("testevent", &text, &error)) << error;
    EXPECT_NE(std::string::npos, text.find("TestEventGenerate  Command     W   (command)\n")) << text;
    EXPECT_NE(std::string::npos, text.find("TestEventCount     Integer     R   0\n")) << text;

    // everything: one line per feature plus the count, in the camera's order
    std::vector<pvapi::FeatureInfo> features;
    ASSERT_EQ(0, korvaneFeatureSnapshot(port, &features, &error)) << error;
    ASSERT_EQ(0, driver->featureListText(nullptr, &text, &error)) << error;
    std::vector<std::string> names;
    // Takes each line's text up to its first blank, which is the feature's name. The closing count
    // line adds one more item, its leading number, hence the size + 1 below.
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        names.push_back(text.substr(at, text.find(' ', at) - at));
    // This has to be a fatal check, since the loop after it indexes names by the size of features.
    ASSERT_EQ(features.size() + 1, names.size());
    for (size_t i = 0; i < features.size(); i++)
        EXPECT_EQ(features[i].name, names[i]);
}

TEST_F(FeatureParams, SnapshotAndListRefuseWhatIsNoCameraPort)
{
    std::vector<pvapi::FeatureInfo> features;
    std::string error;
    EXPECT_NE(0, korvaneFeatureSnapshot("NOPORT", &features, &error));
    EXPECT_NE(std::string::npos, error.find("no port named NOPORT")) << error;
    // A null port name must give an error return like an unknown one, and neither may put anything
    // in the list.
    EXPECT_NE(0, korvaneFeatureSnapshot(nullptr, &features, &error));
    EXPECT_TRUE(features.empty());
}

// The report line is checked in three states: before any listing, after two parameters were made,
// and at detail 0, where it is left out. Each report goes to a new temporary file so that text
// from an earlier one cannot satisfy a check.
TEST_F(FeatureParams, TheReportCountsFeaturesAndParameters)
{
    FILE *fp = tmpfile();
    driver->report(fp, 1);
    EXPECT_NE(std::string::npos, camside::fileText(fp).find("Camera features:   not listed on this connection, 0 GC_"));
    fclose(fp);
    ASSERT_NO_FATAL_FAILURE(mustMake("GC_Gamma"));
    ASSERT_NO_FATAL_FAILURE(mustMake("GCS_LUTSelector"));
    std::vector<pvapi::FeatureInfo> features;
    std::string error;
    ASSERT_EQ(0, korvaneFeatureSnapshot(port, &features, &error));
    fp = tmpfile();
    driver->report(fp, 1);
    // GC_Gamma and GCS_LUTSelector are counted together, so the 2 covers both prefixes. The total
    // comes from the snapshot and is not a fixed number.
    const std::string expected = "Camera features:   " + std::to_string(features.size()) +
                                 " listed, 2 GC_ parameters (0 features of them absent)";
    EXPECT_NE(std::string::npos, camside::fileText(fp).find(expected)) << camside::fileText(fp);
    fclose(fp);
    fp = tmpfile();
    driver->report(fp, 0);
    EXPECT_EQ(std::string::npos, camside::fileText(fp).find("Camera features"));
    fclose(fp);
}

// Reading the feature list is put off until something needs it. The first half shows that ordinary
// writes, a poll and a reconnection do without it; the second half shows that it is read once per
// connection when GC_ parameters exist.
TEST_F(FeatureParams, NothingIsListedUntilSomethingAsksForTheFeatures)
{
    ASSERT_EQ(asynSuccess, writeFloat("ACQ_TIME", 0.01));
    ASSERT_EQ(asynSuccess, writeInt("KV_READ_STATISTICS", 1));
    ASSERT_EQ(asynSuccess, khost::portDisconnect(port));
    ASSERT_EQ(asynSuccess, khost::portConnect(port));
    EXPECT_EQ(0u, kvfeat::listings(driver));
    // The first parameter makes the driver read the list, and the second is answered from the same
    // list, so the counter stops at 1.
    ASSERT_NO_FATAL_FAILURE(mustMake("GC_Gamma"));
    ASSERT_NO_FATAL_FAILURE(mustMake("GC_LUTEnable"));
    EXPECT_EQ(1u, kvfeat::listings(driver)); // once per connection
    ASSERT_EQ(asynSuccess, khost::portDisconnect(port));
    ASSERT_EQ(asynSuccess, khost::portConnect(port));
    EXPECT_EQ(2u, kvfeat::listings(driver)); // with GC_ parameters, at every connection
    // A good status after the second reconnection shows that the new list was also applied to the
    // parameter made earlier.
    EXPECT_EQ(asynSuccess, statusOf("GC_Gamma"));
}

} // namespace
