// The simCamera* commands through the IOC shell.
#include "pvapiTestSupport.h"
#include "shellCapture.h"

#include <epicsExport.h>
#include <iocsh.h>

using namespace pvtest;

// The one-line extern "C" form makes this a declaration, not a definition. The registrar pointer
// is defined where pvsimRegister is exported, and the program fails to link without that object.
extern "C" REGISTRAR pvar_func_pvsimRegister;

class ShellCommands : public PvApiTest {
protected:
    // Runs before each test body, because runShell can only reach commands that are already
    // registered. PvAPI is not started here; a test that needs it calls PvInitialize itself.
    void SetUp() override { pvar_func_pvsimRegister(); }
};

TEST_F(ShellCommands, EveryCommandIsRegisteredWithHelp)
{
    for (const char *name : {"simCameraAdd", "simCameraPlug", "simCameraUnplug", "simCameraSet", "simCameraFail",
                             "simCameraTrigger", "simCameraList", "simCameraFeatures"}) {
        // A null result means the name was not registered. The ASSERTs end the test there, before
        // def or def->usage is dereferenced.
        const iocshFuncDef *def = iocshFindCommand(name);
        ASSERT_NE(nullptr, def) << name;
        ASSERT_NE(nullptr, def->usage) << name;
        EXPECT_TRUE(contains(def->usage, name)) << name;
    }
}

TEST_F(ShellCommands, AddTakesOptionsAsWordsOrOneQuotedWord)
{
    // Here the options reach the command as three separate words. The next call passes them as a
    // single word, its inner quotes keeping the spaces, and the third passes none. All three must
    // leave stderr empty.
    ShellOutput o = runShell("simCameraAdd 901 10.90.0.1 width=32 height=16 sensor=Bayer");
    EXPECT_EQ("", o.err);
    o = runShell("simCameraAdd 902 10.90.0.2 \"width=48 bits=10 name=Quoted\"");
    EXPECT_EQ("", o.err);
    o = runShell("simCameraAdd 903 10.90.0.3");
    EXPECT_EQ("", o.err);
    // An empty stderr alone would not show that the options were used, so attributes are read
    // back: 32 from the separate words, 48 and 10 from the quoted one.
    EXPECT_EQ("32", attr(901, "SensorWidth"));
    EXPECT_EQ("Bayer", attr(901, "SensorType"));
    EXPECT_EQ("48", attr(902, "SensorWidth"));
    EXPECT_EQ("10", attr(902, "SensorBits"));
    o = runShell("simCameraList");
    EXPECT_TRUE(contains(o.out, "901 10.90.0.1")) << o.out;
    EXPECT_TRUE(contains(o.out, "name=\"Quoted\"")) << o.out;
    EXPECT_TRUE(contains(o.out, "903 10.90.0.3")) << o.out;
}

TEST_F(ShellCommands, BadInputGetsAMessageAndChangesNothing)
{
    runShell("simCameraAdd 910 10.91.0.1 width=32 height=16");
    const std::string before = pvsim::listCameras();
    // Holds the value of SyncInLevels, not a number of calls. It is compared as well as the
    // listing, so a wrongly accepted simCameraSet shows up even if the listing does not change.
    const std::string callsBefore = attr(910, "SyncInLevels");
    struct Case {
        const char *line;
        // A fragment to find in stderr, not the whole message.
        const char *message;
    } cases[] = {
        {"simCameraAdd", "unique ID is needed"},
        {"simCameraAdd 911", "IP address is needed"},
        {"simCameraAdd abc 10.91.0.2", "not a unique ID"},
        {"simCameraAdd -5 10.91.0.2", "not a unique ID"},
        {"simCameraAdd 99999999999 10.91.0.2", "not a unique ID"},
        {"simCameraAdd 911 10.91.0.2 bits=4", "bits"},
        {"simCameraAdd 911 10.91.0.2 wobble=1", "unknown option"},
        {"simCameraAdd 910 10.91.0.2", "exists already"},
        {"simCameraAdd 911 not-an-address", "not a dotted IPv4 address"},
        {"simCameraPlug 999", "no camera with unique ID 999"},
        {"simCameraPlug 910", "plugged in already"},
        {"simCameraUnplug x", "not a unique ID"},
        {"simCameraSet 910 SyncInLevels", "attribute and a value are needed"},
        {"simCameraSet 910 SyncInLevels many", "unsigned integer"},
        {"simCameraSet 910 Blink 1", "no attribute Blink"},
        {"simCameraSet 999 SyncInLevels 1", "no camera"},
        {"simCameraSet 910 SensorBits 32", "SensorBits takes an unsigned integer 8 to 16, not \"32\"; nothing changed"},
        {"simCameraSet 910 SensorWidth 0", "1 to 8192"},
        {"simCameraSet 910 Width 33", "1 to 32 with SensorWidth 32"},
        {"simCameraSet 910 PixelFormat Bayer8", "takes one of Mono8, Mono16"},
        {"simCameraSet 910 FrameRate 0", "0.001 to 1000"},
        {"simCameraSet 910 SyncInLevels 4", "0 to 3"},
        {"simCameraFail 910 16", "count"},
        {"simCameraFail 910 x 1", "status"},
        {"simCameraFail 910 16 -1", "count must be"},
        {"simCameraFail 910 0 3", "status 0"},
        {"simCameraTrigger 910 9", "does not exist"},
        {"simCameraTrigger 910 one", "line"},
        {"simCameraFeatures 910 most", "basic or full"},
        {"simCameraFeatures 910", "basic or full"},
        {"simCameraFeatures 999 basic", "no camera"},
        {"simCameraSet 910 LUTEnable perhaps", "0, 1, false or true"},
        {"simCameraSet 910 DeviceUserID 12345678901234567", "up to 16 characters"},
    };
    // The cases share one camera and run in order. State is compared after each, so a change is
    // reported at the line that caused it, and ID 911 stays free for the next case that tries to
    // add it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ShellOutput o = runShell(c.line);
        EXPECT_TRUE(contains(o.err, c.message)) << o.err;
        EXPECT_EQ(before, pvsim::listCameras());
        EXPECT_EQ(callsBefore, attr(910, "SyncInLevels"));
    }
}

TEST_F(ShellCommands, ControlACameraBeforeAndAfterStart)
{
    // Added unplugged, and PvAPI is not started yet: attributes can be set and read in this state
    // too.
    runShell("simCameraAdd 920 10.92.0.1 width=16 height=8 plugged=0");
    ShellOutput o = runShell("simCameraSet 920 SyncInLevels 3");
    EXPECT_EQ("", o.err);
    EXPECT_EQ("3", attr(920, "SyncInLevels"));
    ASSERT_EQ(ePvErrSuccess, PvInitialize());
    // PvAPI is already running, so this checks that a camera plugged in later is discovered.
    // Discovery takes time, hence the polling with eventually.
    o = runShell("simCameraPlug 920");
    EXPECT_EQ("", o.err);
    ASSERT_TRUE(eventually([] { return listed(920); }));
    tPvHandle h = openCapturing(920);
    FrameLog log;
    // Three buffers of 16 * 8 = 128 bytes, one byte per pixel. Only two triggers follow, so one
    // frame is left over.
    FrameSet frames(3, 16 * 8);
    ASSERT_EQ(ePvErrSuccess, frames.queueAll(h, log));
    // With the start trigger on SyncIn1, frames come from the simCameraTrigger lines below and not
    // from a free-running camera, which makes the order of results predictable.
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(h, "FrameStartTriggerMode", "SyncIn1"));
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(h, "AcquisitionStart"));
    // Status 16 for one frame. It has to be set before the first trigger: that frame then returns
    // ePvErrDataMissing, and the second succeeds because the count of 1 is used up.
    EXPECT_EQ("", runShell("simCameraFail 920 16 1").err);
    EXPECT_EQ("", runShell("simCameraTrigger 920 1").err);
    EXPECT_EQ("", runShell("simCameraTrigger 920 1").err);
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_EQ(ePvErrDataMissing, log.records()[0].status);
    EXPECT_EQ(ePvErrSuccess, log.records()[1].status);
    o = runShell("simCameraUnplug 920");
    EXPECT_EQ("", o.err);
    // Checked without waiting: the camera must be off the list as soon as the unplug command
    // returns. It still exists, so simCameraList shows it as unplugged.
    EXPECT_FALSE(listed(920));
    EXPECT_TRUE(contains(runShell("simCameraList").out, "unplugged"));
    // Close while log and frames are alive. Queued frames point to log through Context[0], and
    // TearDown shuts PvAPI down only after these locals are destroyed.
    PvCameraClose(h);
}

TEST_F(ShellCommands, EmptyListSaysSo)
{
    EXPECT_TRUE(contains(runShell("simCameraList").out, "No simulated cameras"));
}
