// detectorShow: the start-up summary of a port, from its parameters and connection.
#include <string>

#include <gtest/gtest.h>

#include <asynDriver.h>

#include "detectorShow.h"
#include "pluginFixture.h"

namespace {

// The port's connection as its driver marks it.
void markConnected(const char *port, bool connected)
{
    // asyn refuses to mark a port connected twice, or disconnected twice, so calls for one port
    // have to alternate. No device is involved; only the state that asyn keeps changes.
    asynUser *user = pasynManager->createAsynUser(nullptr, nullptr);
    ASSERT_EQ(pasynManager->connectDevice(user, port, 0), asynSuccess);
    EXPECT_EQ(connected ? pasynManager->exceptionConnect(user) : pasynManager->exceptionDisconnect(user),
              asynSuccess);
    pasynManager->freeAsynUser(user);
}

void setText(TestArrayDriver *port, const char *drvInfo, const char *value)
{
    int index;
    // Stops before the unset index could be used. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    ASSERT_EQ(port->findParam(drvInfo, &index), asynSuccess) << drvInfo;
    port->setStringParam(index, value);
}

TEST(DetectorShow, SummarisesCameraSensorAndImages)
{
    TestArrayDriver port("SHOW1");
    setText(&port, "MANUFACTURER", "Korvane");
    setText(&port, "MODEL", "KV-1380C");
    setText(&port, "SERIAL_NUMBER", "SIM77");
    setText(&port, "FIRMWARE_VERSION", "1.2.3");
    // Sensor and image sizes differ, so a summary that mixed up the two pairs would fail the exact
    // comparison.
    port.setInt("MAX_SIZE_X", 1360);
    port.setInt("MAX_SIZE_Y", 1024);
    port.setInt("SIZE_X", 680);
    port.setInt("SIZE_Y", 512);
    port.setInt("COLOR_MODE", NDColorModeBayer);
    port.setInt("DATA_TYPE", NDUInt16);
    markConnected("SHOW1", true);
    EXPECT_EQ(kplugins::detectorShowCommand("SHOW1"),
              "SHOW1: Korvane KV-1380C, serial SIM77, firmware 1.2.3, connected\n"
              "SHOW1: sensor 1360 x 1024; images 680 x 512, Bayer UInt16\n");

    // Gone: says so; values never set and out of range show as unknown.
    markConnected("SHOW1", false);
    // An empty string stands for a model never set. 99 lies above the colour modes and -1 below
    // the data types, so each must print as a question mark.
    setText(&port, "MODEL", "");
    port.setInt("COLOR_MODE", 99);
    port.setInt("DATA_TYPE", -1);
    std::string text = kplugins::detectorShowCommand("SHOW1");
    EXPECT_NE(text.find("SHOW1: Korvane ?, serial SIM77, firmware 1.2.3, not connected\n"), std::string::npos) << text;
    EXPECT_NE(text.find("images 680 x 512, ? ?\n"), std::string::npos) << text;
}

TEST(DetectorShow, RefusesWhatIsNotAnAreaDetectorPort)
{
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile.
    for (const char *name : {"NOSUCH", "", static_cast<const char *>(nullptr)}) {
        std::string text = kplugins::detectorShowCommand(name);
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(text.rfind("detectorShow: no areaDetector port ", 0), 0u) << text;
        EXPECT_EQ(text.back(), '\n');
    }
}

} // namespace
