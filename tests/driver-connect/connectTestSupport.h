// Shared helpers of the connection and hot-plug tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>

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

} // namespace kvtest
