// A simulated camera switched off and on: the link goes and comes back, and
// the camera comes back with its defaults, its clock and its frame counter at 0.
#include "pvapiTestSupport.h"

#include <cmath>

#include <epicsExport.h>
#include <iocsh.h>

using namespace pvtest;

// A pointer to the registration function, under the name EPICS gives an exported registrar.
// Calling it by hand stands in for the IOC's own registration at start-up.
extern "C" REGISTRAR pvar_func_pvsimRegister;

namespace {

// Guards the events below, which the API's callback thread writes and the tests read.
std::mutex eventsMutex;
std::vector<std::pair<tPvLinkEvent, unsigned long>> events;

void recordEvent(void *, tPvInterface, tPvLinkEvent event, unsigned long uniqueId)
{
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.emplace_back(event, uniqueId);
}

// Copies out one camera's events in the order they came, so that events of the marker camera do
// not disturb the counts.
std::vector<std::pair<tPvLinkEvent, unsigned long>> eventsFor(unsigned long id)
{
    std::lock_guard<std::mutex> lock(eventsMutex);
    std::vector<std::pair<tPvLinkEvent, unsigned long>> out;
    for (const auto &e : events)
        if (e.second == id)
            out.push_back(e);
    return out;
}

// Takes no lock itself: eventsFor() does, and the mutex is not recursive.
int countEvents(unsigned long id, tPvLinkEvent event)
{
    int n = 0;
    for (const auto &e : eventsFor(id))
        n += e.first == event;
    return n;
}

// Runs one shell line and returns what it wrote to standard error, an empty string if nothing. The
// capture ends with the call, so each result belongs to its own line.
std::string shellErrors(const std::string &line)
{
    testing::internal::CaptureStderr();
    iocshCmd(line.c_str());
    return testing::internal::GetCapturedStderr();
}

} // namespace

// Every test starts with camera 7100 plugged in, both callbacks registered and an empty event
// record, so exact event counts can be expected.
class PowerCycle : public PvApiTest {
protected:
    static constexpr unsigned long id = 7100;

    void SetUp() override
    {
        // One byte per pixel makes a frame of 64 * 48 = 3072 bytes, and at this tsfreq one tick is
        // one microsecond. Later checks rely on both.
        addCamera(id, "127.0.71.1", "width=64 height=48 bits=8 tsfreq=1000000 fast=1");
        startAndFind(id);
        ASSERT_EQ(ePvErrSuccess, PvLinkCallbackRegister(recordEvent, ePvLinkAdd, nullptr));
        ASSERT_EQ(ePvErrSuccess, PvLinkCallbackRegister(recordEvent, ePvLinkRemove, nullptr));
        // Discovery's announcement may reach callbacks registered this late or
        // not. Events come in order: once a camera added now is announced,
        // that one is in, and the record starts afresh.
        addCamera(7190, "127.0.71.90");
        ASSERT_TRUE(eventually([] { return countEvents(7190, ePvLinkAdd) == 1; }));
        // Locked only after the wait: countEvents() takes the same mutex, and holding it there
        // would deadlock.
        std::lock_guard<std::mutex> lock(eventsMutex);
        events.clear();
    }

    // Runs even if SetUp stopped at a failed assertion, so the callbacks may not be registered;
    // the results are ignored for that reason. The base class cleans up last.
    void TearDown() override
    {
        PvLinkCallbackUnRegister(recordEvent, ePvLinkAdd);
        PvLinkCallbackUnRegister(recordEvent, ePvLinkRemove);
        PvApiTest::TearDown();
    }

    // One frame from a freshly opened camera, then closed again.
    FrameRecord oneFrame()
    {
        // Comes back as constructed if the camera cannot be opened or no frame arrives, so callers
        // check what they get.
        FrameRecord out;
        tPvHandle h = openCapturing(id);
        if (!h)
            return out;
        FrameSet frames(1, 64 * 48);
        FrameLog log;
        EXPECT_EQ(ePvErrSuccess, frames.queueAll(h, log));
        // No trigger is set up: the camera's default mode is Freerun, and frames come once the
        // acquisition runs.
        EXPECT_EQ(ePvErrSuccess, PvCommandRun(h, "AcquisitionStart"));
        EXPECT_TRUE(log.waitFor(1));
        // In free run the camera would go on. It is stopped, the queue emptied and the capture
        // ended before the close, all while the buffer and the log still exist.
        PvCommandRun(h, "AcquisitionAbort");
        PvCaptureQueueClear(h);
        PvCaptureEnd(h);
        PvCameraClose(h);
        if (log.count() > 0)
            out = log.records()[0];
        return out;
    }
};

TEST_F(PowerCycle, ComesBackWithItsDefaultsItsClockAndItsCounterAtZero)
{
    // The frame counter runs on across opens until the power goes.
    ASSERT_EQ(ePvErrSuccess, oneFrame().status);
    ASSERT_EQ(2u, oneFrame().fields.FrameCount);

    tPvHandle h = openMaster(id);
    ASSERT_NE(nullptr, h);
    // Each of these values differs from its default, so a setting that survived the power cycle
    // would show below. The statistic is set to 17 for the same reason.
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "ExposureValue", 20000));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(h, "Width", 32));
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(h, "FrameStartTriggerMode", "Software"));
    std::string error;
    ASSERT_EQ(0, pvsim::setAttribute(id, "StatFramesDropped", "17", &error)) << error;

    // Read before the cycle begins, so the time measured from here is never shorter than the
    // camera's new uptime.
    auto cycled = std::chrono::steady_clock::now();
    // The call does not wait for the power-up 0.2 s later, which leaves time to see the old handle
    // fail.
    ASSERT_EQ(0, pvsim::powerCycleCamera(id, 0.2, &error)) << error;
    // The control channel died with the power.
    tPvUint32 value = 0;
    EXPECT_EQ(ePvErrUnplugged, PvAttrUint32Get(h, "ExposureValue", &value));
    // The handle is useless by now but still has to be closed.
    PvCameraClose(h);

    // The plug event comes last, so once it is in, the removal must be there too and the list of
    // two is complete.
    ASSERT_TRUE(eventually([&] { return countEvents(id, ePvLinkAdd) == 1; }));
    auto events = eventsFor(id);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(ePvLinkRemove, events[0].first);
    EXPECT_EQ(ePvLinkAdd, events[1].first);

    EXPECT_EQ("15000", attr(id, "ExposureValue"));
    EXPECT_EQ("64", attr(id, "Width"));
    EXPECT_EQ("Freerun", attr(id, "FrameStartTriggerMode"));
    EXPECT_EQ("0", attr(id, "StatFramesDropped"));
    EXPECT_EQ("0", attr(id, "StatFramesCompleted"));
    // Follows from the width going back to 64: it would be 32 * 48 = 1536 if the changed width had
    // stayed.
    EXPECT_EQ(std::to_string(64 * 48), attr(id, "TotalBytesPerFrame"));

    FrameRecord after = oneFrame();
    ASSERT_EQ(ePvErrSuccess, after.status);
    // The count was 2 before the cycle, so a counter that ran on would give more than 1.
    EXPECT_EQ(1u, after.fields.FrameCount);
    // The clock started at power-up, after the cycle began: fewer ticks than
    // microseconds since then. Without the restart it would count from the
    // camera's creation, before that.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - cycled).count();
    // Joins the halves of the 64-bit tick count; the high half counts units of 2^32.
    double ticks = after.fields.TimestampHi * 4294967296.0 + after.fields.TimestampLo;
    EXPECT_LT(ticks, seconds * 1e6);
}

TEST_F(PowerCycle, IsOffTheNetworkUntilItIsUpAndAPlugBringsItUpAtOnce)
{
    std::string error;
    // An hour is the longest delay accepted and far outlasts the test, so only the plug further
    // down can bring the camera back.
    ASSERT_EQ(0, pvsim::powerCycleCamera(id, 3600, &error)) << error;
    ASSERT_TRUE(eventually([&] { return countEvents(id, ePvLinkRemove) == 1; }));
    tPvCameraInfoEx info;
    EXPECT_EQ(ePvErrNotFound, PvCameraInfoEx(id, &info, sizeof(info)));
    EXPECT_NE(std::string::npos, pvsim::listCameras().find("unplugged powering-up")) << pvsim::listCameras();

    // While it powers up it cannot be cycled or unplugged again.
    EXPECT_NE(0, pvsim::powerCycleCamera(id, 0, &error));
    EXPECT_NE(std::string::npos, error.find("not on the network")) << error;
    EXPECT_NE(0, pvsim::unplugCamera(id, &error));

    // Plugged in by hand: up now, announced once.
    ASSERT_EQ(0, pvsim::plugCamera(id, &error)) << error;
    ASSERT_TRUE(eventually([&] { return countEvents(id, ePvLinkAdd) == 1; }));
    // Same query as before the plug, which then found nothing: the camera can be looked up again
    // at once, with the hour not yet over.
    EXPECT_EQ(ePvErrSuccess, PvCameraInfoEx(id, &info, sizeof(info)));
    EXPECT_EQ(std::string::npos, pvsim::listCameras().find("powering-up")) << pvsim::listCameras();
}

TEST_F(PowerCycle, NoDelayStillLosesTheLinkFirst)
{
    std::string error;
    // With no delay the two changes could collapse into none. Both events are still required, the
    // removal first.
    ASSERT_EQ(0, pvsim::powerCycleCamera(id, 0, &error)) << error;
    ASSERT_TRUE(eventually([&] { return countEvents(id, ePvLinkAdd) == 1; }));
    auto events = eventsFor(id);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(ePvLinkRemove, events[0].first);
}

TEST_F(PowerCycle, RefusalsChangeNothing)
{
    std::string error;
    // Camera 7100 is taken off the network for the last case, while 7101 stays plugged in, so that
    // its cases can fail on the delay alone.
    ASSERT_EQ(0, pvsim::unplugCamera(7100, &error)) << error;
    addCamera(7101, "127.0.71.2", "");
    // The limits themselves, 0 and 3600, are accepted in other tests; here the values lie just
    // outside. NaN has its own case because it compares false with everything, so a test for
    // "below 0 or above 3600" would let it pass.
    const struct {
        unsigned long camera;
        double delay;
        const char *message;
    } cases[] = {
        {7199, 1, "no camera with unique ID 7199"},
        {7101, -1, "the power-up delay must be 0 to 3600 seconds"},
        {7101, 3600.5, "the power-up delay must be 0 to 3600 seconds"},
        {7101, std::nan(""), "the power-up delay must be 0 to 3600 seconds"},
        {7101, INFINITY, "the power-up delay must be 0 to 3600 seconds"},
        {7100, 1, "camera 7100 is not on the network (unplugged, or powering up)"},
    };
    std::string listBefore = pvsim::listCameras();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // Emptied each time, so a message left by the case before cannot pass for this one.
        error.clear();
        EXPECT_NE(0, pvsim::powerCycleCamera(c.camera, c.delay, &error));
        EXPECT_EQ(c.message, error);
    }
    // The listing shows each camera's state, so equal text before and after means no camera was
    // changed.
    EXPECT_EQ(listBefore, pvsim::listCameras());
    EXPECT_EQ(0, countEvents(7101, ePvLinkRemove));
}

TEST_F(PowerCycle, ShellCommandChecksItsArguments)
{
    // The command must be registered before it can be looked up or run.
    pvar_func_pvsimRegister();
    const iocshFuncDef *def = iocshFindCommand("simCameraPowerCycle");
    ASSERT_NE(nullptr, def);
    EXPECT_NE(std::string::npos, std::string(def->usage).find("DELAY"));
    // Whole output is compared, line end included. An empty delay in quotes is an argument and is
    // refused, unlike a delay left out, which takes the default. The delay -2 is a number, so it
    // gets past the parsing and fails on the range.
    const struct {
        const char *line;
        const char *message;
    } cases[] = {
        {"simCameraPowerCycle", "simCameraPowerCycle: a camera unique ID is needed\n"},
        {"simCameraPowerCycle x1", "simCameraPowerCycle: \"x1\" is not a unique ID (decimal, 0 to 4294967295)\n"},
        {"simCameraPowerCycle 7100 soon",
         "simCameraPowerCycle: delay \"soon\" is not a number of seconds; nothing changed\n"},
        {"simCameraPowerCycle 7100 \"\"",
         "simCameraPowerCycle: delay \"\" is not a number of seconds; nothing changed\n"},
        {"simCameraPowerCycle 7100 -2",
         "simCameraPowerCycle: the power-up delay must be 0 to 3600 seconds; nothing changed\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.message, shellErrors(c.line)) << c.line;
    // Checked before the valid command runs, so the single removal counted at the end can only be
    // its doing.
    EXPECT_EQ(0, countEvents(id, ePvLinkRemove));

    // Without a delay: back after the default second.
    EXPECT_EQ("", shellErrors("simCameraPowerCycle 7100"));
    ASSERT_TRUE(eventually([&] { return countEvents(id, ePvLinkAdd) == 1; }));
    EXPECT_EQ(1, countEvents(id, ePvLinkRemove));
}
