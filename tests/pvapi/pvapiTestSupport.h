// Shared helpers for the PvAPI tests: a started library with simulated
// cameras, frame buffers, and a log of the frames handed back.
#ifndef PVAPI_TEST_SUPPORT_H
#define PVAPI_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include "PvApi.h"
#include "PvSim.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pvtest {

using namespace std::chrono_literals;

// Generous: only against hangs, never a speed requirement.
constexpr std::chrono::milliseconds kHangLimit = 20s;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = kHangLimit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

inline unsigned long ipOf(const char *dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

inline std::string attr(unsigned long id, const char *name)
{
    std::string v;
    EXPECT_EQ(0, pvsim::getAttribute(id, name, &v)) << name;
    return v;
}

// One record per frame handed back through the callback.
struct FrameRecord {
    tPvFrame *frame = nullptr;
    tPvErr status = ePvErrSuccess;
    tPvFrame fields{}; // a copy of the frame as it came back
    std::vector<uint8_t> data;
    std::thread::id thread;
};

// Frames queued with FrameLog::callback carry their log in Context[0] and
// the handle to queue them again in Context[1].
class FrameLog {
public:
    static void callback(tPvFrame *frame) { static_cast<FrameLog *>(frame->Context[0])->handle(frame); }

    // Runs in the callback before the frame is recorded (to block it, ...).
    std::function<void(tPvFrame *)> hook;
    bool requeue = false;
    bool keepData = true;
    // Frames queued with this log and accepted, first queueing and re-queueing.
    std::atomic<int> queued{0};

    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_.size();
    }
    bool waitFor(size_t n, std::chrono::milliseconds limit = kHangLimit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return records_.size() >= n; });
    }
    std::vector<FrameRecord> records()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    int running() { return running_.load(); }
    int maxConcurrent() { return maxRunning_.load(); }

private:
    void handle(tPvFrame *frame)
    {
        int now = ++running_;
        int prev = maxRunning_.load();
        while (now > prev && !maxRunning_.compare_exchange_weak(prev, now)) {
        }
        if (hook)
            hook(frame);
        FrameRecord r;
        r.frame = frame;
        r.status = frame->Status;
        r.fields = *frame;
        r.thread = std::this_thread::get_id();
        if (keepData && frame->Status == ePvErrSuccess)
            r.data.assign(static_cast<uint8_t *>(frame->ImageBuffer),
                          static_cast<uint8_t *>(frame->ImageBuffer) + frame->ImageSize);
        bool again = requeue && frame->Status == ePvErrSuccess;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            records_.push_back(std::move(r));
        }
        cv_.notify_all();
        --running_;
        if (again && PvCaptureQueueFrame(frame->Context[1], frame, callback) == ePvErrSuccess)
            ++queued;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<FrameRecord> records_;
    std::atomic<int> running_{0};
    std::atomic<int> maxRunning_{0};
};

// Frames with their own buffers.
class FrameSet {
public:
    FrameSet(size_t count, size_t bytes) : buffers_(count), frames_(count)
    {
        for (size_t i = 0; i < count; i++) {
            buffers_[i].assign(bytes, 0);
            std::memset(&frames_[i], 0, sizeof(tPvFrame));
            frames_[i].ImageBuffer = buffers_[i].data();
            frames_[i].ImageBufferSize = bytes;
        }
    }
    tPvFrame *operator[](size_t i) { return &frames_[i]; }
    size_t size() const { return frames_.size(); }
    // Queues every frame with the log's callback; returns the first refusal.
    tPvErr queueAll(tPvHandle h, FrameLog &log)
    {
        for (auto &f : frames_) {
            f.Context[0] = &log;
            f.Context[1] = h;
            if (tPvErr e = PvCaptureQueueFrame(h, &f, FrameLog::callback))
                return e;
            ++log.queued;
        }
        return ePvErrSuccess;
    }

private:
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<tPvFrame> frames_;
};

// Each test runs in its own process; this leaves PvAPI stopped and the
// cameras gone at the end.
class PvApiTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        PvUnInitialize();
        pvsim::reset();
    }

    void addCamera(unsigned long id, const char *ip, const char *options = "")
    {
        std::string error;
        ASSERT_EQ(0, pvsim::addCamera(id, ip, options, &error)) << error;
    }

    static bool listed(unsigned long id)
    {
        tPvCameraInfoEx list[64];
        unsigned long total = 0;
        unsigned long n = PvCameraListEx(list, 64, &total, sizeof(tPvCameraInfoEx));
        for (unsigned long i = 0; i < n; i++)
            if (list[i].UniqueId == id)
                return true;
        return false;
    }

    // Starts PvAPI and waits until discovery has found the camera. Waits
    // through the listing, which does not count as a read of the record.
    void startAndFind(unsigned long id)
    {
        ASSERT_EQ(ePvErrSuccess, PvInitialize());
        ASSERT_TRUE(eventually([&] { return listed(id); })) << "camera " << id << " not discovered";
    }

    tPvHandle openMaster(unsigned long id)
    {
        tPvHandle h = nullptr;
        EXPECT_EQ(ePvErrSuccess, PvCameraOpen(id, ePvAccessMaster, &h));
        return h;
    }

    // Open and capturing, as a driver leaves a camera after connecting.
    tPvHandle openCapturing(unsigned long id)
    {
        tPvHandle h = openMaster(id);
        EXPECT_EQ(ePvErrSuccess, PvCaptureAdjustPacketSize(h, 8228));
        EXPECT_EQ(ePvErrSuccess, PvCaptureStart(h));
        return h;
    }
};

} // namespace pvtest

#endif
