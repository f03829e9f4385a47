// korvaneConfig, construction and teardown: PvAPI started once, torn down by
// the last driver, frame slots, refused arguments and the iocsh command.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <asynPortDriver.h>
#include <ellLib.h>
#include <epicsExit.h>
#include <epicsExport.h>
#include <iocsh.h>
#include <khostPort.h>
#include <NDArray.h>

#include "PvSim.h"
#include "connectTestSupport.h"
#include "slotAllocationFailure.h"

using namespace kvtest;

// epicsExportRegistrar defines this function pointer in the driver. The iocsh test calls through
// it to register the command, much as an IOC does at start-up.
extern "C" REGISTRAR pvar_func_korvaneRegister;

// LC1 names a camera that exists and LC2 names 7099, which was never added. One success beside one
// failure shows that the second driver skips the start-up of PvAPI but not its own connection
// attempt.
TEST(Lifecycle, TwoDriversStartPvApiOnceAndEachMakesItsOwnAttempt)
{
    addCamera(7001, "10.7.0.1", "width=64 height=48");
    StdoutCapture out;
    korvane *d1 = configure("LC1", "7001");
    korvane *d2 = configure("LC2", "7099");
    ASSERT_NE(nullptr, d1);
    ASSERT_NE(nullptr, d2);

    EXPECT_EQ(1, PvApiInitialized);
    // ellCount reads the count through the pointer, so a null list has to stop the test here.
    ASSERT_NE(nullptr, cameraList);
    EXPECT_EQ(2, ellCount(cameraList));
    EXPECT_TRUE(isOpen(d1));
    EXPECT_EQ(1, khost::portIsConnected("LC1"));
    // A second start-up would have been refused with status 2.
    EXPECT_EQ(std::string::npos, out.text().find("PvInitialize failed"));
    EXPECT_EQ(1, countOf(out.text(),
                         "korvane:korvane: cannot connect to camera 7099, manually connect "
                         "when available.\n"));
    EXPECT_EQ(0, countOf(out.text(), "cannot connect to camera 7001"));
    // Runs the exit hooks the drivers registered. Without this, the ports, cameraList and the
    // PvAPI state would carry over into the next test of the same process.
    epicsExitCallAtExits();
}

// TD1 is found by unique ID, TD2 by IP address, and TD3 never connects, yet each must be torn down
// once and count as a user of PvAPI until it is gone.
TEST(Lifecycle, ThreeDriversAtExitUninitializeOnceThenPvApiCanStartAgain)
{
    addCamera(7101, "10.7.1.1", "width=64 height=48");
    addCamera(7102, "10.7.1.2", "width=64 height=48");
    StdoutCapture out;
    configure("TD1", "7101");
    configure("TD2", "10.7.1.2");
    configure("TD3", "7199"); // never connects
    // Remember the output so far, so that the counts and positions below cover the teardown alone.
    std::string before = out.text();

    epicsExitCallAtExits();
    std::string teardown = out.text().substr(before.size());
    EXPECT_EQ(1, countOf(teardown, "Disconnecting camera TD1\n"));
    EXPECT_EQ(1, countOf(teardown, "Disconnecting camera TD2\n"));
    EXPECT_EQ(1, countOf(teardown, "Disconnecting camera TD3\n"));
    EXPECT_EQ(1, countOf(teardown, "Uninitializing PvAPI\n"));
    // Hooks run last registered first; PvAPI goes with the last driver.
    size_t at3 = teardown.find("Disconnecting camera TD3"), at2 = teardown.find("Disconnecting camera TD2"),
           at1 = teardown.find("Disconnecting camera TD1"), atUninit = teardown.find("Uninitializing PvAPI");
    EXPECT_LT(at3, at2);
    EXPECT_LT(at2, at1);
    // find() gives npos, the largest size_t, for a missing text. A missing uninitialize line would
    // therefore pass this comparison, and it is the count of 1 above that rules it out.
    EXPECT_LT(at1, atUninit);
    EXPECT_EQ(std::string::npos, teardown.find("PvLinkCallbackUnRegister"));
    EXPECT_EQ(nullptr, cameraList);
    EXPECT_EQ(0, PvApiInitialized);
    // The port name is gone from asyn as well, not just the entry in the driver's own list.
    EXPECT_EQ(nullptr, findAsynPortDriver("TD1"));

    // Torn down completely: a new driver starts PvAPI and a new list.
    korvane *again = configure("TD4", "7101");
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(1, PvApiInitialized);
    ASSERT_NE(nullptr, cameraList);
    EXPECT_EQ(1, ellCount(cameraList));
    EXPECT_TRUE(isOpen(again));
    EXPECT_EQ(std::string::npos, out.text().find("PvInitialize failed"));
    epicsExitCallAtExits();
    // The capture spans both rounds: one message from the first teardown and one from TD4's.
    EXPECT_EQ(2, countOf(out.text(), "Uninitializing PvAPI\n"));
    EXPECT_EQ(nullptr, cameraList);
}

// korvaneConfig still returns 0 when PvInitialize fails, so the ports exist and can be asked to
// connect. They must then refuse by themselves, without relying on PvAPI.
TEST(Lifecycle, FailedStartupLeavesDriversThatNeverTalkToPvApi)
{
    addCamera(7201, "10.7.2.1", "width=64 height=48");
    pvsim::failInitialize(ePvErrResources);
    StdoutCapture out;
    EXPECT_EQ(0, korvaneConfig("FS1", "7201", 0, 0, 0, 0, 0));
    EXPECT_EQ(0, korvaneConfig("FS2", "7201", 0, 0, 0, 0, 0));
    korvane *d1 = dynamic_cast<korvane *>(findAsynPortDriver("FS1"));
    ASSERT_NE(nullptr, d1);
    ASSERT_NE(nullptr, findAsynPortDriver("FS2"));
    // FS1 gets the forced error, ePvErrResources, which is 10. PvApiInitialized stays 0, so FS2
    // tries to start PvAPI again and is refused with status 2.
    EXPECT_EQ(1, countOf(out.text(), "korvane:korvane: ERROR: PvInitialize failed, status=10\n"));
    EXPECT_EQ(1, countOf(out.text(), "korvane:korvane: ERROR: PvInitialize failed, status=2\n"));
    EXPECT_EQ(0, PvApiInitialized);
    // Construction ended before the connection attempt.
    EXPECT_EQ(std::string::npos, out.text().find("cannot connect to camera"));

    // The refusals name camera 0 and not 7201, because construction stopped before the driver had
    // a unique ID.
    EXPECT_EQ(asynError, khost::portConnect("FS1"));
    EXPECT_EQ(1, countOf(out.text(),
                         "korvane:connectCamera: Connecting to camera 0 while the PvAPI is "
                         "uninitialized.\n"));
    EXPECT_EQ(asynError, disconnectCamera(d1));
    EXPECT_EQ(1, countOf(out.text(),
                         "korvane:disconnectCamera: Disconnecting from camera 0 while the PvAPI "
                         "is uninitialized.\n"));
    EXPECT_FALSE(isOpen(d1));

    // No exit hooks: nothing is torn down.
    std::string before = out.text();
    epicsExitCallAtExits();
    std::string after = out.text().substr(before.size());
    EXPECT_EQ(std::string::npos, after.find("Disconnecting camera"));
    EXPECT_EQ(std::string::npos, after.find("Uninitializing PvAPI"));
    // FS1 and FS2 outlive this test, and korvaneConfig refuses a port name that exists, so other
    // tests in this process need different names.
    EXPECT_NE(nullptr, findAsynPortDriver("FS1"));
}

// The maxPvAPIFrames argument given to the driver, and the number of frame slots it should end up
// with.
struct SlotCase {
    int argument;
    int slots;
};

// GoogleTest finds this overload by the argument's type and prints the value where it would
// otherwise dump the struct's bytes.
void PrintTo(const SlotCase &c, std::ostream *os) { *os << c.argument; }

class SlotCount : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotCount, EverySlotGetsAnArrayWhenConnected)
{
    addCamera(7301, "10.7.3.1", "width=64 height=48 bits=8");
    korvane *d = configure("SC1", "7301", 0, 0, GetParam().argument);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(GetParam().slots, korvaneTestAccess::maxPvAPIFrames(d));
    ASSERT_TRUE(isOpen(d));
    EXPECT_EQ(GetParam().slots, slotsWithArray(d));
    // The pool holds exactly one buffer per slot, so connecting takes no extra arrays and leaks
    // none.
    EXPECT_EQ(GetParam().slots, poolBuffersInUse(d));
    // At 8 bits a pixel is one byte, so a 64 by 48 frame needs 3072 bytes.
    EXPECT_EQ(64 * 48, korvaneTestAccess::maxFrameSize(d));
    epicsExitCallAtExits();
}

// An argument of 0 selects the default of 2 slots, while 1 and 5 are taken as they are.
INSTANTIATE_TEST_SUITE_P(Lifecycle, SlotCount,
                         ::testing::Values(SlotCase{0, 2}, SlotCase{1, 1}, SlotCase{5, 5}),
                         [](const ::testing::TestParamInfo<SlotCase> &info) {
                             // Test name suffixes may hold only letters, digits and underscores,
                             // hence a name such as Argument5.
                             return "Argument" + std::to_string(info.param.argument);
                         });

// The name becomes the test's suffix, so it must be a plain identifier. The message is the part of
// the console output that tells the two refusals apart.
struct BadSlotCase {
    const char *name;
    int argument;
    const char *message;
};

void PrintTo(const BadSlotCase &c, std::ostream *os) { *os << c.name; }

class BadSlotArgument : public ::testing::TestWithParam<BadSlotCase> {};

// Both refusals leave a driver with a null slot array and a count of 0, not -3 or 7777. PvAPI
// itself is running, so unlike after a failed start-up the exit hooks do uninitialize it.
TEST_P(BadSlotArgument, DriverExistsButNeverQueuesIntoMissingSlots)
{
    addCamera(7401, "10.7.4.1", "width=64 height=48");
    StdoutCapture out;
    EXPECT_EQ(0, korvaneConfig("BS1", "7401", 0, 0, 0, 0, GetParam().argument));
    korvane *d = dynamic_cast<korvane *>(findAsynPortDriver("BS1"));
    ASSERT_NE(nullptr, d);
    EXPECT_NE(std::string::npos, out.text().find(GetParam().message)) << out.text();
    EXPECT_EQ(nullptr, korvaneTestAccess::PvFrames(d));
    EXPECT_EQ(0, korvaneTestAccess::maxPvAPIFrames(d));
    EXPECT_NE(std::string::npos,
              out.text().find("korvane:korvane: cannot connect to camera 7401, manually connect"));

    // Every later attempt is refused the same way, and the camera is never opened.
    EXPECT_EQ(asynError, khost::portConnect("BS1"));
    // One message comes from the attempt during construction and one from portConnect just above.
    EXPECT_EQ(2, countOf(out.text(), "korvane:connectCamera: port BS1 has no frame slots"));
    EXPECT_FALSE(isOpen(d));
    EXPECT_EQ(0, khost::portIsConnected("BS1"));

    epicsExitCallAtExits();
    EXPECT_EQ(1, countOf(out.text(), "Uninitializing PvAPI\n"));
}

// The calloc wrapper returns null for exactly kFailingSlotCount elements, so the second case fails
// the same way on a machine with plenty of memory.
INSTANTIATE_TEST_SUITE_P(
    Lifecycle, BadSlotArgument,
    ::testing::Values(BadSlotCase{"Negative", -3, "korvane:korvane: ERROR: maxPvAPIFrames=-3 is negative"},
                      BadSlotCase{"AllocationFails", kFailingSlotCount,
                                  "korvane:korvane: ERROR: cannot allocate 7777 frame slots"}),
    [](const ::testing::TestParamInfo<BadSlotCase> &info) { return std::string(info.param.name); });

// Unlike a failed start-up or a bad slot count, a refused port name makes korvaneConfig return
// asynError, and cameraList must not grow.
TEST(Lifecycle, RefusedPortNamesCreateNothing)
{
    addCamera(7501, "10.7.5.1", "width=64 height=48");
    korvane *first = configure("PN1", "7501");
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(1, ellCount(cameraList));

    struct {
        const char *port;
        const char *message;
    } cases[] = {
        {nullptr, "korvane:korvaneConfig: ERROR: no port name given; no driver created\n"},
        {"", "korvane:korvaneConfig: ERROR: no port name given; no driver created\n"},
        {"PN1", "korvane:korvaneConfig: ERROR: port PN1 already exists; no driver created\n"},
    };
    for (const auto &c : cases) {
        // A fresh capture for each case: the null and the empty name give the same message, so a
        // shared one would count it twice.
        StdoutCapture out;
        EXPECT_EQ(asynError, korvaneConfig(c.port, "7501", 0, 0, 0, 0, 0));
        EXPECT_EQ(1, countOf(out.text(), c.message)) << out.text();
        EXPECT_EQ(1, ellCount(cameraList));
    }
    // The existing driver is untouched and still owns its camera.
    EXPECT_EQ(first, dynamic_cast<korvane *>(findAsynPortDriver("PN1")));
    EXPECT_TRUE(isOpen(first));
    EXPECT_EQ(1, khost::portIsConnected("PN1"));
    epicsExitCallAtExits();
}

// A null camera ID must not reach string handling as a null pointer. The driver stores "" and
// looks for unique ID 0, which is why the second message has nothing between "camera" and the
// comma.
TEST(Lifecycle, NullCameraIdIsTheEmptyIdentifier)
{
    StdoutCapture out;
    EXPECT_EQ(0, korvaneConfig("NC1", nullptr, 0, 0, 0, 0, 0));
    korvane *d = dynamic_cast<korvane *>(findAsynPortDriver("NC1"));
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("", korvaneTestAccess::cameraId(d));
    EXPECT_EQ(0UL, korvaneTestAccess::uniqueId(d));
    EXPECT_NE(std::string::npos, out.text().find("korvane:connectCamera: Cannot find camera 0\n"));
    EXPECT_NE(std::string::npos,
              out.text().find("korvane:korvane: cannot connect to camera , manually connect when "
                              "available.\n"));
    epicsExitCallAtExits();
}

TEST(Lifecycle, IocshCommandCarriesTheDocumentedArguments)
{
    ASSERT_NE(nullptr, pvar_func_korvaneRegister);
    pvar_func_korvaneRegister();
    const iocshFuncDef *def = iocshFindCommand("korvaneConfig");
    ASSERT_NE(nullptr, def);
    // The loop below reads arg[0] to arg[6], so a different count has to stop the test first.
    ASSERT_EQ(7, def->nargs);
    const char *names[] = {"Port name", "Camera Id (unique ID, IP address, or IP name",
                           "maxBuffers", "maxMemory", "priority", "stackSize", "maxPvAPIFrames"};
    for (int i = 0; i < 7; i++) {
        EXPECT_STREQ(names[i], def->arg[i]->name) << i;
        // The port name and camera ID are strings, the other five arguments integers.
        EXPECT_EQ(i < 2 ? iocshArgString : iocshArgInt, def->arg[i]->type) << i;
    }

    addCamera(7601, "10.7.6.1", "width=64 height=48");
    // The last argument is 1 because 0 would give the default of 2 slots. Finding 1 slot below
    // proves that the seventh value reached the driver.
    EXPECT_EQ(0, iocshCmd("korvaneConfig(\"SH1\", \"10.7.6.1\", 0, 0, 0, 0, 1)"));
    korvane *d = dynamic_cast<korvane *>(findAsynPortDriver("SH1"));
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(1, korvaneTestAccess::maxPvAPIFrames(d));
    EXPECT_STREQ("10.7.6.1", korvaneTestAccess::cameraId(d));
    EXPECT_TRUE(isOpen(d));
    // The command gave only an address; the driver learned the unique ID by connecting.
    EXPECT_EQ(7601UL, korvaneTestAccess::uniqueId(d));
    epicsExitCallAtExits();
}
