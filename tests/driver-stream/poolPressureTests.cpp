// Pool pressure on a streaming camera: consumers that hold arrays cost
// frames (dropped and counted), never the stream; delivery resumes by itself
// once arrays are free; a slow consumer for thousands of frames leaves the
// stream going, the pool's memory flat and every frame accounted for.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <NDArray.h>
#include <NDArrayConsumer.h>
#include <epicsExit.h>

#include "PvSim.h"
#include "streamFixture.h"

using namespace kvstream;
using A = korvaneTestAccess;

namespace {

// Keeps every array it is given (up to limit) until told to let go, and,
// when slow, lets each go only after a pause on its own thread: a file
// writer that falls behind.
class ArrayHolder {
public:
    ArrayHolder(const char *port, size_t limit, std::chrono::microseconds pause)
        : limit_(limit), pause_(pause)
    {
        subscription_ = khost::subscribeArrays(port, [this](NDArray *a) { take(a); });
        if (pause_.count() > 0)
            worker_ = std::thread([this] { drain(); });
    }
    ~ArrayHolder()
    {
        subscription_.reset();
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (worker_.joinable())
            worker_.join();
        releaseAll();
    }
    void releaseAll()
    {
        std::lock_guard<std::mutex> g(m_);
        for (NDArray *a : held_)
            a->release();
        held_.clear();
    }
    size_t held()
    {
        std::lock_guard<std::mutex> g(m_);
        return held_.size();
    }
    long seen() const { return seen_; }

private:
    void take(NDArray *a)
    {
        seen_++;
        std::lock_guard<std::mutex> g(m_);
        if (held_.size() >= limit_)
            return; // its own queue is full: it drops, as tiffSave does
        a->reserve();
        held_.push_back(a);
        cv_.notify_all();
    }
    void drain()
    {
        std::unique_lock<std::mutex> g(m_);
        while (!stop_) {
            // Waits for an array to write or for the end of the test.
            cv_.wait(g, [this] { return stop_ || !held_.empty(); });
            if (stop_)
                break;
            g.unlock();
            std::this_thread::sleep_for(pause_);
            g.lock();
            if (!held_.empty()) {
                held_.front()->release();
                held_.pop_front();
            }
        }
    }

    const size_t limit_;
    const std::chrono::microseconds pause_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<NDArray *> held_;
    bool stop_ = false;
    std::atomic<long> seen_{0};
    std::unique_ptr<khost::ArraySubscription> subscription_;
    std::thread worker_;
};

class PoolPressureStream : public ::testing::Test {
protected:
    const unsigned long cameraId = 7101;
    const char *port = "PP1";
    korvane *drv = nullptr;

    // Pool memory for `buffers` frames of frameBytes each.
    void start(int buffers, size_t frameBytes, int slots, const char *options)
    {
        kvtest::addCamera(cameraId, "10.7.1.1", options);
        drv = kvtest::configure(port, "7101", 0, buffers * frameBytes, slots);
        ASSERT_NE(nullptr, drv);
        ASSERT_TRUE(kvtest::connected(port));
    }
    void TearDown() override
    {
        if (drv)
            write(port, "ACQUIRE", 0);
        epicsExitCallAtExits();
    }
    // Frames the driver counted received, as its report says (counted as the
    // frame callback ends); -1 when the report has no such line.
    long framesReceived()
    {
        FILE *fp = tmpfile();
        if (!fp)
            return -1;
        drv->report(fp, 1);
        rewind(fp);
        char line[256];
        long received = -1;
        while (fgets(line, sizeof line, fp)) {
            unsigned n = 0;
            if (sscanf(line, "  Frames received:   %u", &n) == 1)
                received = n;
        }
        fclose(fp);
        return received;
    }
    int frames() { return intParam(drv, "ARRAY_COUNTER") + intParam(drv, "KV_ARRAYS_DROPPED") +
                          intParam(drv, "KV_BAD_FRAME_COUNTER"); }
    // Stopped and drained: the camera's completed frames are all accounted
    // for, and the counts no longer move. A frame under way at the stop still
    // arrives, so the camera must be idle first; and the array counter moves
    // before the plug-ins run, so the last frame's callback is over only once
    // the driver has counted it received.
    void expectEveryFrameAccounted()
    {
        ASSERT_EQ(asynSuccess, write(port, "ACQUIRE", 0));
        std::string error;
        ASSERT_EQ(0, pvsim::waitCameraIdle(cameraId, 30, &error)) << error;
        EXPECT_TRUE(waitUntil([&] {
            Accounting a = accounting(drv, cameraId);
            return a.cameraGood + a.cameraBad == a.delivered + a.dropped + a.bad &&
                   framesReceived() == a.cameraGood + a.cameraBad;
        })) << "camera completed " << accounting(drv, cameraId).cameraGood << ", driver counted "
            << frames() << ", received " << framesReceived();
    }
};

} // namespace

// The reported case: a bounded pool, a consumer whose own queue outgrows it.
TEST_F(PoolPressureStream, HoldingConsumerCostsFramesAndDeliveryResumesByItself)
{
    start(8, 256 * 192, 4, "sensor=Mono bits=8 width=256 height=192 format=Mono8 fast=1");
    kvtest::StdoutCapture out;
    auto holder = std::make_unique<ArrayHolder>(port, 32, std::chrono::microseconds(0));
    ASSERT_EQ(asynSuccess, write(port, "IMAGE_MODE", ADImageContinuous));
    ASSERT_EQ(asynSuccess, write(port, "ACQUIRE", 1));

    // The pool runs dry: frames are dropped and counted, and still come.
    ASSERT_TRUE(waitUntil([&] { return intParam(drv, "KV_ARRAYS_DROPPED") > 50; }));
    EXPECT_EQ(1, intParam(drv, "ACQUIRE"));
    EXPECT_EQ(ADStatusAcquire, intParam(drv, "STATUS"));
    EXPECT_LE(holder->held(), 8u);
    const int deliveredUnderPressure = intParam(drv, "ARRAY_COUNTER");

    // The consumer lets go: delivery resumes, no reconnect.
    holder->releaseAll();
    holder.reset();
    ASSERT_TRUE(waitUntil([&] { return intParam(drv, "ARRAY_COUNTER") > deliveredUnderPressure + 20; }));
    EXPECT_EQ(4, kvtest::slotsWithArray(drv));
    expectEveryFrameAccounted();
    // The report says the same.
    FILE *report = tmpfile();
    ASSERT_NE(nullptr, report);
    drv->report(report, 1);
    rewind(report);
    char line[256];
    bool found = false;
    while (fgets(line, sizeof line, report)) {
        unsigned received = 0, delivered = 0, dropped = 0, bad = 0;
        if (sscanf(line, "  Frames received:   %u (delivered %u, dropped for want of an array %u, bad %u)",
                   &received, &delivered, &dropped, &bad) == 4) {
            found = true;
            EXPECT_EQ(received, delivered + dropped + bad);
            EXPECT_EQ((unsigned)intParam(drv, "ARRAY_COUNTER"), delivered);
            EXPECT_EQ((unsigned)intParam(drv, "KV_ARRAYS_DROPPED"), dropped);
            EXPECT_GT(dropped, 0u);
        }
    }
    fclose(report);
    EXPECT_TRUE(found);

    // A new acquisition delivers too.
    const int before = intParam(drv, "ARRAY_COUNTER");
    ASSERT_EQ(asynSuccess, write(port, "ACQUIRE", 1));
    EXPECT_TRUE(waitUntil([&] { return intParam(drv, "ARRAY_COUNTER") > before + 20; }));
    std::string text = out.text();
    EXPECT_EQ(1, kvtest::countOf(text, "no free array")) << "one message for the episode";
    EXPECT_EQ(0, kvtest::countOf(text, "stays out of the queue"));
}

// A slow consumer for a few thousand frames: the stream never stops, the
// pool's memory stays flat once warm, and the accounting adds up exactly.
TEST_F(PoolPressureStream, SlowConsumerSoak)
{
    start(10, 64 * 48, 4, "sensor=Mono bits=8 width=64 height=48 format=Mono8");
    ArrayHolder holder(port, 64, std::chrono::microseconds(1500));
    NDArrayPool *pool = drv->pNDArrayPool;
    ASSERT_EQ(asynSuccess, writeFloat(port, "ACQ_TIME", 0.0001));
    ASSERT_EQ(asynSuccess, writeFloat(port, "ACQ_PERIOD", 0.001));
    ASSERT_EQ(asynSuccess, write(port, "IMAGE_MODE", ADImageContinuous));
    ASSERT_EQ(asynSuccess, write(port, "ACQUIRE", 1));

    ASSERT_TRUE(waitUntil([&] { return frames() >= 300; }));
    const size_t warmMemory = pool->getMemorySize();
    const int warmBuffers = pool->getNumBuffers();
    EXPECT_LE(warmBuffers, 10);
    // Never a stall: every stretch of the run shows more frames.
    for (int target = 600; target <= 3000; target += 300) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(waitUntil([&] { return frames() >= target; }, 30s));
        EXPECT_EQ(warmMemory, pool->getMemorySize());
        EXPECT_EQ(warmBuffers, pool->getNumBuffers());
    }
    EXPECT_GT(intParam(drv, "KV_ARRAYS_DROPPED"), 0) << "the consumer never fell behind";
    EXPECT_GT(holder.seen(), 100);
    expectEveryFrameAccounted();
    EXPECT_EQ(0, intParam(drv, "KV_BAD_FRAME_COUNTER"));
    EXPECT_EQ(warmMemory, pool->getMemorySize());
}
