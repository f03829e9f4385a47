// asynNDArrayDriver and ADDriver: base parameters, initial values, writes, attributes, report.
#include <gtest/gtest.h>

#include <cstring>

#include "khostParams.h"
#include "khostPort.h"
#include "testDrivers.h"

namespace {

// EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. An
// unknown name is therefore reported with its name, and the test carries on with whatever the read
// gives.
khost::ParamValue valueOf(asynPortDriver &port, const char *name)
{
    int index = -1;
    EXPECT_EQ(asynSuccess, port.findParam(name, &index)) << name;
    khost::ParamValue v;
    khost::getParamValue(&port, index, 0, &v);
    return v;
}

// Every name in the table must be found, have the listed type and sit at a lower index than the
// detector's own parameter.
TEST(ADDriverBase, BaseParametersExistWithTheirTypesBeforeDriverParameters)
{
    TestDetector det("BASE", 0, 0);
    struct Case {
        const char *drvInfo;
        asynParamType type;
    };
    const Case cases[] = {
        {"MANUFACTURER", asynParamOctet},    {"MODEL", asynParamOctet},
        {"ACQUIRE", asynParamInt32},          {"ARRAY_SIZE_X", asynParamInt32},
        {"ARRAY_SIZE_Y", asynParamInt32},     {"ARRAY_SIZE", asynParamInt32},
        {"DATA_TYPE", asynParamInt32},        {"COLOR_MODE", asynParamInt32},
        {"ARRAY_COUNTER", asynParamInt32},    {"ARRAY_CALLBACKS", asynParamInt32},
        {"ARRAY_DATA", asynParamGenericPointer}, {"BITS_PER_PIXEL", asynParamInt32},
        {"POOL_MAX_BUFFERS", asynParamInt32}, {"POOL_ALLOC_BUFFERS", asynParamInt32},
        {"POOL_FREE_BUFFERS", asynParamInt32}, {"POOL_MAX_MEMORY", asynParamFloat64},
        {"POOL_USED_MEMORY", asynParamFloat64}, {"GAIN", asynParamFloat64},
        {"BIN_X", asynParamInt32},            {"BIN_Y", asynParamInt32},
        {"MIN_X", asynParamInt32},            {"MIN_Y", asynParamInt32},
        {"SIZE_X", asynParamInt32},           {"SIZE_Y", asynParamInt32},
        {"MAX_SIZE_X", asynParamInt32},       {"MAX_SIZE_Y", asynParamInt32},
        {"IMAGE_MODE", asynParamInt32},       {"TRIGGER_MODE", asynParamInt32},
        {"NEXPOSURES", asynParamInt32},       {"NIMAGES", asynParamInt32},
        {"NIMAGES_COUNTER", asynParamInt32},  {"ACQ_TIME", asynParamFloat64},
        {"ACQ_PERIOD", asynParamFloat64},     {"TIME_REMAINING", asynParamFloat64},
        {"STATUS", asynParamInt32},
    };
    for (const Case &c : cases) {
        int index = -1;
        // The lookup must succeed before the index is used for the type, so a missing name ends
        // the test here.
        ASSERT_EQ(asynSuccess, det.findParam(c.drvInfo, &index)) << c.drvInfo;
        asynParamType type;
        det.getParamType(index, &type);
        EXPECT_EQ(c.type, type) << c.drvInfo;
        // Indices grow in order of creation, so a lower index means the base classes created the
        // parameter first.
        EXPECT_LT(index, det.ownParam) << c.drvInfo << " created after the driver's own";
    }
    // Indices start at 0, so this holds only if the detector's own parameter is the last one and
    // nothing was created after it.
    EXPECT_EQ(det.getNumParams() - 1, det.ownParam);
}

// Values the base classes set themselves are checked by value, the others by the defined flag,
// since an unset parameter has no meaningful ival.
TEST(ADDriverBase, InitialValues)
{
    TestDetector det("INITIAL", 0, 0);
    EXPECT_EQ(1, valueOf(det, "ARRAY_CALLBACKS").ival);
    EXPECT_EQ(ADStatusIdle, valueOf(det, "STATUS").ival);
    EXPECT_EQ(0, valueOf(det, "ACQUIRE").ival);
    EXPECT_EQ(0, valueOf(det, "ARRAY_COUNTER").ival);
    // The camera's settings are the driver's to give.
    EXPECT_FALSE(valueOf(det, "IMAGE_MODE").defined);
    // A zero here would read as a real setting, so the parameter has to stay undefined until a
    // driver sets it.
    EXPECT_FALSE(valueOf(det, "NIMAGES").defined);
    EXPECT_FALSE(valueOf(det, "BIN_X").defined);
    EXPECT_FALSE(valueOf(det, "GAIN").defined);
    EXPECT_EQ("INITIAL", valueOf(det, "PORT_NAME_SELF").sval);
    EXPECT_FALSE(valueOf(det, "TEST_OWN").defined);
    // No array has been delivered yet, so the slot for the last one must be null, while the pool
    // already exists.
    EXPECT_EQ(nullptr, det.pArrays[0]);
    EXPECT_NE(nullptr, det.pNDArrayPool);
}

TEST(ADDriverBase, WriteInt32StoresAndPublishesBaseParameters)
{
    TestDetector det("WRITES", 0, 0);
    std::vector<std::pair<int, int>> seen;
    // The handle is kept in a local because dropping it ends the subscription. The callback keeps
    // only Int32 posts, as ival means nothing for the other types.
    auto sub = khost::subscribeParams(&det, [&](int i, int, const khost::ParamValue &v) {
        if (v.type == asynParamInt32)
            seen.emplace_back(i, v.ival);
    });
    // The write names the port and goes through the port layer, not through the detector object,
    // so it takes the path of an outside client.
    ASSERT_EQ(asynSuccess, khost::portWriteInt32("WRITES", "IMAGE_MODE", ADImageContinuous));
    EXPECT_EQ(ADImageContinuous, valueOf(det, "IMAGE_MODE").ival);
    int imageMode;
    det.findParam("IMAGE_MODE", &imageMode);
    bool published = false;
    // Other parameters may be posted as well, so the pair is searched for anywhere in the list and
    // no position is assumed.
    for (auto &p : seen)
        published |= p.first == imageMode && p.second == ADImageContinuous;
    EXPECT_TRUE(published);
}

// The same image list is passed twice: it stays empty while the driver has no attributes, then
// gains the one added to the driver's list in between.
TEST(ADDriverBase, GetAttributesAddsTheDriversList)
{
    TestDetector det("ATTRS", 0, 0);
    NDAttributeList image;
    EXPECT_EQ(asynSuccess, det.getAttributes(&image));
    EXPECT_EQ(0, image.count());
    epicsInt32 v = 12;
    det.pAttributeList->add("DriverWide", "", NDAttrInt32, &v);
    EXPECT_EQ(asynSuccess, det.getAttributes(&image));
    ASSERT_NE(nullptr, image.find("DriverWide"));
}

TEST(ADDriverBase, DestructorReleasesTheLastArrays)
{
    // The pointer is declared outside the block so that it can be used after the detector has been
    // destroyed.
    NDArray *held = nullptr;
    {
        TestDetector det("DTOR", 0, 0);
        size_t dims[1] = {64};
        NDArray *a = det.pNDArrayPool->alloc(1, dims, NDUInt8, 0, nullptr);
        // The reference from alloc goes to the detector with deliver, so the test takes a second
        // one for itself; the count is then 2.
        a->reserve();
        held = a;
        det.deliver(a);
        EXPECT_EQ(2, a->getReferenceCount());
    }
    // The driver's reference went with it; ours keeps the array alive past the pool.
    EXPECT_EQ(1, held->getReferenceCount());
    // Writing the whole buffer shows that the memory is still there, which a correct count alone
    // would not.
    memset(held->pData, 0, held->dataSize);
    // This gives back the last reference, which the test owns.
    held->release();
}

TEST(ADDriverBase, ReportShowsPortTimeStampParametersAndPoolByLevel)
{
    // The detector is given a limit of 4 buffers, yet the pool line below shows numBuffers=0, as
    // it counts what was allocated.
    TestDetector det("REPORTED", 4, 0);
    CapturedFile brief;
    det.report(brief.fp(), 0);
    // The whole text is compared, so level 0 may print nothing beyond the port line.
    EXPECT_EQ("Port: REPORTED\n", brief.text());

    CapturedFile detailed;
    det.report(detailed.fp(), 2);
    std::string text = detailed.text();
    // Nothing has updated the time stamp of this port, so the report has to say so instead of
    // printing a date.
    EXPECT_NE(std::string::npos, text.find("  Timestamp: <undefined>\n"));
    EXPECT_NE(std::string::npos, text.find("name=ARRAY_CALLBACKS, value=1, status=0\n"));
    EXPECT_NE(std::string::npos, text.find("name=MANUFACTURER, value is undefined\n"));
    EXPECT_NE(std::string::npos, text.find("name=TEST_OWN, value is undefined\n"));
    // The pool belongs to a higher level; it is asked for with level 6 below.
    EXPECT_EQ(std::string::npos, text.find("NDArrayPool"));

    CapturedFile full;
    det.report(full.fp(), 6);
    EXPECT_NE(std::string::npos, full.text().find("NDArrayPool:\n  numBuffers=0, numFree=0\n"));
}

} // namespace
