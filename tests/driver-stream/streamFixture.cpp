/*
 * Puts the stream tests in touch with a driver and its simulated camera. Parameters are read from
 * the driver object under its lock, writes go through the port by name, and the camera's own
 * figures come from the simulation, so a test can set one side's counts against the other's.
 */
#include "streamFixture.h"

#include <thread>

#include <asynPortDriver.h>
#include <epicsExit.h>
#include <khostPort.h>

#include "PvSim.h"

namespace kvstream {

int intParam(korvane *d, const char *drvInfo)
{
    int index = -1;
    // A name that findParam does not know leaves -999 as the result, with no error raised.
    epicsInt32 value = -999;
    d->lock();
    if (d->findParam(drvInfo, &index) == asynSuccess)
        d->getIntegerParam(index, &value);
    d->unlock();
    return value;
}

std::string stringParam(korvane *d, const char *drvInfo)
{
    int index = -1;
    std::string value;
    d->lock();
    if (d->findParam(drvInfo, &index) == asynSuccess)
        d->getStringParam(index, value);
    d->unlock();
    return value;
}

asynStatus write(const char *port, const char *drvInfo, int value)
{
    return khost::portWriteInt32(port, drvInfo, value);
}

asynStatus writeFloat(const char *port, const char *drvInfo, double value)
{
    return khost::portWriteFloat64(port, drvInfo, value);
}

long cameraUint(unsigned long uniqueId, const char *name)
{
    std::string text;
    if (pvsim::getAttribute(uniqueId, name, &text) != 0)
        return -1;
    // std::stol throws on text that does not start with a number, so this suits numeric attributes
    // only.
    return std::stol(text);
}

int callCount(unsigned long uniqueId, const std::string &entry)
{
    int n = 0;
    for (const std::string &line : pvsim::callLog(uniqueId))
        n += line == entry;
    return n;
}

bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds limit)
{
    return kvtest::waitFor(pred, limit);
}

Accounting accounting(korvane *d, unsigned long uniqueId)
{
    // The counters are read one after another, each under its own lock, so they form one
    // consistent set only while no frames arrive.
    Accounting a;
    a.cameraGood = cameraUint(uniqueId, "StatFramesCompleted");
    a.cameraBad = cameraUint(uniqueId, "StatPacketsErroneous") + cameraUint(uniqueId, "StatPacketsMissed");
    a.delivered = intParam(d, "ARRAY_COUNTER");
    a.dropped = intParam(d, "KV_ARRAYS_DROPPED");
    a.bad = intParam(d, "KV_BAD_FRAME_COUNTER");
    return a;
}

void CountedStreamTest::startDriver(const char *options, int slots)
{
    kvtest::addCamera(cameraId, address_, options);
    drv = kvtest::configure(port, std::to_string(cameraId).c_str(), 0, 0, slots);
    ASSERT_NE(nullptr, drv);
    ASSERT_TRUE(kvtest::connected(port));
    subscription = khost::subscribeArrays(port, [this](NDArray *) { arrays++; });
}

void CountedStreamTest::TearDown()
{
    if (drv && kvtest::connected(port))
        write(port, "ACQUIRE", 0);
    // The callback captures this, so the subscription ends here, while the fixture is still whole.
    subscription.reset();
    epicsExitCallAtExits();
}

} // namespace kvstream
