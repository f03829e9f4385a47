// A connection attempt that fails after the camera was opened closes it
// again, so that another driver or host can take it, and says why.
#include <string>

#include <gtest/gtest.h>

#include <asynPortDriver.h>
#include <epicsExit.h>
#include <khostPort.h>

#include "PvSim.h"
#include "connectTestSupport.h"

using namespace kvtest;

namespace {

struct FailedConnectCase {
    const char *name;
    const char *options; // what the camera lacks
    const char *failCall; // an injected failure, or null
    int failCount;
    const char *why; // the reason the closing message gives
};

void PrintTo(const FailedConnectCase &c, std::ostream *os) { *os << c.name; }

class FailedConnect : public ::testing::TestWithParam<FailedConnectCase> {};

TEST_P(FailedConnect, ReleasesTheCameraAndNamesTheCause)
{
    const FailedConnectCase &c = GetParam();
    addCamera(7400, "127.0.74.1", (std::string("width=64 height=48 bits=8 ") + c.options).c_str());
    std::string error;
    if (c.failCall) {
        ASSERT_EQ(0, pvsim::failCall(7400, c.failCall, ePvErrResources, c.failCount, &error)) << error;
    }
    StdoutCapture out;
    korvane *d = configure("KVFC", "7400");
    ASSERT_NE(nullptr, d);
    std::string expected = std::string("korvane:connectCamera: camera 7400 not connected") + c.why +
                           "; closing it so that another driver or host can take it\n";
    EXPECT_EQ(1, countOf(out.text(), expected)) << out.text();
    EXPECT_EQ(1, countOf(out.text(), "korvane:korvane: cannot connect to camera 7400, manually connect"));
    EXPECT_FALSE(isOpen(d));
    EXPECT_FALSE(connected("KVFC"));
    EXPECT_EQ(0, slotsWithArray(d));
    EXPECT_EQ(0, poolBuffersInUse(d));
    EXPECT_EQ(std::string::npos, pvsim::listCameras().find(" open")) << pvsim::listCameras();

    // Another host can take control now, and let go again.
    tPvHandle other = nullptr;
    ASSERT_EQ(ePvErrSuccess, PvCameraOpen(7400, ePvAccessMaster, &other));
    EXPECT_EQ(ePvErrSuccess, PvCameraClose(other));

    // A camera that lacks what the driver needs fails every attempt the same
    // way and is left free each time; after a passing failure it connects.
    bool lacks = std::string(c.options).find("missing=") != std::string::npos;
    EXPECT_EQ(lacks, khost::portConnect("KVFC") != asynSuccess);
    EXPECT_EQ(!lacks, isOpen(d));
    epicsExitCallAtExits();
}

INSTANTIATE_TEST_SUITE_P(
    Connect, FailedConnect,
    ::testing::Values(
        FailedConnectCase{"MissingGain", "missing=GainValue", nullptr, 0, ": it lacks GainValue"},
        FailedConnectCase{"MissingSensorFact", "missing=SensorBits", nullptr, 0, ": it lacks SensorBits"},
        FailedConnectCase{"MissingSeveral", "missing=FrameRate,TotalBytesPerFrame", nullptr, 0,
                          ": it lacks TotalBytesPerFrame, FrameRate"},
        // Refused by the readback and again when asked why; a third read (the
        // next attempt) is the camera's own again.
        FailedConnectCase{"RefusedRead", "", "PvAttrUint32Get:GainValue", 2,
                          ": reading GainValue (status 10) failed"},
        // Nothing is unreadable: the step's own message above says why.
        FailedConnectCase{"CaptureStart", "", "PvCaptureStart", 1, ""}),
    [](const ::testing::TestParamInfo<FailedConnectCase> &info) { return std::string(info.param.name); });

} // namespace
