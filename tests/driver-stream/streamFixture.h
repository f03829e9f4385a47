// A driver on one or more simulated cameras, read and written as a client
// would, with waits for states (never samples of a moment).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <NDArrayConsumer.h>
#include <asynDriver.h>

#include "connectTestSupport.h"

namespace kvstream {

using namespace std::chrono_literals;

// Parameters read under the driver lock, so they can be read while the port
// is disconnected (clients are refused then).
int intParam(korvane *d, const char *drvInfo);
std::string stringParam(korvane *d, const char *drvInfo);
// A client write; the status as the client sees it.
asynStatus write(const char *port, const char *drvInfo, int value);
asynStatus writeFloat(const char *port, const char *drvInfo, double value);

// The camera's own attribute, as the simulation shows it; -1 when unknown.
long cameraUint(unsigned long uniqueId, const char *name);

// How many of the camera's recorded host calls are exactly entry.
int callCount(unsigned long uniqueId, const std::string &entry);

// Waits for a state with a generous deadline (only against hangs).
bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds limit = 60s);

// Every frame the camera completed is delivered, dropped or bad: compares the
// camera's completed and erroneous counts with the driver's counters once the
// stream is idle. good is what the driver delivered since it was made.
struct Accounting {
    long cameraGood, cameraBad;
    int delivered, dropped, bad;
};
Accounting accounting(korvane *d, unsigned long uniqueId);

// One driver on one simulated camera, the arrays it publishes counted. At the
// end the acquisition is stopped (where the link is up) and the driver's exit
// hooks run.
class CountedStreamTest : public ::testing::Test {
protected:
    CountedStreamTest(unsigned long id, const char *address, const char *portName)
        : cameraId(id), port(portName), address_(address)
    {
    }
    // Adds the camera, makes the driver with that many slots on it, and
    // subscribes to its arrays once it is connected.
    void startDriver(const char *options, int slots);
    void TearDown() override;

    const unsigned long cameraId;
    const char *const port;
    korvane *drv = nullptr;
    std::atomic<int> arrays{0};
    std::unique_ptr<khost::ArraySubscription> subscription;

private:
    const char *address_;
};

} // namespace kvstream
