// A driver whose camera does not exist, with its frame slots filled the way a
// connection fills them, so tests can hand crafted frames to frameCallback.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <asynDriver.h>
#include <asynPortDriver.h>
#include <NDArray.h>

#include "korvane.h"
#include "korvaneTestAccess.h"

using A = korvaneTestAccess;

struct DriverOptions {
    int maxBuffers = 0;
    size_t maxMemory = 0;
    int slots = 2;
    tPvUint32 sensorWidth = 640;
    tPvUint32 sensorHeight = 480;
    int maxFrameSize = 640 * 480 * 3 * 2; // colour sensor, 16 bits
};

class FrameFixture : public ::testing::Test {
protected:
    const char *port = "FRAMECAM";
    korvane *drv = nullptr;
    FILE *trace = nullptr;

    virtual DriverOptions options() const { return DriverOptions(); }

    void SetUp() override
    {
        DriverOptions o = options();
        // No such camera: the driver stays unconnected after its 1 s wait.
        ASSERT_EQ(0, korvaneConfig(port, "987654321", o.maxBuffers, o.maxMemory, 0, 0, o.slots));
        drv = dynamic_cast<korvane *>(findAsynPortDriver(port));
        ASSERT_NE(nullptr, drv);
        ASSERT_EQ(nullptr, A::PvHandle(drv));
        A::sensorWidth(drv) = o.sensorWidth;
        A::sensorHeight(drv) = o.sensorHeight;
        A::maxFrameSize(drv) = o.maxFrameSize;
        setInt("KV_BAD_FRAME_COUNTER", 0); // as every connection does
        for (int i = 0; i < A::maxPvAPIFrames(drv); i++)
            fillSlot(i);
        trace = tmpfile();
        ASSERT_NE(nullptr, trace);
        pasynTrace->setTraceFile(drv->pasynUserSelf, trace);
    }

    void TearDown() override
    {
        if (drv) {
            pasynTrace->setTraceFile(drv->pasynUserSelf, nullptr);
            // What a disconnect does; with no camera open the driver's own
            // teardown has nothing to close and leaves the slots alone.
            drv->lock();
            for (int i = 0; i < A::maxPvAPIFrames(drv); i++) {
                if (NDArray *a = slotArray(i))
                    a->release();
                slot(i)->Context[1] = nullptr;
                slot(i)->ImageBuffer = nullptr;
            }
            drv->unlock();
        }
        if (trace)
            fclose(trace);
    }

    // Slot i gets a fresh array from the pool, as a connection gives it.
    void fillSlot(int i)
    {
        tPvFrame *f = slot(i);
        size_t dims[2] = {A::sensorWidth(drv), A::sensorHeight(drv)};
        NDArray *a = drv->pNDArrayPool->alloc(2, dims, NDInt8, (size_t)A::maxFrameSize(drv), nullptr);
        ASSERT_NE(nullptr, a);
        f->Context[0] = drv;
        f->Context[1] = a;
        f->ImageBuffer = a->pData;
        f->ImageBufferSize = (unsigned long)A::maxFrameSize(drv);
    }

    tPvFrame *slot(int i) { return &A::PvFrames(drv)[i]; }
    NDArray *slotArray(int i) { return static_cast<NDArray *>(slot(i)->Context[1]); }

    // What PvAPI writes into a slot when it hands a frame back.
    tPvFrame *complete(int i, tPvImageFormat format, tPvUint32 width, tPvUint32 height,
                       tPvErr status = ePvErrSuccess)
    {
        tPvFrame *f = slot(i);
        f->Status = status;
        f->Format = format;
        f->Width = width;
        f->Height = height;
        f->RegionX = 0;
        f->RegionY = 0;
        f->BitDepth = (format == ePvFmtMono16 || format == ePvFmtBayer16 || format == ePvFmtRgb48) ? 12 : 8;
        f->BayerPattern = ePvBayerRGGB;
        f->TimestampLo = 0;
        f->TimestampHi = 0;
        return f;
    }

    int index(const char *drvInfo)
    {
        int idx = -1;
        EXPECT_EQ(asynSuccess, drv->findParam(drvInfo, &idx)) << drvInfo;
        return idx;
    }
    int getInt(const char *drvInfo)
    {
        epicsInt32 v = -999;
        drv->lock();
        drv->getIntegerParam(index(drvInfo), &v);
        drv->unlock();
        return v;
    }
    void setInt(const char *drvInfo, int v)
    {
        drv->lock();
        drv->setIntegerParam(index(drvInfo), v);
        drv->unlock();
    }
    double getDouble(const char *drvInfo)
    {
        epicsFloat64 v = -999.0;
        drv->lock();
        drv->getDoubleParam(index(drvInfo), &v);
        drv->unlock();
        return v;
    }
    void setDouble(const char *drvInfo, double v)
    {
        drv->lock();
        drv->setDoubleParam(index(drvInfo), v);
        drv->unlock();
    }

    void traceMask(int mask) { pasynTrace->setTraceMask(drv->pasynUserSelf, mask); }

    // Everything traced so far; the file stays open for more.
    std::string traced()
    {
        fflush(trace);
        std::string text;
        rewind(trace);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), trace)) > 0)
            text.append(buf, n);
        fseek(trace, 0, SEEK_END);
        return text;
    }

    static int attrInt(NDArray *a, const char *name)
    {
        NDAttribute *attr = a->pAttributeList->find(name);
        if (!attr)
            return -999;
        epicsInt32 v = -999;
        attr->getValue(NDAttrInt32, &v);
        return v;
    }
};
