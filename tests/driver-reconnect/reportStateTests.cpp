// The report at every level for a driver in every state: it reads only what
// exists (no slot array, no camera, no PvAPI, an image replaced meanwhile).
#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <asynPortDriver.h>
#include <epicsExit.h>
#include <khostPort.h>

#include "PvSim.h"
#include "cameraSide.h"
#include "connectTestSupport.h"
#include "slotAllocationFailure.h"

using namespace kvtest;

namespace {

// Brings a driver into one of seven states and checks what its report prints at each detail level.
// The parameterized test gets its driver from driverIn, captures each report through a temporary
// file with reportText, and compares the text with the buffer line its case expects. A second test
// takes reports while a streaming camera keeps replacing the image being printed. Both tests
// finish by running the EPICS exit handlers, and the cases of the first one reuse a single port
// name one after another.
enum class State { NeverConnected, NegativeSlots, SlotAllocationFailed, Connected, Unplugged,
                   FailedConnect, PvApiNotStarted };

struct StateCase {
    const char *name;
    State state;
    const char *bufferLine; // the frame buffer line at levels above 0
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the struct's raw bytes.
void PrintTo(const StateCase &c, std::ostream *os) { *os << c.name; }

std::string reportText(korvane *d, int details)
{
    FILE *fp = tmpfile();
    EXPECT_NE(nullptr, fp);
    // EXPECT does not leave the function, so this check keeps a null file from reaching report(),
    // where it would select standard output, and fclose().
    if (!fp)
        return "";
    d->report(fp, details);
    // Read before fclose, because a tmpfile() is deleted when it is closed.
    std::string text = camside::fileText(fp);
    fclose(fp);
    return text;
}

// The checks in here are EXPECTs because ASSERT needs a void function; a state that was not
// reached is recorded as a failure, but the driver is still returned.
korvane *driverIn(State state)
{
    const char *port = "KVRS";
    std::string error;
    switch (state) {
    case State::NeverConnected:
        return configure(port, "127.0.75.99"); // no camera answers there
    case State::NegativeSlots:
        addCamera(7500, "127.0.75.1", "width=64 height=48");
        return configure(port, "7500", 0, 0, -3);
    case State::SlotAllocationFailed:
        addCamera(7500, "127.0.75.1", "width=64 height=48");
        return configure(port, "7500", 0, 0, kFailingSlotCount);
    case State::Connected:
        addCamera(7500, "127.0.75.1", "width=64 height=48");
        return configure(port, "7500");
    case State::Unplugged: {
        addCamera(7500, "127.0.75.1", "width=64 height=48");
        korvane *d = configure(port, "7500");
        // The connection has to stand before the camera is pulled, and the wait after it lasts
        // until the driver has closed the camera. Without either, the report could describe a
        // driver that is still connecting or still open.
        EXPECT_TRUE(connected(port));
        EXPECT_EQ(0, pvsim::unplugCamera(7500, &error)) << error;
        EXPECT_TRUE(waitFor([d] { return !isOpen(d); }));
        return d;
    }
    case State::FailedConnect:
        // Leaving out GainValue makes this connection fail, yet the case expects a frame buffer
        // size of 6144, the same as when connected: twice the 64 * 48 = 3072 pixels.
        addCamera(7500, "127.0.75.1", "width=64 height=48 missing=GainValue");
        return configure(port, "7500");
    case State::PvApiNotStarted:
        addCamera(7500, "127.0.75.1", "width=64 height=48");
        // Has to be armed before configure, which creates the driver that meets the failure.
        pvsim::failInitialize(ePvErrResources);
        return configure(port, "7500");
    }
    return nullptr;
}

class ReportInState : public ::testing::TestWithParam<StateCase> {};

TEST_P(ReportInState, EveryLevelPrintsWhatExists)
{
    const StateCase &c = GetParam();
    korvane *d = driverIn(c.state);
    ASSERT_NE(nullptr, d);
    // Covers both sides of the threshold: -1 and 0 must leave the buffer line out, 1 and above
    // must show it, and 1000 lies far beyond the levels used elsewhere here.
    for (int details : {-1, 0, 1, 2, 5, 10, 1000}) {
        SCOPED_TRACE(details);
        std::string text = reportText(d, details);
        // Position 0 means the report has to begin with this line, not merely contain it.
        EXPECT_EQ(0u, text.find("Korvane camera KVRS Unique ID=")) << text;
        EXPECT_NE(std::string::npos, text.find("Port: KVRS")) << text;
        if (details > 0)
            EXPECT_NE(std::string::npos, text.find(c.bufferLine)) << text;
        else
            EXPECT_EQ(std::string::npos, text.find("Frame buffer size")) << text;
    }
    {
        // No file given: standard output, as the base report does.
        StdoutCapture out;
        d->report(nullptr, 1);
        // stdio may still hold the report in its buffer, so it is flushed before the capture is
        // read.
        fflush(stdout);
        EXPECT_NE(std::string::npos, out.text().find(c.bufferLine)) << out.text();
    }
    // Runs the exit handlers now, before the next case configures port KVRS again in the same
    // process.
    epicsExitCallAtExits();
}

INSTANTIATE_TEST_SUITE_P(
    Report, ReportInState,
    ::testing::Values(StateCase{"NeverConnected", State::NeverConnected, "  Frame buffer size: 0\n"},
                      StateCase{"NegativeSlots", State::NegativeSlots, "  Frame buffer size: 0\n"},
                      StateCase{"SlotAllocationFailed", State::SlotAllocationFailed, "  Frame buffer size: 0\n"},
                      StateCase{"Connected", State::Connected, "  Frame buffer size: 6144\n"},
                      // the slots keep their size when their arrays go back
                      StateCase{"Unplugged", State::Unplugged, "  Frame buffer size: 6144\n"},
                      StateCase{"FailedConnect", State::FailedConnect, "  Frame buffer size: 6144\n"},
                      StateCase{"PvApiNotStarted", State::PvApiNotStarted, "  Frame buffer size: 0\n"}),
    [](const ::testing::TestParamInfo<StateCase> &info) { return std::string(info.param.name); });

// The deepest level prints the port's last image while frames replace it.
TEST(ReportWhileStreaming, LastImageIsHeldWhilePrinted)
{
    addCamera(7501, "127.0.75.2", "width=64 height=48 fast=1");
    korvane *d = configure("KVRT", "7501", 0, 0, 2);
    ASSERT_NE(nullptr, d);
    ASSERT_TRUE(connected("KVRT"));
    ASSERT_EQ(asynSuccess, khost::portWriteInt32("KVRT", "IMAGE_MODE", 2));
    ASSERT_EQ(asynSuccess, khost::portWriteInt32("KVRT", "ACQUIRE", 1));
    // n starts at 0, so a failed read counts as no images and the waits simply go on.
    auto arrays = [] {
        epicsInt32 n = 0;
        khost::portReadInt32("KVRT", "ARRAY_COUNTER", &n);
        return n;
    };
    // The report below must find pArrays[0], so one image has to exist before the first report.
    ASSERT_TRUE(waitFor([&] { return arrays() >= 1; }));
    int start = arrays();
    // Reports until a few dozen images have replaced the last one meanwhile.
    int reports = 0;
    // Ends after 50 further images, for example at 53 when start is 3. The limit on reports ends
    // the loop if the stream stalls, and the check after it then fails.
    while (arrays() < start + 50 && reports < 100000) {
        std::string text = reportText(d, 5);
        ASSERT_NE(std::string::npos, text.find("pArrays[0]: NDArray")) << text;
        reports++;
    }
    EXPECT_GE(arrays(), start + 50);
    ASSERT_EQ(asynSuccess, khost::portWriteInt32("KVRT", "ACQUIRE", 0));
    epicsExitCallAtExits();
}

} // namespace
