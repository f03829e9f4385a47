// connectCamera and disconnectCamera against simulated cameras: the three
// identifier paths, each failure with its message and status, the access
// wait, the frame slots and the pool, and what a later attempt repairs.
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <NDArray.h>
#include <NDArrayConsumer.h>
#include <asynPortDriver.h>
#include <epicsExit.h>
#include <khostPort.h>

#include "PvSim.h"
#include "connectTestSupport.h"

using namespace kvtest;

namespace {

// A refused read is recorded as a failure but does not end the test; the caller then gets an empty
// string unless the read wrote something.
std::string readOctet(const char *port, const char *drvInfo)
{
    std::string value;
    EXPECT_EQ(asynSuccess, khost::portReadOctet(port, drvInfo, &value));
    return value;
}

// Starts from -1 so that a refused read cannot pass for a genuine 0, the value expected of
// KV_BAD_FRAME_COUNTER below.
int readInt(const char *port, const char *drvInfo)
{
    epicsInt32 value = -1;
    EXPECT_EQ(asynSuccess, khost::portReadInt32(port, drvInfo, &value));
    return value;
}

// Arms a failure inside the simulator for the named camera and function; count is 1 unless given,
// so the attempt after the failing one runs undisturbed. ASSERT_EQ returns from this helper only:
// if arming is refused the test is marked failed, but its body carries on.
void failNext(unsigned long uniqueId, const char *function, int status, int count = 1)
{
    std::string error;
    ASSERT_EQ(0, pvsim::failCall(uniqueId, function, status, count, &error)) << error;
}

} // namespace

// One row per way of naming a camera. byAddress selects what the driver must remember as uniqueIP:
// the address of cameraIp when the identifier went through an address, 0 when it was a unique ID.
struct IdentifierCase {
    const char *name;
    const char *cameraId;
    unsigned long uniqueId;
    const char *cameraIp;
    bool byAddress;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// one as the struct. Without it a failing case would be shown as raw bytes.
void PrintTo(const IdentifierCase &c, std::ostream *os) { *os << c.name; }

class ConnectByIdentifier : public ::testing::TestWithParam<IdentifierCase> {};

// Follows one connection from the identifier to delivered frames: the lookup results, the queued
// slots, the parameters read from the camera, and finally arrays reaching a subscriber.
TEST_P(ConnectByIdentifier, OpensQueuesAndMarksThePortConnected)
{
    const IdentifierCase &c = GetParam();
    addCamera(c.uniqueId, c.cameraIp, "width=64 height=48 bits=8 model=KV-TEST");
    // The capture has to start before configure, because the first connection attempt is made
    // while the driver is being configured.
    StdoutCapture out;
    korvane *d = configure("CI1", c.cameraId);
    ASSERT_NE(nullptr, d);
    // Checked ahead of the fatal isOpen assertion so that a failed connection shows the driver's
    // own messages.
    EXPECT_EQ(std::string::npos, out.text().find("cannot connect")) << out.text();

    ASSERT_TRUE(isOpen(d));
    EXPECT_EQ(1, khost::portIsConnected("CI1"));
    EXPECT_EQ(c.uniqueId, korvaneTestAccess::uniqueId(d));
    // inet_addr returns the address in network byte order, and the driver's value is compared in
    // that form, without conversion.
    EXPECT_EQ(c.byAddress ? (unsigned long)inet_addr(c.cameraIp) : 0UL,
              korvaneTestAccess::uniqueIP(d));
    // configure passes 0 for the frame count here, and two slots are expected from that. The pool
    // count must match exactly: a third array in use would mean that something besides the slots
    // holds one.
    EXPECT_EQ(2, slotsWithArray(d));
    EXPECT_EQ(2, poolBuffersInUse(d));
    tPvFrame *slots = korvaneTestAccess::PvFrames(d);
    for (int i = 0; i < 2; i++) {
        // Context[0] leads from a frame back to its driver and Context[1] to the NDArray behind
        // it. ImageBuffer must be that array's own memory, so the image lands in the array
        // directly. At 8 bits mono the size is 64 x 48 x 1 = 3072 bytes.
        EXPECT_EQ(d, slots[i].Context[0]);
        EXPECT_EQ(64UL * 48UL, slots[i].ImageBufferSize);
        EXPECT_EQ(static_cast<NDArray *>(slots[i].Context[1])->pData, slots[i].ImageBuffer);
    }
    EXPECT_EQ("Korvane", readOctet("CI1", "MANUFACTURER"));
    EXPECT_EQ("KV-TEST", readOctet("CI1", "MODEL"));
    EXPECT_EQ(64, readInt("CI1", "MAX_SIZE_X"));
    EXPECT_EQ(48, readInt("CI1", "MAX_SIZE_Y"));
    EXPECT_EQ(0, readInt("CI1", "KV_BAD_FRAME_COUNTER"));
    EXPECT_STREQ(c.cameraIp, korvaneTestAccess::IPAddress(d));

    std::vector<std::string> log = pvsim::callLog(c.uniqueId);
    // Only the presence of the abort command in the camera's call log is checked, not its position
    // among the other calls.
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "PvCommandRun AcquisitionAbort"));

    // Frames the camera sends reach the plug-ins.
    std::atomic<int> arrays{0};
    auto subscription = khost::subscribeArrays("CI1", [&](NDArray *) { arrays++; });
    ASSERT_NE(nullptr, subscription);
    ASSERT_EQ(asynSuccess, khost::portWriteInt32("CI1", "IMAGE_MODE", 2));
    ASSERT_EQ(asynSuccess, khost::portWriteInt32("CI1", "ACQUIRE", 1));
    EXPECT_TRUE(waitFor([&] { return arrays >= 3; }));
    khost::portWriteInt32("CI1", "ACQUIRE", 0);
    // The callback refers to the local counter, and the exit hooks delete the driver behind the
    // port, so the subscription has to end before they run.
    subscription.reset();
    epicsExitCallAtExits();
}

INSTANTIATE_TEST_SUITE_P(
    Connect, ConnectByIdentifier,
    ::testing::Values(IdentifierCase{"UniqueId", "5001", 5001, "10.5.0.1", false},
                      IdentifierCase{"DottedAddress", "10.5.0.2", 5002, "10.5.0.2", true},
                      IdentifierCase{"HostName", "localhost", 5003, "127.0.0.1", true}),
    [](const ::testing::TestParamInfo<IdentifierCase> &info) { return std::string(info.param.name); });

// The expected message is written out with its newline, so a match covers the end of the text too.
// The two last fields say what the driver still remembers of the identifier after the failed
// lookup.
struct FailureCase {
    const char *name;
    const char *cameraId;
    const char *error;
    unsigned long uniqueIdAfter;
    const char *uniqueIpAfter; // null: 0
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class ConnectFailure : public ::testing::TestWithParam<FailureCase> {};

// A camera is present in each case, so a failure comes from the identifier and not from an empty
// network.
TEST_P(ConnectFailure, ReportsAndLeavesTheDriverClosed)
{
    const FailureCase &c = GetParam();
    addCamera(5101, "10.5.1.1", "width=64 height=48");
    StdoutCapture out;
    // Configuration returns 0 although no camera was found: the driver and its port exist all the
    // same, and a later connect request can use them.
    EXPECT_EQ(0, korvaneConfig("CF1", c.cameraId, 0, 0, 0, 0, 0));
    korvane *d = dynamic_cast<korvane *>(findAsynPortDriver("CF1"));
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(1, countOf(out.text(), c.error)) << out.text();
    EXPECT_EQ(1, countOf(out.text(), std::string("korvane:korvane: cannot connect to camera ") +
                                         c.cameraId + ", manually connect when available.\n"));
    EXPECT_FALSE(isOpen(d));
    EXPECT_EQ(0, khost::portIsConnected("CF1"));
    EXPECT_EQ(0, slotsWithArray(d));
    EXPECT_EQ(c.uniqueIdAfter, korvaneTestAccess::uniqueId(d));
    EXPECT_EQ(c.uniqueIpAfter ? (unsigned long)inet_addr(c.uniqueIpAfter) : 0UL,
              korvaneTestAccess::uniqueIP(d));

    // Each later attempt fails the same way, with asynError.
    EXPECT_EQ(asynError, connectCamera(d));
    // The capture accumulates, so the count going from 1 to 2 means that the second attempt
    // printed the message exactly once more.
    EXPECT_EQ(2, countOf(out.text(), c.error));
    epicsExitCallAtExits();
}

// "51 01" has to fail as a host name: digits followed by a blank must not be read as a number. The
// last row differs from the unresolvable name in that its address is valid, so the message speaks
// of the camera and not of the IP address.
INSTANTIATE_TEST_SUITE_P(
    Connect, ConnectFailure,
    ::testing::Values(
        FailureCase{"UnknownUniqueId", "4242", "korvane:connectCamera: Cannot find camera 4242\n", 4242, nullptr},
        FailureCase{"EmptyIdentifierIsUniqueIdZero", "", "korvane:connectCamera: Cannot find camera 0\n", 0, nullptr},
        FailureCase{"UnresolvableName", "no-such-host.invalid",
                    "korvane:connectCamera: Cannot find IP address no-such-host.invalid\n", 0, nullptr},
        FailureCase{"BlankAmongDigitsIsAHostName", "51 01",
                    "korvane:connectCamera: Cannot find IP address 51 01\n", 0, nullptr},
        FailureCase{"NoCameraAtAddress", "10.5.1.9", "korvane:connectCamera: Cannot find camera 10.5.1.9\n", 0,
                    "10.5.1.9"}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// The camera refuses control twice, and each refusal costs one retry message before the next
// refresh; the second refresh then shows that control can be had, and the open goes ahead.
TEST(AccessWait, CameraGrantingControlAtTheSecondRefreshIsOpened)
{
    addCamera(5201, "10.5.2.1", "width=64 height=48 busy=2");
    korvane *d = configureUnconnected("AW1", 5201);
    // The retry messages are flow traces, so they must be switched on before the attempt. That
    // needs an existing driver, hence the start from an unconnected one.
    enableFlowTrace(d);
    StdoutCapture out;
    EXPECT_EQ(asynSuccess, connectCamera(d));
    EXPECT_EQ(2, countOf(out.text(), "korvane:connectCamera: No RW access for camera 5201, retrying ...\n"));
    EXPECT_TRUE(isOpen(d));
    EXPECT_EQ(1, khost::portIsConnected("AW1"));
    epicsExitCallAtExits();
}

TEST(AccessWait, CameraFoundByAddressIsRefreshedByUniqueId)
{
    addCamera(5202, "10.5.2.2", "width=64 height=48 busy=2"); // the first attempt reads it once
    // Makes configure give up at the address lookup. Otherwise its own attempt would wait out the
    // two busy readings and open the camera, leaving no refresh to observe below.
    failNext(5202, "PvCameraInfoByAddrEx", ePvErrNotFound);
    korvane *d = configure("AW2", "10.5.2.2");
    ASSERT_NE(nullptr, d);
    ASSERT_FALSE(isOpen(d));
    // The refresh goes through the unique-ID lookup, which now fails.
    failNext(5202, "PvCameraInfoEx", ePvErrUnplugged);
    StdoutCapture out;
    EXPECT_EQ(asynError, connectCamera(d));
    // The message names 5202 although the driver was configured with an address, so the ID must
    // have come from the lookup by address.
    EXPECT_EQ(1, countOf(out.text(), "korvane:connectCamera: Cannot read status for camera 5202\n"));
    EXPECT_FALSE(isOpen(d));
    epicsExitCallAtExits();
}

// Control is withheld for good, so this pins the bound of the wait: exactly ten retries, then
// asynError with the camera left unopened.
TEST(AccessWait, CameraThatNeverGrantsControlIsGivenUpAfterTenRefreshes)
{
    addCamera(5203, "10.5.2.3", "width=64 height=48 busy=-1");
    korvane *d = configureUnconnected("AW3", 5203);
    enableFlowTrace(d);
    StdoutCapture out;
    EXPECT_EQ(asynError, connectCamera(d));
    EXPECT_EQ(10, countOf(out.text(), "korvane:connectCamera: No RW access for camera 5203, retrying ...\n"));
    // The text stops at "access flags=" so that the value of the flags is not pinned by the test.
    EXPECT_EQ(1, countOf(out.text(), "korvane:connectCamera: Cannot get control of camera 5203, access flags="));
    EXPECT_FALSE(isOpen(d));
    EXPECT_EQ(0, khost::portIsConnected("AW3"));
    epicsExitCallAtExits();
}

TEST(Slots, PoolTooSmallStopsAtTheFirstSlotWithoutAnArray)
{
    addCamera(5301, "10.5.3.1", "width=64 height=48 bits=8");
    StdoutCapture out;
    // Four slots are asked for, but the limit is 2 x 3072 + 1000 = 7144 bytes. Slots 0 and 1 take
    // 6144, and the 1000 left over cannot hold a third 3072-byte frame, so the failure names image
    // 2.
    korvane *d = configure("PT1", "5301", 0, 2 * 64 * 48 + 1000, 4); // memory for two 64 x 48 mono frames
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(1, countOf(out.text(), "korvane:connectCamera: unable to allocate image 2 on camera 5301\n"))
        << out.text();
    // The failed attempt gives the camera and the slots' arrays up again.
    EXPECT_FALSE(isOpen(d));
    EXPECT_EQ(0, khost::portIsConnected("PT1"));
    EXPECT_EQ(0, slotsWithArray(d));
    EXPECT_EQ(0, poolBuffersInUse(d));
    EXPECT_EQ(1, countOf(out.text(), "korvane:connectCamera: camera 5301 not connected; closing it so "
                                     "that another driver or host can take it\n"))
        << out.text();
    // The failed attempt has already closed the camera, so this finds nothing open and must still
    // report success.
    EXPECT_EQ(asynSuccess, disconnectCamera(d));
    epicsExitCallAtExits();
}

// function names the simulated call to fail; a part after the colon, as in
// PvAttrUint32Get:SensorHeight, narrows it to one attribute, so that other reads through the same
// function still work.
struct OpenFailureCase {
    const char *name;
    const char *function;
    const char *error;
};

void PrintTo(const OpenFailureCase &c, std::ostream *os) { *os << c.name; }

class FailurePastLookup : public ::testing::TestWithParam<OpenFailureCase> {};

// Each case breaks one step after the camera was found and expects the same end state, whichever
// step it was: camera closed, slots empty, pool untouched, port disconnected. The failure is used
// up by the first attempt, so the second must succeed from that state.
TEST_P(FailurePastLookup, ReleasesTheCameraAndTheNextAttemptConnects)
{
    const OpenFailureCase &c = GetParam();
    addCamera(5401, "10.5.4.1", "width=64 height=48 bits=8");
    // Armed before configure because the first attempt runs inside it.
    failNext(5401, c.function, ePvErrResources);
    StdoutCapture out;
    korvane *d = configure("FP1", "5401");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(1, countOf(out.text(), c.error)) << out.text();
    EXPECT_FALSE(isOpen(d));
    EXPECT_EQ(0, slotsWithArray(d));
    EXPECT_EQ(0, poolBuffersInUse(d));
    EXPECT_EQ(0, khost::portIsConnected("FP1"));

    // Another host could take the camera now.
    tPvHandle other = nullptr;
    // Opening as master works only if the driver really closed its own handle. The handle is
    // closed again at once, as the driver's next attempt needs the same access.
    ASSERT_EQ(ePvErrSuccess, PvCameraOpen(5401, ePvAccessMaster, &other));
    EXPECT_EQ(ePvErrSuccess, PvCameraClose(other));

    // Nothing is left for the next attempt to close.
    enableFlowTrace(d);
    EXPECT_EQ(asynSuccess, connectCamera(d));
    // connectCamera disconnects first when a camera is open, so the missing message shows that the
    // failed attempt left no handle behind.
    EXPECT_EQ(0, countOf(out.text(), "korvane:disconnectCamera: disconnecting camera 5401\n"));
    EXPECT_EQ(1, countOf(out.text(), "korvane:connectCamera: Camera connected successfully!; unique id: 5401\n"));
    EXPECT_EQ(1, khost::portIsConnected("FP1"));
    EXPECT_EQ(2, slotsWithArray(d));
    EXPECT_EQ(2, poolBuffersInUse(d));
    epicsExitCallAtExits();
}

// Readback fails in readParameters, so its message carries the status instead of the camera
// number: 10 is ePvErrResources, the status armed for every row.
INSTANTIATE_TEST_SUITE_P(
    Connect, FailurePastLookup,
    ::testing::Values(
        OpenFailureCase{"Open", "PvCameraOpen", "korvane:connectCamera: unable to open camera 5401\n"},
        OpenFailureCase{"PacketSize", "PvCaptureAdjustPacketSize",
                        "korvane:connectCamera: unable to adjust packet size on camera 5401\n"},
        OpenFailureCase{"CaptureStart", "PvCaptureStart",
                        "korvane:connectCamera: unable to start capture on camera 5401\n"},
        OpenFailureCase{"SensorRead", "PvAttrUint32Get:SensorHeight",
                        "korvane:connectCamera: unable to get sensor data on camera 5401\n"},
        OpenFailureCase{"QueueFrame", "PvCaptureQueueFrame",
                        "korvane:connectCamera: unable to queue frame 0 on camera 5401\n"},
        OpenFailureCase{"Readback", "PvAttrFloat32Get:FrameRate",
                        "korvane:readParameters: error, status=10\n"}),
    [](const ::testing::TestParamInfo<OpenFailureCase> &info) { return std::string(info.param.name); });

TEST(Reconnect, ConnectingAConnectedDriverDisconnectsFirst)
{
    addCamera(5501, "10.5.5.1", "width=64 height=48 bits=8");
    korvane *d = configure("RC1", "5501");
    ASSERT_NE(nullptr, d);
    ASSERT_TRUE(isOpen(d));
    enableFlowTrace(d);
    StdoutCapture out;
    EXPECT_EQ(asynSuccess, connectCamera(d));
    // Taken once, so that the three positions below refer to the same string and can be compared.
    // Their order proves that the old connection was finished before the new one was reported.
    std::string text = out.text();
    size_t down = text.find("korvane:disconnectCamera: disconnecting camera 5501\n");
    size_t gone = text.find("korvane:disconnectCamera: Camera disconnected; unique id: 5501\n");
    size_t up = text.find("korvane:connectCamera: Camera connected successfully!; unique id: 5501\n");
    ASSERT_NE(std::string::npos, down);
    ASSERT_NE(std::string::npos, gone);
    ASSERT_NE(std::string::npos, up);
    EXPECT_LT(down, gone);
    EXPECT_LT(gone, up);
    EXPECT_EQ(1, khost::portIsConnected("RC1"));
    // The old slot arrays went back to the pool.
    EXPECT_EQ(2, poolBuffersInUse(d));
    epicsExitCallAtExits();
}

// With the flow trace on, empty output means that not even a trace line was written, so the call
// returned without starting a disconnection.
TEST(Disconnect, NothingOpenReturnsZeroAndPrintsNothing)
{
    addCamera(5601, "10.5.6.1", "width=64 height=48");
    korvane *d = configureUnconnected("DN1", 5601);
    enableFlowTrace(d);
    StdoutCapture out;
    EXPECT_EQ(asynSuccess, disconnectCamera(d));
    EXPECT_EQ("", out.text());
    epicsExitCallAtExits();
}

// Goes through the port, as a client's request does, instead of calling the private operation; the
// effect on handle, slots, pool and port state must be the same.
TEST(Disconnect, ThroughTheAsynPortReleasesEverything)
{
    addCamera(5602, "10.5.6.2", "width=64 height=48 bits=8");
    korvane *d = configure("DN2", "5602");
    ASSERT_TRUE(isOpen(d));
    enableFlowTrace(d);
    StdoutCapture out;
    EXPECT_EQ(asynSuccess, khost::portDisconnect("DN2"));
    EXPECT_FALSE(isOpen(d));
    EXPECT_EQ(0, khost::portIsConnected("DN2"));
    EXPECT_EQ(0, slotsWithArray(d));
    EXPECT_EQ(0, poolBuffersInUse(d));
    EXPECT_EQ(1, countOf(out.text(), "korvane:disconnectCamera: Camera disconnected; unique id: 5602\n"));
    // And a connect request brings it back.
    EXPECT_EQ(asynSuccess, khost::portConnect("DN2"));
    EXPECT_TRUE(isOpen(d));
    EXPECT_EQ(1, khost::portIsConnected("DN2"));
    epicsExitCallAtExits();
}

class CloseFailure : public ::testing::TestWithParam<const char *> {};

// Any one of the three closing calls may fail, yet the disconnection runs to its end and returns
// asynSuccess. Stopping early would leave arrays in the slots or a handle that a later connection
// would try to close.
TEST_P(CloseFailure, StillReleasesSlotsNullsTheHandleAndMarksDisconnected)
{
    addCamera(5701, "10.5.7.1", "width=64 height=48 bits=8");
    korvane *d = configure("CL1", "5701");
    ASSERT_TRUE(isOpen(d));
    // Armed only once the connection stands, so that the failure falls into the disconnection.
    failNext(5701, GetParam(), ePvErrInternalFault);
    StdoutCapture out;
    EXPECT_EQ(asynSuccess, disconnectCamera(d));
    EXPECT_EQ(1, countOf(out.text(), "korvane:disconnectCamera: unable to close camera 5701\n")) << out.text();
    EXPECT_FALSE(isOpen(d));
    EXPECT_EQ(0, slotsWithArray(d));
    EXPECT_EQ(0, poolBuffersInUse(d));
    EXPECT_EQ(0, khost::portIsConnected("CL1"));
    epicsExitCallAtExits();
}

INSTANTIATE_TEST_SUITE_P(Disconnect, CloseFailure,
                         ::testing::Values("PvCaptureQueueClear", "PvCaptureEnd", "PvCameraClose"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// The rows of one sensor type run in order on a single driver, each with its own reconnection.
struct SensorCase {
    const char *sensorType;
    std::vector<std::pair<const char *, int>> bitsToBytes; // SensorBits, bytes per pixel x colours
};

void PrintTo(const SensorCase &c, std::ostream *os) { *os << c.sensorType; }

class FrameSize : public ::testing::TestWithParam<SensorCase> {};

// The frame size is worked out while connecting, so every change of SensorBits is followed by a
// new connectCamera, which first gives up the connection of the row before.
TEST_P(FrameSize, FollowsSensorTypeAndBitsAtEachConnection)
{
    const SensorCase &c = GetParam();
    addCamera(5801, "10.5.8.1", (std::string("width=40 height=30 bits=8 sensor=") + c.sensorType).c_str());
    korvane *d = configure("FZ1", "5801");
    ASSERT_NE(nullptr, d);
    for (const auto &row : c.bitsToBytes) {
        std::string error;
        ASSERT_EQ(0, pvsim::setAttribute(5801, "SensorBits", row.first, &error)) << error;
        ASSERT_EQ(asynSuccess, connectCamera(d)) << row.first;
        // For Bayer at 12 bits this is 40 x 30 x 6 = 7200 bytes: two bytes per pixel times three
        // colours.
        EXPECT_EQ(40 * 30 * row.second, korvaneTestAccess::maxFrameSize(d)) << row.first;
        tPvFrame *slots = korvaneTestAccess::PvFrames(d);
        EXPECT_EQ((unsigned long)korvaneTestAccess::maxFrameSize(d), slots[0].ImageBufferSize);
        // At least, not exactly: a pool may hand out an array larger than was asked for, while
        // ImageBufferSize above must be the frame size itself.
        EXPECT_GE(static_cast<NDArray *>(slots[0].Context[1])->dataSize,
                  (size_t)korvaneTestAccess::maxFrameSize(d));
    }
    epicsExitCallAtExits();
}

// Bits are rounded up to whole bytes, so 9 bits take two bytes just as 12 and 16 do.
INSTANTIATE_TEST_SUITE_P(
    Connect, FrameSize,
    ::testing::Values(SensorCase{"Mono", {{"8", 1}, {"12", 2}, {"16", 2}, {"9", 2}}},
                      SensorCase{"Bayer", {{"8", 3}, {"12", 6}}},
                      // only "Mono" exactly counts as a mono sensor
                      SensorCase{"Monochrome", {{"8", 3}}}),
    [](const ::testing::TestParamInfo<SensorCase> &info) { return std::string(info.param.sensorType); });

// The product is 21,600,000,000 bytes. The pixel count alone, 3,600,000,000, already exceeds a
// signed 32-bit int, so the check has to be made in a wider type. The attempt starts from an open
// connection, so the empty slots and pool also show that the old arrays were given back.
TEST(FrameSize, SizeBeyond32BitsIsRefusedBeforeAnyAllocation)
{
    addCamera(5901, "10.5.9.1", "width=64 height=48 sensor=Bayer bits=16");
    korvane *d = configure("FO1", "5901");
    ASSERT_NE(nullptr, d);
    ASSERT_TRUE(isOpen(d));
    std::string error;
    // 60000 x 60000 x 2 bytes x 3 colours does not fit in a 32-bit int.
    ASSERT_EQ(0, pvsim::forceAttribute(5901, "SensorWidth", "60000", &error)) << error;
    ASSERT_EQ(0, pvsim::forceAttribute(5901, "SensorHeight", "60000", &error)) << error;
    StdoutCapture out;
    EXPECT_EQ(asynError, connectCamera(d));
    EXPECT_EQ(1, countOf(out.text(), "korvane:connectCamera: frame size of camera 5901 (60000 x 60000, 2 "
                                     "bytes per pixel, x3) does not fit in 32 bits\n"))
        << out.text();
    EXPECT_EQ(0, slotsWithArray(d));
    EXPECT_EQ(0, poolBuffersInUse(d));
    EXPECT_EQ(0, khost::portIsConnected("FO1"));
    epicsExitCallAtExits();
}

TEST(FrameSize, ImplausibleSensorBitsAreRefusedLikeAnOversizedFrame)
{
    addCamera(5902, "10.5.9.2", "width=64 height=48 sensor=Mono bits=8");
    korvane *d = configure("FO2", "5902");
    ASSERT_NE(nullptr, d);
    ASSERT_TRUE(isOpen(d));
    // Both values round up to whole bytes: 4294967295 / 8 gives 536870912. Adding 7 before
    // dividing would wrap in 32 bits and give 0. The frame sizes are treacherous too: 3072 x
    // 268435456 is an exact multiple of 2^32, so a 32-bit product would be 0 and look small
    // enough.
    struct {
        const char *bits;
        const char *message;
    } cases[] = {
        {"2147483648", "korvane:connectCamera: frame size of camera 5902 (64 x 48, 268435456 bytes per "
                       "pixel, x1) does not fit in 32 bits\n"},
        {"4294967295", "korvane:connectCamera: frame size of camera 5902 (64 x 48, 536870912 bytes per "
                       "pixel, x1) does not fit in 32 bits\n"},
    };
    for (const auto &c : cases) {
        std::string error;
        ASSERT_EQ(0, pvsim::forceAttribute(5902, "SensorBits", c.bits, &error)) << error;
        // A fresh capture for each value, so that each count starts from nothing.
        StdoutCapture out;
        EXPECT_EQ(asynError, connectCamera(d)) << c.bits;
        EXPECT_EQ(1, countOf(out.text(), c.message)) << out.text();
        EXPECT_EQ(0, slotsWithArray(d));
        EXPECT_EQ(0, poolBuffersInUse(d));
    }
    epicsExitCallAtExits();
}
