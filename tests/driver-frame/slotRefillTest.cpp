// A slot whose fresh array the pool refuses must never be refilled with the
// delivered image: it leaves the queue and the other slots carry on.
#include "frameFixture.h"

#include <NDArrayConsumer.h>

// Three buffers for two slots: one spare for pArrays[0].
class SlotRefill : public FrameFixture {
protected:
    DriverOptions options() const override
    {
        DriverOptions o;
        o.maxBuffers = 3;
        return o;
    }
};

TEST_F(SlotRefill, RefusedFreshArrayTakesTheSlotOutOfTheQueue)
{
    traceMask(ASYN_TRACE_ERROR);
    // A slow plug-in keeps the first image.
    NDArray *held = nullptr;
    auto sub = khost::subscribeArrays(port, [&](NDArray *a) {
        if (!held) {
            a->reserve();
            held = a;
        }
    });
    ASSERT_NE(nullptr, sub);

    NDArray *a0 = slotArray(0), *a1 = slotArray(1);
    drv->frameCallback(complete(0, ePvFmtMono8, 16, 16)); // slot 0 refilled from the spare
    EXPECT_EQ(a0, held);
    NDArray *spare = slotArray(0);
    ASSERT_NE(nullptr, spare);

    // Slot 1: every buffer is held (plug-in, pArrays[0], slot 0).
    drv->frameCallback(complete(1, ePvFmtMono8, 16, 16));
    EXPECT_EQ(a1, A::lastArray(drv));
    EXPECT_EQ(nullptr, slot(1)->Context[1]);
    EXPECT_EQ(nullptr, slot(1)->ImageBuffer);
    EXPECT_NE(std::string::npos, traced().find("frame slot 1; the slot stays out of the queue"));
    EXPECT_EQ(2, getInt("ARRAY_COUNTER"));
    EXPECT_EQ(0, getInt("KV_BAD_FRAME_COUNTER"));

    // Slot 0 keeps delivering: a1 comes back from pArrays[0] each time.
    for (int k = 0; k < 5; k++) {
        NDArray *filled = slotArray(0);
        ASSERT_NE(nullptr, filled);
        drv->frameCallback(complete(0, ePvFmtMono8, 16, 16));
        EXPECT_EQ(filled, A::lastArray(drv));
        ASSERT_NE(nullptr, slotArray(0));
        EXPECT_NE(A::lastArray(drv), slotArray(0));
        EXPECT_NE(held, slotArray(0));
        EXPECT_EQ(slotArray(0)->pData, slot(0)->ImageBuffer);
    }
    EXPECT_EQ(7, getInt("ARRAY_COUNTER"));
    EXPECT_EQ(nullptr, slot(1)->Context[1]);
    EXPECT_EQ(3, A::pool(drv)->getNumBuffers());
    held->release();
}

TEST_F(SlotRefill, ConvertedFramesAlsoNeverReuseTheDeliveredImage)
{
    traceMask(ASYN_TRACE_ERROR);
    std::vector<NDArray *> held;
    auto sub = khost::subscribeArrays(port, [&](NDArray *a) {
        a->reserve();
        held.push_back(a);
    });
    ASSERT_NE(nullptr, sub);
    setInt("KV_BAYER_CONVERT", 1);
    // Converted image takes the spare, the raw array refills the slot.
    drv->frameCallback(complete(0, ePvFmtBayer8, 16, 16));
    ASSERT_EQ(1u, held.size());
    EXPECT_NE(nullptr, slotArray(0));
    // No room to convert: raw delivered; no room to refill: slot 1 out.
    drv->frameCallback(complete(1, ePvFmtBayer8, 16, 16));
    ASSERT_EQ(2u, held.size());
    EXPECT_EQ(NDColorModeBayer, attrInt(held[1], "ColorMode"));
    EXPECT_EQ(nullptr, slot(1)->Context[1]);
    EXPECT_EQ(nullptr, slot(1)->ImageBuffer);
    for (int i = 0; i < 2; i++)
        for (NDArray *h : held)
            EXPECT_NE(h, slotArray(i));
    for (NDArray *h : held)
        h->release();
}
