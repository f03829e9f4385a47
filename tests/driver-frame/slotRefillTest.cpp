// Pool pressure: when no fresh array can be had for a slot the frame is
// dropped and counted, the slot keeps its own array and goes on, and
// delivery resumes by itself once a consumer frees an array. The delivered
// image is never put back into a slot.
#include "frameFixture.h"

#include <NDArrayConsumer.h>

// Memory for three frame buffers, two slots: one spare, for pArrays[0] or a consumer.
class PoolPressure : public FrameFixture {
protected:
    DriverOptions options() const override
    {
        DriverOptions o;
        o.maxMemory = 3 * static_cast<size_t>(o.maxFrameSize);
        return o;
    }

    // Every frame the driver was handed is counted exactly once.
    void expectAccounted(int frames)
    {
        EXPECT_EQ(frames, getInt("ARRAY_COUNTER") + getInt("KV_ARRAYS_DROPPED") +
                              getInt("KV_BAD_FRAME_COUNTER"));
    }
};

TEST_F(PoolPressure, HeldArraysCostFramesNeverTheSlot)
{
    traceMask(ASYN_TRACE_ERROR);
    std::vector<NDArray *> held;
    bool holding = true;
    auto sub = khost::subscribeArrays(port, [&](NDArray *a) {
        if (holding) {
            a->reserve();
            held.push_back(a);
        }
    });
    ASSERT_NE(nullptr, sub);

    NDArray *a0 = slotArray(0), *a1 = slotArray(1);
    drv->frameCallback(complete(0, ePvFmtMono8, 16, 16)); // slot 0 takes the spare
    ASSERT_EQ(1u, held.size());
    EXPECT_EQ(a0, held[0]);
    NDArray *spare = slotArray(0);
    ASSERT_NE(nullptr, spare);
    EXPECT_NE(a0, spare);

    // Every buffer is held (consumer + pArrays[0], two slots): frames are
    // dropped, each slot keeps its own array and buffer, and nothing in a
    // slot is ever the delivered image.
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE(k);
        int i = k % 2;
        NDArray *own = slotArray(i);
        void *buffer = slot(i)->ImageBuffer;
        drv->frameCallback(complete(i, ePvFmtMono8, 16, 16));
        EXPECT_EQ(own, slotArray(i));
        EXPECT_EQ(buffer, slot(i)->ImageBuffer);
        EXPECT_NE(a0, slotArray(i));
    }
    EXPECT_EQ(1u, held.size());
    EXPECT_EQ(1, getInt("ARRAY_COUNTER"));
    EXPECT_EQ(6, getInt("KV_ARRAYS_DROPPED"));
    EXPECT_EQ(0, getInt("KV_BAD_FRAME_COUNTER"));
    EXPECT_EQ(a0, drv->pArrays[0]) << "the last image stays while a consumer has it";
    // One message for the episode, not one a frame.
    std::string said = traced();
    EXPECT_EQ(1, [&] {
        int n = 0;
        for (size_t at = said.find("no free array"); at != std::string::npos;
             at = said.find("no free array", at + 1))
            n++;
        return n;
    }());

    // The consumer lets go: pArrays[0] alone holds a0, which makes room.
    traceMask(ASYN_TRACE_ERROR | ASYN_TRACE_FLOW);
    holding = false;
    held[0]->release();
    held.clear();
    NDArray *before1 = slotArray(1);
    drv->frameCallback(complete(1, ePvFmtMono8, 16, 16));
    EXPECT_EQ(2, getInt("ARRAY_COUNTER"));
    EXPECT_EQ(before1, drv->pArrays[0]);
    EXPECT_EQ(a0, slotArray(1)) << "the released image became the slot's fresh array";
    EXPECT_NE(std::string::npos, traced().find("arrays free again"));
    for (int k = 0; k < 4; k++)
        drv->frameCallback(complete(k % 2, ePvFmtMono8, 16, 16));
    EXPECT_EQ(6, getInt("ARRAY_COUNTER"));
    EXPECT_EQ(6, getInt("KV_ARRAYS_DROPPED"));
    expectAccounted(12);
    EXPECT_EQ(3, drv->pNDArrayPool->getNumBuffers());
    (void)a1;
    (void)spare;
}

TEST_F(PoolPressure, ConvertedFramesKeepTheRawMosaicInTheSlot)
{
    traceMask(ASYN_TRACE_ERROR);
    std::vector<NDArray *> held;
    auto sub = khost::subscribeArrays(port, [&](NDArray *a) {
        a->reserve();
        held.push_back(a);
    });
    ASSERT_NE(nullptr, sub);
    setInt("KV_BAYER_CONVERT", 1);
    // The converted image takes the spare; the raw mosaic stays in the slot.
    NDArray *raw0 = slotArray(0);
    drv->frameCallback(complete(0, ePvFmtBayer8, 16, 16));
    ASSERT_EQ(1u, held.size());
    EXPECT_EQ(raw0, slotArray(0));
    EXPECT_EQ(NDColorModeRGB1, attrInt(held[0], "ColorMode"));
    // No room to convert nor to refill: dropped, slot 1 keeps its mosaic.
    NDArray *raw1 = slotArray(1);
    drv->frameCallback(complete(1, ePvFmtBayer8, 16, 16));
    EXPECT_EQ(1u, held.size());
    EXPECT_EQ(raw1, slotArray(1));
    EXPECT_EQ(1, getInt("KV_ARRAYS_DROPPED"));
    for (int i = 0; i < 2; i++)
        for (NDArray *h : held)
            EXPECT_NE(h, slotArray(i));
    expectAccounted(2);
    for (NDArray *h : held)
        h->release();
}
