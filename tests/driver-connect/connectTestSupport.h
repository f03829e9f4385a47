// Shared helpers of the connection and hot-plug tests.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <asynDriver.h>
#include <ellLib.h>

#include "PvApi.h"
#include "korvane.h"
#include "korvaneTestAccess.h"

// The driver's process-wide state (korvane.cpp).
extern int PvApiInitialized;
extern ELLLIST *cameraList;

namespace kvtest {

// Collects everything written to standard output (console messages and,
// by default, asyn traces) while it lives.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    // Everything captured so far.
    std::string text() const;

private:
    int savedFd_;
    FILE *file_;
};

int countOf(const std::string &text, const std::string &needle);

// Polls until pred holds; false after the (generous) timeout.
bool waitFor(const std::function<bool()> &pred,
             std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Adds a simulated camera; fails the test on error.
void addCamera(unsigned long uniqueId, const char *ip, const char *options = "");

// The driver behind the port (null when none).
korvane *findDriver(const char *port);

// korvaneConfig, then the driver behind the port (null when none).
korvane *configure(const char *port, const char *cameraId, int maxBuffers = 0,
                   size_t maxMemory = 0, int maxPvAPIFrames = 0);

// A driver whose first connection attempt failed at the camera lookup, with
// the camera present: tests then make their own attempts with traces on.
korvane *configureUnconnected(const char *port, unsigned long uniqueId,
                              int maxBuffers = 0, size_t maxMemory = 0,
                              int maxPvAPIFrames = 0);

// The private operations, with the driver lock held as their callers hold it.
asynStatus connectCamera(korvane *d);
asynStatus disconnectCamera(korvane *d);

bool isOpen(korvane *d);
int slotsWithArray(korvane *d);
// Whether asyn counts the port as connected.
bool connected(const char *port);
// Arrays of the driver's pool held by anyone.
int poolBuffersInUse(korvane *d);

void enableFlowTrace(korvane *d);

// The port seen disconnected, or connected again, within the limit; the
// failure says which did not happen.
::testing::AssertionResult linkLost(const char *port,
                                    std::chrono::milliseconds limit = std::chrono::seconds(60));
::testing::AssertionResult reconnected(const char *port,
                                       std::chrono::milliseconds limit = std::chrono::seconds(60));

// A port's parameters read and written through asyn, as records reach them;
// a refused write or read fails the test, naming the parameter.
class PortParams {
public:
    explicit PortParams(const char *port) : port_(port) {}
    void writeInt(const char *drvInfo, epicsInt32 value) const;
    void writeFloat(const char *drvInfo, epicsFloat64 value) const;
    epicsInt32 readInt(const char *drvInfo) const;
    epicsFloat64 readFloat(const char *drvInfo) const;
    // Each parameter reads as listed (floats to a few ulps); a failure names it.
    void expectInts(std::initializer_list<std::pair<const char *, epicsInt32>> expected) const;
    void expectFloats(std::initializer_list<std::pair<const char *, epicsFloat64>> expected) const;

private:
    const char *port_;
};

// A driver connected to one simulated camera whose power and cable the test
// holds, and its port's parameters; the exit hooks delete the driver after
// each test, as at IOC exit.
class ReconnectTest : public ::testing::Test, protected PortParams {
protected:
    ReconnectTest(const char *port, unsigned long cameraId, const char *ip)
        : PortParams(port), port(port), cameraId(cameraId), ip_(ip)
    {
    }
    void TearDown() override;

    // Adds the camera with the options; the driver must connect to it.
    void start(const char *options = "");
    // Off until plugIn(), so that the disconnected driver can be waited for
    // instead of sampled: returns once the driver saw the link go.
    void powerOff();
    // The cable out until plugIn(); returns once the driver saw the link go.
    void unplug();
    // Does not wait: the reconnection may be meant to fail.
    void plugIn();
    // Plugged in, and the driver connected again.
    void plugBack();
    // Off, on again, and the driver connected again.
    void powerCycle();
    // The attribute as the camera holds it ("" and a failure when absent).
    std::string cam(const char *name) const;
    // The camera holds each attribute as listed; a failure names it.
    void expectCamera(std::initializer_list<std::pair<const char *, const char *>> expected) const;

    const char *const port;
    const unsigned long cameraId;
    korvane *driver = nullptr;

private:
    const char *ip_;
};

} // namespace kvtest
