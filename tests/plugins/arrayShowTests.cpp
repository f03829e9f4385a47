// arrayShow: the exact text for a known array, and the hash over the image bytes only.
#include <string.h>

#include <gtest/gtest.h>

#include "arrayText.h"
#include "pluginCommands.h"
#include "pluginFixture.h"

namespace {

TEST(ArrayShow, PrintsTheLastArrayWithItsHash)
{
    TestArrayDriver port("SHOW1");
    EXPECT_EQ(kplugins::arrayShowCommand("SHOW1"), "arrayShow: no array\n");

    // "foobar" as 3 x 1 UInt16 in a buffer with room to spare: FNV-1a of "foobar" is
    // 0x85944171f73967e8, and the spare bytes must not enter it.
    size_t dims[2] = {3, 1};
    NDArray *a = port.pNDArrayPool->alloc(2, dims, NDUInt16, 64, nullptr);
    ASSERT_NE(a, nullptr);
    memset(a->pData, 0xAB, 64);
    memcpy(a->pData, "foobar", 6);
    a->dims[0].offset = 4;
    a->dims[1].binning = 2;
    a->uniqueId = 77;
    a->timeStamp = 1.25;
    a->epicsTS.secPastEpoch = 123;
    a->epicsTS.nsec = 4500;
    a->bitsPerElement = 12;
    epicsInt32 bayer = 2;
    double gain = 1.5;
    a->pAttributeList->add("BayerPattern", "Bayer Pattern", NDAttrInt32, &bayer);
    a->pAttributeList->add("Gain", "gain", NDAttrFloat64, &gain);
    a->pAttributeList->add("Model", "model", NDAttrString, (void *)"GC1380");
    port.deliver(a);

    EXPECT_EQ(kplugins::arrayShowCommand("SHOW1"),
              "uniqueId=77\n"
              "timeStamp=1.250000000\n"
              "epicsTS=123.000004500\n"
              "ndims=2\n"
              "dim0=3,4,1\n"
              "dim1=1,0,2\n"
              "dataType=3\n"
              "bitsPerElement=12\n"
              "attr BayerPattern=2\n"
              "attr Gain=1.5\n"
              "attr Model=GC1380\n"
              "hash=0x85944171f73967e8\n");
    // arrayShow's reference is given back.
    EXPECT_EQ(port.pArrays[0]->getReferenceCount(), 1);
}

TEST(ArrayShow, HashIsFnv1a64)
{
    struct Case {
        const char *bytes;
        uint64_t hash;
    } cases[] = {{"", 0xcbf29ce484222325ULL}, {"a", 0xaf63dc4c8601ec8cULL}, {"foobar", 0x85944171f73967e8ULL}};
    for (const Case &c : cases)
        EXPECT_EQ(kplugins::fnv1a64(c.bytes, strlen(c.bytes)), c.hash) << c.bytes;
}

TEST(ArrayShow, DimensionsBeyondTheBufferAreNotRead)
{
    NDArrayPool pool(nullptr, 0);
    size_t dims[2] = {6, 1};
    NDArray *a = pool.alloc(2, dims, NDUInt8, 0, nullptr);
    ASSERT_NE(a, nullptr);
    memcpy(a->pData, "foobar", 6);
    a->dims[1].size = 1000; // claims 6000 bytes of a 6-byte buffer
    std::string text = kplugins::formatArray(a);
    EXPECT_NE(text.find("hash=0x85944171f73967e8\n"), std::string::npos) << text;
    a->release();
}

TEST(ArrayShow, UnknownPortAndMissingArgument)
{
    EXPECT_EQ(kplugins::arrayShowCommand("NOSUCH"), "arrayShow: no port NOSUCH\n");
    EXPECT_EQ(kplugins::arrayShowCommand(nullptr), "Usage: arrayShow PORT\n");
}

} // namespace
