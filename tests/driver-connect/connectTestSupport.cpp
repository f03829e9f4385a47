/*
 * Lets tests run the korvane driver against a simulated camera and watch both ends. Calls to pvsim
 * add, unplug or break the camera, korvaneConfig builds the driver, and the result is read back
 * through asyn parameters, the port's connection state or the driver's own members under its lock.
 * The driver notices link changes in its own time, so the helpers poll with a time limit instead
 * of expecting an immediate effect. A camera has to be added before the driver that should find it
 * is configured. Helpers that use ASSERT only end themselves, so callers wrap them in
 * ASSERT_NO_FATAL_FAILURE where going on would be pointless.
 */
#include "connectTestSupport.h"

#include <stdio.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include <NDArray.h>
#include <asynPortDriver.h>
#include <epicsExit.h>
#include <khostPort.h>

#include "PvSim.h"
#include "cameraSide.h"

namespace kvtest {

// Redirects descriptor 1 itself, so output from the driver's threads and C libraries is caught
// too. The flush comes first, or text still buffered from before would land in the capture.
StdoutCapture::StdoutCapture()
{
    fflush(stdout);
    file_ = tmpfile();
    savedFd_ = dup(STDOUT_FILENO);
    dup2(fileno(file_), STDOUT_FILENO);
}

// The text is read before anything is undone: text() flushes pending output into the temporary
// file, which is closed further down.
StdoutCapture::~StdoutCapture()
{
    std::string captured = text();
    dup2(savedFd_, STDOUT_FILENO);
    close(savedFd_);
    fclose(file_);
    // Failure reports of the test itself were captured too.
    if (::testing::Test::HasFailure())
        fprintf(stderr, "--- captured output ---\n%s--- end of captured output ---\n", captured.c_str());
}

// Can be called repeatedly while capturing. pread takes its own offset and leaves the file
// position alone, which the redirected stdout shares; moving it would make later output overwrite
// earlier text.
std::string StdoutCapture::text() const
{
    fflush(stdout);
    std::string out;
    char buffer[4096];
    off_t offset = 0;
    ssize_t n;
    while ((n = pread(fileno(file_), buffer, sizeof(buffer), offset)) > 0) {
        out.append(buffer, (size_t)n);
        offset += n;
    }
    return out;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa", at 0 and 2. The needle must not
// be empty, as the search would then never advance.
int countOf(const std::string &text, const std::string &needle)
{
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        count++;
    return count;
}

// The predicate is tried before the clock is checked, so even a zero timeout tests it once. It
// runs in the calling thread with no driver lock held, so predicates may take the lock themselves.
bool waitFor(const std::function<bool()> &pred, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void addCamera(unsigned long uniqueId, const char *ip, const char *options)
{
    std::string error;
    ASSERT_EQ(0, pvsim::addCamera(uniqueId, ip, options, &error)) << error;
}

// Null when the port belongs to a driver of another class.
korvane *findDriver(const char *port) { return dynamic_cast<korvane *>(findAsynPortDriver(port)); }

korvane *configure(const char *port, const char *cameraId, int maxBuffers,
                   size_t maxMemory, int maxPvAPIFrames)
{
    korvaneConfig(port, cameraId, maxBuffers, maxMemory, 0, 0, maxPvAPIFrames);
    return findDriver(port);
}

korvane *configureUnconnected(const char *port, unsigned long uniqueId, int maxBuffers,
                              size_t maxMemory, int maxPvAPIFrames)
{
    std::string error;
    // Must be set up before configure, because the driver makes its first connection attempt while
    // it is being created.
    EXPECT_EQ(0, pvsim::failCall(uniqueId, "PvCameraInfoEx", ePvErrNotFound, 1, &error))
        << error;
    std::string id = std::to_string(uniqueId);
    korvane *d = configure(port, id.c_str(), maxBuffers, maxMemory, maxPvAPIFrames);
    EXPECT_NE(nullptr, d);
    if (d) {
        EXPECT_FALSE(isOpen(d));
    }
    return d;
}

// Calls the driver's method directly, so it takes the lock that asyn would otherwise hold around
// it.
asynStatus connectCamera(korvane *d)
{
    d->lock();
    asynStatus status = d->connect(d->pasynUserSelf);
    d->unlock();
    return status;
}

asynStatus disconnectCamera(korvane *d)
{
    d->lock();
    asynStatus status = d->disconnect(d->pasynUserSelf);
    d->unlock();
    return status;
}

bool isOpen(korvane *d)
{
    d->lock();
    bool open = korvaneTestAccess::PvHandle(d) != nullptr;
    d->unlock();
    return open;
}

int slotsWithArray(korvane *d)
{
    d->lock();
    int n = 0;
    tPvFrame *slots = korvaneTestAccess::PvFrames(d);
    // Without a frame table the loop ends at once and the count is 0.
    for (int i = 0; slots && i < korvaneTestAccess::maxPvAPIFrames(d); i++)
        n += slots[i].Context[1] != nullptr;
    d->unlock();
    return n;
}

bool connected(const char *port) { return khost::portIsConnected(port) == 1; }

int poolBuffersInUse(korvane *d) { return d->pNDArrayPool->getNumInUse(); }

void enableFlowTrace(korvane *d)
{
    // The mask replaces the old one, so the error bit is repeated to keep error messages.
    pasynTrace->setTraceMask(d->pasynUserSelf,
                             ASYN_TRACE_ERROR | ASYN_TRACE_FLOW);
}

::testing::AssertionResult linkLost(const char *port, std::chrono::milliseconds limit)
{
    // Succeeds at once if the port is already disconnected: it tests a state, not a change.
    if (waitFor([port] { return !connected(port); }, limit))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the driver on " << port << " did not see the link go";
}

::testing::AssertionResult reconnected(const char *port, std::chrono::milliseconds limit)
{
    if (waitFor([port] { return connected(port); }, limit))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the driver on " << port << " did not reconnect";
}

void PortParams::writeInt(const char *drvInfo, epicsInt32 value) const
{
    std::string message;
    EXPECT_EQ(asynSuccess, khost::portWriteInt32(port_, drvInfo, value, &message)) << drvInfo << ": " << message;
}

void PortParams::writeFloat(const char *drvInfo, epicsFloat64 value) const
{
    std::string message;
    EXPECT_EQ(asynSuccess, khost::portWriteFloat64(port_, drvInfo, value, &message)) << drvInfo << ": " << message;
}

epicsInt32 PortParams::readInt(const char *drvInfo) const
{
    // Preset so that a failed read is unlikely to pass for a real value.
    epicsInt32 value = -999;
    EXPECT_EQ(asynSuccess, khost::portReadInt32(port_, drvInfo, &value)) << drvInfo;
    return value;
}

epicsFloat64 PortParams::readFloat(const char *drvInfo) const
{
    epicsFloat64 value = -999;
    EXPECT_EQ(asynSuccess, khost::portReadFloat64(port_, drvInfo, &value)) << drvInfo;
    return value;
}

void PortParams::expectInts(std::initializer_list<std::pair<const char *, epicsInt32>> expected) const
{
    for (const auto &e : expected)
        EXPECT_EQ(e.second, readInt(e.first)) << e.first;
}

void PortParams::expectFloats(std::initializer_list<std::pair<const char *, epicsFloat64>> expected) const
{
    // Allows a few units in the last place, so 0.1 + 0.2 matches 0.3.
    for (const auto &e : expected)
        EXPECT_DOUBLE_EQ(e.second, readFloat(e.first)) << e.first;
}

// Runs the registered EPICS exit handlers after each test instead of only at process end.
void ReconnectTest::TearDown() { epicsExitCallAtExits(); }

void ReconnectTest::start(const char *options)
{
    addCamera(cameraId, ip_, options);
    driver = configure(port, std::to_string(cameraId).c_str());
    ASSERT_NE(nullptr, driver);
    ASSERT_TRUE(connected(port));
}

void ReconnectTest::powerOff()
{
    std::string error;
    ASSERT_EQ(0, pvsim::powerCycleCamera(cameraId, 3600, &error)) << error;
    ASSERT_TRUE(linkLost(port));
}

void ReconnectTest::unplug()
{
    std::string error;
    ASSERT_EQ(0, pvsim::unplugCamera(cameraId, &error)) << error;
    ASSERT_TRUE(linkLost(port));
}

// Does not wait for the driver, so a test can act before the reconnect; plugBack waits.
void ReconnectTest::plugIn()
{
    std::string error;
    ASSERT_EQ(0, pvsim::plugCamera(cameraId, &error)) << error;
}

void ReconnectTest::plugBack()
{
    ASSERT_NO_FATAL_FAILURE(plugIn());
    ASSERT_TRUE(reconnected(port));
}

// powerOff returns only once the driver has seen the loss. Without that wait, reconnected could
// pass on the old connection.
void ReconnectTest::powerCycle()
{
    ASSERT_NO_FATAL_FAILURE(powerOff());
    ASSERT_NO_FATAL_FAILURE(plugBack());
}

std::string ReconnectTest::cam(const char *name) const { return camside::attribute(cameraId, name); }

void ReconnectTest::expectCamera(std::initializer_list<std::pair<const char *, const char *>> expected) const
{
    // Compares as text, so "1" and "1.0" differ.
    for (const auto &e : expected)
        EXPECT_EQ(e.second, cam(e.first)) << e.first;
}

} // namespace kvtest
