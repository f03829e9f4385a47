// What the view makes of arrays (in-process), and the view serving a test port while its
// arrays arrive: the threads the sanitizers watch.
#include <math.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <NDAttributeList.h>

#include "liveView.h"
#include "liveViewImage.h"
#include "pluginFixture.h"

namespace {

using kplugins::DisplayImage;

// A test pattern whose colours differ in each channel.
uint32_t colour(size_t x, size_t y, size_t c)
{
    // Channels of one pixel are 80 apart modulo 256, so swapped channels or a wrong stride show
    // up: pixel (1, 0) is 37, 117, 197.
    return static_cast<uint32_t>((x * 37 + y * 11 + c * 80) % 256);
}

// Stores one picture in three memory layouts and expects toDisplay to give interleaved red, green
// and blue, row by row, for each of them.
TEST(LiveViewDisplay, RgbLayoutsAllShowTheSamePixels)
{
    TestArrayDriver port("LVD1");
    // Width and height differ, so that code mixing up the two cannot pass.
    const size_t w = 7, h = 5;
    for (NDColorMode_t mode : {NDColorModeRGB1, NDColorModeRGB2, NDColorModeRGB3}) {
        SCOPED_TRACE(mode);
        NDArray *a = makeImage(port.pNDArrayPool, mode, NDUInt8, w, h, colour);
        DisplayImage d;
        std::string error;
        ASSERT_TRUE(kplugins::toDisplay(a, &d, &error)) << error;
        // The array is released before d is read, so d must not depend on the array's memory.
        a->release();
        ASSERT_EQ(d.width, w);
        ASSERT_EQ(d.height, h);
        ASSERT_EQ(d.channels, 3);
        // Walks the display layout, three bytes a pixel: green of pixel (2, 1) is at (1 * 7 + 2) *
        // 3 + 1 = 28.
        for (size_t y = 0; y < h; y++)
            for (size_t x = 0; x < w; x++)
                for (size_t c = 0; c < 3; c++)
                    ASSERT_EQ(d.pixels[(y * w + x) * 3 + c], colour(x, y, c)) << x << "," << y << "," << c;
    }
}

// The expected values agree with dividing a sample by 2^(bits - 8) and clipping to 0..255: at 12
// bits 2048 / 16 is 128, and 5000 / 16 is 312, shown as 255. A width of 0 means the sample's full
// width, so 32768 / 256 is 128. A width beyond the sample's is ignored: 200 stays 200, where 12
// bits would make it 12.
TEST(LiveViewDisplay, SamplesAreScaledByTheirSignificantBits)
{
    struct Case {
        const char *what;
        NDDataType_t type;
        int bits;
        double value;
        int shown;
    } cases[] = {
        {"8 bits", NDUInt8, 8, 77, 77},
        {"12 of 16 bits, full", NDUInt16, 12, 4095, 255},
        {"12 of 16 bits, half", NDUInt16, 12, 2048, 128},
        {"12 of 16 bits, beyond", NDUInt16, 12, 5000, 255},
        {"16 bits unset", NDUInt16, 0, 32768, 128},
        {"10 bits", NDUInt16, 10, 512, 128},
        {"wider than the sample: the sample's", NDUInt8, 12, 200, 200},
        {"signed negative", NDInt16, 0, -5, 0},
        {"signed 15 bits", NDInt16, 15, 16384, 128},
        {"32 bits", NDUInt32, 32, 2147483648.0, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t dims[2] = {3, 2};
        NDArrayInfo_t info;
        NDArray::computeArrayInfo(2, dims, c.type, &info);
        // Given no buffer, the array allocates its own of this many bytes, which the loop below
        // fills.
        NDArray a(2, dims, c.type, info.totalBytes, nullptr);
        for (size_t i = 0; i < 6; i++) {
            // pData is untyped, so it must be written through the type the array was declared
            // with. A new sample type in the table needs a case here, or its array stays unfilled.
            switch (c.type) {
            case NDUInt8: static_cast<epicsUInt8 *>(a.pData)[i] = static_cast<epicsUInt8>(c.value); break;
            case NDUInt16: static_cast<epicsUInt16 *>(a.pData)[i] = static_cast<epicsUInt16>(c.value); break;
            case NDInt16: static_cast<epicsInt16 *>(a.pData)[i] = static_cast<epicsInt16>(c.value); break;
            case NDUInt32: static_cast<epicsUInt32 *>(a.pData)[i] = static_cast<epicsUInt32>(c.value); break;
            default: break;
            }
        }
        a.bitsPerElement = c.bits;
        DisplayImage d;
        std::string error;
        ASSERT_TRUE(kplugins::toDisplay(&a, &d, &error)) << error;
        ASSERT_EQ(d.channels, 1);
        // All six samples hold the same value, so one expected grey does for the whole picture.
        for (uint8_t p : d.pixels)
            EXPECT_EQ(p, c.shown);
    }
}

// Floats have no fixed full scale, so the smallest value maps to 0 and the largest to 255. With -2
// to 2, the 0 lies halfway at 127.5 and is shown as 128.
TEST(LiveViewDisplay, FloatsSpanTheirOwnRange)
{
    size_t dims[2] = {3, 1};
    NDArray a(2, dims, NDFloat32, 3 * sizeof(float), nullptr);
    float *v = static_cast<float *>(a.pData);
    v[0] = -2.0f;
    v[1] = 0.0f;
    v[2] = 2.0f;
    DisplayImage d;
    std::string error;
    ASSERT_TRUE(kplugins::toDisplay(&a, &d, &error)) << error;
    EXPECT_EQ(d.pixels[0], 0);
    EXPECT_EQ(d.pixels[1], 128);
    EXPECT_EQ(d.pixels[2], 255);
}

// A flat-coloured mosaic comes out as that colour, for each pattern and both sample sizes.
TEST(LiveViewDisplay, BayerMosaicsAreDemosaicedByTheirPattern)
{
    TestArrayDriver port("LVD2");
    const int rgb[3] = {200, 100, 40};
    // Where red and blue sit in each 2 x 2 cell, by pattern (RGGB, GBRG, GRBG, BGGR).
    const int redAt[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (int pattern = 0; pattern < 4; pattern++) {
        for (NDDataType_t type : {NDUInt8, NDUInt16}) {
            SCOPED_TRACE(std::to_string(pattern) + (type == NDUInt8 ? " 8-bit" : " 12-bit"));
            // A 12-bit sample is 16 times its 8-bit value, so red 200 becomes 3200 and has to come
            // back as 200.
            const int scale = type == NDUInt8 ? 1 : 16;
            auto mosaic = [&](size_t x, size_t y, size_t) -> uint32_t {
                const int rx = redAt[pattern][0], ry = redAt[pattern][1];
                // Compares the position inside the 2 x 2 cell with red's: both coordinates equal
                // gives red, both different gives blue, one different gives green. In pattern 1
                // red sits at (0, 1), so blue is at (1, 0) and green at (0, 0) and (1, 1).
                int c = (int(x % 2) == rx && int(y % 2) == ry) ? 0 : (int(x % 2) != rx && int(y % 2) != ry) ? 2 : 1;
                return static_cast<uint32_t>(rgb[c] * scale);
            };
            NDArray *a = makeImage(port.pNDArrayPool, NDColorModeBayer, type, 8, 6, mosaic);
            // The 12-bit samples lie in 16-bit words. Without their width they would be scaled as
            // 16 bits, and 3200 would show as 12.
            a->bitsPerElement = type == NDUInt8 ? 8 : 12;
            epicsInt32 p = pattern;
            a->pAttributeList->add("BayerPattern", "", NDAttrInt32, &p);
            DisplayImage d;
            std::string error;
            ASSERT_TRUE(kplugins::toDisplay(a, &d, &error)) << error;
            a->release();
            ASSERT_EQ(d.channels, 3);
            // The outermost pixels are left out, as they lack some of the neighbours a demosaic
            // works from. For 8 x 6 this checks columns 1 to 6 and rows 1 to 4.
            for (size_t y = 1; y + 1 < d.height; y++)
                for (size_t x = 1; x + 1 < d.width; x++)
                    for (int c = 0; c < 3; c++)
                        ASSERT_EQ(d.pixels[(y * d.width + x) * 3 + c], rgb[c]) << x << "," << y << "," << c;
        }
    }
}

// One array for each reason to refuse: too few dimensions, an unsupported colour mode, a buffer
// smaller than its dimensions, and a mosaic of floats. The message is checked too, so that a
// refusal for another reason does not pass.
TEST(LiveViewDisplay, WhatIsNoImageIsRefused)
{
    std::string error;
    DisplayImage d;
    size_t one[1] = {4};
    NDArray line(1, one, NDUInt8, 4, nullptr);
    EXPECT_FALSE(kplugins::toDisplay(&line, &d, &error));
    EXPECT_NE(error.find("1 dimensions"), std::string::npos) << error;

    size_t dims[2] = {4, 4};
    NDArray yuv(2, dims, NDUInt8, 16, nullptr);
    epicsInt32 mode = NDColorModeYUV422;
    yuv.pAttributeList->add("ColorMode", "", NDAttrInt32, &mode);
    EXPECT_FALSE(kplugins::toDisplay(&yuv, &d, &error));
    EXPECT_NE(error.find("YUV422"), std::string::npos) << error;

    size_t rgb[3] = {3, 4, 4};
    NDArray shortArray(3, rgb, NDUInt8, 10, nullptr); // holds 10 of the 48 bytes
    // The size has to be checked before pixels are read, or the conversion would run past the 10
    // bytes.
    EXPECT_FALSE(kplugins::toDisplay(&shortArray, &d, &error));
    EXPECT_NE(error.find("fewer bytes"), std::string::npos) << error;

    size_t bayer[2] = {4, 4};
    NDArray floatBayer(2, bayer, NDFloat32, 16 * sizeof(float), nullptr);
    mode = NDColorModeBayer;
    floatBayer.pAttributeList->add("ColorMode", "", NDAttrInt32, &mode);
    EXPECT_FALSE(kplugins::toDisplay(&floatBayer, &d, &error));
    EXPECT_NE(error.find("cannot be demosaiced"), std::string::npos) << error;
}

// Arrays arrive while a stream client, a page and a snapshot reader take pictures; the
// counts add up and stop() ends every thread.
TEST(LiveViewThreads, ArraysArriveWhileClientsRead)
{
    TestArrayDriver port("LVT1");
    kplugins::LiveViewOptions options;
    options.port = "LVT1";
    // With 0 the system picks a free port, so parallel runs do not collide; boundPort() below
    // tells which one.
    options.httpPort = 0;
    std::string error;
    auto view = kplugins::LiveView::start(options, &error);
    ASSERT_TRUE(view) << error;
    const int port80 = view->boundPort();

    std::atomic<bool> done{false};
    std::atomic<int> streamed{0}, fetched{0};
    std::thread stream([&] {
        httplib::Client c("127.0.0.1", port80);
        c.set_read_timeout(30, 0);
        // Called for each piece of the response, whatever its size. Two boundaries in one piece
        // count once and a boundary split over two is missed, so streamed is a lower bound.
        // Returning false ends the request.
        c.Get("/stream.mjpg", [&](const char *data, size_t n) {
            if (memmem(data, n, "--korvaneframe", 14))
                streamed++;
            return !done;
        });
    });
    std::thread page([&] {
        httplib::Client c("127.0.0.1", port80);
        c.set_read_timeout(30, 0);
        while (!done) {
            auto r = c.Get("/frame.jpg");
            // The result is empty when the request itself failed, so it is tested before its
            // status.
            if (r && r->status == 200)
                fetched++;
            c.Get("/status.json");
        }
    });
    // Until the stream client has joined, then arrays until both readers got pictures.
    for (int i = 0; i < 2000 && view->counts().streamClients == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(view->counts().streamClients, 1u);
    int sent = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Arrays keep coming until both readers have three pictures, or for 120 s. sent grows after
    // each delivery, so it ends as the number delivered.
    for (; (streamed < 3 || fetched < 3) && std::chrono::steady_clock::now() < giveUp; sent++) {
        port.deliver(makeImage(port.pNDArrayPool, NDColorModeMono, NDUInt8, 64, 48,
                               [sent](size_t x, size_t y, size_t) { return uint32_t(x + y + sent); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done = true;
    EXPECT_GE(streamed, 3);
    EXPECT_GE(fetched, 3);
    kplugins::LiveViewCounts c = view->counts();
    EXPECT_EQ(c.received, static_cast<unsigned long long>(sent));
    // Each received array falls under one of these five counts; inProgress covers one still being
    // encoded while the counts are read.
    EXPECT_EQ(c.encoded + c.skipped + c.unwatched + c.failed + c.inProgress, c.received);
    // Comes before the joins: the stream thread looks at done when data arrives, and no more
    // arrays are delivered by now.
    view->stop();
    stream.join();
    page.join();
}

} // namespace
