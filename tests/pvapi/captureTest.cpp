// The frame queue and its delivery thread: refusals, order, clear, end and
// close waiting for the thread, failed frames, a camera lost while streaming.
#include "pvapiTestSupport.h"

#include <atomic>
#include <future>
#include <set>

using namespace pvtest;

namespace {

// Blocks the first successful frame's callback until released.
class CallbackGate {
public:
    // Installs the hook that holds the delivery thread. The hook captures this gate by pointer, so
    // the gate has to stay alive until no more callbacks can run. Arm it before any frame is
    // queued, so that handle_ and the hook are set before the delivery thread reads them.
    void arm(FrameLog &log, tPvHandle handle)
    {
        handle_ = handle;
        log.hook = [this](tPvFrame *f) {
            // The status test comes first, so a cancelled or failed frame does not use up the
            // gate. exchange then lets exactly one successful frame through to the blocking part,
            // and later ones pass straight on.
            if (f->Status != ePvErrSuccess || used_.exchange(true))
                return;
            entered_.set_value();
            release_.get_future().wait();
            // Still inside the callback: a queue is refused while a clear runs.
            requeueDuringWait_ = PvCaptureQueueFrame(handle_, f, FrameLog::callback);
            // Keeps the callback running a little after the release. A teardown call that did not
            // wait for it would return in this window, while returned_ is still false, and the
            // test would see that.
            std::this_thread::sleep_for(30ms);
            returned_ = true;
        };
    }
    // A promise gives out its future only once, so a gate serves one blocked callback and this may
    // be called once.
    void waitEntered() { entered_.get_future().wait(); }
    void release() { release_.set_value(); }
    bool returned() const { return returned_.load(); }
    tPvErr requeueDuringWait() const { return requeueDuringWait_; }

private:
    tPvHandle handle_ = nullptr;
    std::atomic<bool> used_{false};
    std::atomic<bool> returned_{false};
    std::promise<void> entered_, release_;
    // Not atomic: the hook writes it before it sets returned_, and the test reads it only after
    // joining the thread whose call waited for the callback.
    tPvErr requeueDuringWait_ = ePvErrSuccess;
};

} // namespace

class Capture : public PvApiTest {
protected:
    static constexpr unsigned long id = 91;
    // 32 x 24 pixels at 8 bits each make 768 bytes, the exact size of one image from the cameras
    // set up here.
    static constexpr size_t frameBytes = 32 * 24;
    tPvHandle h = nullptr;
    // Leaves the camera open with capture started, so frames can be queued at once. No images flow
    // until the test runs AcquisitionStart.
    void open(const char *options = "width=32 height=24 bits=8 fast=1")
    {
        addCamera(id, "10.9.0.91", options);
        startAndFind(id);
        h = openCapturing(id);
    }
};

TEST_F(Capture, QueueRefusals)
{
    addCamera(id, "10.9.0.91", "width=32 height=24");
    startAndFind(id);
    h = openMaster(id);
    FrameSet frames(3, frameBytes);
    // Value-initialised, so ImageBuffer is null while the size is valid. The missing buffer is
    // then the only reason to refuse this frame.
    tPvFrame noBuffer{};
    noBuffer.ImageBufferSize = frameBytes;
    // Capture has not started yet, but the answer is a bad parameter and not a bad sequence: the
    // frame pointer is checked before the capture state.
    EXPECT_EQ(ePvErrBadParameter, PvCaptureQueueFrame(h, nullptr, FrameLog::callback));
    EXPECT_EQ(ePvErrBadSequence, PvCaptureQueueFrame(h, frames[0], FrameLog::callback)) << "before capture starts";
    ASSERT_EQ(ePvErrSuccess, PvCaptureStart(h));
    EXPECT_EQ(ePvErrSuccess, PvCaptureStart(h)) << "starting twice is harmless";
    EXPECT_EQ(ePvErrBadParameter, PvCaptureQueueFrame(h, &noBuffer, FrameLog::callback));
    // The callback finds its log through Context[0], so each frame needs it before the first
    // queueing that is accepted. The calls above are all refused and never reach a callback.
    FrameLog log;
    for (size_t i = 0; i < frames.size(); i++)
        frames[i]->Context[0] = &log;
    ASSERT_EQ(ePvErrSuccess, PvCaptureQueueFrame(h, frames[0], FrameLog::callback));
    EXPECT_EQ(ePvErrBadSequence, PvCaptureQueueFrame(h, frames[0], FrameLog::callback)) << "already queued";
    ASSERT_EQ(ePvErrSuccess, PvCaptureEnd(h));
    EXPECT_TRUE(log.waitFor(1));
    EXPECT_EQ(ePvErrCancelled, log.records()[0].status) << "ending capture hands queued frames back";
    EXPECT_EQ(ePvErrBadSequence, PvCaptureQueueFrame(h, frames[1], FrameLog::callback)) << "after capture ends";
    ASSERT_EQ(ePvErrSuccess, PvCaptureStart(h));
    ASSERT_EQ(ePvErrSuccess, PvCaptureQueueFrame(h, frames[1], FrameLog::callback)) << "capture restarts";
    // frames[1] is still queued here. Closing hands it back while log and frames are both alive.
    ASSERT_EQ(ePvErrSuccess, PvCameraClose(h));
    EXPECT_EQ(ePvErrBadHandle, PvCaptureQueueFrame(h, frames[2], FrameLog::callback));
}

TEST_F(Capture, PacketSizeIsTheLargestThePathCarriesAndOnlyBeforeStart)
{
    // The result is the smaller of the request and what the path carries: 8228 asked with mtu=1500
    // gives 1500, while 4000 on a wider path stays 4000. A request of 100 is refused and leaves
    // the attribute at 1500.
    struct Case {
        const char *options;
        unsigned long requested;
        tPvErr result;
        const char *packetSize;
    } cases[] = {{"", 8228, ePvErrSuccess, "8228"},
                 {"mtu=1500", 8228, ePvErrSuccess, "1500"},
                 {"", 4000, ePvErrSuccess, "4000"},
                 {"", 100, ePvErrBadParameter, "1500"}};
    ASSERT_EQ(ePvErrSuccess, PvInitialize());
    unsigned long cam = 200;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + std::to_string(c.requested));
        std::string ip = "10.9.1." + std::to_string(cam - 199);
        addCamera(cam, ip.c_str(), c.options);
        ASSERT_TRUE(eventually([&] { return listed(cam); }));
        tPvHandle ch = openMaster(cam);
        EXPECT_EQ(c.result, PvCaptureAdjustPacketSize(ch, c.requested));
        EXPECT_EQ(c.packetSize, attr(cam, "PacketSize"));
        ASSERT_EQ(ePvErrSuccess, PvCaptureStart(ch));
        // 1000 would be an acceptable reduction before the start. Once capture runs it is refused,
        // and the check below shows that the size has not moved.
        EXPECT_EQ(ePvErrBadSequence, PvCaptureAdjustPacketSize(ch, 1000));
        EXPECT_EQ(c.packetSize, attr(cam, "PacketSize"));
        cam++;
    }
}

TEST_F(Capture, FramesComeBackInOrderOnOneThreadOfTheirOwn)
{
    open();
    FrameLog log;
    // Each callback queues its frame again, which is how three frames can produce the 40 records
    // awaited below.
    log.requeue = true;
    FrameSet frames(3, frameBytes);
    ASSERT_EQ(ePvErrSuccess, frames.queueAll(h, log));
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(h, "AcquisitionStart"));
    ASSERT_TRUE(log.waitFor(40));
    // Closing first makes the log final: no callback can add to it while the records are examined.
    // The frames still queued at that moment end the log with a status other than success, so the
    // FrameCount check skips them.
    ASSERT_EQ(ePvErrSuccess, PvCameraClose(h));
    auto recs = log.records();
    for (size_t i = 0; i < recs.size(); i++) {
        EXPECT_EQ(recs[0].thread, recs[i].thread);
        if (i > 0 && recs[i].status == ePvErrSuccess) {
            EXPECT_GT(recs[i].fields.FrameCount, recs[i - 1].fields.FrameCount) << "completion order";
        }
    }
    EXPECT_NE(std::this_thread::get_id(), recs[0].thread);
    EXPECT_EQ(1, log.maxConcurrent()) << "callbacks for one camera never overlap";
    // Frames are re-queued from inside the callback, so the queue lock is free there.
    EXPECT_GE(log.queued.load(), 40);
}

TEST_F(Capture, ClearHandsBackEveryQueuedFrameCancelledAndNothingAfter)
{
    open("width=32 height=24"); // not acquiring: the frames stay queued
    FrameLog log;
    FrameSet frames(4, frameBytes);
    ASSERT_EQ(ePvErrSuccess, frames.queueAll(h, log));
    ASSERT_EQ(ePvErrSuccess, PvCaptureQueueClear(h));
    // Read without waitFor, because the clear itself must have done the waiting.
    ASSERT_EQ(4u, log.count()) << "the clear returned after every frame passed through its callback";
    EXPECT_EQ(0, log.running());
    auto recs = log.records();
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(ePvErrCancelled, recs[i].status);
        EXPECT_EQ(frames[i], recs[i].frame) << "in queue order";
    }
    // Capture still runs: the frames can be queued and delivered again.
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(h, "AcquisitionMode", "SingleFrame"));
    ASSERT_EQ(ePvErrSuccess, PvCaptureQueueFrame(h, frames[0], FrameLog::callback));
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(h, "AcquisitionStart"));
    // Four cancelled records plus the single new frame make five, so the new one is at index 4.
    ASSERT_TRUE(log.waitFor(5));
    EXPECT_EQ(ePvErrSuccess, log.records()[4].status);
    ASSERT_EQ(ePvErrSuccess, PvCaptureQueueClear(h)) << "clearing an empty queue returns at once";
    EXPECT_EQ(5u, log.count());
}

// The three calls that wait for the delivery thread: none returns while a
// callback is still running, and no callback runs after it returns.
TEST_F(Capture, ClearEndAndCloseWaitForARunningCallback)
{
    // The three calls share one signature, so one body can test them all. They differ in what a
    // queueing attempt gets meanwhile: clear and end leave the handle valid and answer with a bad
    // sequence, whereas close has already invalidated it.
    struct Case {
        const char *name;
        tPvErr (*call)(tPvHandle);
        tPvErr requeueMeanwhile; // what the blocked callback's queueing gets
    } cases[] = {{"PvCaptureQueueClear", PvCaptureQueueClear, ePvErrBadSequence},
                 {"PvCaptureEnd", PvCaptureEnd, ePvErrBadSequence},
                 {"PvCameraClose", PvCameraClose, ePvErrBadHandle}};
    ASSERT_EQ(ePvErrSuccess, PvInitialize());
    unsigned long cam = 300;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string ip = "10.9.3." + std::to_string(cam - 299);
        addCamera(cam, ip.c_str(), "width=32 height=24 fast=1");
        ASSERT_TRUE(eventually([&] { return listed(cam); }));
        tPvHandle ch = openCapturing(cam);
        FrameLog log;
        CallbackGate gate;
        gate.arm(log, ch);
        FrameSet frames(3, frameBytes);
        ASSERT_EQ(ePvErrSuccess, frames.queueAll(ch, log));
        ASSERT_EQ(ePvErrSuccess, PvCommandRun(ch, "AcquisitionStart"));
        // The call under test must begin while a callback is in progress, otherwise there would be
        // nothing for it to wait for.
        gate.waitEntered();

        std::atomic<bool> returned{false};
        bool callbackDoneAtReturn = false;
        std::thread caller([&] {
            EXPECT_EQ(ePvErrSuccess, c.call(ch));
            // Sampled right after the call returns, on the same thread. Reading it after the join
            // would be too late to show which of the two finished first. The plain bool is safe to
            // read once the thread is joined.
            callbackDoneAtReturn = gate.returned();
            returned = true;
        });
        // Gives the other thread time to get into the call. The gate is released only afterwards,
        // so the blocked callback's queueing attempt meets a teardown that is already under way.
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(returned.load()) << "returned while a callback was blocked";
        gate.release();
        caller.join();
        EXPECT_TRUE(callbackDoneAtReturn) << "returned before the running callback did";
        EXPECT_EQ(c.requeueMeanwhile, gate.requeueDuringWait()) << "queueing is refused while the queue is cleared";
        size_t atReturn = log.count();
        EXPECT_EQ(size_t(log.queued.load()), atReturn) << "every queued frame came back";
        EXPECT_EQ(0, log.running());
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(atReturn, log.count()) << "a callback after the call returned";
        // The result is ignored because in the PvCameraClose case the handle is already closed. In
        // the other two cases this close has to come before the log, gate and frames go out of
        // scope.
        PvCameraClose(ch);
        cam++;
    }
}

TEST_F(Capture, ClearFromInsideACallbackHandsTheRestBack)
{
    open("width=32 height=24");
    // With a software trigger one command yields one image, so one frame succeeds and the other
    // three are still queued when its callback clears.
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(h, "FrameStartTriggerMode", "Software"));
    FrameLog log;
    // Starts at a value that is not ePvErrSuccess, so a hook that never ran cannot pass for a
    // successful clear.
    std::atomic<int> nestedResult{-1};
    std::atomic<size_t> handedBackDuringClear{0};
    // The clear runs on the delivery thread itself, so it cannot wait for the callback it was
    // called from. The hook also runs for the three frames it hands back, and the status test
    // keeps those from clearing again.
    log.hook = [&](tPvFrame *f) {
        if (f->Status == ePvErrSuccess) {
            nestedResult = PvCaptureQueueClear(h);
            // The log records a frame after its hook returns, so this counts the three cancelled
            // frames but not the current one.
            handedBackDuringClear = log.count();
        }
    };
    FrameSet frames(4, frameBytes);
    ASSERT_EQ(ePvErrSuccess, frames.queueAll(h, log));
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(h, "AcquisitionStart"));
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(h, "FrameStartTriggerSoftware"));
    ASSERT_TRUE(log.waitFor(4));
    EXPECT_EQ(ePvErrSuccess, nestedResult.load());
    EXPECT_EQ(3u, handedBackDuringClear.load()) << "the clear handed the other frames back before it returned";
    auto recs = log.records();
    ASSERT_EQ(4u, recs.size());
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(ePvErrCancelled, recs[i].status);
    EXPECT_EQ(ePvErrSuccess, recs[3].status) << "the frame whose callback cleared is recorded last";
    EXPECT_EQ(ePvErrSuccess, PvCameraClose(h));
}

TEST_F(Capture, FramesThatDoNotFitOrFailComeBackWithTheirStatus)
{
    open("width=32 height=24 bits=8 fast=1");
    std::string error;
    // Set before acquisition starts, so the first two images fail and the third is good.
    ASSERT_EQ(0, pvsim::failFrames(id, ePvErrDataMissing, 2, &error)) << error;
    FrameLog log;
    FrameSet frames(3, frameBytes);
    // One byte short of an image, the smallest shortfall that must be refused.
    FrameSet small(1, frameBytes - 1);
    ASSERT_EQ(ePvErrSuccess, frames.queueAll(h, log));
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(h, "AcquisitionStart"));
    ASSERT_TRUE(log.waitFor(3));
    auto recs = log.records();
    EXPECT_EQ(ePvErrDataMissing, recs[0].status);
    EXPECT_EQ(ePvErrDataMissing, recs[1].status);
    EXPECT_EQ(ePvErrSuccess, recs[2].status);
    EXPECT_EQ(frameBytes, recs[2].fields.ImageSize);

    FrameLog smallLog;
    // 784 bytes of a known pattern replace the frame's own buffer, while its stated size stays
    // 767. A write inside the stated size or up to 17 bytes beyond it would change the pattern.
    std::vector<uint8_t> guarded(frameBytes + 16, 0xEE);
    small[0]->ImageBuffer = guarded.data();
    // Acquisition is still running from above, so the next image meets this frame without another
    // start.
    ASSERT_EQ(ePvErrSuccess, small.queueAll(h, smallLog));
    ASSERT_TRUE(smallLog.waitFor(1));
    EXPECT_EQ(ePvErrBufferTooSmall, smallLog.records()[0].status);
    for (uint8_t b : guarded)
        ASSERT_EQ(0xEE, b) << "a frame that does not fit is not written at all";
    // Only the two injected failures count as missed; the frame that was too small does not.
    EXPECT_EQ("2", attr(id, "StatPacketsMissed"));
    ASSERT_EQ(ePvErrSuccess, PvCameraClose(h)); // before the logs go
}

TEST_F(Capture, UnplugWhileStreamingHandsEveryFrameBack)
{
    open("width=32 height=24 fast=1");
    FrameLog log;
    log.requeue = true;
    FrameSet frames(3, frameBytes);
    ASSERT_EQ(ePvErrSuccess, frames.queueAll(h, log));
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(h, "AcquisitionStart"));
    ASSERT_TRUE(log.waitFor(10));
    std::string error;
    ASSERT_EQ(0, pvsim::unplugCamera(id, &error)) << error;
    // Without any call from the host, the queued frames come back.
    ASSERT_TRUE(eventually([&] { return log.count() == size_t(log.queued.load()) && log.running() == 0; }));
    // The handle outlives the camera: queueing reports the unplug and not a bad handle, and the
    // normal teardown calls below still succeed.
    EXPECT_EQ(ePvErrUnplugged, PvCaptureQueueFrame(h, frames[0], FrameLog::callback));
    EXPECT_EQ(ePvErrSuccess, PvCaptureQueueClear(h));
    EXPECT_EQ(ePvErrSuccess, PvCaptureEnd(h));
    EXPECT_EQ(ePvErrSuccess, PvCameraClose(h));
    EXPECT_EQ(size_t(log.queued.load()), log.count());
}

TEST_F(Capture, InjectedTeardownFailuresStillTearDown)
{
    open("width=32 height=24 fast=1");
    std::string error;
    // Each call is set to fail once. The second PvCameraClose below therefore gives its real
    // answer, a bad handle, which shows that the first one did close the camera.
    for (const char *f : {"PvCaptureQueueClear", "PvCaptureEnd", "PvCameraClose"})
        ASSERT_EQ(0, pvsim::failCall(id, f, ePvErrInternalFault, 1, &error)) << error;
    FrameLog log;
    FrameSet frames(2, frameBytes);
    ASSERT_EQ(ePvErrSuccess, frames.queueAll(h, log));
    EXPECT_EQ(ePvErrInternalFault, PvCaptureQueueClear(h));
    EXPECT_EQ(2u, log.count()) << "the frames came back all the same";
    EXPECT_EQ(ePvErrInternalFault, PvCaptureEnd(h));
    EXPECT_EQ(ePvErrBadSequence, PvCaptureQueueFrame(h, frames[0], FrameLog::callback)) << "capture ended";
    EXPECT_EQ(ePvErrInternalFault, PvCameraClose(h));
    EXPECT_EQ(ePvErrBadHandle, PvCameraClose(h)) << "and the camera is closed";
    // Opening as master again shows that the failed close also gave up its hold on the camera.
    tPvHandle again = openMaster(id);
    EXPECT_NE(nullptr, again);
}

TEST_F(Capture, EachOpenCameraHasItsOwnDeliveryThread)
{
    ASSERT_EQ(ePvErrSuccess, PvInitialize());
    struct Cam {
        tPvHandle h;
        FrameLog log;
        std::unique_ptr<FrameSet> frames;
    } cams[3];
    for (unsigned long i = 0; i < 3; i++) {
        std::string ip = "10.9.4." + std::to_string(i + 1);
        addCamera(400 + i, ip.c_str(), "width=32 height=24 fast=1");
        ASSERT_TRUE(eventually([&] { return listed(400 + i); }));
        cams[i].h = openCapturing(400 + i);
        cams[i].log.requeue = true;
        cams[i].frames = std::make_unique<FrameSet>(2, frameBytes);
        ASSERT_EQ(ePvErrSuccess, cams[i].frames->queueAll(cams[i].h, cams[i].log));
        ASSERT_EQ(ePvErrSuccess, PvCommandRun(cams[i].h, "AcquisitionStart"));
    }
    // All three cameras are delivering before the first is closed. A thread id may be reused once
    // its thread has ended, so closing each camera before starting the next could make separate
    // threads look like one.
    for (auto &c : cams)
        ASSERT_TRUE(c.log.waitFor(5));
    std::set<std::thread::id> threads;
    for (auto &c : cams) {
        ASSERT_EQ(ePvErrSuccess, PvCameraClose(c.h));
        auto recs = c.log.records();
        threads.insert(recs.front().thread);
        for (const auto &r : recs)
            EXPECT_EQ(recs.front().thread, r.thread);
    }
    EXPECT_EQ(3u, threads.size());
}

// Two disconnects at once (say an asyn request and a camera-removed event):
// both return with every frame handed back and nothing running.
TEST_F(Capture, TwoTeardownsAtOnceBothWaitForTheThread)
{
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE(round);
        if (round == 0) {
            open();
        } else {
            // The first round added the camera; later rounds only open it again, which also shows
            // that the double teardown left it usable.
            h = openCapturing(id);
        }
        FrameLog log;
        log.requeue = true;
        FrameSet frames(3, frameBytes);
        ASSERT_EQ(ePvErrSuccess, frames.queueAll(h, log));
        ASSERT_EQ(ePvErrSuccess, PvCommandRun(h, "AcquisitionStart"));
        ASSERT_TRUE(log.waitFor(3));
        // Results are ignored because the two threads race, and the later one may find the handle
        // already closed. What must hold for both is that no callback is running once their own
        // calls have returned.
        auto teardown = [&] {
            PvCaptureQueueClear(h);
            PvCaptureEnd(h);
            PvCameraClose(h);
            EXPECT_EQ(0, log.running()) << "a callback still ran when the teardown returned";
        };
        std::thread a(teardown), b(teardown);
        a.join();
        b.join();
        EXPECT_EQ(size_t(log.queued.load()), log.count());
        EXPECT_EQ(ePvErrBadHandle, PvCameraClose(h));
    }
}
