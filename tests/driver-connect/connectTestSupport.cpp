#include "connectTestSupport.h"

#include <stdio.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include <NDArray.h>
#include <asynPortDriver.h>
#include <khostPort.h>

#include "PvSim.h"

namespace kvtest {

StdoutCapture::StdoutCapture()
{
    fflush(stdout);
    file_ = tmpfile();
    savedFd_ = dup(STDOUT_FILENO);
    dup2(fileno(file_), STDOUT_FILENO);
}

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

int countOf(const std::string &text, const std::string &needle)
{
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        count++;
    return count;
}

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

korvane *configure(const char *port, const char *cameraId, int maxBuffers,
                   size_t maxMemory, int maxPvAPIFrames)
{
    korvaneConfig(port, cameraId, maxBuffers, maxMemory, 0, 0, maxPvAPIFrames);
    return dynamic_cast<korvane *>(findAsynPortDriver(port));
}

korvane *configureUnconnected(const char *port, unsigned long uniqueId, int maxBuffers,
                              size_t maxMemory, int maxPvAPIFrames)
{
    std::string error;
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
    for (int i = 0; slots && i < korvaneTestAccess::maxPvAPIFrames(d); i++)
        n += slots[i].Context[1] != nullptr;
    d->unlock();
    return n;
}

bool connected(const char *port) { return khost::portIsConnected(port) == 1; }

int poolBuffersInUse(korvane *d) { return d->pNDArrayPool->getNumInUse(); }

void enableFlowTrace(korvane *d)
{
    pasynTrace->setTraceMask(d->pasynUserSelf,
                             ASYN_TRACE_ERROR | ASYN_TRACE_FLOW);
}

} // namespace kvtest
