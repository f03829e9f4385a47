// KV_CONVERT_THREADS: automatic by default, and whatever it asks for, a
// converted frame has exactly the bytes of the one-thread conversion.
#include "frameFixture.h"

#include <cstdint>
#include <random>
#include <vector>

namespace {

const tPvUint32 kW = 1024, kH = 1024;  // a megapixel: the automatic choice splits it

DriverOptions megapixelOptions()
{
    DriverOptions o;
    o.sensorWidth = kW;
    o.sensorHeight = kH;
    o.maxFrameSize = (int)(kW * kH * 3 * 2);
    return o;
}

class ConvertThreads : public FrameFixture {
protected:
    DriverOptions options() const override { return megapixelOptions(); }

    // Delivers the same mosaic converted with a setting; returns the bytes.
    std::vector<uint8_t> deliver(int i, bool sixteen, int layout, int threads, const std::vector<uint16_t> &raw)
    {
        setInt("KV_BAYER_CONVERT", layout);
        setInt("KV_CONVERT_THREADS", threads);
        tPvFrame *f = complete(i, sixteen ? ePvFmtBayer16 : ePvFmtBayer8, kW, kH);
        f->BayerPattern = ePvBayerGBRG;
        for (size_t k = 0; k < raw.size(); k++) {
            if (sixteen)
                static_cast<uint16_t *>(f->ImageBuffer)[k] = raw[k];
            else
                static_cast<uint8_t *>(f->ImageBuffer)[k] = (uint8_t)raw[k];
        }
        drv->frameCallback(f);
        NDArray *a = drv->pArrays[0];
        EXPECT_NE(nullptr, a);
        if (!a)
            return {};
        EXPECT_EQ(3, a->ndims);
        const size_t bytes = (size_t)kW * kH * 3 * (sixteen ? 2 : 1);
        const uint8_t *p = static_cast<const uint8_t *>(a->pData);
        return std::vector<uint8_t>(p, p + bytes);
    }
};

TEST_F(ConvertThreads, AutomaticByDefault)
{
    EXPECT_EQ(0, getInt("KV_CONVERT_THREADS"));
}

TEST_F(ConvertThreads, EverySettingGivesTheOneThreadBytes)
{
    std::mt19937 rng(77);
    int n = 0;
    for (bool sixteen : {false, true}) {
        std::vector<uint16_t> raw((size_t)kW * kH);
        for (uint16_t &v : raw)
            v = (uint16_t)(rng() & (sixteen ? 0xFFFFu : 0xFFu));
        for (int layout = KVBayerConvertRGB1; layout <= KVBayerConvertRGB3; layout++) {
            SCOPED_TRACE(std::string(sixteen ? "Bayer16" : "Bayer8") + " layout " + std::to_string(layout));
            const std::vector<uint8_t> one = deliver(n++ % 2, sixteen, layout, 1, raw);
            ASSERT_FALSE(one.empty());
            // Automatic, a few threads, more than the cap, and a negative
            // value (read as one thread).
            for (int threads : {0, 3, 100, -4}) {
                const std::vector<uint8_t> many = deliver(n++ % 2, sixteen, layout, threads, raw);
                EXPECT_TRUE(one == many) << threads << " threads";
            }
        }
    }
}

}  // namespace
