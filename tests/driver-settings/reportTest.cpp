// The port report: the driver's own camera and every camera PvAPI sees.
#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

#include <asynDriver.h>
#include <asynPortDriver.h>
#include <epicsExit.h>

#include "PvApi.h"
#include "PvSim.h"
#include "cameraSide.h"
#include "korvane.h"
#include "korvaneTestAccess.h"

namespace {

// Checks the text the driver's port report prints, at several detail levels and in several
// connection states. A test first adds simulated cameras, then creates the driver through
// korvaneConfig, and last reads the report back from a temporary file to compare it with literal
// text. The cameras have to exist before the driver, because the driver looks for its camera while
// it is being configured. The port name is the same throughout, so the exit hooks run in TearDown
// must remove one test's driver before the next test creates its own.
class Report : public ::testing::Test {
protected:
    korvane *driver = nullptr;

    void TearDown() override { epicsExitCallAtExits(); }

    // An ASSERT in a void helper returns from the helper only, so a test goes on after a failure
    // here, although it is already marked as failed.
    void addCamera(unsigned long id, const char *ip, const std::string &options)
    {
        std::string error;
        ASSERT_EQ(0, pvsim::addCamera(id, ip, options.c_str(), &error)) << error;
    }

    // cameraId may be a unique ID or an IP address; the tests use both. The cast is needed because
    // findAsynPortDriver returns the base class, and it gives null if no such port was registered.
    // A driver that found no camera still passes this check, so tests that need a connection also
    // check PvHandle.
    void createDriver(const char *cameraId)
    {
        korvaneConfig("KVREP", cameraId, 0, 0, 0, 0, 0);
        driver = dynamic_cast<korvane *>(findAsynPortDriver("KVREP"));
        ASSERT_NE(nullptr, driver);
    }

    // Calls the driver's report directly, without asynManager's header. The text must be fetched
    // before fclose, since a tmpfile is deleted on closing. EXPECT with an explicit return stands
    // in for ASSERT, which cannot be used in a function that returns a value.
    std::string report(int details)
    {
        FILE *fp = tmpfile();
        EXPECT_NE(nullptr, fp);
        if (!fp) return "";
        driver->report(fp, details);
        std::string text = camside::fileText(fp);
        fclose(fp);
        return text;
    }

    static int occurrences(const std::string &text, const std::string &part)
    {
        int n = 0;
        // The search resumes one character after the last match, so overlapping matches count too:
        // "aa" is found twice in "aaa".
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
        return n;
    }
};

// These values come back in the expected report. The frame buffer size follows from them: 12 bits
// take two bytes per pixel, so 640 x 480 x 2 = 614400.
const char *cameraOptions =
    "model=GX1920 name=Bench serial=SN-0042 firmware=1.50.2 bits=12 width=640 "
    "height=480 tsfreq=1000000";

TEST_F(Report, ConnectedDriverInDetail)
{
    addCamera(424242, "127.0.7.42", cameraOptions);
    createDriver("424242");
    ASSERT_NE(nullptr, korvaneTestAccess::PvHandle(driver));
    char access[32];
    // The access flags are taken from the driver's own camera information and formatted in
    // hexadecimal, so the test does not depend on which flags the simulator grants.
    snprintf(access, sizeof(access), "%lx", korvaneTestAccess::PvCameraInfo(driver).PermittedAccess);
    std::string text = report(1);

    // The leading std::string makes the later + with the char array a string concatenation;
    // neighbouring literals are joined by the compiler before that.
    std::string expected = std::string("Korvane camera KVREP Unique ID=424242\n") +
                           "  PvAPI version:     1.26\n"
                           "  ID:                424242\n"
                           "  IP address:        127.0.7.42\n"
                           "  Serial number:     SN-0042\n"
                           "  Camera name:       Bench\n"
                           "  Model:             GX1920\n"
                           "  Firmware version:  1.50.2\n"
                           "  Access flags:      " + access + "\n"
                           "  Sensor type:       Mono\n"
                           "  Sensor bits:       12\n"
                           "  Sensor width:      640\n"
                           "  Sensor height:     480\n"
                           "  Frame buffer size: 614400\n"
                           "  Time stamp freq:   1000000\n"
                           "  maxPvAPIFrames:    2\n"
                           "  Frames received:   0 (delivered 0, dropped for want of an array 0, bad 0)\n"
                           "  Frames lost with the link: 0 (taken again on resume)\n"
                           "\n"
                           "List of all Korvane cameras found (total=1):\n";
    // This has to be an ASSERT: substr on the next line throws if the text is shorter than the
    // expected part, and equality here proves that it is long enough.
    ASSERT_EQ(expected, text.substr(0, expected.size())) << text;
    std::string rest = text.substr(expected.size());
    std::string block = "  ID:                424242\n"
                        "  Serial number:     SN-0042\n"
                        "  Camera name:       Bench\n"
                        "  Model:             GX1920\n"
                        "  Firmware version:  1.50.2\n";
    EXPECT_EQ(block, rest.substr(0, block.size())) << rest;
    // the listed cameras show no address, sensor or slot lines
    EXPECT_EQ(1, occurrences(text, "IP address:"));
    // One match means that only the driver's own block has the line; a second would come from the
    // list of cameras.
    EXPECT_EQ(1, occurrences(text, "Sensor type:"));
}

TEST_F(Report, ShortFormIsTheFirstLineOnly)
{
    addCamera(424242, "127.0.7.42", cameraOptions);
    createDriver("424242");
    // Zero and a negative level must both give the short form, so the driver cannot treat any
    // nonzero level as a request for detail.
    for (int details : {0, -1}) {
        SCOPED_TRACE(details);
        std::string text = report(details);
        EXPECT_EQ(0u, text.find("Korvane camera KVREP Unique ID=424242\n")) << text;
        EXPECT_EQ(std::string::npos, text.find("PvAPI version")) << text;
        EXPECT_EQ(std::string::npos, text.find("List of all Korvane cameras")) << text;
        // "List of all Korvane cameras" contains this text as well, so a count of one also rules
        // out the list heading.
        EXPECT_EQ(1, occurrences(text, "Korvane camera"));
    }
}

TEST_F(Report, AsynReportOfThePortEndsWithTheBaseReport)
{
    addCamera(424242, "127.0.7.42", cameraOptions);
    createDriver("424242");
    FILE *fp = tmpfile();
    ASSERT_NE(nullptr, fp);
    // Goes through asynManager instead of the report helper, to see the whole output for the port:
    // asynManager's header, then the driver's part, then the base class's part.
    pasynManager->report(fp, 1, "KVREP");
    std::string text = camside::fileText(fp);
    fclose(fp);
    EXPECT_EQ(0u, text.find("KVREP multiDevice:")) << text;
    EXPECT_NE(std::string::npos, text.find("\nKorvane camera KVREP Unique ID=424242\n")) << text;
    size_t list = text.find("List of all Korvane cameras found (total=1):\n");
    ASSERT_NE(std::string::npos, list) << text;
    // The search starts at the list heading, so the base report is only found if it comes after
    // the driver's own text.
    EXPECT_NE(std::string::npos, text.find("Port: KVREP", list)) << text;
}

TEST_F(Report, NeverConnectedDriverShowsZerosAndStillListsTheNetwork)
{
    addCamera(5001, "127.0.7.51", "model=M1 name=First serial=S1 firmware=F1");
    addCamera(5002, "127.0.7.52", "model=M2 name=Second serial=S2 firmware=F2");
    // an address where no camera answers: the unique ID is never learnt
    createDriver("127.0.7.99");
    // The driver object exists without a camera handle, and its report must still print a full
    // block with zeros and empty strings.
    ASSERT_EQ(nullptr, korvaneTestAccess::PvHandle(driver));
    std::string text = report(1);
    std::string expected = "Korvane camera KVREP Unique ID=0\n"
                           "  PvAPI version:     1.26\n"
                           "  ID:                0\n"
                           "  IP address:        \n"
                           "  Serial number:     \n"
                           "  Camera name:       \n"
                           "  Model:             \n"
                           "  Firmware version:  \n"
                           "  Access flags:      0\n"
                           "  Sensor type:       \n"
                           "  Sensor bits:       0\n"
                           "  Sensor width:      0\n"
                           "  Sensor height:     0\n"
                           "  Frame buffer size: 0\n"
                           "  Time stamp freq:   0\n"
                           "  maxPvAPIFrames:    2\n"
                           "  Frames received:   0 (delivered 0, dropped for want of an array 0, bad 0)\n"
                           "  Frames lost with the link: 0 (taken again on resume)\n"
                           "\n"
                           "List of all Korvane cameras found (total=2):\n";
    ASSERT_EQ(expected, text.substr(0, expected.size())) << text;
    EXPECT_EQ(1, occurrences(text, "  Camera name:       First\n")) << text;
    EXPECT_EQ(1, occurrences(text, "  Camera name:       Second\n")) << text;
    // The lines are matched as one piece, which shows that the serial number, name, model and
    // firmware belong to the same entry. The order of the two cameras in the list is left open.
    EXPECT_EQ(1, occurrences(text, "  Serial number:     S2\n  Camera name:       Second\n"
                                   "  Model:             M2\n  Firmware version:  F2\n"));
}

TEST_F(Report, DriverWithoutFrameSlotsReportsAZeroBufferSize)
{
    addCamera(5001, "127.0.7.51", "");
    // The last argument is the number of frame slots: 0 gives the default of 2 seen in the other
    // reports, while -1 gives none. createDriver passes 0, so it cannot be used here.
    korvaneConfig("KVREP", "5001", 0, 0, 0, 0, -1);
    driver = dynamic_cast<korvane *>(findAsynPortDriver("KVREP"));
    ASSERT_NE(nullptr, driver);
    // With no frame array there is no slot to take a buffer size from, so the report has to print
    // 0 without touching the array.
    ASSERT_EQ(nullptr, korvaneTestAccess::PvFrames(driver));
    std::string text = report(1);
    EXPECT_EQ(1, occurrences(text, "  Frame buffer size: 0\n  Time stamp freq:   0\n  maxPvAPIFrames:    0\n"))
        << text;
}

TEST_F(Report, PvApiNotStartedListsNothing)
{
    addCamera(5001, "127.0.7.51", "");
    // The failure must be set up before the driver is created, because creating it is what starts
    // PvAPI. The camera added above exists but must not be listed.
    pvsim::failInitialize(ePvErrResources);
    createDriver("5001");
    std::string text = report(1);
    EXPECT_NE(std::string::npos, text.find("List of all Korvane cameras found (total=0):\n")) << text;
    EXPECT_NE(std::string::npos, text.find("(total=0):\n\nPvAPI backend: "))
        << "an empty list stands apart from the backend line, as a list does:\n" << text;
    EXPECT_EQ(1, occurrences(text, "  ID:")) << text; // only the driver's own
}

TEST_F(Report, AtMostTwentyCamerasAreListed)
{
    for (unsigned long i = 0; i < 23; i++) {
        std::string ip = "127.0.8." + std::to_string(i + 1);
        addCamera(6000 + i, ip.c_str(), "");
    }
    createDriver("6000");
    std::string text = report(1);
    EXPECT_NE(std::string::npos, text.find("List of all Korvane cameras found (total=20):\n")) << text;
    // Cut off the driver's own block, which has an ID line and an access line of its own and would
    // raise both counts to 21.
    std::string list = text.substr(text.find("List of all"));
    EXPECT_EQ(20, occurrences(list, "  ID:")) << list;
    EXPECT_EQ(20, occurrences(list, "  Access flags:"));
}

TEST_F(Report, UniqueIdAboveInt32MaxIsSignedOnTheFirstLineOnly)
{
    // 3000000000 does not fit a signed 32-bit integer; read as one it is 3000000000 - 4294967296 =
    // -1294967296, the value expected on the first line.
    addCamera(3000000000UL, "127.0.7.30", "name=Big");
    createDriver("127.0.7.30");
    ASSERT_NE(nullptr, korvaneTestAccess::PvHandle(driver));
    std::string text = report(1);
    EXPECT_EQ(0u, text.find("Korvane camera KVREP Unique ID=-1294967296\n")) << text;
    EXPECT_EQ(0u, report(0).find("Korvane camera KVREP Unique ID=-1294967296\n"));
    // the driver's ID line and the list both print it unsigned
    EXPECT_EQ(2, occurrences(text, "  ID:                3000000000\n")) << text;
}

} // namespace
