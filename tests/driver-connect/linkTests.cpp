// Camera added and removed events: which driver a walk reaches, when it asks
// PvAPI for the camera's address, where it stops, and streaming across an
// unplug and plug.
#include <arpa/inet.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include <NDArray.h>
#include <NDArrayConsumer.h>
#include <asynPortDriver.h>
#include <epicsExit.h>
#include <khostPort.h>

#include "PvSim.h"
#include "connectTestSupport.h"
#include "ipLookupCounter.h"

using namespace kvtest;

namespace {

void plug(unsigned long uniqueId)
{
    std::string error;
    ASSERT_EQ(0, pvsim::plugCamera(uniqueId, &error)) << error;
}

void unplug(unsigned long uniqueId)
{
    std::string error;
    ASSERT_EQ(0, pvsim::unplugCamera(uniqueId, &error)) << error;
}

} // namespace

TEST(LinkAdd, UnknownCameraTouchesNoDriverAndNeedsNoAddress)
{
    addCamera(8101, "10.8.1.1", "width=64 height=48");
    addCamera(8102, "10.8.1.2", "width=64 height=48");
    korvane *d1 = configure("LA1", "8101");
    korvane *d2 = configure("LA2", "8102");
    ASSERT_TRUE(connected("LA1"));
    ASSERT_TRUE(connected("LA2"));
    enableFlowTrace(d1);
    enableFlowTrace(d2);
    StdoutCapture out;

    addCamera(8199, "10.8.1.99", "width=64 height=48");
    // Events are handled one at a time in order: once this removal has been
    // handled, so has the addition before it.
    unplug(8102);
    ASSERT_TRUE(waitFor([] { return !connected("LA2"); }));

    EXPECT_EQ(0, ipLookups(8199));
    EXPECT_TRUE(connected("LA1"));
    EXPECT_EQ(0, countOf(out.text(), "disconnecting camera 8101"));
    EXPECT_EQ(0, countOf(out.text(), "connectCamera() error"));
    epicsExitCallAtExits();
}

TEST(LinkAdd, AddressIsFetchedOnceForSeveralDriversAndTheMatchingOneConnects)
{
    StdoutCapture out;
    korvane *d1 = configure("LB1", "10.8.2.1");
    korvane *d2 = configure("LB2", "10.8.2.2");
    ASSERT_NE(nullptr, d1);
    ASSERT_NE(nullptr, d2);
    EXPECT_EQ((unsigned long)inet_addr("10.8.2.2"), korvaneTestAccess::uniqueIP(d2));
    EXPECT_EQ(0UL, korvaneTestAccess::uniqueId(d2));

    addCamera(8202, "10.8.2.2", "width=64 height=48");
    ASSERT_TRUE(waitFor([] { return connected("LB2"); }));
    EXPECT_EQ(1, ipLookups(8202));
    EXPECT_FALSE(isOpen(d1));
    EXPECT_EQ(8202UL, korvaneTestAccess::uniqueId(d2));

    // Having connected once, the driver is matched by unique ID: the removal
    // needs no address, and the next addition looks one up only for the
    // driver still without a unique ID.
    unplug(8202);
    ASSERT_TRUE(waitFor([] { return !connected("LB2"); }));
    EXPECT_EQ(1, ipLookups(8202));
    plug(8202);
    ASSERT_TRUE(waitFor([] { return connected("LB2"); }));
    EXPECT_EQ(2, ipLookups(8202));
    EXPECT_FALSE(isOpen(d1));
    EXPECT_EQ(0, countOf(out.text(), "connectCamera() error"));
    epicsExitCallAtExits();
}

TEST(LinkAdd, CameraWhoseAddressCannotBeReadMatchesNoDriverByAddress)
{
    // Neither driver has an address: one never resolved, one is unique ID 0.
    korvane *noName = configure("LC1", "no-such-host.invalid");
    korvane *empty = configure("LC2", "");
    addCamera(8302, "10.8.3.2", "width=64 height=48");
    korvane *sync = configure("LC3", "8302");
    ASSERT_TRUE(connected("LC3"));
    enableFlowTrace(noName);
    enableFlowTrace(empty);
    StdoutCapture out;

    std::string error;
    addCamera(8301, "10.8.3.1", "width=64 height=48 plugged=0");
    ASSERT_EQ(0, pvsim::failCall(8301, "PvCameraIpSettingsGet", ePvErrUnplugged, 100, &error)) << error;
    plug(8301);
    unplug(8302);
    ASSERT_TRUE(waitFor([] { return !connected("LC3"); }));

    EXPECT_GE(ipLookups(8301), 1);
    EXPECT_EQ(0, countOf(out.text(), "connectCamera() error")) << out.text();
    EXPECT_EQ(0, countOf(out.text(), "korvane:connectCamera:")) << out.text();
    EXPECT_FALSE(isOpen(noName));
    EXPECT_FALSE(isOpen(empty));
    (void)sync;
    epicsExitCallAtExits();
}

TEST(LinkRemove, RemovedWhileStreamingThenPluggedBackStreamsAgain)
{
    addCamera(8401, "10.8.4.1", "width=64 height=48 bits=8");
    korvane *d = configure("LR1", "8401");
    ASSERT_TRUE(connected("LR1"));
    std::atomic<int> arrays{0};
    auto subscription = khost::subscribeArrays("LR1", [&](NDArray *) { arrays++; });
    ASSERT_EQ(asynSuccess, khost::portWriteInt32("LR1", "IMAGE_MODE", 2));
    ASSERT_EQ(asynSuccess, khost::portWriteInt32("LR1", "ACQUIRE", 1));
    ASSERT_TRUE(waitFor([&] { return arrays >= 3; }));

    unplug(8401);
    ASSERT_TRUE(waitFor([&] { return !connected("LR1"); }));
    // The port is marked disconnected first; the camera is closed and its slots emptied after.
    EXPECT_TRUE(waitFor([&] { return !isOpen(d); }));
    EXPECT_TRUE(waitFor([&] { return slotsWithArray(d) == 0; })) << slotsWithArray(d);

    plug(8401);
    ASSERT_TRUE(waitFor([&] { return connected("LR1"); }));
    EXPECT_EQ(2, slotsWithArray(d));
    int before = arrays;
    khost::portWriteInt32("LR1", "ACQUIRE", 0);
    ASSERT_EQ(asynSuccess, khost::portWriteInt32("LR1", "ACQUIRE", 1));
    EXPECT_TRUE(waitFor([&] { return arrays >= before + 3; }));
    khost::portWriteInt32("LR1", "ACQUIRE", 0);
    subscription.reset();
    epicsExitCallAtExits();
}

TEST(LinkAdd, OfTwoDriversWithOneUniqueIdOnlyTheFirstIsConnected)
{
    StdoutCapture out;
    korvane *d1 = configure("LS1", "8501");
    korvane *d2 = configure("LS2", "8501");
    enableFlowTrace(d2);
    std::string before = out.text();

    addCamera(8501, "10.8.5.1", "width=64 height=48");
    ASSERT_TRUE(waitFor([] { return connected("LS1"); }));
    // Let the walk run to its end (it would reach LS2 right away).
    addCamera(8598, "10.8.5.98", "width=64 height=48");
    korvane *sync = configure("LS3", "8598");
    ASSERT_TRUE(connected("LS3"));
    unplug(8598);
    ASSERT_TRUE(waitFor([] { return !connected("LS3"); }));

    std::string after = out.text().substr(before.size());
    EXPECT_FALSE(isOpen(d2));
    EXPECT_EQ(0, countOf(after, " LS2 ")) << after; // not a single trace line of LS2
    EXPECT_TRUE(isOpen(d1));
    (void)sync;
    epicsExitCallAtExits();
}

TEST(LinkAdd, WhenTheFirstOfTwoDriversFailsTheSecondIsTried)
{
    StdoutCapture out;
    korvane *d1 = configure("LT1", "8502");
    korvane *d2 = configure("LT2", "8502");
    addCamera(8502, "10.8.5.2", "width=64 height=48 plugged=0");
    std::string error;
    ASSERT_EQ(0, pvsim::failCall(8502, "PvCameraInfoEx", ePvErrNotFound, 1, &error)) << error;
    plug(8502);
    ASSERT_TRUE(waitFor([] { return connected("LT2"); }));
    EXPECT_EQ(1, countOf(out.text(), "Camera uniqueId 0x2136 connectCamera() error status 3\n")) << out.text();
    EXPECT_FALSE(isOpen(d1));
    EXPECT_TRUE(isOpen(d2));
    epicsExitCallAtExits();
}

TEST(LinkRemove, FailedDisconnectIsReportedOnTheConsole)
{
    addCamera(8701, "10.8.7.1", "width=64 height=48");
    std::string error;
    StdoutCapture out;
    korvane *d1 = configure("LF1", "8701");
    ASSERT_TRUE(isOpen(d1));
    // Behind the driver's back the port is marked disconnected already, so
    // marking it disconnected fails.
    d1->lock();
    ASSERT_EQ(asynSuccess, pasynManager->exceptionDisconnect(d1->pasynUserSelf));
    d1->unlock();
    // The second driver of that camera gives up at once instead of waiting
    // ten seconds for control.
    ASSERT_EQ(0, pvsim::failCall(8701, "PvCameraInfoEx", ePvErrNotFound, 1, &error)) << error;
    korvane *d2 = configure("LF2", "8701");
    ASSERT_TRUE(isOpen(d1));
    ASSERT_FALSE(isOpen(d2));
    enableFlowTrace(d2);
    std::string before = out.text();

    unplug(8701);
    ASSERT_TRUE(waitFor([&] { return !isOpen(d1); }));
    ASSERT_TRUE(waitFor([&] {
        return countOf(out.text(), "Camera uniqueId 0x21fd disconnectCamera() error status 3\n") == 1;
    })) << out.text();
    // LF2 has nothing open: its disconnection returns 0 without a word.
    std::string after = out.text().substr(before.size());
    EXPECT_EQ(0, countOf(after, " LF2 ")) << after;
    epicsExitCallAtExits();
}

struct EventCase {
    const char *name;
    int event;
    bool openAfter;
    const char *flow; // expected flow text, or null for no output at all
};

TEST(LinkEvents, EachEventKindOnAConnectedDriver)
{
    addCamera(8601, "10.8.6.1", "width=64 height=48");
    korvane *d = configure("LE1", "8601");
    ASSERT_TRUE(connected("LE1"));
    enableFlowTrace(d);

    const EventCase cases[] = {
        {"other kind", 3, true, nullptr},
        {"added again reconnects", ePvLinkAdd, true,
         "korvane:connectCamera: Camera connected successfully!; unique id: 8601\n"},
        {"removed", ePvLinkRemove, false, "korvane:disconnectCamera: Camera disconnected; unique id: 8601\n"},
        {"removed with nothing open", ePvLinkRemove, false, nullptr},
        {"other kind while closed", 0, false, nullptr},
        {"added", ePvLinkAdd, true, "korvane:connectCamera: Camera connected successfully!; unique id: 8601\n"},
        {"removed for another camera", ePvLinkRemove, true, nullptr},
    };
    for (const EventCase &c : cases) {
        StdoutCapture out;
        unsigned long id = std::string(c.name) == "removed for another camera" ? 8699 : 8601;
        korvane::cameraLinkCallback(nullptr, ePvInterfaceEthernet, static_cast<tPvLinkEvent>(c.event), id);
        EXPECT_EQ(c.openAfter, isOpen(d)) << c.name;
        EXPECT_EQ(c.openAfter, connected("LE1")) << c.name;
        if (c.flow) {
            EXPECT_EQ(1, countOf(out.text(), c.flow)) << c.name << "\n" << out.text();
        } else {
            EXPECT_EQ("", out.text()) << c.name;
        }
    }
    epicsExitCallAtExits();
}
