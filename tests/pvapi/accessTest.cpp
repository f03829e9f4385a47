// Control access: master and monitor opens, a busy camera, handles after close.
#include "pvapiTestSupport.h"

using namespace pvtest;

// Exercises who may control a camera and what a handle is worth afterwards. The tests add a
// simulated camera under its own id and address, wait until the API lists it, and then open it by
// id or by address. Control belongs to one master handle at a time, and closing that handle or
// losing the camera frees it.
class Access : public PvApiTest {};

TEST_F(Access, OneMasterAtATimeAndMonitorsBeside)
{
    addCamera(61, "10.6.0.61");
    startAndFind(61);
    tPvHandle master = openMaster(61);
    tPvHandle second = nullptr, monitor = nullptr;
    EXPECT_EQ(ePvErrAccessDenied, PvCameraOpen(61, ePvAccessMaster, &second));
    // A refused open must leave the caller's handle untouched.
    EXPECT_EQ(nullptr, second);
    // Opening by address has to meet the same exclusion as opening by id, otherwise it would be a
    // way around the master.
    EXPECT_EQ(ePvErrAccessDenied, PvCameraOpenByAddr(ipOf("10.6.0.61"), ePvAccessMaster, &second));

    tPvCameraInfoEx info;
    ASSERT_EQ(ePvErrSuccess, PvCameraInfoEx(61, &info, sizeof info));
    // PermittedAccess tells what a new open could get now, so the master bit is missing even for
    // the process that holds the master handle.
    EXPECT_EQ(unsigned(ePvAccessMonitor), info.PermittedAccess) << "master taken by this host";

    ASSERT_EQ(ePvErrSuccess, PvCameraOpen(61, ePvAccessMonitor, &monitor));
    tPvUint32 width = 0;
    // A monitor may read attributes; the write, the command and the capture start that follow are
    // refused.
    EXPECT_EQ(ePvErrSuccess, PvAttrUint32Get(monitor, "Width", &width));
    EXPECT_EQ(ePvErrAccessDenied, PvAttrUint32Set(monitor, "Width", 16)) << "a monitor cannot change the camera";
    EXPECT_EQ(ePvErrAccessDenied, PvCommandRun(monitor, "AcquisitionStart"));
    EXPECT_EQ(ePvErrAccessDenied, PvCaptureStart(monitor));

    EXPECT_EQ(ePvErrSuccess, PvCameraClose(master));
    ASSERT_EQ(ePvErrSuccess, PvCameraInfoEx(61, &info, sizeof info));
    // The monitor handle is still open here, so both bits coming back shows that a monitor does
    // not hold up control.
    EXPECT_EQ(unsigned(ePvAccessMaster | ePvAccessMonitor), info.PermittedAccess);
    EXPECT_EQ(ePvErrSuccess, PvCameraOpenByAddr(ipOf("10.6.0.61"), ePvAccessMaster, &second))
        << "closing gave control back";
    EXPECT_EQ(ePvErrSuccess, PvCameraClose(monitor));
    EXPECT_EQ(ePvErrSuccess, PvCameraClose(second));
}

TEST_F(Access, OpenRefusals)
{
    addCamera(62, "10.6.0.62");
    startAndFind(62);
    tPvHandle h = nullptr;
    // Neither this id nor the address below was added, so both lookups must fail as not found and
    // not as denied.
    EXPECT_EQ(ePvErrNotFound, PvCameraOpen(999, ePvAccessMaster, &h));
    EXPECT_EQ(ePvErrNotFound, PvCameraOpenByAddr(ipOf("10.6.0.99"), ePvAccessMaster, &h));
    EXPECT_EQ(ePvErrBadParameter, PvCameraOpen(62, ePvAccessMaster, nullptr));
    // The value 1 is neither the monitor nor the master flag, so it must be refused although the
    // camera exists and is free.
    EXPECT_EQ(ePvErrBadParameter, PvCameraOpen(62, static_cast<tPvAccessFlags>(1), &h));
    EXPECT_EQ(nullptr, h);
}

// busy=K: the first K reads of the record show no master bit, and opening
// as master is refused until then.
TEST_F(Access, BusyCameraGrantsControlAfterKReads)
{
    // Each option is paired with the number of reads that must still come back without the master
    // bit.
    struct Case {
        const char *option;
        int readsWithoutMaster; // -1: never grants
    } cases[] = {{"busy=0", 0}, {"busy=1", 1}, {"busy=3", 3}, {"busy=-1", -1}};
    // Every case gets its own id and address, 70 to 73, so the read count of one camera cannot
    // carry over to the next.
    unsigned long id = 70;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        std::string ip = "10.7.0." + std::to_string(id);
        addCamera(id, ip.c_str(), c.option);
        // Paired with PvUnInitialize at the end of the loop body, so each case meets its camera in
        // a newly started API.
        ASSERT_EQ(ePvErrSuccess, PvInitialize());
        ASSERT_TRUE(eventually([&] { return listed(id); }));
        // Twelve reads stand for "never"; that is well beyond the 3 of the longest case that does
        // grant control.
        int limit = c.readsWithoutMaster < 0 ? 12 : c.readsWithoutMaster;
        tPvCameraInfoEx info;
        for (int read = 0; read < limit; read++) {
            // The listing looks without counting.
            tPvCameraInfoEx list[8];
            unsigned long total;
            PvCameraListEx(list, 8, &total, sizeof(tPvCameraInfoEx));
            tPvHandle h = nullptr;
            // A refused open must not count as a read either. With busy=1 a counted open would use
            // up the single refusal, and the read below would already show the master bit.
            EXPECT_EQ(ePvErrAccessDenied, PvCameraOpen(id, ePvAccessMaster, &h)) << "before read " << read + 1;
            // Alternates between the two ways to read the record, starting with the address, to
            // show that both feed the same count. With busy=3 the order is address, id, address.
            ASSERT_EQ(ePvErrSuccess, read % 2 ? PvCameraInfoEx(id, &info, sizeof info)
                                              : PvCameraInfoByAddrEx(ipOf(ip.c_str()), &info, nullptr, sizeof info));
            EXPECT_EQ(0u, info.PermittedAccess & ePvAccessMaster) << "read " << read + 1;
        }
        // This is read K + 1, the first that may show the master bit; for busy=-1 it must still be
        // absent.
        ASSERT_EQ(ePvErrSuccess, PvCameraInfoEx(id, &info, sizeof info));
        tPvHandle h = nullptr;
        if (c.readsWithoutMaster < 0) {
            EXPECT_EQ(0u, info.PermittedAccess & ePvAccessMaster);
            EXPECT_EQ(ePvErrAccessDenied, PvCameraOpen(id, ePvAccessMaster, &h));
        } else {
            EXPECT_EQ(unsigned(ePvAccessMaster), info.PermittedAccess & ePvAccessMaster);
            EXPECT_EQ(ePvErrSuccess, PvCameraOpen(id, ePvAccessMaster, &h));
        }
        PvUnInitialize();
        id++;
    }
}

// Goes through the calls that take a handle, after a close, and expects the same answer from each.
TEST_F(Access, ClosedHandleIsInvalidEverywhere)
{
    addCamera(63, "10.6.0.63");
    startAndFind(63);
    tPvHandle h = openCapturing(63);
    ASSERT_EQ(ePvErrSuccess, PvCameraClose(h));

    // The buffer and the other arguments are valid, so the handle is the one thing a call can
    // object to and ePvErrBadHandle is not masked by a parameter error.
    std::vector<uint8_t> buf(16);
    tPvFrame f{};
    f.ImageBuffer = buf.data();
    f.ImageBufferSize = buf.size();
    tPvUint32 u;
    tPvFloat32 fl;
    char text[20];
    EXPECT_EQ(ePvErrBadHandle, PvCameraClose(h));
    EXPECT_EQ(ePvErrBadHandle, PvCaptureAdjustPacketSize(h, 1500));
    EXPECT_EQ(ePvErrBadHandle, PvCaptureStart(h));
    EXPECT_EQ(ePvErrBadHandle, PvCaptureEnd(h));
    EXPECT_EQ(ePvErrBadHandle, PvCaptureQueueFrame(h, &f, nullptr));
    EXPECT_EQ(ePvErrBadHandle, PvCaptureQueueClear(h));
    EXPECT_EQ(ePvErrBadHandle, PvAttrUint32Get(h, "Width", &u));
    EXPECT_EQ(ePvErrBadHandle, PvAttrUint32Set(h, "Width", 8));
    EXPECT_EQ(ePvErrBadHandle, PvAttrFloat32Get(h, "FrameRate", &fl));
    EXPECT_EQ(ePvErrBadHandle, PvAttrFloat32Set(h, "FrameRate", 5));
    EXPECT_EQ(ePvErrBadHandle, PvAttrEnumGet(h, "PixelFormat", text, sizeof text, nullptr));
    EXPECT_EQ(ePvErrBadHandle, PvAttrEnumSet(h, "PixelFormat", "Mono8"));
    EXPECT_EQ(ePvErrBadHandle, PvAttrStringGet(h, "DeviceIPAddress", text, sizeof text, nullptr));
    EXPECT_EQ(ePvErrBadHandle, PvCommandRun(h, "AcquisitionStart"));
    // A null handle gets the same answer as a closed one.
    EXPECT_EQ(ePvErrBadHandle, PvAttrUint32Get(nullptr, "Width", &u));
}

// A handle whose camera has gone stays a valid handle: calls that need the camera answer
// ePvErrUnplugged, not ePvErrBadHandle, until the handle is closed.
TEST_F(Access, GoneCameraAnswersUnpluggedButCanBeReleased)
{
    addCamera(64, "10.6.0.64");
    startAndFind(64);
    tPvHandle h = openCapturing(64);
    std::string error;
    ASSERT_EQ(0, pvsim::unplugCamera(64, &error)) << error;

    std::vector<uint8_t> buf(64 * 64);
    tPvFrame f{};
    f.ImageBuffer = buf.data();
    f.ImageBufferSize = buf.size();
    tPvUint32 u;
    char text[20];
    EXPECT_EQ(ePvErrUnplugged, PvAttrUint32Get(h, "Width", &u));
    EXPECT_EQ(ePvErrUnplugged, PvAttrUint32Set(h, "Width", 8));
    EXPECT_EQ(ePvErrUnplugged, PvAttrEnumGet(h, "PixelFormat", text, sizeof text, nullptr));
    EXPECT_EQ(ePvErrUnplugged, PvCommandRun(h, "AcquisitionStart"));
    EXPECT_EQ(ePvErrUnplugged, PvCaptureQueueFrame(h, &f, nullptr));
    EXPECT_EQ(ePvErrUnplugged, PvCaptureAdjustPacketSize(h, 1500));
    // What a driver does on a camera-removed event still works.
    EXPECT_EQ(ePvErrSuccess, PvCaptureQueueClear(h));
    // The release order is clear the queue, end the capture, close the handle, and each step must
    // succeed without the camera.
    EXPECT_EQ(ePvErrSuccess, PvCaptureEnd(h));
    EXPECT_EQ(ePvErrSuccess, PvCameraClose(h));

    ASSERT_EQ(0, pvsim::plugCamera(64, &error)) << error;
    // Discovery takes time after plugging in, so opening without this wait could fail as not
    // found.
    ASSERT_TRUE(eventually([] { return listed(64); }));
    tPvHandle again = openMaster(64);
    EXPECT_NE(nullptr, again) << "the camera came back free";
}

// A handle belongs to the session it was opened in, not to the camera's id, so the return of the
// same camera must not bring it back to life.
TEST_F(Access, ReplugDoesNotReviveAnOldHandle)
{
    addCamera(65, "10.6.0.65");
    startAndFind(65);
    tPvHandle h = openMaster(65);
    std::string error;
    ASSERT_EQ(0, pvsim::unplugCamera(65, &error));
    ASSERT_EQ(0, pvsim::plugCamera(65, &error));
    ASSERT_TRUE(eventually([] { return listed(65); }));
    tPvUint32 u;
    EXPECT_EQ(ePvErrUnplugged, PvAttrUint32Get(h, "Width", &u));
    // The old handle has not been closed yet; a new master open works all the same, because the
    // dead session no longer holds control.
    tPvHandle fresh = openMaster(65);
    EXPECT_EQ(ePvErrSuccess, PvAttrUint32Get(fresh, "Width", &u));
    EXPECT_EQ(ePvErrSuccess, PvCameraClose(h)) << "closing the dead handle leaves the new session alone";
    // Repeated after closing the old handle, since a close that looked up the camera by id would
    // have ended this session.
    EXPECT_EQ(ePvErrSuccess, PvAttrUint32Get(fresh, "Width", &u));
}
