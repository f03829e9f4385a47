// The frame path fed by a simulated camera: streaming, the timer reset, and a
// disconnect while a plug-in still has an image.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <asynDriver.h>
#include <asynPortDriver.h>
#include <NDArray.h>
#include <NDArrayConsumer.h>
#include <epicsTime.h>
#include <khostPort.h>

#include "PvSim.h"
#include "korvane.h"
#include "korvaneTestAccess.h"
#include "textPattern.h"

using A = korvaneTestAccess;
using namespace std::chrono_literals;

namespace {

const unsigned long cameraId = 5101;
const char *port = "SIMFRAME";

// Waits for a condition another thread makes true; generous, only against hangs.
class Waiter {
public:
    // Callers change the awaited state under mutex() first.
    void notify() { cv_.notify_all(); }
    // The predicate runs with the mutex held, so it must not lock mutex() itself. It is tested
    // before the first sleep, so a notify that came earlier is not missed. On timeout the result
    // is the predicate's last value.
    template <class Pred> bool waitFor(Pred pred, std::chrono::seconds limit = 30s)
    {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, limit, pred);
    }
    std::mutex &mutex() { return m_; }

private:
    std::mutex m_;
    std::condition_variable cv_;
};

} // namespace

// Connects a real driver port to a simulated camera, so that frames arrive on the driver's own
// path instead of by direct calls. Tests must call start() first, since getInt() uses the driver
// pointer it sets.
class SimCameraFrames : public ::testing::Test {
protected:
    korvane *drv = nullptr;

    void start(const char *options, int slots = 3)
    {
        std::string error;
        // The camera has to exist before the port is configured, because the handle check below
        // expects the driver to be connected as soon as korvaneConfig returns.
        ASSERT_EQ(0, pvsim::addCamera(cameraId, "10.3.0.21", options, &error)) << error;
        ASSERT_EQ(0, korvaneConfig(port, std::to_string(cameraId).c_str(), 0, 0, 0, 0, slots));
        drv = dynamic_cast<korvane *>(findAsynPortDriver(port));
        ASSERT_NE(nullptr, drv);
        ASSERT_NE(nullptr, A::PvHandle(drv)) << "the simulated camera did not connect";
    }
    void write(const char *drvInfo, int value)
    {
        std::string message;
        ASSERT_EQ(asynSuccess, khost::portWriteInt32(port, drvInfo, value, &message)) << drvInfo << ": " << message;
    }
    int getInt(const char *drvInfo)
    {
        int idx = -1;
        epicsInt32 v = -999;
        // Other threads update the parameters while frames arrive, so the read takes the driver
        // lock.
        drv->lock();
        drv->findParam(drvInfo, &idx);
        drv->getIntegerParam(idx, &v);
        drv->unlock();
        return v;
    }
};

TEST_F(SimCameraFrames, CountedAcquisitionDeliversTheCameraBuffers)
{
    start("sensor=Mono bits=8 width=96 height=64 format=Mono8 pattern=flat:77 fast=1");
    Waiter w;
    int delivered = 0;
    bool allFlat = true;
    std::set<void *> buffers;
    auto sub = khost::subscribeArrays(port, [&](NDArray *a) {
        // The counters belong to the test thread as well, and its waits evaluate them under this
        // same mutex.
        std::lock_guard<std::mutex> g(w.mutex());
        const unsigned char *p = static_cast<const unsigned char *>(a->pData);
        for (size_t k = 0; k < 96 * 64; k++)
            allFlat = allFlat && p[k] == 77;
        buffers.insert(a->pData);
        delivered++;
        w.notify();
    });
    ASSERT_NE(nullptr, sub);
    write("IMAGE_MODE", ADImageMultiple);
    write("NIMAGES", 40);
    write("ACQUIRE", 1);
    // The 40th image can arrive before the driver has cleared ACQUIRE, so the loop after this
    // polls for up to 300 * 10 ms = 3 s.
    ASSERT_TRUE(w.waitFor([&] { return delivered >= 40; }));
    // The acquisition ends itself after the last counted frame.
    for (int k = 0; k < 300 && getInt("ACQUIRE") != 0; k++)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(0, getInt("ACQUIRE"));
    EXPECT_EQ(ADStatusIdle, getInt("STATUS"));
    // Leaves time for a surplus frame to show up, which makes the count of 40 exact and not just a
    // minimum.
    std::this_thread::sleep_for(200ms);
    std::lock_guard<std::mutex> g(w.mutex());
    EXPECT_EQ(40, delivered) << "the camera stops by its own frame count";
    EXPECT_TRUE(allFlat);
    EXPECT_EQ(40, getInt("ARRAY_COUNTER"));
    EXPECT_EQ(0, getInt("KV_BAD_FRAME_COUNTER"));
    // No copies: the images are the pool's slot buffers, reused round and round.
    NDArrayPool *pool = drv->pNDArrayPool;
    EXPECT_LE((int)buffers.size(), pool->getNumBuffers());
    // One array for each slot and one for the published image are enough, however many frames are
    // delivered.
    EXPECT_LE(pool->getNumBuffers(), A::maxPvAPIFrames(drv) + 1);
}

TEST_F(SimCameraFrames, TimerResetAlignsTheAbsoluteForms)
{
    start("sensor=Mono bits=8 width=32 height=32 format=Mono8 tsfreq=1000000 fast=1");
    FILE *trace = tmpfile();
    ASSERT_NE(nullptr, trace);
    asynUser *self = drv->pasynUserSelf;
    pasynTrace->setTraceFile(self, trace);
    pasynTrace->setTraceMask(self, ASYN_TRACE_ERROR | ASYN_TRACE_FLOW);
    // Emptied so that a reset command found later can only come from the write below.
    pvsim::clearCallLog(cameraId);

    epicsTimeStamp before, after;
    // The host times on either side of the write bracket the base that the driver stores, whatever
    // the machine's speed.
    epicsTimeGetCurrent(&before);
    write("KV_RESET_TIMER", 1);
    epicsTimeGetCurrent(&after);
    pasynTrace->setTraceMask(self, ASYN_TRACE_ERROR);

    drv->lock();
    const epicsTimeStamp synced = A::lastSyncTime(drv);
    drv->unlock();
    EXPECT_GE(epicsTimeDiffInSeconds(&synced, &before), 0.0);
    EXPECT_LE(epicsTimeDiffInSeconds(&synced, &after), 0.0);
    bool reset = false;
    for (const std::string &entry : pvsim::callLog(cameraId))
        reset = reset || entry == "PvCommandRun TimeStampReset";
    EXPECT_TRUE(reset);

    // The stream was written to, so it must be flushed and rewound before it can be read.
    fflush(trace);
    rewind(trace);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, trace)) > 0)
        text.append(buf, n);
    // The port must let go of the file before it is closed, or a later trace message would go to a
    // closed stream.
    pasynTrace->setTraceFile(self, nullptr);
    fclose(trace);
    // Hours, minutes and nine digits of fraction; no seconds field.
    EXPECT_TRUE(textpattern::search(text, "korvane:syncTimer: Updating camera timeStamp to [0-9]{2}:[0-9]{2}:[0-9]{9}\n"))
        << text;

    // Frames counted from the reset land at the host's present time.
    Waiter w;
    // Zero stands for no image yet; a POSIX stamp cannot be zero here because the epoch offset
    // alone is 631152000.
    double posix = 0.0;
    auto sub = khost::subscribeArrays(port, [&](NDArray *a) {
        std::lock_guard<std::mutex> g(w.mutex());
        posix = a->timeStamp;
        w.notify();
    });
    write("KV_TIMESTAMP_TYPE", KVTimestampTypePOSIX);
    write("IMAGE_MODE", ADImageSingle);
    write("ACQUIRE", 1);
    ASSERT_TRUE(w.waitFor([&] { return posix != 0.0; }));
    epicsTimeStamp now;
    epicsTimeGetCurrent(&now);
    // EPICS time starts in 1990 and POSIX time in 1970, 7305 days or 631152000 s apart.
    const double nowPosix = now.secPastEpoch + 631152000.0 + now.nsec * 1e-9;
    std::lock_guard<std::mutex> g(w.mutex());
    EXPECT_NEAR(nowPosix, posix, 30.0);
    // The host time is read after the image came, so the stamp should lie behind it; one second of
    // lead is allowed.
    EXPECT_LE(posix, nowPosix + 1.0);
}

TEST_F(SimCameraFrames, DisconnectWaitsForThePlugInHoldingAnImage)
{
    start("sensor=Mono bits=8 width=128 height=96 format=Mono8 pattern=flat:33 fast=1");
    Waiter w;
    bool inPlugIn = false, disconnectStarted = false, pluginReturned = false;
    NDArray *seen = nullptr;
    bool intact = true;
    auto sub = khost::subscribeArrays(port, [&](NDArray *a) {
        std::unique_lock<std::mutex> g(w.mutex());
        // Only the first image is held; later ones return at once and leave the recorded state
        // alone.
        if (seen)
            return;
        seen = a;
        // This reference keeps the image valid after the callback returns, until the release at
        // the end of the test.
        a->reserve();
        inPlugIn = true;
        w.notify();
        // waitFor() locks the same non-recursive mutex, so holding it here would deadlock.
        g.unlock();
        w.waitFor([&] { return disconnectStarted; });
        // Give the disconnect every chance to run ahead of us.
        std::this_thread::sleep_for(300ms);
        // The pixels are read only after the disconnect has had its chance, so a buffer freed or
        // overwritten too early would show up as a value other than 33.
        const unsigned char *p = static_cast<const unsigned char *>(a->pData);
        bool same = true;
        for (size_t k = 0; k < 128 * 96; k++)
            same = same && p[k] == 33;
        g.lock();
        intact = same;
        // Set last, under the mutex, so the disconnecting thread sees it only once the pixel check
        // is done.
        pluginReturned = true;
    });
    ASSERT_NE(nullptr, sub);
    write("IMAGE_MODE", ADImageContinuous);
    write("ACQUIRE", 1);
    ASSERT_TRUE(w.waitFor([&] { return inPlugIn; }));

    std::atomic<bool> returnedFirst{false};
    std::thread disconnector([&] {
        {
            std::lock_guard<std::mutex> g(w.mutex());
            // Raised before the disconnect call: the callback waits for this flag and the
            // disconnect waits for the callback, so raising it afterwards would stall both until
            // the wait times out.
            disconnectStarted = true;
        }
        w.notify();
        std::string message;
        EXPECT_EQ(asynSuccess, khost::portDisconnect(port, &message)) << message;
        std::lock_guard<std::mutex> g(w.mutex());
        // Sampled right after the disconnect returns; true means that it did not wait for the
        // callback.
        returnedFirst = !pluginReturned;
    });
    disconnector.join();

    EXPECT_FALSE(returnedFirst) << "the disconnect returned while the plug-in still ran";
    EXPECT_EQ(nullptr, A::PvHandle(drv));
    std::lock_guard<std::mutex> g(w.mutex());
    EXPECT_TRUE(intact);
    ASSERT_NE(nullptr, seen);
    drv->lock();
    NDArray *last = drv->pArrays[0];
    // After the disconnect no slot may still hold an array, or the reference counts below would
    // not add up.
    for (int i = 0; i < A::maxPvAPIFrames(drv); i++)
        EXPECT_EQ(nullptr, A::PvFrames(drv)[i].Context[1]) << "slot " << i;
    drv->unlock();
    // Only pArrays[0] and the plug-in's reference are left (frames that
    // completed behind the held one may have been delivered after it).
    ASSERT_NE(nullptr, last);
    // If the held image is also the last one, it has two references and is the only array in use.
    // Otherwise the held and the last image have one each, and two arrays are in use.
    EXPECT_EQ(last == seen ? 2 : 1, seen->getReferenceCount());
    EXPECT_EQ(1, last->getReferenceCount() - (last == seen ? 1 : 0));
    EXPECT_EQ(last == seen ? 1 : 2, drv->pNDArrayPool->getNumInUse());
    seen->release();
}
