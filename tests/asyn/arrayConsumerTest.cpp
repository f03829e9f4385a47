// Array consumers: own reference per call, slow consumers, unsubscribe waits, last array.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "NDArrayConsumer.h"
#include "testDrivers.h"

namespace {

using namespace std::chrono_literals;

// The id and all 128 bytes hold the same value, so an array that was reused or overwritten can be
// recognised later. The caller owns the reference and either hands it to deliver or releases it.
NDArray *filled(TestDetector &det, unsigned char value)
{
    size_t dims[2] = {32, 4};
    NDArray *a = det.pNDArrayPool->alloc(2, dims, NDUInt8, 0, nullptr);
    memset(a->pData, value, a->dataSize);
    a->uniqueId = value;
    return a;
}

TEST(ArrayConsumer, EachCallHasItsOwnReferenceAndNoPortLock)
{
    TestDetector det("CONSUME", 0, 0);
    int refsSeen = 0;
    bool lockFree = false;
    auto sub = khost::subscribeArrays("CONSUME", [&](NDArray *a) {
        refsSeen = a->getReferenceCount();
        // Another thread can take the port lock while the consumer runs.
        std::thread t([&] {
            // A thread of its own is needed: if the delivering thread held a recursive lock, it
            // could take it again and prove nothing.
            det.lock();
            lockFree = true;
            det.unlock();
        });
        // Joining inside the callback means that a delivery holding the port lock would hang this
        // test, not merely fail it.
        t.join();
    });
    // A null handle is the answer for an unknown port, so the test stops before delivering to
    // nobody.
    ASSERT_NE(nullptr, sub);
    NDArray *a = filled(det, 1);
    det.deliver(a);
    EXPECT_EQ(2, refsSeen) << "the driver's reference plus the consumer's";
    EXPECT_TRUE(lockFree);
    EXPECT_EQ(1, a->getReferenceCount()) << "the consumer's reference is returned after the call";
}

TEST(ArrayConsumer, AConsumerKeepingAnArrayStillHasItAfterTheDriverMovesOn)
{
    TestDetector det("KEEPER", 0, 0);
    std::vector<NDArray *> kept;
    auto sub = khost::subscribeArrays("KEEPER", [&](NDArray *a) {
        // The reference that comes with the call ends with the call, so keeping the pointer needs
        // one more.
        a->reserve();
        kept.push_back(a);
    });
    for (unsigned char v = 1; v <= 3; ++v)
        det.deliver(filled(det, v));
    // pArrays[0] released arrays 1 and 2; the pool may not hand them out while kept.
    for (int i = 0; i < 4; ++i) {
        // These have the size of the kept arrays, so the pool would pick one of those if it
        // counted them as free.
        NDArray *other = filled(det, 0xEE);
        for (NDArray *k : kept)
            EXPECT_NE(k, other);
        other->release();
    }
    // Arrays arrive in order, so kept[i] must still have id i + 1 and that value in every byte;
    // then the consumer's reference is given back.
    for (size_t i = 0; i < kept.size(); ++i) {
        const unsigned char *p = static_cast<const unsigned char *>(kept[i]->pData);
        EXPECT_EQ(static_cast<int>(i + 1), kept[i]->uniqueId);
        for (size_t j = 0; j < kept[i]->dataSize; ++j)
            ASSERT_EQ(i + 1, p[j]);
        kept[i]->release();
    }
}

TEST(ArrayConsumer, SlowConsumerDoesNotHoldUpParameterWrites)
{
    TestDetector det("SLOW", 0, 0);
    // The first latch tells that the callback has been entered, the second keeps it there until
    // the write has been made.
    Latch inConsumer, finish;
    auto sub = khost::subscribeArrays("SLOW", [&](NDArray *) {
        inConsumer.open();
        finish.wait();
    });
    // The delivery blocks until the consumer returns, so it needs its own thread.
    std::thread frames([&] { det.deliver(filled(det, 7)); });
    inConsumer.wait();
    // The port thread takes the lock for this write while the consumer still works.
    EXPECT_EQ(asynSuccess, khost::portWriteInt32("SLOW", "TEST_OWN", 5));
    // The latch must open before the join, or both threads would wait for each other.
    finish.open();
    frames.join();
    epicsInt32 v = 0;
    det.getIntegerParam(det.ownParam, &v);
    EXPECT_EQ(5, v);
    ASSERT_NE(nullptr, det.pArrays[0]);
    EXPECT_EQ(7, det.pArrays[0]->uniqueId);
}

TEST(ArrayConsumer, UnsubscribingWaitsForTheRunningCallback)
{
    TestDetector det("UNSUB", 0, 0);
    Latch inConsumer;
    // The flag is set on the delivering thread and read on the test's, hence atomic.
    std::atomic<bool> callbackDone{false};
    auto sub = khost::subscribeArrays("UNSUB", [&](NDArray *) {
        inConsumer.open();
        // The pause leaves time for an unsubscribe that does not wait to return early and be
        // noticed.
        std::this_thread::sleep_for(200ms);
        callbackDone = true;
    });
    std::thread frames([&] { det.deliver(filled(det, 1)); });
    inConsumer.wait();
    // The reset starts while the callback is known to be running and may return only after it has
    // finished.
    sub.reset();
    EXPECT_TRUE(callbackDone.load()) << "unsubscribe returned while the callback still ran";
    frames.join();
    int calls = 0;
    auto counting = khost::subscribeArrays("UNSUB", [&](NDArray *) { ++calls; });
    // With the handle gone before the delivery, the counter must stay at 0.
    counting.reset();
    det.deliver(filled(det, 2));
    EXPECT_EQ(0, calls);
}

TEST(ArrayConsumer, OnlyArrayDataReachesConsumers)
{
    TestDetector det("REASONS", 0, 0);
    int calls = 0;
    auto sub = khost::subscribeArrays("REASONS", [&](NDArray *) { ++calls; });
    NDArray *a = filled(det, 1);
    // Same array, but posted under the detector's own parameter, which is not the array data
    // reason.
    det.doCallbacksGenericPointer(a, det.ownParam, 0);
    EXPECT_EQ(0, calls);
    det.doCallbacksGenericPointer(a, det.arrayDataReason(), 0);
    EXPECT_EQ(1, calls);
    // The array was posted directly and not through deliver, so the test still owns its reference.
    a->release();
    EXPECT_EQ(nullptr, khost::subscribeArrays("NOPORT", [](NDArray *) {}));
}

TEST(ArrayConsumer, SubscriptionsMayOutliveTheirPort)
{
    // Held by pointer so that the port can be destroyed while both subscriptions still exist.
    auto det = std::make_unique<TestDetector>("GONE", 0, 0);
    int calls = 0;
    auto arrays = khost::subscribeArrays("GONE", [&](NDArray *) { ++calls; });
    auto params = khost::subscribeParams("GONE", [&](int, int, const khost::ParamValue &) { ++calls; });
    ASSERT_NE(nullptr, arrays);
    ASSERT_NE(nullptr, params);
    det.reset(); // drivers are deleted at exit, possibly before their consumers
    // Dropping a handle after its port has gone must be harmless, and neither callback may have
    // run.
    arrays.reset();
    params.reset();
    EXPECT_EQ(0, calls);
}

TEST(ReserveLastArray, ReturnsTheLastArrayWithAReferenceOrNull)
{
    TestDetector det("LAST", 0, 0);
    // Null covers three cases: no array yet, no such port, and an address the detector does not
    // have.
    EXPECT_EQ(nullptr, khost::reserveLastArray("LAST"));
    EXPECT_EQ(nullptr, khost::reserveLastArray("NOPORT"));
    EXPECT_EQ(nullptr, khost::reserveLastArray("LAST", 1));
    det.deliver(filled(det, 4));
    NDArray *last = khost::reserveLastArray("LAST");
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(4, last->uniqueId);
    // One reference is the driver's and one came with the call, which the caller has to release.
    EXPECT_EQ(2, last->getReferenceCount());
    det.deliver(filled(det, 5)); // the driver lets go of it
    EXPECT_EQ(4, last->uniqueId);
    // The next delivery replaces the driver's last array, so only the caller's reference is left
    // on this one.
    EXPECT_EQ(1, last->getReferenceCount());
    last->release();
}

} // namespace
