// Bad frames, counters and the end of an acquisition, plug-in hand-over and
// the ownership of delivered arrays.
#include "frameFixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <NDArrayConsumer.h>

using namespace std::chrono_literals;

// The tests hand crafted frames to the driver's frameCallback and then read parameters, traced
// text, pArrays[0] and the slots to see what it did. complete() writes the frame fields into a
// slot first. A good frame moves the slot's array to pArrays[0], and to subscribers while array
// callbacks are on, and the slot is refilled. A bad frame leaves the slot's array in place and
// only raises the bad frame count. The parameter helpers take the driver lock, so tests that
// involve other threads must let go of it before reading counters.
class FrameDelivery : public FrameFixture {};

TEST_F(FrameDelivery, CancelledFrameOfAQueueClearIsLeftWithoutTheLock)
{
    A::clearingQueue(drv) = true; // as the disconnect's queue clear runs
    NDArray *kept = slotArray(0);
    void *buffer = slot(0)->ImageBuffer;

    // Another thread holds the driver lock, as a disconnect waiting in a
    // queue clear would not; the cancelled frame must not wait for it.
    std::mutex m;
    // One condition variable serves both directions: locked tells the test that the holder has the
    // driver lock, done tells the holder to give it back. Both flags are guarded by m.
    std::condition_variable cv;
    bool locked = false, done = false;
    std::thread holder([&] {
        // Locking and unlocking stay on this one thread because the driver mutex belongs to the
        // thread that took it. The wait below gives up m but keeps the driver lock.
        drv->lock();
        {
            std::lock_guard<std::mutex> g(m);
            locked = true;
        }
        cv.notify_all();
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return done; });
        drv->unlock();
    });
    {
        std::unique_lock<std::mutex> g(m);
        // Without this wait the callback could finish before the holder had the lock, and the test
        // would pass without proving anything.
        cv.wait(g, [&] { return locked; });
    }
    // The async policy forces a real thread. A deferred task would not start until get(), and
    // wait_for would never report ready.
    auto result = std::async(std::launch::async, [&] {
        drv->frameCallback(complete(0, ePvFmtMono8, 10, 10, ePvErrCancelled));
    });
    // The outcome is stored, not asserted here: an early return would destroy the holder thread
    // while it is still joinable, which ends the process.
    const bool returned = result.wait_for(10s) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> g(m);
        done = true;
    }
    cv.notify_all();
    // The holder has to release the lock before get(), so that a callback which did wait for it
    // can still finish and the test fails instead of hanging.
    holder.join();
    result.get();

    EXPECT_TRUE(returned) << "the cancelled frame waited for the driver lock";
    // The slot keeps both its array and its buffer, and the frame counts neither as good nor as
    // bad. getInt takes the driver lock, so these checks come after the holder has ended.
    EXPECT_EQ(kept, slotArray(0));
    EXPECT_EQ(buffer, slot(0)->ImageBuffer);
    EXPECT_EQ(nullptr, drv->pArrays[0]);
    EXPECT_EQ(0, getInt("KV_BAD_FRAME_COUNTER"));
    EXPECT_EQ(0, getInt("ARRAY_COUNTER"));
    EXPECT_EQ("", traced());
    A::clearingQueue(drv) = false;
}

TEST_F(FrameDelivery, BadFramesAreCountedAndKeepTheirArray)
{
    struct Bad {
        const char *name;
        tPvUint32 width, height;
        tPvErr status;
        bool noArray;
        const char *message;
    };
    // The dimension rows carry a success status yet get a message of their own. The last row also
    // has a success status and fails only for its missing array, hence "error code 0".
    const Bad cases[] = {
        {"zero width", 0, 48, ePvErrSuccess, false, "korvane:frameCallback: ERROR, frame has invalid dimensions: 0 x 48\n"},
        {"zero height", 64, 0, ePvErrSuccess, false, "korvane:frameCallback: ERROR, frame has invalid dimensions: 64 x 0\n"},
        {"buffer too small", 64, 48, ePvErrBufferTooSmall, false, "korvane:frameCallback: ERROR, frame has error code 13\n"},
        {"data missing", 64, 48, ePvErrDataMissing, false, "korvane:frameCallback: ERROR, frame has error code 16\n"},
        {"no array", 64, 48, ePvErrSuccess, true, "korvane:frameCallback: ERROR, frame has error code 0\n"},
    };
    int seen = 0;
    auto sub = khost::subscribeArrays(port, [&](NDArray *) { seen++; });
    ASSERT_NE(nullptr, sub);
    setInt("KV_BAD_FRAME_COUNTER", 10); // counting continues from a written value
    A::framesRemaining(drv) = 100; // bad frames count toward the end
    int expected = 10;
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.name);
        NDArray *kept = slotArray(0);
        // The slot's reference is released before the pointer is cleared, otherwise the array
        // would never return to the pool. A null kept then selects the refill checks below.
        if (c.noArray) {
            kept->release();
            slot(0)->Context[1] = nullptr;
            slot(0)->ImageBuffer = nullptr;
            kept = nullptr;
        }
        void *buffer = slot(0)->ImageBuffer;
        // traced() returns the whole file each time, so the length before the call marks where
        // this frame's text begins.
        const std::string before = traced();
        A::expireFrameReports(drv); // one message per interval
        drv->frameCallback(complete(0, ePvFmtMono8, c.width, c.height, c.status));
        EXPECT_EQ(++expected, getInt("KV_BAD_FRAME_COUNTER"));
        if (kept) {
            EXPECT_EQ(kept, slotArray(0));
            EXPECT_EQ(buffer, slot(0)->ImageBuffer);
        } else {
            // A slot without a buffer gets one back to be queued with.
            ASSERT_NE(nullptr, slotArray(0));
            EXPECT_EQ(slotArray(0)->pData, slot(0)->ImageBuffer);
        }
        const std::string said = traced().substr(before.size());
        EXPECT_NE(std::string::npos, said.find(c.message)) << said;
    }
    // All five bad frames stay invisible to subscribers and to the image counters. They do use up
    // the acquisition: 100 - 5 leaves 95.
    EXPECT_EQ(0, seen);
    EXPECT_EQ(nullptr, drv->pArrays[0]);
    EXPECT_EQ(0, getInt("ARRAY_COUNTER"));
    EXPECT_EQ(0, getInt("NIMAGES_COUNTER"));
    EXPECT_EQ(95, A::framesRemaining(drv));
}

TEST_F(FrameDelivery, EndOfAcquisitionAndCounters)
{
    struct Step {
        const char *name;
        int framesRemaining;
        double acquirePeriod;
        int framesAfter;
        int acquireAfter, statusAfter;
        double timeRemainingAfter; // 99 means not written
    };
    // Time remaining is the frames still to come times the period: 3 becomes 2, and 2 * 0.5 s
    // gives 1.0. A count of 0 stays 0 and stops again, while -1 is never counted down.
    const Step cases[] = {
        {"single image ends", 1, 0.25, 0, 0, ADStatusIdle, 0.0},
        {"already done stops again", 0, 0.25, 0, 0, ADStatusIdle, 0.0},
        {"counted acquisition goes on", 3, 0.5, 2, 1, ADStatusAcquire, 1.0},
        {"continuous is endless", -1, 0.5, -1, 1, ADStatusAcquire, 99.0},
    };
    int n = 0;
    for (const Step &c : cases) {
        SCOPED_TRACE(c.name);
        // Steps that end the acquisition clear these, so every step sets them again. The 99.0
        // shows afterwards whether the callback wrote the time.
        setInt("ACQUIRE", 1);
        setInt("STATUS", ADStatusAcquire);
        setDouble("TIME_REMAINING", 99.0);
        setDouble("ACQ_PERIOD", c.acquirePeriod);
        A::framesRemaining(drv) = c.framesRemaining;
        drv->frameCallback(complete(n % 2, ePvFmtMono8, 16, 16));
        n++;
        EXPECT_EQ(c.framesAfter, A::framesRemaining(drv));
        EXPECT_EQ(c.acquireAfter, getInt("ACQUIRE"));
        EXPECT_EQ(c.statusAfter, getInt("STATUS"));
        EXPECT_DOUBLE_EQ(c.timeRemainingAfter, getDouble("TIME_REMAINING"));
        // The counters are not reset between steps, so they equal the frames sent so far,
        // including the one that arrived when none remained.
        EXPECT_EQ(n, getInt("ARRAY_COUNTER"));
        EXPECT_EQ(n, getInt("NIMAGES_COUNTER"));
    }
}

TEST_F(FrameDelivery, PlugInsGetTheImageWithoutTheDriverLock)
{
    std::vector<NDArray *> got;
    std::vector<int> countersSeen;
    bool lockFree = false;
    auto sub = khost::subscribeArrays(port, [&](NDArray *a) {
        got.push_back(a);
        // Counted before the plug-ins: the image's uniqueId is the counter.
        countersSeen.push_back(getInt("ARRAY_COUNTER"));
        // The driver lock is recursive, so trying it on the callback's own thread would succeed
        // even if the driver still held it. Only a second thread can tell.
        auto other = std::async(std::launch::async, [&] {
            drv->lock();
            drv->unlock();
        });
        lockFree = other.wait_for(10s) == std::future_status::ready;
    });
    ASSERT_NE(nullptr, sub);
    setInt("ARRAY_COUNTER", 5);
    NDArray *filled = slotArray(0);
    drv->frameCallback(complete(0, ePvFmtMono8, 16, 16));
    ASSERT_EQ(1u, got.size());
    // Pointer equality shows that the subscriber got the very array the slot held, not a copy. The
    // counter goes from 5 to 6 before the call, and uniqueId takes the same 6.
    EXPECT_EQ(filled, got[0]);
    EXPECT_EQ(6, countersSeen[0]);
    EXPECT_EQ(6, got[0]->uniqueId);
    EXPECT_TRUE(lockFree);
    EXPECT_EQ(6, getInt("ARRAY_COUNTER"));
}

TEST_F(FrameDelivery, NoPlugInCallsWhenArrayCallbacksIsOff)
{
    int seen = 0;
    auto sub = khost::subscribeArrays(port, [&](NDArray *) { seen++; });
    ASSERT_NE(nullptr, sub);
    setInt("ARRAY_CALLBACKS", 0);
    NDArray *filled = slotArray(1);
    drv->frameCallback(complete(1, ePvFmtMono8, 16, 16));
    EXPECT_EQ(0, seen);
    // Switching callbacks off stops only the hand-over: the image still becomes pArrays[0] and is
    // still counted.
    EXPECT_EQ(filled, drv->pArrays[0]);
    EXPECT_EQ(1, getInt("ARRAY_COUNTER"));
    EXPECT_EQ(1, getInt("NIMAGES_COUNTER"));
}

TEST_F(FrameDelivery, LastArrayHoldsTheOnlyDriverReference)
{
    // A plug-in keeps each image; the driver's reference moves from the slot
    // to pArrays[0] and is dropped when the next image replaces it.
    std::vector<NDArray *> kept;
    auto sub = khost::subscribeArrays(port, [&](NDArray *a) {
        // The extra reference keeps the array out of the pool after the driver drops its own, so
        // the counts below can still be read.
        a->reserve();
        kept.push_back(a);
    });
    ASSERT_NE(nullptr, sub);
    drv->frameCallback(complete(0, ePvFmtMono8, 16, 16));
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(2, kept[0]->getReferenceCount()); // plug-in + pArrays[0]
    drv->frameCallback(complete(1, ePvFmtMono8, 16, 16));
    ASSERT_EQ(2u, kept.size());
    EXPECT_EQ(1, kept[0]->getReferenceCount()); // plug-in only
    EXPECT_EQ(2, kept[1]->getReferenceCount());
    EXPECT_EQ(kept[1], drv->pArrays[0]);
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(1, slotArray(i)->getReferenceCount());
    // This gives back the plug-in's references. The first array then has no holder left, and the
    // second stays alive through pArrays[0].
    for (NDArray *a : kept)
        a->release();
}

TEST_F(FrameDelivery, PoolStaysTheSameSizeFrameAfterFrame)
{
    const tPvImageFormat formats[] = {ePvFmtMono8, ePvFmtMono16, ePvFmtBayer8, ePvFmtRgb24, ePvFmtBgr24};
    NDArrayPool *pool = drv->pNDArrayPool;
    int buffers = -1;
    // Format index 2 is the Bayer one, so frames 2, 7, 12 and 17 meet conversion values 0, 1, 2
    // and 3. The whole pattern repeats after 20 frames.
    for (int frame = 0; frame < 400; frame++) {
        // Bayer frames alternate between raw and every conversion.
        setInt("KV_BAYER_CONVERT", (frame / 5) % 4);
        tPvFrame *f = complete(frame % 2, formats[frame % 5], 32, 24);
        drv->frameCallback(f);
        // By now each format and conversion value has been used once, so the pool has reached its
        // working size. Growth after this point would mean an array that is not released.
        if (frame == 20)
            buffers = pool->getNumBuffers();
        if (frame > 20) {
            ASSERT_EQ(buffers, pool->getNumBuffers()) << "frame " << frame;
        }
    }
    // Two slots, pArrays[0], and the converted array while it is made.
    EXPECT_LE(buffers, 4);
    // Frames in the unsupported format, one in five, are delivered and counted as well.
    EXPECT_EQ(400, getInt("ARRAY_COUNTER"));
}

static size_t occurrencesOf(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// Bad frames by the hundred print the first message, then at most one per
// interval that says how many went unprinted.
TEST_F(FrameDelivery, BadFrameMessagesAreRateLimited)
{
    traceMask(ASYN_TRACE_ERROR);
    const std::string message = "korvane:frameCallback: ERROR, frame has error code 13";
    const std::string before = traced();
    // The first of the 100 frames prints and the other 99 are held back. They are added to the
    // next message, which the 101st frame prints once the interval is expired by hand instead of
    // by sleeping.
    for (int k = 0; k < 100; k++)
        drv->frameCallback(complete(0, ePvFmtMono8, 64, 48, ePvErrBufferTooSmall));
    std::string said = traced().substr(before.size());
    EXPECT_EQ(1u, occurrencesOf(said, message)) << said;
    A::expireFrameReports(drv);
    drv->frameCallback(complete(0, ePvFmtMono8, 64, 48, ePvErrBufferTooSmall));
    said = traced().substr(before.size());
    EXPECT_EQ(2u, occurrencesOf(said, message)) << said;
    EXPECT_NE(std::string::npos, said.find(message + " (99 more since the last message)\n")) << said;
    // The limit applies to the text only; every bad frame is counted.
    EXPECT_EQ(101, getInt("KV_BAD_FRAME_COUNTER"));
}
