// A driver connected to one simulated camera, written through its port as
// EPICS records write, with the parameter library and trace output at hand.
#pragma once

#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

#include <asynDriver.h>
#include <asynPortDriver.h>
#include <epicsExit.h>
#include <khostPort.h>

#include "PvApi.h"
#include "PvSim.h"
#include "cameraSide.h"
#include "korvane.h"
#include "korvaneTestAccess.h"

// Connects a driver to one simulated camera and gives tests access to both ends: writes go in
// through the port, while attributes and the call log are read directly from the camera side. A
// test calls startDriver first, or adds the camera and calls korvaneConfig itself when something
// must be set before the connection, and then has to set driver for the parameter and trace
// helpers. Trace capture is a pair of calls that share traceFile and savedMask, and TearDown ends
// a capture still open before the driver goes away.
class SettingsFixture : public ::testing::Test {
protected:
    static constexpr unsigned long cameraId = 424242;
    static constexpr const char *port = "KVSET";
    korvane *driver = nullptr;

    // options: as for pvsim::addCamera, after the default of three sync outputs
    void startDriver(const char *options = "")
    {
        std::string error;
        // The defaults come first so that a test can name the same option again, as with
        // "syncouts=2".
        std::string all = std::string("syncouts=3 ") + options;
        ASSERT_EQ(0, pvsim::addCamera(cameraId, "127.0.7.42", all.c_str(), &error)) << error;
        korvaneConfig(port, "424242", 0, 0, 0, 0, 0);
        driver = dynamic_cast<korvane *>(findAsynPortDriver(port));
        ASSERT_NE(nullptr, driver);
        ASSERT_NE(nullptr, korvaneTestAccess::PvHandle(driver)) << "camera did not connect";
        // Connecting makes camera calls of its own; dropping them leaves only what the test causes
        // in calls().
        camside::clearCalls(cameraId);
    }

    void TearDown() override
    {
        // Must come before the exit hooks: stopTrace uses the driver's asynUser, which is gone
        // once the driver is deleted.
        stopTrace();
        // the exit hooks delete the driver, as at IOC exit
        epicsExitCallAtExits();
    }

    // Returns the status without checking it, so that tests can expect a refusal; the message
    // stays in lastMessage.
    asynStatus writeInt(const char *drvInfo, epicsInt32 value)
    {
        std::string message;
        asynStatus status = khost::portWriteInt32(port, drvInfo, value, &message);
        lastMessage = message;
        return status;
    }

    asynStatus writeFloat(const char *drvInfo, epicsFloat64 value)
    {
        std::string message;
        asynStatus status = khost::portWriteFloat64(port, drvInfo, value, &message);
        lastMessage = message;
        return status;
    }

    int param(const char *drvInfo)
    {
        int index = -1;
        // A misspelt name fails the test here and yields -1, which is no valid index.
        if (driver->findParam(drvInfo, &index) != asynSuccess) {
            ADD_FAILURE() << "no parameter " << drvInfo;
            return -1;
        }
        return index;
    }

    epicsInt32 intParam(const char *drvInfo)
    {
        epicsInt32 value = -999999;
        int index = param(drvInfo);
        driver->lock();
        // EXPECT lets the function go on after a failure, so unlock is still reached.
        EXPECT_EQ(asynSuccess, driver->getIntegerParam(index, &value)) << drvInfo;
        driver->unlock();
        return value;
    }

    double doubleParam(const char *drvInfo)
    {
        epicsFloat64 value = -999999.0;
        int index = param(drvInfo);
        driver->lock();
        EXPECT_EQ(asynSuccess, driver->getDoubleParam(index, &value)) << drvInfo;
        driver->unlock();
        return value;
    }

    std::string stringParam(const char *drvInfo)
    {
        char value[256] = "";
        int index = param(drvInfo);
        driver->lock();
        EXPECT_EQ(asynSuccess, driver->getStringParam(index, sizeof(value), value)) << drvInfo;
        driver->unlock();
        return value;
    }

    // Stores a parameter directly, as a value left from earlier writes.
    void presetInt(const char *drvInfo, epicsInt32 value)
    {
        // Bypasses the driver's write method, so the camera is not touched and only a later read
        // can replace the value.
        int index = param(drvInfo);
        driver->lock();
        driver->setIntegerParam(index, value);
        driver->unlock();
    }

    std::string cam(const char *name) { return camside::attribute(cameraId, name); }
    void camSet(const char *name, const std::string &value) { camside::setAttribute(cameraId, name, value); }
    std::vector<std::string> calls() { return camside::calls(cameraId); }
    void clearCalls() { camside::clearCalls(cameraId); }

    // Trace output of the port at mask, into a temporary file.
    void startTrace(int mask)
    {
        asynUser *self = driver->pasynUserSelf;
        traceFile = tmpfile();
        ASSERT_NE(nullptr, traceFile);
        // The old mask is saved before it is changed. A second startTrace needs a stopTrace in
        // between, or the saved mask would be the test's own and the first file would be lost.
        savedMask = pasynTrace->getTraceMask(self);
        pasynTrace->setTraceFile(self, traceFile);
        pasynTrace->setTraceMask(self, mask);
    }

    std::string traceText()
    {
        return traceFile ? camside::fileText(traceFile) : "";
    }

    void stopTrace()
    {
        // Makes the call harmless when no trace is running or the driver was not created, as
        // TearDown calls it regardless.
        if (!traceFile || !driver) return;
        asynUser *self = driver->pasynUserSelf;
        pasynTrace->setTraceMask(self, savedMask);
        // Detach the file before closing it, so that the port cannot write to a closed stream.
        pasynTrace->setTraceFile(self, nullptr);
        fclose(traceFile);
        traceFile = nullptr;
    }

    std::string lastMessage;

private:
    FILE *traceFile = nullptr;
    int savedMask = ASYN_TRACE_ERROR;
};
