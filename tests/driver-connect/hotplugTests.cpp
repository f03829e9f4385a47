// Threaded scenarios: a second connection operation while disconnectCamera
// has released the lock, a frame out with a plug-in meanwhile, link events
// while drivers are built and torn down, and a hot-plug storm.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <NDArray.h>
#include <NDArrayConsumer.h>
#include <asynPortDriver.h>
#include <ellLib.h>
#include <epicsExit.h>
#include <khostPort.h>

#include "PvSim.h"
#include "connectTestSupport.h"

using namespace kvtest;

namespace {

// Takes the driver lock to read the flag, so a true result says two things: a connection operation
// is under way, and it has let go of the lock. The tests rely on both to know that a disconnect
// has reached its wait.
bool operationRunning(korvane *d)
{
    d->lock();
    bool busy = korvaneTestAccess::connectionOpBusy(d);
    d->unlock();
    return busy;
}

// Stops any acquisition first, so that the mode is set before the new one starts. That first write
// is left unchecked, while the other two must be accepted. A failed assertion returns from this
// helper only, not from the calling test.
void startStreaming(const char *port)
{
    khost::portWriteInt32(port, "ACQUIRE", 0);
    ASSERT_EQ(asynSuccess, khost::portWriteInt32(port, "IMAGE_MODE", 2));
    ASSERT_EQ(asynSuccess, khost::portWriteInt32(port, "ACQUIRE", 1));
}

// Flaps a camera's link until stopped; errors (PvAPI gone) are ignored.
class LinkFlapper {
public:
    // The thread starts inside the constructor and looks at stop_ only between full cycles, so
    // after a stop the last request made is a plug and the camera is not left unplugged.
    LinkFlapper(unsigned long uniqueId, int pauseMs)
        : thread_([this, uniqueId, pauseMs] {
              while (!stop_) {
                  pvsim::unplugCamera(uniqueId, nullptr);
                  std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                  pvsim::plugCamera(uniqueId, nullptr);
                  std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
              }
          })
    {
    }
    ~LinkFlapper() { stopNow(); }
    // The joinable check allows a second call, such as the destructor's after an explicit stop.
    // Joining before the members go is required, since the thread reads stop_ through this.
    void stopNow()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    // Must stay declared ahead of thread_: members are initialised in this order, and the thread
    // reads the flag as soon as it starts.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

// A plug-in holds on to one frame, which keeps the disconnect waiting with the driver lock
// released. A connect started in that gap must wait its turn, and the held image must survive
// until the plug-in is done with it.
TEST(Exclusion, ConnectWaitsForADisconnectThatReleasedTheLock)
{
    addCamera(9001, "10.9.0.1", "width=64 height=48 bits=8");
    korvane *d = configure("EX1", "9001");
    ASSERT_TRUE(connected("EX1"));
    enableFlowTrace(d);

    // Guards the three plain flags below, which the callback and the test thread share.
    std::mutex m;
    std::condition_variable cv;
    bool inPlugin = false, release = false, blocked = false;
    std::atomic<bool> pluginReturned{false};
    // The different starting values make the later comparison fail if the callback never got to
    // take its sums.
    std::atomic<long> firstBytes{-1}, bytesAfter{-2};
    auto subscription = khost::subscribeArrays("EX1", [&](NDArray *array) {
        std::unique_lock<std::mutex> lock(m);
        // Only the first frame is held; later callbacks return at once.
        if (blocked)
            return;
        blocked = true;
        const unsigned char *data = static_cast<const unsigned char *>(array->pData);
        long sum = 0;
        for (size_t i = 0; i < 64 * 48; i++)
            sum += data[i];
        firstBytes = sum;
        inPlugin = true;
        cv.notify_all();
        // Waiting gives up m but keeps this thread inside the plug-in, which is what holds up the
        // disconnect.
        cv.wait(lock, [&] { return release; });
        // The disconnect has been under way meanwhile; the image must be intact.
        sum = 0;
        for (size_t i = 0; i < 64 * 48; i++)
            sum += data[i];
        bytesAfter = sum;
        pluginReturned = true;
    });
    StdoutCapture out;
    startStreaming("EX1");
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return inPlugin; }));
    }

    std::atomic<bool> disconnectDone{false}, connectDone{false};
    std::atomic<bool> pluginDoneAtDisconnectReturn{false};
    asynStatus disconnectStatus = asynError, connectStatus = asynError;
    std::thread first([&] {
        disconnectStatus = khost::portDisconnect("EX1");
        // Sampled directly after the disconnect returns, to prove that it did not return while the
        // plug-in still had the frame.
        pluginDoneAtDisconnectReturn = pluginReturned.load();
        disconnectDone = true;
    });
    // The disconnect is running and has released the driver lock.
    ASSERT_TRUE(waitFor([&] { return operationRunning(d); }));
    std::thread second([&] {
        connectStatus = connectCamera(d);
        connectDone = true;
    });
    // Gives both operations time to finish too early. Neither may be done before release is set,
    // so a slow machine cannot make these checks fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(disconnectDone);
    EXPECT_FALSE(connectDone);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    first.join();
    second.join();

    EXPECT_EQ(asynSuccess, disconnectStatus);
    EXPECT_EQ(asynSuccess, connectStatus);
    EXPECT_TRUE(pluginDoneAtDisconnectReturn);
    EXPECT_EQ(firstBytes.load(), bytesAfter.load());

    std::string text = out.text();
    size_t gone = text.find("korvane:disconnectCamera: Camera disconnected; unique id: 9001\n");
    size_t up = text.find("korvane:connectCamera: Camera connected successfully!; unique id: 9001\n");
    ASSERT_NE(std::string::npos, gone);
    ASSERT_NE(std::string::npos, up);
    EXPECT_LT(gone, up);
    // One disconnection only: had the connect run before the first one was complete, it would have
    // found the camera open and disconnected it again.
    EXPECT_EQ(1, countOf(text, "korvane:disconnectCamera: disconnecting camera 9001\n"));

    // One clean connection: open, marked connected, every slot its own array.
    EXPECT_TRUE(isOpen(d));
    EXPECT_TRUE(connected("EX1"));
    // Held so that no slot or published array changes while they are collected.
    d->lock();
    std::set<void *> arrays;
    tPvFrame *slots = korvaneTestAccess::PvFrames(d);
    for (int i = 0; i < korvaneTestAccess::maxPvAPIFrames(d); i++)
        arrays.insert(slots[i].Context[1]);
    EXPECT_EQ(0u, arrays.count(nullptr));
    // pArrays[0] is an array the driver keeps for itself; a slot sharing it would let a new frame
    // overwrite that image.
    EXPECT_EQ(0u, arrays.count(d->pArrays[0]));
    d->unlock();
    // The set drops duplicates, so two entries for two slots mean that no array was queued twice.
    EXPECT_EQ(2u, arrays.size());

    std::atomic<int> more{0};
    subscription = khost::subscribeArrays("EX1", [&](NDArray *) { more++; });
    startStreaming("EX1");
    EXPECT_TRUE(waitFor([&] { return more >= 3; }));
    khost::portWriteInt32("EX1", "ACQUIRE", 0);
    subscription.reset();
    epicsExitCallAtExits();
}

// The flapping camera 9201 belongs to none of the drivers, so its events make the callback go
// through the list without disturbing LG1's connection. LG2 and LG3 name addresses without a
// camera and stay on the list unconnected, hence the count of three.
TEST(ListGuard, LinkEventsWalkWhileDriversAreBuiltAndTornDown)
{
    addCamera(9202, "10.9.2.2", "width=64 height=48");
    addCamera(9201, "10.9.2.1", "width=64 height=48");
    StdoutCapture out;
    {
        // Every event walks the list; drivers known by address make each walk
        // read their members too.
        LinkFlapper flapper(9201, 1);
        configure("LG1", "9202");
        configure("LG2", "10.9.2.3");
        configure("LG3", "10.9.2.4");
        ASSERT_NE(nullptr, cameraList);
        EXPECT_EQ(3, ellCount(cameraList));
        EXPECT_TRUE(connected("LG1"));
        // Teardown of all three, the last one unregistering and stopping
        // PvAPI, while events keep coming.
        epicsExitCallAtExits();
    }
    // Checked after the inner scope has joined the flapper, so no event is still being raised from
    // it.
    EXPECT_EQ(nullptr, cameraList);
    EXPECT_EQ(0, PvApiInitialized);
    EXPECT_EQ(1, countOf(out.text(), "Uninitializing PvAPI\n"));
    EXPECT_EQ(0, countOf(out.text(), "connectCamera() error"));
}

TEST(ListGuard, DriverBeingDestroyedIsNotReconnectedByItsCamerasEvents)
{
    addCamera(9301, "10.9.3.1", "width=64 height=48 bits=8");
    configure("DG0", "9300"); // stays, so DG1 is not the last driver
    korvane *d1 = configure("DG1", "9301");
    ASSERT_TRUE(connected("DG1"));
    enableFlowTrace(d1);

    // A plug-in holding a frame keeps DG1's teardown inside its disconnect,
    // with the driver lock released, for as long as the test wants.
    std::mutex m;
    std::condition_variable cv;
    bool armed = true, inPlugin = false, release = false;
    // Declared apart from its assignment because the callback captures it by reference and resets
    // it from within.
    std::unique_ptr<khost::ArraySubscription> subscription;
    subscription = khost::subscribeArrays("DG1", [&](NDArray *) {
        std::unique_lock<std::mutex> lock(m);
        if (!armed)
            return;
        armed = false;
        inPlugin = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        lock.unlock();
        subscription.reset(); // the port goes away with its driver
    });
    StdoutCapture out;
    startStreaming("DG1");
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return inPlugin; }));
    }

    // Exit hooks run in reverse order of registration, so the driver configured last goes first.
    // They need a thread of their own, since the teardown blocks until the held frame is released
    // below.
    std::thread teardown([] { epicsExitCallAtExits(); }); // DG1 first, then DG0
    // The message alone could be seen before the disconnect starts waiting; operationRunning adds
    // that the lock is free, so the event can get at the driver. d1 still exists at this point
    // because the plug-in has not returned.
    ASSERT_TRUE(waitFor([&] {
        return out.text().find("Disconnecting camera DG1\n") != std::string::npos && operationRunning(d1);
    }));
    // The camera comes back while DG1 is being destroyed.
    std::thread event([] {
        // Calls the link callback directly, as the library would for a camera that appears. It has
        // its own thread because it may have to wait for the teardown.
        korvane::cameraLinkCallback(nullptr, ePvInterfaceEthernet, ePvLinkAdd, 9301);
    });
    // Lets the event get going while the teardown is still held up; releasing the frame at once
    // could end the teardown before the event arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    event.join();
    teardown.join();

    std::string text = out.text();
    size_t begun = text.find("Disconnecting camera DG1\n");
    // The search starts at the teardown message, so only a reconnection reported after it counts.
    EXPECT_EQ(std::string::npos,
              text.find("korvane:connectCamera: Camera connected successfully!; unique id: 9301", begun))
        << text.substr(begun);
    EXPECT_EQ(1, countOf(text, "Disconnecting camera DG0\n"));
    EXPECT_EQ(1, countOf(text, "Uninitializing PvAPI\n"));
}

// Link changes, parameter writes and connect requests run against each other for a while. What
// happens in between is not judged, only that the driver settles into one working connection
// afterwards.
TEST(HotPlugStorm, EndsConnectedAndStreaming)
{
    addCamera(9401, "10.9.4.1", "width=64 height=48 bits=8");
    korvane *d = configure("HS1", "9401");
    ASSERT_TRUE(connected("HS1"));
    std::atomic<int> arrays{0};
    auto subscription = khost::subscribeArrays("HS1", [&](NDArray *) { arrays++; });
    khost::portWriteFloat64("HS1", "ACQ_TIME", 0.0005);
    khost::portWriteFloat64("HS1", "ACQ_PERIOD", 0.002);
    startStreaming("HS1");
    ASSERT_TRUE(waitFor([&] { return arrays >= 3; }));

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Refused while the port is disconnected; that is part of the storm.
        for (int i = 0; !stop; i++) {
            khost::portWriteInt32("HS1", "ACQUIRE", 1);
            // Runs from 0.0005 up to 0.0009, so the exposure stays below the period of 0.002 set
            // above.
            khost::portWriteFloat64("HS1", "ACQ_TIME", 0.0005 + (i % 5) * 0.0001);
            khost::portWriteInt32("HS1", "KV_READ_STATISTICS", 1);
            khost::portWriteInt32("HS1", "KV_BAYER_CONVERT", i % 2);
        }
    });
    // Sends connect requests at a steady pace of its own, so they fall at varying points of the
    // unplug and plug cycles.
    std::thread connector([&] {
        while (!stop) {
            khost::portConnect("HS1");
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    });
    // The fixed seed repeats the same pauses on each run, though the interleaving of the threads
    // still varies.
    std::mt19937 random(9401);
    std::uniform_int_distribution<int> pause(5, 80);
    // Each cycle ends plugged in, so the camera is present when the checks begin. Two pauses of 5
    // to 80 ms make about 85 ms per cycle, some two seconds for all 25.
    for (int cycle = 0; cycle < 25; cycle++) {
        pvsim::unplugCamera(9401, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        pvsim::plugCamera(9401, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    }
    // Both threads are joined before the checks, so that no late write or connect request can
    // upset the final state.
    stop = true;
    writer.join();
    connector.join();

    ASSERT_TRUE(waitFor([&] { return connected("HS1") && isOpen(d); }));
    // Waited for, not sampled: a slot has no array only while connecting.
    EXPECT_TRUE(waitFor([&] { return slotsWithArray(d) == 2; })) << slotsWithArray(d);
    // Counting from here leaves out the arrays delivered during the storm: the five must come from
    // the connection that remained.
    int before = arrays;
    startStreaming("HS1");
    EXPECT_TRUE(waitFor([&] { return arrays >= before + 5; }));
    khost::portWriteInt32("HS1", "ACQUIRE", 0);
    subscription.reset();
    epicsExitCallAtExits();
}
