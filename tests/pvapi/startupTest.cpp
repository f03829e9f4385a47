// Start-up and shut-down of PvAPI, and what calls answer while it is not started.
#include "pvapiTestSupport.h"

using namespace pvtest;

class Startup : public PvApiTest {};

TEST_F(Startup, SecondStartIsRefusedUntilShutDown)
{
    EXPECT_EQ(ePvErrSuccess, PvInitialize());
    EXPECT_EQ(ePvErrInternalFault, PvInitialize());
    // Asked twice to show that a refused start does not itself reset the started state.
    EXPECT_EQ(ePvErrInternalFault, PvInitialize());
    PvUnInitialize();
    EXPECT_EQ(ePvErrSuccess, PvInitialize()) << "PvAPI can be started again after PvUnInitialize";
}

TEST_F(Startup, FailedStartStillCountsAsStarted)
{
    // Arms a failure for the next PvInitialize only; the start at the end of the test succeeds
    // without disarming it.
    pvsim::failInitialize(ePvErrResources);
    EXPECT_EQ(ePvErrResources, PvInitialize());
    // A failed start leaves two things true at once: another start is refused as a repeat, while
    // other calls are refused as not started. PvUnInitialize clears this.
    EXPECT_EQ(ePvErrInternalFault, PvInitialize());
    // Not running: calls are refused as before a start.
    tPvCameraInfoEx info;
    EXPECT_EQ(ePvErrBadSequence, PvCameraInfoEx(1, &info, sizeof info));
    PvUnInitialize();
    EXPECT_EQ(ePvErrSuccess, PvInitialize()) << "the injected failure is used up";
}

namespace {
// Does nothing; the link callback calls merely need a valid function to pass.
void noLink(void *, tPvInterface, tPvLinkEvent, unsigned long) {}
} // namespace

TEST_F(Startup, CallsBeforeStartAreRefused)
{
    // The camera exists, so the refusals below come from PvAPI not being started and not from an
    // unknown ID or address.
    addCamera(11, "10.1.0.11");
    tPvCameraInfoEx info;
    tPvIpSettings ip;
    tPvHandle h = nullptr;
    tPvUint32 u = 0;
    // Starts at 99 so that the 0 expected below must have been written by the call.
    unsigned long total = 99;
    EXPECT_EQ(0u, PvCameraListEx(&info, 1, &total, sizeof info));
    EXPECT_EQ(0u, total);
    EXPECT_EQ(ePvErrBadSequence, PvCameraInfoEx(11, &info, sizeof info));
    EXPECT_EQ(ePvErrBadSequence, PvCameraInfoByAddrEx(ipOf("10.1.0.11"), &info, &ip, sizeof info));
    EXPECT_EQ(ePvErrBadSequence, PvCameraIpSettingsGet(11, &ip));
    EXPECT_EQ(ePvErrBadSequence, PvCameraOpen(11, ePvAccessMaster, &h));
    EXPECT_EQ(ePvErrBadSequence, PvCameraOpenByAddr(ipOf("10.1.0.11"), ePvAccessMaster, &h));
    EXPECT_EQ(ePvErrBadSequence, PvLinkCallbackRegister(noLink, ePvLinkAdd, nullptr));
    EXPECT_EQ(ePvErrBadSequence, PvLinkCallbackUnRegister(noLink, ePvLinkAdd));
    // No open has succeeded, so the handle is made up. The expected answer is ePvErrBadSequence,
    // not ePvErrBadHandle: the started state is checked first.
    EXPECT_EQ(ePvErrBadSequence, PvAttrUint32Get(reinterpret_cast<tPvHandle>(0x1000), "Width", &u));
    EXPECT_EQ(nullptr, h);
}

TEST_F(Startup, VersionIs126)
{
    unsigned long major = 0, minor = 0;
    PvVersion(&major, &minor);
    EXPECT_EQ(1u, major);
    EXPECT_EQ(26u, minor);
}

TEST_F(Startup, ShutDownClosesOpenCamerasAndHandlesDie)
{
    addCamera(12, "10.1.0.12", "width=32 height=16 fast=1");
    startAndFind(12);
    tPvHandle h = openCapturing(12);
    FrameLog log;
    // Successful frames are queued again from the callback, so shut-down meets a camera that is
    // still streaming.
    log.requeue = true;
    FrameSet frames(2, 32 * 16);
    ASSERT_EQ(ePvErrSuccess, frames.queueAll(h, log));
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(h, "AcquisitionStart"));
    // Only two frames exist, so a third record proves that at least one went round again.
    ASSERT_TRUE(log.waitFor(3));

    PvUnInitialize();
    size_t after = log.count();
    // queued starts at 2 and grows by one per accepted re-queueing, while each callback adds one
    // record. Equal numbers mean that no accepted frame was lost or is still pending.
    EXPECT_EQ(size_t(log.queued.load()), after) << "every queued frame came back before PvUnInitialize returned";
    EXPECT_EQ(0, log.running());
    ASSERT_EQ(ePvErrSuccess, PvInitialize());
    tPvUint32 width = 0;
    // h was never closed by the test; the restart must not bring it back to life.
    EXPECT_EQ(ePvErrBadHandle, PvAttrUint32Get(h, "Width", &width)) << "handles of the last run are gone";
    ASSERT_TRUE(eventually([&] { return listed(12); }));
    tPvHandle again = nullptr;
    // Master access would be refused if the previous run still held control.
    EXPECT_EQ(ePvErrSuccess, PvCameraOpen(12, ePvAccessMaster, &again)) << "shut-down gave up control of the camera";
    EXPECT_EQ(after, log.count()) << "no callback after shut-down";
}
