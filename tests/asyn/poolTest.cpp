// NDArrayPool: sizes, limits, reuse, reference counts, attribute reset, pool parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "NDArray.h"
#include "khostParams.h"
#include "testDrivers.h"

namespace {

// Takes arrays from an NDArrayPool, gives them back and checks what the pool then reports about
// buffers, free arrays and memory. Free arrays stay cached in the pool, so much of the code steers
// which cached array the next alloc picks. The tests build their own pool, so no counts carry over
// from one to the next; the parameter test goes through the pool of a TestDetector instead. The
// shared 16 by 8 shape is 128 elements, hence 128 bytes for NDUInt8 when no size is given. The
// last test leaves the counters and checks how getInfo derives sizes and strides from an array.
size_t dims2[2] = {16, 8};

TEST(Pool, AllocShapesTheArrayAndSizesItFromTypeAndDims)
{
    NDArrayPool pool(nullptr, 0);
    struct Case {
        NDDataType_t type;
        size_t dataSize;
        size_t expectedSize;
    };
    // A dataSize of 0 makes alloc work the size out: 16 * 8 = 128 elements, times 1, 2 or 8 bytes
    // gives 128, 256 or 1024. A size that is given is taken as it is, here 1000 bytes where the
    // shape needs only 128.
    for (const Case &c : {Case{NDUInt8, 0, 128}, Case{NDUInt16, 0, 256}, Case{NDFloat64, 0, 1024},
                          Case{NDInt8, 1000, 1000}}) {
        NDArray *a = pool.alloc(2, dims2, c.type, c.dataSize, nullptr);
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(c.expectedSize, a->dataSize);
        EXPECT_NE(nullptr, a->pData);
        memset(a->pData, 0xAB, a->dataSize); // ASAN: the whole size is ours
        EXPECT_EQ(2, a->ndims);
        EXPECT_EQ(16u, a->dims[0].size);
        EXPECT_EQ(8u, a->dims[1].size);
        EXPECT_EQ(1, a->dims[0].binning);
        EXPECT_EQ(c.type, a->dataType);
        EXPECT_EQ(&pool, a->pNDArrayPool);
        // A new array carries one reference, held by the caller, so a single release hands it
        // back.
        EXPECT_EQ(1, a->getReferenceCount());
        a->release();
    }
}

TEST(Pool, BadArgumentsAreRefused)
{
    NDArrayPool pool(nullptr, 0);
    // SIZE_MAX / 2 times 4 already exceeds size_t before the two bytes per element come in, so the
    // size has to be checked for overflow and not just multiplied out.
    size_t huge[2] = {SIZE_MAX / 2, 4};
    EXPECT_EQ(nullptr, pool.alloc(-1, dims2, NDUInt8, 0, nullptr));
    EXPECT_EQ(nullptr, pool.alloc(ND_ARRAY_MAX_DIMS + 1, dims2, NDUInt8, 0, nullptr));
    EXPECT_EQ(nullptr, pool.alloc(2, dims2, static_cast<NDDataType_t>(42), 0, nullptr));
    EXPECT_EQ(nullptr, pool.alloc(2, huge, NDUInt16, 0, nullptr));
    // A refused alloc must not leave an array behind in the pool's count.
    EXPECT_EQ(0, pool.getNumBuffers());
}

TEST(Pool, ReleasedArrayIsReusedWhenLargeEnough)
{
    NDArrayPool pool(nullptr, 0);
    NDArray *a = pool.alloc(2, dims2, NDUInt8, 0, nullptr);
    // Remembered so that the reuse below can be shown for the buffer as well as for the NDArray
    // object.
    void *data = a->pData;
    a->release();
    EXPECT_EQ(1, pool.getNumFree());
    // The cached buffer holds 128 bytes and 100 are asked for, so it fits and is handed out again.
    NDArray *b = pool.alloc(2, dims2, NDUInt8, 100, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(data, b->pData);
    // dataSize reports the 100 bytes requested, not the 128 the buffer was first made with.
    EXPECT_EQ(100u, b->dataSize);
    EXPECT_EQ(0, pool.getNumFree());
    b->release();
    // Too small for this one: a new array.
    NDArray *c = pool.alloc(2, dims2, NDUInt8, 4096, nullptr);
    EXPECT_NE(a, c);
    // One array in use plus the first, still cached: the count covers free arrays too.
    EXPECT_EQ(2, pool.getNumBuffers());
    c->release();
}

TEST(Pool, AmongEqualFitsTheLastReleasedIsReused)
{
    NDArrayPool pool(nullptr, 0);
    NDArray *a = pool.alloc(2, dims2, NDUInt8, 4096, nullptr);
    NDArray *b = pool.alloc(2, dims2, NDUInt8, 4096, nullptr);
    // With size 0 this one gets 128 bytes, against 4096 for the other two.
    NDArray *small = pool.alloc(2, dims2, NDUInt8, 0, nullptr);
    a->release();
    b->release();
    small->release();
    // The smallest buffer that fits still wins over the last released.
    NDArray *first = pool.alloc(2, dims2, NDUInt8, 100, nullptr);
    EXPECT_EQ(small, first);
    // The 128 byte array is in use now, so the choice is between two equal buffers of 4096 bytes,
    // and release order decides.
    NDArray *second = pool.alloc(2, dims2, NDUInt8, 100, nullptr);
    EXPECT_EQ(b, second) << "b was released after a";
    second->release();
    NDArray *third = pool.alloc(2, dims2, NDUInt8, 4096, nullptr);
    EXPECT_EQ(b, third) << "the one just released again";
    third->release();
    first->release();
    // The later allocs were all served from the three arrays made at the start.
    EXPECT_EQ(3, pool.getNumBuffers());
}

TEST(Pool, NumberOfArraysIsNotLimited)
{
    // Only memory limits a pool; a driver's maxBuffers argument does not reach it.
    NDArrayPool pool(nullptr, 0);
    // Keeping every pointer means nothing is released during the loop, so no array can be reused
    // and each alloc has to make a new one.
    std::vector<NDArray *> held;
    for (int i = 0; i < 50; ++i) {
        NDArray *a = pool.alloc(2, dims2, NDUInt8, 0, nullptr);
        ASSERT_NE(nullptr, a) << i;
        held.push_back(a);
    }
    EXPECT_EQ(50, pool.getNumBuffers());
    for (NDArray *a : held)
        a->release();
    EXPECT_EQ(50, pool.getNumFree());
}

TEST(Pool, MemoryLimitFreesCachedBuffersBeforeRefusing)
{
    // The second argument is the memory limit in bytes; the other tests that pass 0 run without
    // one.
    NDArrayPool pool(nullptr, 1000);
    // One dimension of 16 elements would need only 16 bytes, so the explicit 600 is what counts
    // against the limit.
    NDArray *a = pool.alloc(1, dims2, NDUInt8, 600, nullptr);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(nullptr, pool.alloc(1, dims2, NDUInt8, 600, nullptr)) << "1200 bytes under a 1000 limit";
    NDArray *small = pool.alloc(1, dims2, NDUInt8, 400, nullptr);
    ASSERT_NE(nullptr, small);
    // 600 + 400 is exactly the limit, which is still allowed; the refused request in between has
    // added nothing.
    EXPECT_EQ(1000u, pool.getMemorySize());
    // Both free, neither big enough for 900: their buffers are freed to make room.
    a->release();
    small->release();
    // Cached memory counts as used, so 1000 + 900 would be far over the limit. Dropping the cached
    // 600 and 400 leaves 0 + 900, which fits.
    NDArray *big = pool.alloc(1, dims2, NDUInt8, 900, nullptr);
    ASSERT_NE(nullptr, big);
    EXPECT_LE(pool.getMemorySize(), 1000u);
    EXPECT_EQ(2, pool.getNumBuffers()) << "an emptied free array is reused, not left behind";
    // 900 + 200 = 1100 is over the limit, and this time the large buffer is in use and cannot be
    // dropped.
    EXPECT_EQ(nullptr, pool.alloc(1, dims2, NDUInt8, 200, nullptr));
    big->release();
}

TEST(Pool, NegativeIntMaxMemoryWidenedToSizeTIsNoPracticalLimit)
{
    int fromShell = -1;
    // Widening -1 to size_t gives SIZE_MAX. A limit check that adds to this value would wrap round
    // and refuse everything, so the 1 MiB request below has to succeed.
    NDArrayPool pool(nullptr, static_cast<size_t>(fromShell));
    NDArray *a = pool.alloc(1, dims2, NDUInt8, 1 << 20, nullptr);
    ASSERT_NE(nullptr, a);
    a->release();
}

TEST(Pool, ReturnedArrayLosesItsAttributesAndCallersMemory)
{
    NDArrayPool pool(nullptr, 0);
    NDArray *a = pool.alloc(2, dims2, NDUInt8, 0, nullptr);
    epicsInt32 mode = 2;
    a->pAttributeList->add("ColorMode", "", NDAttrInt32, &mode);
    a->release();
    NDArray *b = pool.alloc(2, dims2, NDUInt8, 0, nullptr);
    // The attribute check means something only if the very same array comes back, so the test
    // stops here if it does not.
    ASSERT_EQ(a, b);
    // Whether the list is cleared on release or on the next alloc does not show here; what counts
    // is that a new owner starts with none.
    EXPECT_EQ(0, b->pAttributeList->count());
    b->release();

    // Caller-provided memory is used as given and never counted or freed by the pool.
    std::vector<char> mine(64);
    // The size passed is that of the caller's buffer, 64 bytes, though the shape would need 128.
    // The vector has to live for as long as the array uses its memory.
    NDArray *c = pool.alloc(2, dims2, NDUInt8, mine.size(), mine.data());
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(mine.data(), c->pData);
    // Taken while the array is still held. An unchanged total after the release shows that the 64
    // bytes were not subtracted as if the pool had owned them.
    size_t before = pool.getMemorySize();
    c->release();
    EXPECT_EQ(before, pool.getMemorySize());
    NDArray *d = pool.alloc(2, dims2, NDUInt8, 0, nullptr);
    // A released array must forget the caller's pointer, or a later owner would write into memory
    // that may be gone by then.
    EXPECT_NE(mine.data(), d->pData);
    d->release();
}

TEST(Pool, ReferenceCountsReturnTheArrayOnlyAtZero)
{
    NDArrayPool pool(nullptr, 0);
    NDArray *a = pool.alloc(2, dims2, NDUInt8, 0, nullptr);
    // Both ways of reserving act on the same count: 1 from alloc, 2 after this call, 3 after
    // pool.reserve. Two releases bring it back to 1, so the array is not free yet, and the third
    // makes it 0.
    EXPECT_EQ(0, a->reserve());
    EXPECT_EQ(0, pool.reserve(a));
    EXPECT_EQ(3, a->getReferenceCount());
    a->release();
    pool.release(a);
    EXPECT_EQ(0, pool.getNumFree());
    a->release();
    EXPECT_EQ(1, pool.getNumFree());
    // A free array has nothing to release and cannot be revived by reserve.
    EXPECT_EQ(-1, a->release());
    EXPECT_EQ(-1, a->reserve());
    EXPECT_EQ(1, pool.getNumFree());
}

TEST(Pool, ArraysStillHeldOutliveThePool)
{
    // Held by unique_ptr so that the pool can be destroyed in the middle of the test while an
    // array is still out.
    auto pool = std::make_unique<NDArrayPool>(nullptr, 0);
    NDArray *a = pool->alloc(2, dims2, NDUInt8, 0, nullptr);
    NDArray *b = pool->alloc(2, dims2, NDUInt8, 0, nullptr);
    // One array is free and one is held when the pool goes, so both cases of its destruction are
    // covered.
    b->release();
    pool.reset();
    // Writes to the whole buffer after the pool is gone; the buffer belongs to the array for as
    // long as a reference is held.
    memset(a->pData, 1, a->dataSize);
    EXPECT_EQ(0, a->release()); // deleted here; ASAN/LSan check the rest
}

TEST(Pool, ConcurrentAllocReserveReleaseKeepsCountsConsistent)
{
    // Four threads holding at most two arrays of up to 4096 bytes each come to 32768 bytes, which
    // is exactly this limit. Cached buffers count as well, so the pool has to recycle or drop them
    // while the threads compete.
    NDArrayPool pool(nullptr, 8 * 4096);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop variable moves on while the
        // thread runs.
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            std::vector<NDArray *> mine;
            for (int i = 0; i < 3000; ++i) {
                // At two arrays the thread can only give one back; with none held and an even
                // random number the round does nothing.
                if (mine.size() < 2 && (rng() & 1)) {
                    size_t dims[1] = {1 + rng() % 4096};
                    NDArray *a = pool.alloc(1, dims, NDUInt8, 0, nullptr);
                    if (!a)
                        continue; // limits reached by the others
                    // Stamps the buffer with the thread's own number. If the pool gave the same
                    // memory to two threads, one would later find the other's number in it.
                    memset(a->pData, t, a->dataSize);
                    if (a->getReferenceCount() != 1)
                        ++failures;
                    // The second reference makes the count go up and down under contention, and is
                    // the reason each array is released twice below.
                    a->reserve();
                    mine.push_back(a);
                } else if (!mine.empty()) {
                    NDArray *a = mine.back();
                    mine.pop_back();
                    // Nobody else wrote into it while it was ours.
                    if (static_cast<unsigned char *>(a->pData)[0] != t)
                        ++failures;
                    a->release();
                    a->release();
                }
            }
            // Gives back what is still held after the last round; otherwise the free count could
            // not match the total at the end.
            for (NDArray *a : mine) {
                a->release();
                a->release();
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    // With all references dropped, each array the pool knows of must be in the free list; a lost
    // or doubled count would show as a difference.
    EXPECT_EQ(pool.getNumBuffers(), pool.getNumFree());
    EXPECT_LE(pool.getMemorySize(), 8u * 4096);
}

TEST(PoolParams, StatisticsAreSetAtConstructionAndWhenPolled)
{
    // The memory limit is passed in bytes but shown in units of 1048576, so 3 * 1048576 reads back
    // as 3.0.
    TestDetector det("POOLPARAMS", 5, 3 * 1048576);
    // Reads the value held in the parameter library without a port request, so looking at a
    // statistic cannot refresh it.
    auto get = [&](const char *name) {
        int index;
        det.findParam(name, &index);
        khost::ParamValue v;
        khost::getParamValue(&det, index, 0, &v);
        return v;
    };
    EXPECT_FALSE(get("POOL_MAX_BUFFERS").defined) << "the pool has no buffer limit to show";
    EXPECT_FALSE(get("POOL_EMPTY_FREELIST").defined);
    EXPECT_EQ(0, get("POOL_ALLOC_BUFFERS").ival);
    EXPECT_EQ(0, get("POOL_FREE_BUFFERS").ival);
    EXPECT_DOUBLE_EQ(3.0, get("POOL_MAX_MEMORY").dval);
    EXPECT_DOUBLE_EQ(0.0, get("POOL_USED_MEMORY").dval);
    size_t dims[1] = {1048576};
    NDArray *a = det.pNDArrayPool->alloc(1, dims, NDUInt8, 0, nullptr);
    EXPECT_EQ(0, get("POOL_ALLOC_BUFFERS").ival) << "an allocation alone does not move the statistics";
    ASSERT_EQ(asynSuccess, khost::portWriteInt32("POOLPARAMS", "POOL_POLL_STATS", 1));
    EXPECT_EQ(1, get("POOL_ALLOC_BUFFERS").ival);
    EXPECT_EQ(0, get("POOL_FREE_BUFFERS").ival);
    EXPECT_DOUBLE_EQ(1.0, get("POOL_USED_MEMORY").dval);
    a->release();
    // The release has happened, but the parameter keeps its old value until the next poll.
    EXPECT_EQ(0, get("POOL_FREE_BUFFERS").ival);
    ASSERT_EQ(asynSuccess, khost::portWriteInt32("POOLPARAMS", "POOL_POLL_STATS", 1));
    EXPECT_EQ(1, get("POOL_FREE_BUFFERS").ival);
    // POOL_EMPTY_FREELIST drops the cached memory.
    ASSERT_EQ(asynSuccess, khost::portWriteInt32("POOLPARAMS", "POOL_EMPTY_FREELIST", 1));
    // No poll comes in between: emptying the free list updates the used memory by itself.
    EXPECT_DOUBLE_EQ(0.0, get("POOL_USED_MEMORY").dval);
}

TEST(ArrayInfo, LayoutFollowsTheColorMode)
{
    NDArrayPool pool(nullptr, 0);
    size_t dims3[3] = {3, 4, 5};
    struct Case {
        NDColorMode_t mode;
        size_t d0, d1, d2;
        int xDim, yDim, colorDim;
        size_t xStride, yStride, colorStride;
    };
    // Each row is the same picture, 3 colours by 4 wide by 5 high, with the dimensions in another
    // order. A stride is the product of the dimensions before it, in elements: for RGB1 the colour
    // step is 1, the x step 3 and the y step 3 * 4 = 12; for RGB3 the colour planes lie 4 * 5 = 20
    // apart.
    const Case cases[] = {
        {NDColorModeRGB1, 3, 4, 5, 1, 2, 0, 3, 12, 1},
        {NDColorModeRGB2, 4, 3, 5, 0, 2, 1, 1, 12, 4},
        {NDColorModeRGB3, 4, 5, 3, 0, 1, 2, 1, 4, 20},
    };
    for (const Case &c : cases) {
        dims3[0] = c.d0;
        dims3[1] = c.d1;
        dims3[2] = c.d2;
        // Two bytes per element keep elements and bytes apart: 60 elements make 120 bytes, while
        // the strides stay in elements.
        NDArray *a = pool.alloc(3, dims3, NDUInt16, 0, nullptr);
        epicsInt32 mode = c.mode;
        // The layout is told only by this attribute; the dimensions alone do not say which of them
        // is colour. Each release clears it, so the next round starts without the previous mode.
        a->pAttributeList->add("ColorMode", "", NDAttrInt32, &mode);
        NDArrayInfo_t info;
        ASSERT_EQ(0, a->getInfo(&info));
        EXPECT_EQ(60u, info.nElements);
        EXPECT_EQ(2, info.bytesPerElement);
        EXPECT_EQ(120u, info.totalBytes);
        EXPECT_EQ(c.mode, info.colorMode);
        EXPECT_EQ(c.xDim, info.xDim) << c.mode;
        EXPECT_EQ(c.yDim, info.yDim) << c.mode;
        EXPECT_EQ(c.colorDim, info.colorDim) << c.mode;
        EXPECT_EQ(4u, info.xSize);
        EXPECT_EQ(5u, info.ySize);
        EXPECT_EQ(3u, info.colorSize);
        EXPECT_EQ(c.xStride, info.xStride) << c.mode;
        EXPECT_EQ(c.yStride, info.yStride) << c.mode;
        EXPECT_EQ(c.colorStride, info.colorStride) << c.mode;
        a->release();
    }
    // Without a ColorMode attribute a two-dimensional array counts as mono, and one row of 16
    // elements is the y stride.
    NDArray *mono = pool.alloc(2, dims2, NDUInt8, 0, nullptr);
    NDArrayInfo_t info;
    mono->getInfo(&info);
    EXPECT_EQ(NDColorModeMono, info.colorMode);
    EXPECT_EQ(16u, info.xSize);
    EXPECT_EQ(8u, info.ySize);
    EXPECT_EQ(16u, info.yStride);
    mono->release();
}

} // namespace
